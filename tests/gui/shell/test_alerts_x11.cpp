// The alert banner on a virtual X server with the application's theme, against a stand-in
// recording service: its red and yellow levels and its disappearance (screenshots kept in
// <build>/live-screens/alert-*.png for a look), and the kiosk grab held by a password dialog so
// that no other X client can take the keyboard while it is open.
// Runs only on an X display (ctest starts it under xvfb-run); elsewhere it skips.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>

#include "core/base/process.h"
#include "core/ipc/recorder_ctl.h"
#include "gui/shell/alert_banner.h"
#include "gui/shell/app.h"
#include "gui/shell/kiosk.h"
#include "gui/shell/main_window.h"
#include "gui/shell/operator_session.h"
#include "support/fake_prompt.h"
#include "support/temp_home.h"
#include "support/x11_helpers.h"

namespace korvessa::gui {
namespace {

using testing::pump_until;

// Another X client trying to take the keyboard, as a desktop shortcut handler would.
class OtherClient {
 public:
  OtherClient() {
    x11_ = dlopen("libX11.so.6", RTLD_NOW);
    if (!x11_) return;
    open_ = reinterpret_cast<void* (*)(const char*)>(dlsym(x11_, "XOpenDisplay"));
    close_ = reinterpret_cast<int (*)(void*)>(dlsym(x11_, "XCloseDisplay"));
    root_ = reinterpret_cast<unsigned long (*)(void*)>(dlsym(x11_, "XDefaultRootWindow"));
    grab_ = reinterpret_cast<int (*)(void*, unsigned long, int, int, int, unsigned long)>(dlsym(x11_, "XGrabKeyboard"));
    ungrab_ = reinterpret_cast<int (*)(void*, unsigned long)>(dlsym(x11_, "XUngrabKeyboard"));
    sync_ = reinterpret_cast<int (*)(void*, int)>(dlsym(x11_, "XSync"));
    if (open_ && close_ && root_ && grab_ && ungrab_ && sync_) display_ = open_(nullptr);
  }
  ~OtherClient() {
    if (display_) close_(display_);
  }
  bool ok() const { return display_ != nullptr; }
  // True when the keyboard was free to take (then given back at once).
  bool keyboard_free() {
    const int r = grab_(display_, root_(display_), 0, 1, 1, 0);  // GrabModeAsync, CurrentTime
    if (r == 0) ungrab_(display_, 0);
    sync_(display_, 0);
    return r == 0;
  }

 private:
  void* x11_ = nullptr;
  void* display_ = nullptr;
  void* (*open_)(const char*) = nullptr;
  int (*close_)(void*) = nullptr;
  unsigned long (*root_)(void*) = nullptr;
  int (*grab_)(void*, unsigned long, int, int, int, unsigned long) = nullptr;
  int (*ungrab_)(void*, unsigned long) = nullptr;
  int (*sync_)(void*, int) = nullptr;
};

class AlertBannerOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display (xvfb-run)";
  }
  void TearDown() override {
    if (w) {
      w->force_quit = true;
      w->close();
    }
    w.reset();
    if (service) service->kill();
  }
  void open() {
    cfg->settings.auto_record = false;
    cfg->settings.alarm_sound = false;
    cfg->save();
    load_theme(*qApp, "modern");
    w = std::make_unique<MainWindow>(cfg, std::make_shared<testing::FakePrompter>());
    w->setGeometry(0, 0, 1366, 768);
    w->show();
  }
  testing::TempHome home;
  std::shared_ptr<config::Config> cfg = std::make_shared<config::Config>();
  std::unique_ptr<MainWindow> w;
  std::optional<process::Child> service;
};

TEST_F(AlertBannerOnX11, RedYellowAndGoneAgainstAStandInService) {
  open();
  w->refresh_recorder_state();
  ASSERT_TRUE(pump_until([&] { return w->banner().isVisible(); }, 5));
  testing::pump_for(0.5);
  const QImage yellow = testing::screenshot("alert-yellow-service-off");
  const QPoint at = w->banner().mapTo(w.get(), QPoint(4, w->banner().height() / 2));

  service = process::Child::spawn({"sh", "-c", "while :; do sleep 0.1; done", "sh", "--recorder"});
  testing::write_file(recorder_ctl::pid_file(), std::to_string(service->pid()) + "\n");
  ASSERT_TRUE(pump_until([] { return recorder_ctl::running_pid().has_value(); }, 10));
  const auto write_status = [](const QString& lines) {
    testing::write_file(recorder_ctl::status_file(),
                        (recorder_status::updated_line(QDateTime::currentDateTime()) + "\n" + lines).toStdString());
  };
  write_status(recorder_status::alert_line(recorder_status::AlertLevel::warn, "CAM02 mất tín hiệu 12 phút") + "\n" +
               recorder_status::alert_line(recorder_status::AlertLevel::bad, "Ổ <b>WD</b> Blue: Nên thay ngay (Sector chờ xử lý tăng)") + "\n");
  w->refresh_recorder_state();
  testing::pump_for(0.5);
  const QImage red = testing::screenshot("alert-red-drive");
  EXPECT_EQ(w->banner().text_label()->text(), "⛔ Ổ <b>WD</b> Blue: Nên thay ngay (Sector chờ xử lý tăng)   (+1 cảnh báo khác)");

  // The two levels are told apart by colour: red leans red, yellow leans green over blue.
  const QRgb r = red.pixel(at), y = yellow.pixel(at);
  EXPECT_GT(qRed(r), qGreen(r) + 20) << std::hex << r;
  EXPECT_GT(qGreen(y), qBlue(y) + 10) << std::hex << y;

  write_status("");
  w->refresh_recorder_state();
  EXPECT_TRUE(pump_until([&] { return !w->banner().isVisible(); }, 5));
  testing::pump_for(0.5);
  const QImage gone = testing::screenshot("alert-gone");
  EXPECT_NE(gone.pixel(at), r);  // the body shows where the strip was
}

TEST_F(AlertBannerOnX11, APasswordDialogUnderTheKioskLockKeepsTheKeyboardFromOtherClients) {
  OtherClient other;
  if (!other.ok()) GTEST_SKIP() << "no X connection of our own";
  cfg->settings.users = config::Json::parse(R"([{"name":"an","role":"admin"}])");
  cfg->settings.lock_fullscreen = true;
  open();
  w->toggle_fullscreen();
  ASSERT_TRUE(pump_until([&] { return w->kiosk().grabbed(); }, 5));
  EXPECT_FALSE(other.keyboard_free());

  std::optional<bool> free_inside;
  QTimer::singleShot(300, [&] {
    QWidget* dlg = QApplication::activeModalWidget();
    free_inside = other.keyboard_free();
    if (dlg) static_cast<QDialog*>(dlg)->reject();
  });
  EXPECT_FALSE(w->session().allow(Access::admin, "thử"));
  ASSERT_TRUE(free_inside.has_value());
  EXPECT_FALSE(*free_inside);  // the grab moved to the dialog; it was never dropped
  EXPECT_TRUE(w->kiosk().grabbed());
  EXPECT_FALSE(other.keyboard_free());
}

}  // namespace
}  // namespace korvessa::gui
