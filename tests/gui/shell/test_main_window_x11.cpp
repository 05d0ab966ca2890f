// The main window on a virtual X server: with the RTSP test camera in a four-tile grid (a
// screenshot is kept in <build>/live-screens/main-window.png for a look), a camera renamed while
// its tile is selected (live-screens/main-window-renamed.png), and a dialog opened in
// kiosk full screen taking real X key presses while the window holds the keyboard grab.
// Runs only on an X display (ctest starts it under xvfb-run); elsewhere it skips.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QMessageBox>
#include <QMenuBar>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "gui/accounts/login_dialog.h"
#include "gui/cameras/camera_dialog.h"
#include "gui/live/tile_core.h"
#include "gui/shell/app.h"
#include "gui/shell/instance_call.h"
#include "gui/shell/kiosk.h"
#include "gui/shell/main_window.h"
#include "gui/shell/operator_session.h"
#include "support/x11_helpers.h"
#include "support/fake_prompt.h"
#include "support/temp_home.h"
#include "support/test_camera.h"

using namespace korvessa;
using korvessa::gui::MainWindow;

namespace {

using korvessa::testing::pump_until;
using korvessa::testing::screenshot;
using korvessa::testing::shown_share;

// The message box shown now (a box of the start-up, which has no parent), or nullptr.
QMessageBox* shown_box() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) return box;
  return nullptr;
}

// Once a box shows: lets it draw, keeps a screenshot `name`, measures how much of it the screen
// shows, and closes it with Escape's answer.
void look_at_next_box(const QString& name, double* shown, QString* text) {
  auto* poll = new QTimer;
  poll->setInterval(50);
  QObject::connect(poll, &QTimer::timeout, [poll, name, shown, text] {
    QMessageBox* box = shown_box();
    if (!box) return;
    poll->stop();
    poll->deleteLater();
    pump_until([] { return false; }, 0.8);
    *shown = shown_share(screenshot(name), box);
    *text = box->text();
    box->reject();
  });
  poll->start();
}

double lit_share(const QImage& shot, QRect area) {
  area = area.intersected(shot.rect());
  if (area.isEmpty()) return 0;
  long lit = 0, all = 0;
  for (int y = area.top(); y <= area.bottom(); y += 2)
    for (int x = area.left(); x <= area.right(); x += 2) {
      ++all;
      lit += qGray(shot.pixel(x, y)) > 40;
    }
  return static_cast<double>(lit) / all;
}

// Real key presses through the X server's XTEST extension, which obey keyboard grabs as typing
// does. Loaded at run time, so the program needs no X development files.
class XKeys {
 public:
  XKeys() {
    x11_ = dlopen("libX11.so.6", RTLD_NOW);
    xtst_ = dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11_ || !xtst_) return;
    open_ = reinterpret_cast<void* (*)(const char*)>(dlsym(x11_, "XOpenDisplay"));
    close_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XCloseDisplay"));
    keycode_ = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(dlsym(x11_, "XKeysymToKeycode"));
    flush_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XFlush"));
    fake_ = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(
        dlsym(xtst_, "XTestFakeKeyEvent"));
    if (open_ && close_ && keycode_ && flush_ && fake_) display_ = open_(nullptr);
  }
  ~XKeys() {
    if (display_) close_(display_);
  }
  bool ok() const { return display_ != nullptr; }
  // Lower-case letters only: their keysyms are their ASCII codes.
  void type(const char* text) {
    for (const char* c = text; *c; ++c) {
      const unsigned code = keycode_(display_, static_cast<unsigned long>(*c));
      fake_(display_, code, 1, 0);
      fake_(display_, code, 0, 0);
    }
    flush_(display_);
  }
  // Ctrl held with one lower-case letter, as a shortcut is typed.
  void ctrl(char letter) {
    const unsigned control = keycode_(display_, 0xffe3);  // XK_Control_L
    const unsigned code = keycode_(display_, static_cast<unsigned long>(letter));
    fake_(display_, control, 1, 0);
    fake_(display_, code, 1, 0);
    fake_(display_, code, 0, 0);
    fake_(display_, control, 0, 0);
    flush_(display_);
  }

 private:
  void* x11_ = nullptr;
  void* xtst_ = nullptr;
  void* display_ = nullptr;
  void* (*open_)(const char*) = nullptr;
  int (*close_)(void*) = nullptr;
  unsigned char (*keycode_)(void*, unsigned long) = nullptr;
  int (*flush_)(void*) = nullptr;
  int (*fake_)(void*, unsigned, int, unsigned long) = nullptr;
};

class MainWindowOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display (xvfb-run)";
    log::detail::reset_sink();
    gui::live::TileCore::reset_start_staggering();
  }
  void TearDown() override {
    if (w) {
      w->force_quit = true;
      w->close();
    }
    w.reset();
    log::detail::reset_sink();
  }

  // One administrator and the kiosk lock on, the service left alone.
  void save_kiosk_config() {
    cfg->settings.users = config::Json::parse(R"([{"name":"an","role":"admin"}])");
    cfg->settings.lock_fullscreen = true;
    cfg->settings.auto_record = false;
    cfg->save();
  }

  korvessa::testing::TempHome home;
  std::shared_ptr<config::Config> cfg = std::make_shared<config::Config>();
  std::unique_ptr<MainWindow> w;
};

}  // namespace

