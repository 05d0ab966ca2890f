/*
 * Checks the text formatters of the disk health view, then drives the dialog itself against files
 * in a temporary home. report() builds a stored report of two drives and one missing disk; it has
 * to be written to dh::report_file() before the dialog is made, because the dialog loads it while
 * being built and starts a check of its own when there is none. Questions go to a FakePrompter,
 * whose answers must be set before the click that asks them. The last test shows the window on an
 * X11 screen and measures what was drawn.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>

#include "core/base/jsonio.h"
#include "core/storage/diskhealth.h"
#include "gui/common/branding.h"
#include "gui/storage/disk_health_dialog.h"
#include "support/fake_prompt.h"
#include "support/gui_wait.h"
#include "support/x11_helpers.h"
#include "support/temp_home.h"

namespace korvessa::gui {
namespace {

namespace view = disk_health_view;
namespace dh = diskhealth;
using jsonio::Json;
using recorder_status::AlertLevel;
using testing::FakePrompter;
using testing::TempHome;

TEST(DiskHealthView, FormattersFollowTheTables) {
  // Decimal units, with the unit picked before rounding: 999999999999 bytes is still below 10^12,
  // so it rounds to "1000 GB", while one byte more gives "1.0 TB". 500107862016 / 10^9 = 500.1
  // shows as "500 GB".
  const std::pair<long long, const char*> sizes[] = {{0, "0 GB"},
                                                     {500107862016LL, "500 GB"},
                                                     {999999999999LL, "1000 GB"},
                                                     {1000000000000LL, "1.0 TB"},
                                                     {2000398934016LL, "2.0 TB"}};
  for (const auto& [b, text] : sizes) EXPECT_EQ(view::gb_text(b), text) << b;
  // Years appear from 4380 hours on, half of a year's 8760: 4379 has none, 4380 gives ~0.5 and
  // 26280 / 8760 gives ~3.0. Zero hours count as unknown here and show the same dash as null.
  const std::pair<Json, const char*> hours[] = {{nullptr, "–"},           {0, "–"},
                                                {812, "812 giờ"},        {4379, "4.379 giờ"},
                                                {4380, "4.380 giờ (~0.5 năm)"}, {26280, "26.280 giờ (~3.0 năm)"}};
  for (const auto& [h, text] : hours) EXPECT_EQ(view::hours_text(h), text) << h.dump();
  // Unlike the hours above, a zero count is a real reading and must stay distinct from a missing
  // one.
  EXPECT_EQ(view::num_text(nullptr), "–");
  EXPECT_EQ(view::num_text(0), "0");
  // Any error state keeps its raw name in brackets, and a state with no text of its own ("odd") is
  // shown as it came instead of being hidden.
  const std::pair<Json, const char*> tests[] = {
      {Json::object(), "–"},
      {{{"selftest", "success"}}, "đạt"},
      {{{"selftest", "aborted"}}, "bị hủy"},
      {{{"selftest", "interrupted"}}, "bị ngắt"},
      {{{"selftest", "error_read"}}, "LỖI (error_read)"},
      {{{"selftest", "fatal"}}, "LỖI (fatal)"},
      {{{"selftest", "inprogress"}, {"selftest_remaining", 70}}, "đang chạy, còn 70%"},
      {{{"selftest", "odd"}}, "odd"}};
  for (const auto& [d, text] : tests) EXPECT_EQ(view::selftest_text(d), text) << d.dump();
}

// The model of the first drive carries HTML tags on purpose, so tests can tell plain table cells
// from escaped rich labels. The stick leaves `smart` and `role` unset, which gives the row that
// could not be read. assess() runs once the fields are filled in, and before to_json() stores the
// result.
Json report() {
  dh::DriveHealth ok;
  ok.key = "S1";
  ok.model = "Disk <b>A</b>";
  ok.serial = "S1";
  ok.size = 500107862016LL;
  ok.rotational = true;
  ok.devices = {"/dev/sda"};
  ok.role = dh::SYSTEM_ROLE;
  ok.smart = true;
  ok.temp_c = 44.5;
  ok.power_on_hours = 26280;
  ok.reallocated = 0;
  dh::assess(ok, dh::BaseValues{});
  dh::DriveHealth usb;
  usb.key = "U";
  usb.model = "Stick";
  usb.serial = "U";
  usb.bus = dh::USB_BUS;
  dh::assess(usb);
  Json rep = Json::object();
  rep["updated"] = "2025-03-01T14:05:09";
  rep["drives"] = Json::array({ok.to_json(), usb.to_json()});
  rep["missing"] = Json::array({Json{{"key", "M1"},
                                     {"model", "Old"},
                                     {"serial", "M1"},
                                     {"role", "Ổ chính"},
                                     {"last_seen", "2025-02-27T09:30:00"}}});
  return rep;
}

// Reads a whole row as text. Each column must hold an item, as a missing one would be dereferenced
// as null.
QStringList cells(QTableWidget* t, int r) {
  QStringList out;
  for (int c = 0; c < t->columnCount(); ++c) out << t->item(r, c)->text();
  return out;
}

TEST(DiskHealthDialogTest, ShowsTheStoredReportAndActsOnTheSelectedRow) {
  TempHome home;
  korvessa::testing::write_file(dh::report_file(), jsonio::dump(report(), 1));
  auto prompt = std::make_shared<FakePrompter>();
  DiskHealthDialog dlg(config::Settings{}, {{AlertLevel::bad, "Ổ <i>x</i> hỏng"}, {AlertLevel::warn, "w"}}, nullptr,
                       prompt);
  auto* t = dlg.table();
  // Two drives followed by the missing disk. This is an ASSERT because the cell reads below need
  // all three rows to exist.
  ASSERT_EQ(t->rowCount(), 3);
  // Table cells are plain text, so the model's tags stand unescaped here, while the detail label
  // further down has them escaped. 44.5 degrees shows as 44, and of the three sector counts only
  // the reallocated one was set, hence "0 / – / –".
  EXPECT_EQ(cells(t, 0), (QStringList{"🟢 Tốt", "Disk <b>A</b> (S1) · HDD", "Hệ thống", "500 GB", "44°C",
                                      "26.280 giờ (~3.0 năm)", "0 / – / –", "–", "–", "/dev/sda"}));
  EXPECT_EQ(cells(t, 1)[2], "USB");
  EXPECT_EQ(cells(t, 1)[0], "⚪ Không đọc được SMART");
  EXPECT_EQ(cells(t, 2), (QStringList{"⛔ Không thấy ổ", "Old (M1)", "Ổ chính", "", "", "", "", "", "",
                                      "lần cuối thấy 2025-02-27 09:30"}));
  EXPECT_EQ(t->item(2, 0)->foreground().color(), QColor("#ff5c5c"));
  EXPECT_EQ(dlg.updated()->text(), "Kiểm tra lần cuối: 2025-03-01 14:05:09");
  EXPECT_EQ(dlg.updated()->objectName(), "ResultLine");  // readable in every theme
  // Outside texts stay text in rich labels.
  EXPECT_TRUE(dlg.alert_label()->text().contains("Ổ &lt;i&gt;x&lt;/i&gt; hỏng"));
  EXPECT_TRUE(dlg.alert_label()->text().contains("color:#e0b040"));
  EXPECT_TRUE(dlg.detail()->text().startsWith("<b>Disk &lt;b&gt;A&lt;/b&gt;</b> – Không có dấu hiệu bất thường."));

  // First row selected: a drive with SMART data can self-test, not be forgotten.
  EXPECT_TRUE(dlg.test_button()->isEnabled());
  // Only a disk that is no longer seen can be forgotten, so of the three rows just the last one
  // enables this button.
  EXPECT_FALSE(dlg.forget_button()->isEnabled());
  t->selectRow(1);
  EXPECT_FALSE(dlg.test_button()->isEnabled());
  EXPECT_FALSE(dlg.forget_button()->isEnabled());
  t->selectRow(2);
  EXPECT_FALSE(dlg.test_button()->isEnabled());
  ASSERT_TRUE(dlg.forget_button()->isEnabled());
  EXPECT_TRUE(dlg.detail()->text().contains("Không thấy ổ Old</b> (dùng cho Ổ chính)"));

  // No keeps the drive; Yes forgets it and the table is drawn again from the file.
  prompt->questions = {false};
  dlg.forget_button()->click();
  EXPECT_EQ(t->rowCount(), 3);
  EXPECT_EQ(prompt->boxes.back().text, "Bỏ ổ Old (M1) khỏi danh sách theo dõi?");
  // Gives the state file an entry for M1 before the Yes, so that forgetting has a stored drive to
  // work on.
  korvessa::testing::write_file(dh::state_file(), R"({"M1": {"role": "Ổ chính"}})");
  prompt->questions = {true};
  // Selected again so that the second click acts on the missing disk whatever the first one left
  // selected.
  t->selectRow(2);
  dlg.forget_button()->click();
  EXPECT_EQ(t->rowCount(), 2);
  // After the redraw the old row 2 is gone, and the selection falls back to the first row.
  EXPECT_EQ(t->currentRow(), 0);
}

TEST(DiskHealthDialogTest, WithoutAReportItChecksOffTheGuiThreadAndShowsWhatItCouldRead) {
  TempHome home;
  korvessa::testing::PathPrepend nothing(home.root());
  // Prepending alone would leave the real programs reachable further along PATH, so the whole
  // variable is replaced by the temporary home.
  qputenv("PATH", home.root().toUtf8());  // no busctl: the drives cannot be read
  DiskHealthDialog dlg(config::Settings{}, {}, nullptr, std::make_shared<FakePrompter>());
  EXPECT_EQ(dlg.table()->rowCount(), 0);
  EXPECT_FALSE(dlg.test_button()->isEnabled());
  // Read straight after construction, before wait_until gets to run, so this is the look of a
  // check under way: no rows yet, and no second scan can be started.
  EXPECT_FALSE(dlg.scan_button()->isEnabled());
  EXPECT_EQ(dlg.updated()->text(), "Đang kiểm tra…");
  EXPECT_TRUE(dlg.alert_label()->text().contains("Không có cảnh báo nào"));
  // The scan button coming back is the sign that the check has ended; the texts below are final
  // only after that.
  ASSERT_TRUE(testing::wait_until([&] { return dlg.scan_button()->isEnabled(); }, 20000));
  EXPECT_TRUE(dlg.updated()->text().contains("không đọc được SMART")) << dlg.updated()->text().toStdString();
  EXPECT_EQ(dlg.scan_button()->text(), "⟳ Kiểm tra lại ngay");

  // "Kiểm tra lại ngay" over a shown report: the button and the line say the check runs, in the
  // plain look (not the red of a failed check before), until it has ended.
  branding::set_state(dlg.updated(), "error");
  dlg.scan_button()->click();
  EXPECT_FALSE(dlg.scan_button()->isEnabled());
  EXPECT_EQ(dlg.scan_button()->text(), "Đang kiểm tra…");
  EXPECT_EQ(dlg.updated()->text(), "Đang kiểm tra…");
  EXPECT_EQ(dlg.updated()->property("state").toString(), "");
  // Waits for the second check as well, so its end is tested and the dialog is not destroyed in
  // the middle of it.
  ASSERT_TRUE(testing::wait_until([&] { return dlg.scan_button()->isEnabled(); }, 20000));
  EXPECT_EQ(dlg.scan_button()->text(), "⟳ Kiểm tra lại ngay");
  EXPECT_NE(dlg.updated()->text(), "Đang kiểm tra…");
}

}  // namespace
}  // namespace korvessa::gui

namespace korvessa::gui {
namespace {

// The dialog with a report of every kind of row, as the operator sees it on a shop screen (kept
// as disk-screens/disk_health.png in the build tree for a look). Runs under the virtual X server.
TEST(DiskHealthDialogTest, OnX11) {
  // Window placement and painted pixels mean something only on a real display, so other Qt
  // platforms skip the test.
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform";
  TempHome home;
  Json rep = report();
  // Written into the JSON after assess() has run, with temp_c still at 44.5 although the reason
  // says 51°C. The dialog is expected to show the stored level and reasons as they are, not to
  // judge the readings again.
  rep["drives"][0]["reasons"] = Json::array({"Có 8 sector đã phải thay thế", "Nóng: 51°C (nên dưới 50°C – kiểm tra quạt, bụi)"});
  rep["drives"][0]["level"] = "warn";
  korvessa::testing::write_file(dh::report_file(), jsonio::dump(rep, 1));
  DiskHealthDialog dlg(config::Settings{},
                       {{AlertLevel::bad, "Không thấy ổ Old (Ổ chính) – lần cuối thấy 2025-02-27 09:30"},
                        {AlertLevel::warn, "Ổ Disk A – Hệ thống: Cần theo dõi (Có 8 sector đã phải thay thế)"}},
                       nullptr, std::make_shared<FakePrompter>());
  dlg.move(0, 0);
  dlg.show();
  // Gives the window time to be mapped and painted; a screenshot taken right after show() could
  // miss it.
  korvessa::testing::pump_for(1.0);
  // The screen width is part of the name, so runs on screens of different widths keep separate
  // pictures.
  const QImage shot = korvessa::testing::screenshot(
      QStringLiteral("disk_health_%1").arg(dlg.screen()->size().width()), "disk-screens");
  ASSERT_FALSE(shot.isNull());
  // On the screen as drawn, whole, with every column as wide as its texts.
  EXPECT_GE(korvessa::testing::shown_share(shot, &dlg), 0.95);
  // Within the screen it runs on (1366x768, and 1280x720 under its own entry).
  EXPECT_TRUE(dlg.screen()->geometry().contains(dlg.frameGeometry()))
      << dlg.frameGeometry().width() << "x" << dlg.frameGeometry().height();
  QTableWidget* t = dlg.table();
  ASSERT_EQ(t->rowCount(), 3);
  EXPECT_EQ(t->item(0, 0)->text(), "🟡 Cần theo dõi");
  int total = 0;
  for (int c = 0; c < t->columnCount(); ++c) {
    // QTableView makes sizeHintForColumn protected while QAbstractItemView has it public, hence
    // the cast. The call is virtual, so the table's own version still answers.
    EXPECT_GE(t->columnWidth(c), static_cast<QAbstractItemView*>(t)->sizeHintForColumn(c)) << "column " << c;
    total += t->columnWidth(c);
  }
  // The last column takes the room left over: no empty strip at the table's right.
  EXPECT_GE(total, t->viewport()->width());
  // Widened by hand, the last column follows.
  dlg.resize(dlg.width() + 80, dlg.height());
  // The new size reaches the header through events, so the widths are summed again only after
  // these have run.
  korvessa::testing::pump_for(0.3);
  total = 0;
  for (int c = 0; c < t->columnCount(); ++c) total += t->columnWidth(c);
  EXPECT_GE(total, t->viewport()->width());
  EXPECT_TRUE(dlg.alert_label()->isVisible());
  EXPECT_TRUE(dlg.alert_label()->text().contains("Không thấy ổ Old (Ổ chính)"));
  EXPECT_TRUE(dlg.detail()->text().contains("Có 8 sector đã phải thay thế"));
}

}  // namespace
}  // namespace korvessa::gui
