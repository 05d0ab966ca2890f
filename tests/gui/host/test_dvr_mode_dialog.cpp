#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QScrollBar>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "gui/host/dvr_mode_dialog.h"
#include "gui/host/power_guide.h"
#include "support/fake_prompt.h"
#include "support/temp_home.h"
#include "support/x11_helpers.h"

namespace korvessa {
namespace {

using dvrmode::FixKind;
using dvrmode::Item;
using dvrmode::Level;

// `ok` has three states: true passes, false fails and nullopt means the check could not tell. The
// title is derived from the key, so expected texts can be written out from the key alone.
Item item(const char* key, Level level, std::optional<bool> ok, FixKind fix, const char* current = "",
          const char* hint = "") {
  Item it;
  it.key = key;
  it.title = QStringLiteral("Mục ") + key;
  it.level = level;
  it.ok = ok;
  it.fix = fix;
  it.current = current;
  it.hint = hint;
  return it;
}

// The order is part of the contract: tests address these items by index and the dialog's rows by
// the same number. Index 1 gets its `ok` overwritten by the fixture's check, and index 5 carries
// markup to prove that the table shows it literally.
std::vector<Item> sample() {
  return {item("service", Level::critical, false, FixKind::app, "CHƯA bật", "Mất điện có lại là ghi tiếp ngay."),
          item("bios", Level::critical, std::nullopt, FixKind::guide, "chưa xác nhận"),
          item("nolock", Level::critical, true, FixKind::user, "không khóa"),
          item("noblank", Level::recommended, std::nullopt, FixKind::user, "không rõ"),
          item("auto_backup", Level::recommended, false, FixKind::app, "tắt"),
          item("x11", Level::info, true, FixKind::none, "X11 · màn hình nền <b>XFCE</b>")};
}

TEST(DvrView, RowsSummaryAndMessage) {
  const auto items = sample();
  // A box exists only where a fix can be run, so the guide (1) and the item without a fix (5) have
  // none. A default tick needs a failure as well: row 0 fails and is ticked, while row 2 passes
  // and row 3 is merely unknown, so both start clear.
  struct Case {
    int index;
    bool checkable, checked;
    const char* mark;
    const char* colour;
    bool grey;
  } cases[] = {{0, true, true, "✖", "#ff5c5c", false}, {1, false, false, "?", "#e0b040", false},
               {2, true, false, "✔", "#4cd07d", false}, {3, true, false, "?", "#e0b040", false},
               {5, false, false, "✔", "#4cd07d", true}};
  for (const Case& c : cases) {
    const auto r = gui::dvr_view::row_of(items[size_t(c.index)]);
    EXPECT_EQ(r.checkable, c.checkable) << c.index;
    EXPECT_EQ(r.checked, c.checked) << c.index;
    EXPECT_EQ(r.mark, c.mark);
    EXPECT_EQ(r.colour, c.colour);
    EXPECT_EQ(r.grey, c.grey);
  }
  EXPECT_EQ(gui::dvr_view::row_of(items[4]).title, "Mục auto_backup   [Nên làm]");
  // Sleep settings that cannot be read: shown as not known, yet ticked for the fix and counted.
  Item unread = item("nosleep", Level::critical, std::nullopt, FixKind::root, "không rõ");
  // Row 3 above is unknown too but stays unticked; this flag alone makes nullopt count as a
  // failure, while the mark remains a question mark.
  unread.unknown_fails = true;
  EXPECT_EQ(gui::dvr_view::row_of(unread).mark, "?");
  EXPECT_TRUE(gui::dvr_view::row_of(unread).checked);
  EXPECT_TRUE(gui::dvr_view::summary_html({unread}).contains("1 mục Bắt buộc"));

  EXPECT_TRUE(gui::dvr_view::summary_html({}).contains("Máy đã sẵn sàng"));
  // Only definite failures count: service is the one critical failure and auto_backup the one
  // recommended, while the unknown bios and noblank add nothing. One critical failure turns the
  // line red; with none, the next case is amber and still prints the zero.
  EXPECT_TRUE(gui::dvr_view::summary_html(items).startsWith("<b style='color:#ff5c5c'>1 mục Bắt buộc, 1 mục Nên làm"));
  EXPECT_TRUE(gui::dvr_view::summary_html({items[4]}).startsWith("<b style='color:#e0b040'>0 mục Bắt buộc, "));

  using gui::dvr_view::fix_message;
  EXPECT_EQ(fix_message({}, {items[4]}).text, "Không có gì để sửa.");
  const auto both = fix_message({{"A"}, {"B: lỗi"}}, {items[4]});
  EXPECT_TRUE(both.warning);
  EXPECT_EQ(both.text, "Đã sửa:\n• A\n\nChưa sửa được:\n• B: lỗi");
  // The restart note follows from what was chosen, not from what succeeded: nolock was chosen,
  // nothing was fixed, and the note still appears.
  EXPECT_EQ(fix_message({{}, {"C"}}, {items[2]}).text,
            "Chưa sửa được:\n• C\n\nTự đăng nhập / bỏ khóa màn hình có hiệu lực hẳn từ lần khởi động lại máy sau.");
  EXPECT_EQ(fix_message({}, {items[2]}).text,
            "\n\nTự đăng nhập / bỏ khóa màn hình có hiệu lực hẳn từ lần khởi động lại máy sau.");
}

// Dialogs from open() hold callbacks into this object, so they must be gone before the fixture is.
// The tests keep them in locals, which guarantees it.
class DvrModeDialogTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  config::Config cfg;
  std::shared_ptr<testing::FakePrompter> prompts = std::make_shared<testing::FakePrompter>();
  std::vector<Item> items = sample();
  int checks = 0, saves = 0;
  std::vector<std::vector<QString>> fixed;  // keys of each fix run
  // Left empty, a fix run returns an empty outcome. It is called on the dialog's worker thread, so
  // whatever it shares with the GUI thread while running must be thread-safe.
  std::function<dvrmode::FixOutcome(const std::vector<Item>&, config::Settings&)> fix_body;