TEST_F(MainWindowOnX11, ShowsBrandBarTreeAndALivePicture) {
  korvessa::testing::TestCamera cam;
  auto c = std::make_shared<config::Camera>(1);
  c->name = "Cổng trước";
  c->conn = config::CONN_CUSTOM;
  c->main_url = cam.url("/main", false);
  c->sub_url = cam.url("/sub", false);
  cfg->cameras = {c};
  cfg->settings.layout = 4;
  cfg->settings.auto_record = false;
  cfg->settings.snapshot_dir = home.root() + "/Pictures";
  cfg->save();
  gui::load_theme(*qApp, "modern");
  w = std::make_unique<MainWindow>(cfg, std::make_shared<korvessa::testing::FakePrompter>());
  w->setGeometry(0, 0, 1366, 768);
  w->show();
  gui::live::VideoTile* tile = w->live->tiles[0];
  ASSERT_TRUE(pump_until([&] { return tile->is_playing(); }, 30)) << tile->state().status.toStdString();
  pump_until([] { return false; }, 2.5);
  const QImage shot = screenshot("main-window");
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(w->brand_bar->isVisible());
  EXPECT_EQ(w->brand_name->text(), "KORVESSA");
  EXPECT_EQ(w->tree->topLevelItem(0)->text(0), "● CAM01 - Cổng trước");
  // Every bar and label has room for its whole Vietnamese text.
  for (QLabel* l : {w->page_label, w->clock_label, w->brand_clock, w->cpu_label, w->ram_label})
    EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
  const QRect pic(tile->surface()->mapToGlobal(QPoint(0, 40)), tile->surface()->size() - QSize(0, 40));
  EXPECT_GT(lit_share(shot, pic), 0.005);
  const QRect bar(w->brand_bar->mapToGlobal(QPoint(0, 0)), w->brand_bar->size());
  EXPECT_GT(lit_share(shot, bar), 0.0);  // the name and clock are drawn
}

TEST_F(MainWindowOnX11, ARenameShowsAtOnceUnderTheGridAndInTheTree) {
  korvessa::testing::TestCamera cam;
  for (int n = 1; n <= 2; ++n) {
    auto c = std::make_shared<config::Camera>(n);
    c->name = n == 1 ? "Cổng trước" : "Kho hàng";
    c->conn = config::CONN_CUSTOM;
    c->main_url = cam.url("/main", false);
    c->sub_url = cam.url("/sub", false);
    cfg->cameras.push_back(c);
  }
  cfg->settings.layout = 4;
  cfg->settings.auto_record = false;
  cfg->save();
  gui::load_theme(*qApp, "modern");
  gui::WindowSeams seams;
  seams.run_dialog = [](QDialog& d) {
    auto& dlg = dynamic_cast<gui::CameraDialog&>(d);
    dlg.name->setText("Kho hàng phía sau");
    dlg.save();
    return dlg.result();
  };
  w = std::make_unique<MainWindow>(cfg, std::make_shared<korvessa::testing::FakePrompter>(), QStringList{}, seams);
  w->setGeometry(0, 0, 1366, 768);
  w->show();
  gui::live::VideoTile* tile = w->live->tiles[1];
  ASSERT_TRUE(pump_until([&] { return tile->is_playing(); }, 30)) << tile->state().status.toStdString();
  w->live->select(tile);
  ASSERT_EQ(w->selected_label->text(), "CAM02 - Kho hàng");
  w->edit_camera();
  pump_until([] { return false; }, 2.0);
  ASSERT_FALSE(screenshot("main-window-renamed").isNull());
  EXPECT_EQ(w->selected_label->text(), "CAM02 - Kho hàng phía sau");
  EXPECT_GE(w->selected_label->width(), w->selected_label->sizeHint().width());
  EXPECT_EQ(w->tree->topLevelItem(1)->text(0), "● CAM02 - Kho hàng phía sau");
}

TEST_F(MainWindowOnX11, KioskDialogTakesTypingWhileTheWindowHoldsTheGrab) {
  XKeys keys;
  if (!keys.ok()) GTEST_SKIP() << "no XTEST";
  save_kiosk_config();
  w = std::make_unique<MainWindow>(cfg, std::make_shared<korvessa::testing::FakePrompter>());
  w->show();
  w->toggle_fullscreen();
  ASSERT_TRUE(pump_until([&] { return w->kiosk().grabbed(); }, 5));

  // Types into the open dialog's password field once it shows, then closes it.
  auto type_into_dialog = [&](QString* typed) {
    QTimer::singleShot(300, [&keys, typed] {
      QWidget* dlg = QApplication::activeModalWidget();
      if (!dlg) return;
      auto* field = dlg->findChildren<QLineEdit*>().value(0);
      dlg->activateWindow();
      field->setFocus();
      keys.type("abc");
      pump_until([] { return false; }, 0.5);
      *typed = field->text();
      static_cast<QDialog*>(dlg)->reject();
    });
  };
  QString typed;
  type_into_dialog(&typed);
  EXPECT_FALSE(w->session().allow(korvessa::gui::Access::admin, "thử"));  // grab let go around the dialog
  EXPECT_EQ(typed, "abc");
  EXPECT_TRUE(w->kiosk().grabbed());

  // The same dialog run directly while the window holds the grab: the grab is the display's,
  // not a widget's, so the dialog's field still takes the typing (other clients never do).
  QString direct;
  type_into_dialog(&direct);
  gui::LoginDialog held(cfg->settings.users, w.get(), "thử", true);
  held.exec();
  EXPECT_EQ(direct, "abc");
}

