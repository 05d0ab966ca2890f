// The main window's restart after its configuration was replaced: the recording service is
// restarted (or started when automatic recording is on) so it reads the new one, and the window
// neither saves nor asks for a password on the way out.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QProgressDialog>
#include <QTimer>

#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/ipc/recorder_ctl.h"
#include "gui/live/player.h"
#include "gui/setup/setup_wizard.h"
#include "gui/setup/wizard_pages.h"
#include "gui/shell/main_window.h"
#include "support/fake_prompt.h"
#include "support/gui_wait.h"
#include "support/temp_home.h"
#include "../live/fakes.h"

namespace korvessa::gui {
namespace {

using testing::wait_until;

TEST(WindowRestart, RestartsTheServiceAsItRanOrAsAutomaticRecordingSays) {
  struct Row {
    bool running, auto_record, started;
  };
  for (const Row r : {Row{false, false, false}, Row{false, true, true}, Row{true, false, true}}) {
    testing::TempHome home;
    const QString marker = home.root() + "/service-started";
    const QString script = testing::write_script(home.root(), "service", "#!/bin/sh\ntouch '" + marker.toStdString() + "'\n");
    auto cfg = std::make_shared<config::Config>();
    cfg->settings.auto_record = r.auto_record;
    cfg->save();
    std::optional<process::Child> svc;
    if (r.running) {
      svc = process::Child::spawn({"sh", "-c", "while :; do sleep 0.1; done", "sh", "--recorder"});
      testing::write_file(recorder_ctl::pid_file(), std::to_string(svc->pid()) + "\n");
      ASSERT_TRUE(wait_until([] { return recorder_ctl::running_pid().has_value(); }, 10000));
    }
    WindowSeams seams;
    seams.tiles.create_player = [](unsigned long long, const QString&) {
      return std::make_unique<live::testing::FakePlayer>(std::make_shared<live::testing::FakeScreen>());
    };
    seams.ram = [] { return window::RamUsage{40, 1.5, 7.7}; };
    seams.service_stop_timeout = 5;
    int restarts = 0;
    seams.restart = [&] { ++restarts; };
    MainWindow w(cfg, std::make_shared<testing::FakePrompter>(), {script}, seams);
    w.restart_app();
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(w.skip_save && w.force_quit);
    if (r.running) EXPECT_FALSE(recorder_ctl::running_pid().has_value());  // the old one is gone
    EXPECT_EQ(wait_until([&] { return QFile::exists(marker); }, r.started ? 10000 : 500), r.started)
        << r.running << r.auto_record;
  }
}

// A service slow to go: the restart waits for it behind the busy box while the GUI thread keeps
// serving its event loop (timers fire, the heartbeat goes on).
TEST(WindowRestart, GuiThreadKeepsProcessingWhileAStandInServiceStopSleeps) {
  testing::TempHome home;
  auto cfg = std::make_shared<config::Config>();
  cfg->settings.auto_record = false;
  cfg->save();
  const QString ready = home.root() + "/stand-in-ready";
  // Ignores SIGTERM, so the stop waits out its time-out before it kills.
  auto svc = process::Child::spawn({"sh", "-c", "trap '' TERM; : > \"$2\"; while :; do sleep 0.1; done", "sh",
                                    "--recorder", ready.toStdString()});
  testing::write_file(recorder_ctl::pid_file(), std::to_string(svc.pid()) + "\n");
  ASSERT_TRUE(wait_until([&] { return QFile::exists(ready) && recorder_ctl::running_pid().has_value(); }, 10000));
  const QString script = testing::write_script(home.root(), "service", "#!/bin/sh\nexit 0\n");
  WindowSeams seams;
  seams.tiles.create_player = [](unsigned long long, const QString&) {
    return std::make_unique<live::testing::FakePlayer>(std::make_shared<live::testing::FakeScreen>());
  };
  seams.ram = [] { return window::RamUsage{40, 1.5, 7.7}; };
  seams.service_stop_timeout = 1;
  int restarts = 0;
  seams.restart = [&] { ++restarts; };
  MainWindow w(cfg, std::make_shared<testing::FakePrompter>(), {script}, seams);
  int ticks = 0;
  QStringList busy_texts;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QProgressDialog*>(top); box && box->isVisible() && !busy_texts.contains(box->labelText()))
        busy_texts << box->labelText();
  });
  timer.start(20);
  w.restart_app();
  timer.stop();
  EXPECT_GT(ticks, 0);  // the event loop turned while the stop waited
  // The stop, then the start of the service that ran, each behind the box.
  EXPECT_EQ(busy_texts.value(0), "Đang dừng dịch vụ ghi hình để mở lại với cấu hình mới…");
  EXPECT_FALSE(recorder_ctl::running_pid().has_value());
  EXPECT_EQ(restarts, 1);
}

TEST(WindowWizard, FinishKeepsWhatTheServiceWroteMeanwhile) {
  testing::TempHome home;
  auto cfg = std::make_shared<config::Config>();
  cfg->settings.recordings_dir = home.root() + "/rec";
  auto cam = std::make_shared<config::Camera>(1);
  cam->host = "10.0.0.1";
  cfg->cameras.push_back(cam);
  cfg->save();
  WindowSeams seams;
  seams.tiles.create_player = [](unsigned long long, const QString&) {
    return std::make_unique<live::testing::FakePlayer>(std::make_shared<live::testing::FakeScreen>());
  };
  seams.ram = [] { return window::RamUsage{40, 1.5, 7.7}; };
  bool ran = false;
  seams.run_dialog = [&](QDialog& d) {
    auto* wiz = dynamic_cast<SetupWizard*>(&d);
    if (!wiz) return int(QDialog::Rejected);
    ran = true;
    wiz->restart();
    // The service found the camera at a new address while the wizard was open.
    config::Config file = config::Config::load();
    file.cameras[0]->host = "10.0.0.99";
    file.save();
    dynamic_cast<AccountPage*>(wiz->page(3))->enable->setChecked(false);
    auto* start = dynamic_cast<StartupPage*>(wiz->page(4));
    start->service->setChecked(false);
    start->gui->setChecked(false);
    while (wiz->currentId() != 4) wiz->next();
    wiz->accept();
    return wiz->result();
  };
  MainWindow w(cfg, std::make_shared<testing::FakePrompter>(), {}, seams);
  w.run_setup_wizard();
  ASSERT_TRUE(ran);
  EXPECT_EQ(config::Config::load().cameras.at(0)->host, "10.0.0.99");
  EXPECT_EQ(cfg->cameras.at(0)->host, "10.0.0.99");
}

}  // namespace
}  // namespace korvessa::gui