  std::unique_ptr<gui::DvrModeDialog> open() {
    gui::DvrModeEnv env;
    env.check = [this](const config::Settings& s) {
      ++checks;
      std::vector<Item> out = items;
      // Row 1 mirrors the setting, so ticking the BIOS box shows up only through a new check. The
      // size test lets a test empty the list.
      if (out.size() > 1) out[1].ok = s.bios_power_done ? std::optional<bool>(true) : std::nullopt;
      return out;
    };
    env.fix = [this](const std::vector<Item>& chosen, config::Settings& s) {
      std::vector<QString> keys;
      for (const Item& it : chosen) keys.push_back(it.key);
      fixed.push_back(keys);
      return fix_body ? fix_body(chosen, s) : dvrmode::FixOutcome{};
    };
    env.save = [this](const config::Config&) { ++saves; };
    return std::make_unique<gui::DvrModeDialog>(cfg, nullptr, prompts, env);
  }
};

TEST_F(DvrModeDialogTest, ShowsTheChecksAndFixesTheTickedOnes) {
  auto d = open();
  EXPECT_EQ(checks, 1);
  ASSERT_EQ(d->table()->rowCount(), 6);
  EXPECT_EQ(d->table()->item(0, 0)->checkState(), Qt::Checked);
  EXPECT_FALSE(d->table()->item(1, 0)->flags() & Qt::ItemIsUserCheckable);  // a guide: no box
  EXPECT_EQ(d->table()->item(5, 3)->text(), "X11 · màn hình nền <b>XFCE</b>");  // shown as it is
  EXPECT_EQ(d->detail()->text(), "Mất điện có lại là ghi tiếp ngay.");
  d->table()->selectRow(1);
  EXPECT_EQ(d->detail()->text(), "");

  // The fix runs on a worker while the GUI thread keeps its timers going (the heartbeat).
  cfg.settings.auto_backup = false;
  std::atomic<int> ticks{0};
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
  heartbeat.start(10);
  const auto gui_thread = std::this_thread::get_id();
  fix_body = [&](const std::vector<Item>&, config::Settings& s) {
    EXPECT_NE(std::this_thread::get_id(), gui_thread);
    // Waits for five heartbeats, but at most 500 × 10 ms, about 5 seconds. If the fix blocked the
    // GUI thread, the count would stay at zero and the test would fail below instead of hanging.
    for (int i = 0; i < 500 && ticks < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Changes the settings handed to the worker; the test then expects the new value in `cfg`.
    s.auto_backup = true;
    return dvrmode::FixOutcome{{"Mục auto_backup"}, {"Mục service: không bật được dịch vụ"}};
  };
  d->table()->item(2, 0)->setCheckState(Qt::Checked);
  d->table()->item(4, 0)->setCheckState(Qt::Checked);
  d->fix_selected();
  EXPECT_GE(ticks.load(), 5);
  ASSERT_EQ(fixed.size(), 1u);
  // The keys arrive in row order, with service included because it was ticked by default.
  EXPECT_EQ(fixed[0], (std::vector<QString>{"service", "nolock", "auto_backup"}));
  EXPECT_TRUE(cfg.settings.auto_backup);
  EXPECT_EQ(saves, 1);
  ASSERT_FALSE(prompts->boxes.empty());
  EXPECT_EQ(prompts->boxes.back().kind, "warning");
  EXPECT_EQ(prompts->boxes.back().text,
            "Đã sửa:\n• Mục auto_backup\n\nChưa sửa được:\n• Mục service: không bật được dịch vụ\n\n"
            "Tự đăng nhập / bỏ khóa màn hình có hiệu lực hẳn từ lần khởi động lại máy sau.");
  EXPECT_EQ(checks, 2);  // a fresh check after the fix
  EXPECT_EQ(d->table()->item(2, 0)->checkState(), Qt::Unchecked);  // ticks back to their defaults
  EXPECT_TRUE(d->fix_button()->isEnabled());

  // Nothing ticked: told so, nothing saved.
  for (int r = 0; r < d->table()->rowCount(); ++r)
    if (d->table()->item(r, 0)->flags() & Qt::ItemIsUserCheckable) d->table()->item(r, 0)->setCheckState(Qt::Unchecked);
  d->fix_selected();
  EXPECT_EQ(prompts->boxes.back().text, "Chưa chọn mục nào ở cột Sửa.");
  EXPECT_EQ(saves, 1);
}

TEST_F(DvrModeDialogTest, SwitchesAndClosing) {
  auto d = open();
  d->bios_box()->setChecked(true);
  EXPECT_TRUE(cfg.settings.bios_power_done);
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(d->items()[1].ok, std::optional<bool>(true));
  // No check result depends on the reminder, so unlike the BIOS box it must not trigger another
  // check.
  d->remind_box()->setChecked(false);
  EXPECT_FALSE(cfg.settings.dvr_mode_remind);
  EXPECT_EQ(checks, 2);
  // Closing this way saves nothing, although both switches have already changed `cfg` in memory;
  // only accepting calls save.
  d->reject();
  EXPECT_EQ(saves, 0);
  d->accept();
  EXPECT_EQ(saves, 1);

  items.clear();
  auto empty = open();
  EXPECT_EQ(empty->table()->rowCount(), 0);
  EXPECT_TRUE(empty->summary()->text().contains("#4cd07d"));
  EXPECT_EQ(empty->detail()->text(), "");
}

TEST_F(DvrModeDialogTest, GuideButtonOpensThePowerGuide) {
  // The window's, the settings' and this dialog's guide are one: the power-on guide dialog.
  auto d = open();
  QPushButton* guide = nullptr;
  for (auto* b : d->findChildren<QPushButton*>())
    if (b->text() == "Hướng dẫn BIOS…") guide = b;
  ASSERT_NE(guide, nullptr);
  QString shown;
  // Must be queued before the click, which does not return while the modal dialog is open; the
  // timer fires inside that dialog's own event loop. Any modal is closed, even one of the wrong
  // type, so a mistake fails on the title instead of hanging.
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* g = qobject_cast<gui::PowerGuideDialog*>(modal)) shown = g->windowTitle();
    if (modal) modal->close();
  });
  guide->click();
  EXPECT_EQ(shown, "Tự khởi động khi có điện lại");
  EXPECT_TRUE(prompts->boxes.empty());
}