TEST_F(MainWindowOnX11, ShortcutsWorkInKioskFullScreenWithTheMenuBarHidden) {
  XKeys keys;
  if (!keys.ok()) GTEST_SKIP() << "no XTEST";
  save_kiosk_config();
  // Each dialog the keys open is recorded (administrator mode or not) and answered.
  std::vector<bool> asked;  // admin_only of each login dialog run
  int answer = QDialog::Rejected;
  gui::WindowSeams seams;
  seams.run_dialog = [&](QDialog& d) {
    auto* login = dynamic_cast<gui::LoginDialog*>(&d);
    asked.push_back(login && login->windowTitle() == "Mật khẩu quản trị");
    return answer;
  };
  w = std::make_unique<MainWindow>(cfg, std::make_shared<korvessa::testing::FakePrompter>(), QStringList{}, seams);
  w->show();
  w->toggle_fullscreen();
  ASSERT_TRUE(pump_until([&] { return w->kiosk().grabbed(); }, 5));
  ASSERT_FALSE(w->menuBar()->isVisible());

  keys.ctrl('l');
  ASSERT_TRUE(pump_until([&] { return asked.size() == 1; }, 3)) << "Ctrl+L opened no login";
  EXPECT_FALSE(asked[0]);  // the ordinary login, not the administrator's
  keys.ctrl('q');
  ASSERT_TRUE(pump_until([&] { return asked.size() == 2; }, 3)) << "Ctrl+Q asked nothing";
  EXPECT_TRUE(asked[1]);
  pump_until([] { return false; }, 0.3);
  EXPECT_TRUE(w->isVisible());  // refused: still open, still full screen
  EXPECT_TRUE(w->isFullScreen());

  answer = QDialog::Accepted;
  keys.ctrl('q');
  EXPECT_TRUE(pump_until([&] { return !w->isVisible(); }, 5)) << "Ctrl+Q did not close";
  EXPECT_EQ(asked.size(), 3u);
}

// The boxes of a start that opens no window: drawn in the theme, readable, and in front of a
// running window in full screen, which a second start brings forward.
TEST_F(MainWindowOnX11, StartUpBoxesAreThemedAndASecondStartStandsInFront) {
  const QString size = QStringLiteral("%1x%2").arg(QGuiApplication::primaryScreen()->size().width())
                           .arg(QGuiApplication::primaryScreen()->size().height());
  gui::AppState state;
  gui::attach_state(*qApp, &state);
  gui::Startup seams;
  seams.restore.removable_drives = [] { return std::vector<korvessa::removable::Drive>{}; };
  seams.restore.find_backups = [](const config::Settings*) { return QStringList{}; };

  // A config.json that does not parse.
  korvessa::testing::write_file(paths::config_file(), "{\"settings\": ");
  qApp->setStyleSheet({});
  double shown = 0;
  QString text;
  look_at_next_box("startup-damaged-config-" + size, &shown, &text);
  EXPECT_EQ(gui::start(*qApp, state, seams), 1);
  EXPECT_GT(shown, 0.9);
  EXPECT_TRUE(text.contains("Không dùng được tệp cấu hình")) << text.toStdString();
  EXPECT_FALSE(qApp->styleSheet().isEmpty());

  // A running window in full screen, and a second start.
  cfg->settings.auto_record = false;
  cfg->save();
  w = std::make_unique<MainWindow>(cfg, std::make_shared<korvessa::testing::FakePrompter>());
  w->show();
  w->toggle_fullscreen();
  ASSERT_TRUE(pump_until([&] { return w->isFullScreen(); }, 5));
  pump_until([] { return false; }, 0.5);
  gui::CallWatch calls([&] { w->raise(); });
  QLockFile running(paths::lock_file());
  ASSERT_TRUE(running.tryLock(0));
  qApp->setStyleSheet({});
  look_at_next_box("startup-already-running-" + size, &shown, &text);
  EXPECT_EQ(gui::start(*qApp, state, seams), 1);
  EXPECT_EQ(text, QStringLiteral("Phần mềm đang chạy rồi."));
  EXPECT_GT(shown, 0.9);  // in front of the full-screen window
  EXPECT_EQ(calls.calls_taken(), 1);
  EXPECT_FALSE(qApp->styleSheet().isEmpty());
  EXPECT_TRUE(w->isFullScreen());
  gui::attach_state(*qApp, nullptr);
}
