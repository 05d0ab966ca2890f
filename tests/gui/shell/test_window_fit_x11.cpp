// The main window at a small shop screen (1280x720) on a virtual X server with the application's
// theme: long names and a long alert are cut on their bars, never widening the window past the
// screen (a screenshot is kept in <build>/live-screens/main-window-long-names.png for a look).
// Runs only on an X display (ctest starts it under xvfb-run); elsewhere it skips.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScreen>

#include "core/base/process.h"
#include "core/ipc/recorder_ctl.h"
#include "gui/common/fit_label.h"
#include "gui/live/tile_core.h"
#include "gui/shell/alert_banner.h"
#include "gui/shell/app.h"
#include "gui/shell/main_window.h"
#include "support/fake_prompt.h"
#include "support/temp_home.h"
#include "support/x11_helpers.h"

namespace korvessa::gui {
namespace {

using testing::pump_until;

// A 64-character camera name, a long program name, and an alert of the service naming that camera.
TEST(MainWindowSmallScreen, LongNamesAndALongAlertKeepTheWindowOnTheScreen) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display (xvfb-run)";
  live::TileCore::reset_start_staggering();
  testing::TempHome home;
  const QString name = QStringLiteral("Kho hàng phía sau dãy nhà B – cửa cuốn lớn hướng ra bãi đỗ xe tải số 2");
  ASSERT_GE(name.size(), 64);
  auto cfg = std::make_shared<config::Config>();
  auto cam = std::make_shared<config::Camera>(1);
  cam->name = name.left(64);
  cam->conn = config::CONN_CUSTOM;  // no address: the tile stands, no player is made
  cfg->cameras = {cam};
  cfg->settings.layout = 4;
  cfg->settings.auto_record = false;
  cfg->settings.alarm_sound = false;
  cfg->settings.app_name = QStringLiteral("Hệ thống camera an ninh Siêu thị Minh Phát Lộc");
  cfg->save();
  load_theme(*qApp, "modern");

  // A stand-in service whose report names the camera in its alert.
  auto service = process::Child::spawn({"sh", "-c", "while :; do sleep 0.1; done", "sh", "--recorder"});
  testing::write_file(recorder_ctl::pid_file(), std::to_string(service.pid()) + "\n");
  ASSERT_TRUE(pump_until([] { return recorder_ctl::running_pid().has_value(); }, 10));
  const QString alert = cam->display_name() + QStringLiteral(" không ghi được từ 08:30 27/12 (Connection refused)");
  testing::write_file(recorder_ctl::status_file(),
                      (recorder_status::updated_line(QDateTime::currentDateTime()) + "\n" +
                       recorder_status::alert_line(recorder_status::AlertLevel::bad, alert) + "\n")
                          .toStdString());

  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  auto w = std::make_unique<MainWindow>(cfg, std::make_shared<testing::FakePrompter>());
  w->setGeometry(screen);
  w->show();
  ASSERT_TRUE(pump_until([&] { return w->live->tiles[0]->camera() != nullptr; }, 5));
  w->live->select(w->live->tiles[0]);
  w->refresh_recorder_state();
  ASSERT_TRUE(pump_until([&] { return w->banner().isVisible(); }, 5));
  testing::pump_for(1.0);
  testing::screenshot("main-window-long-names");

  EXPECT_LE(w->minimumSize().width(), screen.width());
  EXPECT_LE(w->minimumSizeHint().width(), screen.width());
  EXPECT_LE(w->frameGeometry().width(), screen.width());
  // Every control shown lies on the screen, and the clocks show their whole time.
  for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
    if (!b->isVisible()) continue;
    const QRect at(b->mapToGlobal(QPoint()), b->size());
    EXPECT_TRUE(screen.contains(at)) << b->toolTip().toStdString() << " " << b->text().toStdString();
  }
  for (QLabel* l : {w->clock_label, w->brand_clock, w->cpu_label, w->ram_label}) {
    EXPECT_TRUE(screen.contains(QRect(l->mapToGlobal(QPoint()), l->size()))) << l->text().toStdString();
    EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
  }
  // The cut texts are whole underneath, and in their tooltips.
  const QString selected = cam->display_name();
  EXPECT_EQ(w->selected_label->text(), selected);
  const QString banner = w->banner().text_label()->text();
  EXPECT_TRUE(banner.contains(selected)) << banner.toStdString();
  for (QLabel* l : {w->selected_label, w->banner().text_label(), w->brand_name}) {
    auto* cut = dynamic_cast<ElideLabel*>(l);
    ASSERT_NE(cut, nullptr) << l->objectName().toStdString();
    if (cut->elided()) EXPECT_TRUE(cut->shown_tooltip().startsWith(l->text())) << l->objectName().toStdString();
  }
  EXPECT_TRUE(dynamic_cast<ElideLabel*>(w->selected_label)->elided());

  // The largest grid and the playback screen with the same names fit as well.
  for (const char* what : {"36 tiles", "playback"}) {
    SCOPED_TRACE(what);
    if (what[0] == '3') w->set_layout(36);
    else w->show_page(Page::playback);
    testing::pump_for(1.0);
    EXPECT_LE(w->minimumSize().width(), screen.width());
    EXPECT_LE(w->frameGeometry().width(), screen.width());
  }
  testing::screenshot("main-window-long-names-playback");

  w->force_quit = true;
  w->close();
  w.reset();
  service.kill();
}

}  // namespace
}  // namespace korvessa::gui