// Each channel may differ by up to 29, which tolerates smoothed glyph edges: for #ff5c5c, red from
// 226 and green and blue from 63 to 121 match. The area must lie within the image; an empty one
// gives false.
bool has_colour(const QImage& img, QColor want, const QRect& area) {
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = img.pixelColor(x, y);
      if (std::abs(c.red() - want.red()) < 30 && std::abs(c.green() - want.green()) < 30 &&
          std::abs(c.blue() - want.blue()) < 30)
        return true;
    }
  return false;
}

TEST_F(DvrModeDialogTest, OnX11Screenshot) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform";
  items = sample();
  items.push_back(item("ntp", Level::critical, true, FixKind::root,
                       "đang bật, chưa khớp giờ (máy có vào mạng Internet không?) · múi giờ Asia/Ho_Chi_Minh"));
  auto d = open();
  d->move(0, 0);
  d->show();
  // Lets the window be mapped and painted before the screen is captured.
  testing::pump_for(1.0);
  const QImage shot = testing::screenshot("dvr_mode_dialog", "host-screens");
  ASSERT_FALSE(shot.isNull());
  d->grab().save("host-screens/dvr_mode_dialog_window.png");

  // The whole dialog on a 1366x768 screen, every check row in view without scrolling, the
  // longest current value not cut, and the controls on it.
  EXPECT_TRUE(QRect(0, 0, 1366, 768).contains(d->frameGeometry())) << d->frameGeometry().width();
  QTableWidget* t = d->table();
  EXPECT_FALSE(t->verticalScrollBar()->isVisible());
  EXPECT_FALSE(t->horizontalScrollBar()->isVisible());
  for (int r = 0; r < t->rowCount(); ++r) {
    const QRect cell = t->visualItemRect(t->item(r, 3));
    EXPECT_TRUE(t->viewport()->rect().contains(cell)) << r;
    EXPECT_GE(cell.width(), t->fontMetrics().horizontalAdvance(t->item(r, 3)->text())) << r;
  }
  for (QWidget* w : {static_cast<QWidget*>(d->summary()), static_cast<QWidget*>(d->bios_box()),
                     static_cast<QWidget*>(d->remind_box()), static_cast<QWidget*>(d->fix_button())}) {
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(d->rect().contains(QRect(w->mapTo(d.get(), QPoint(0, 0)), w->size())));
  }
  EXPECT_TRUE(d->summary()->text().contains("1 mục Bắt buộc"));
  // What reaches the screen: the failing mark in red and the passing ones in green, inside the
  // dialog's place on the screen (the picture is not black or empty).
  const QRect on_screen = t->viewport()->rect().translated(t->viewport()->mapToGlobal(QPoint(0, 0)));
  EXPECT_TRUE(has_colour(shot, QColor("#ff5c5c"), on_screen.intersected(shot.rect())));
  EXPECT_TRUE(has_colour(shot, QColor("#4cd07d"), on_screen.intersected(shot.rect())));
}

}  // namespace
}  // namespace korvessa
