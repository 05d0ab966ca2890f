// The main window's banner and alarm against a stand-in recording service that writes
// recorder.pid and recorder.status (fresh, stale and gone), a stand-in sound player on PATH that
// logs its starts, and the host-check reminder behind its seam.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QThread>
#include <QToolButton>
#include <sys/time.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/host/autostart.h"
#include "core/base/process.h"
#include "core/ipc/recorder_ctl.h"
#include "core/storage/diskhealth.h"
#include "gui/live/player.h"
#include "gui/settings/settings_dialog.h"
#include "gui/setup/setup_wizard.h"
#include "gui/shell/app.h"
#include "gui/shell/alert_banner.h"
#include "gui/shell/main_window.h"
#include "gui/storage/disk_dialog.h"
#include "support/fake_prompt.h"
#include "support/gui_wait.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"
#include "../live/fakes.h"

namespace korvessa::gui {
namespace {

using testing::wait_until;
using testing::write_file;

struct Fixture {
  testing::TempHome home;
  testing::PathPrepend path{home.root() + "/bin"};
  std::shared_ptr<config::Config> cfg = std::make_shared<config::Config>();
  std::shared_ptr<testing::FakePrompter> prompter = std::make_shared<testing::FakePrompter>();
  std::unique_ptr<MainWindow> w;
  std::optional<process::Child> service;
  std::vector<QString> dialogs;  // titles of the dialogs run, each cancelled
  std::function<void(QDialog&)> on_dialog;  // what the operator does in a dialog before cancelling

  Fixture() {
    QDir().mkpath(home.root() + "/bin");
    write_file(home.root() + "/alarm.oga", "x");
    testing::write_script(home.root() + "/bin", "paplay",
                          "#!/bin/sh\necho \"$*\" >> '" + player_log().toStdString() + "'\n");
  }
  ~Fixture() {
    if (service) service->kill();
  }
  QString player_log() const { return home.root() + "/player.log"; }
  int starts() const {
    QFile f(player_log());
    return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count('\n')) : 0;
  }
  void open(WindowSeams seams = {}, QStringList service_command = {}) {
    cfg->save();
    seams.tiles.create_player = [](unsigned long long, const QString&) {
      return std::make_unique<live::testing::FakePlayer>(std::make_shared<live::testing::FakeScreen>());
    };
    seams.ram = [] { return window::RamUsage{40, 1.5, 7.7}; };
    seams.alarm_sounds = {home.root() + "/alarm.oga"};
    seams.alarm_repeat_ms = 60;
    seams.run_dialog = [this](QDialog& d) {
      dialogs.push_back(d.windowTitle());
      if (on_dialog) on_dialog(d);
      return int(QDialog::Rejected);
    };
    w = std::make_unique<MainWindow>(cfg, prompter, std::move(service_command), seams);
  }
  // A process the window takes for the recording service.
  void start_service() {
    service = process::Child::spawn({"sh", "-c", "while :; do sleep 0.1; done", "sh", "--recorder"});
    write_file(recorder_ctl::pid_file(), std::to_string(service->pid()) + "\n");
    ASSERT_TRUE(wait_until([] { return recorder_ctl::running_pid().has_value(); }, 10000));
  }
  void write_status(const QDateTime& updated, const QString& lines) {
    write_file(recorder_ctl::status_file(), (recorder_status::updated_line(updated) + "\n" + lines).toStdString());
  }
  QString banner_text() const { return w->banner().text_label()->text(); }
  bool banner_shown() const { return !w->banner().isHidden(); }
};

void age_file(const QString& path, int seconds) {
  const QDateTime t = QDateTime::currentDateTime().addSecs(-seconds);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  ASSERT_TRUE(f.setFileTime(t, QFileDevice::FileModificationTime));
}

TEST(WindowAlerts, BannerFollowsTheServiceFreshStaleAndGone) {
  Fixture f;
  f.cfg->settings.auto_record = false;
  f.open();
  f.w->show();
  f.w->refresh_recorder_state();
  EXPECT_TRUE(f.banner_shown());
  EXPECT_EQ(f.banner_text(), "⚠ " + alerts::SERVICE_OFF);
  EXPECT_EQ(f.w->banner().property("level").toString(), "warn");

  // Running and reporting a failing drive: red, ringing.
  f.start_service();
  const QString drive = "Ổ WD: Nên thay ngay (Sector chờ xử lý tăng)";
  f.write_status(QDateTime::currentDateTime(), recorder_status::alert_line(recorder_status::AlertLevel::bad, drive) + "\n");
  f.w->refresh_recorder_state();
  EXPECT_EQ(f.banner_text(), "⛔ " + drive);
  EXPECT_TRUE(f.w->banner().ringing());
  EXPECT_TRUE(wait_until([&] { return f.starts() >= 2; }, 10000));
  f.w->banner().mute();

  // Running with nothing to say: the banner goes.
  f.write_status(QDateTime::currentDateTime(), "");
  f.w->refresh_recorder_state();
  EXPECT_FALSE(f.banner_shown());

  // The report has gone stale while the process still runs: it does not answer.
  f.write_status(QDateTime::currentDateTime().addSecs(-120), "");
  age_file(recorder_ctl::pid_file(), 120);
  f.w->refresh_recorder_state();
  EXPECT_TRUE(f.banner_shown());
  EXPECT_EQ(f.banner_text(), "⛔ " + alerts::NOT_RESPONDING);

  // A service that has only just started is given the time to write its first report.
  write_file(recorder_ctl::pid_file(), std::to_string(f.service->pid()) + "\n");
  f.w->refresh_recorder_state();
  EXPECT_FALSE(f.banner_shown());

  // Gone: the service-off alert and, from the last report, the drive alert the service raised,
  // in the same words, so its acknowledgement holds and it does not ring again.
  f.write_status(QDateTime::currentDateTime(), recorder_status::alert_line(recorder_status::AlertLevel::bad, drive) + "\n");
  f.w->refresh_recorder_state();
  ASSERT_TRUE(f.w->banner().ringing());  // it had cleared meanwhile, so it rings again
  f.w->banner().mute();
  f.service->kill();
  f.service.reset();
  write_file(diskhealth::report_file(), R"({"drives":[{"model":"WD","bus":"sata","level":"bad","reasons":["Sector chờ xử lý tăng"]}],"missing":[]})");
  ASSERT_TRUE(wait_until([] { return !recorder_ctl::running_pid(); }, 10000));
  f.w->refresh_recorder_state();
  EXPECT_TRUE(f.banner_shown());
  EXPECT_EQ(f.banner_text(), "⛔ " + drive + "   (+1 cảnh báo khác)");
  EXPECT_FALSE(f.w->banner().ringing());
  const auto& now = f.w->banner().current();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[1].text, drive);
}

TEST(WindowAlerts, ServiceOffRingsAfterTheGraceUnlessTheOperatorStoppedIt) {
  Fixture f;
  testing::SimClock clock(QDateTime::currentDateTime());
  WindowSeams seams;
  seams.clock = &clock;
  f.cfg->settings.auto_record = true;
  f.open(seams);
  f.w->refresh_recorder_state();
  EXPECT_EQ(f.w->banner().property("level").toString(), "bad");
  EXPECT_FALSE(f.w->banner().ringing());  // a start may be under way
  clock.advance(alerts::OFF_GRACE_S);
  f.w->refresh_recorder_state();
  EXPECT_TRUE(f.w->banner().ringing());
  EXPECT_TRUE(wait_until([&] { return f.starts() >= 1; }, 10000));
  f.w->banner().mute();

  // The operator stops it: the alert stands but never rings.
  f.start_service();
  f.write_status(QDateTime::currentDateTime(), "");
  f.w->refresh_recorder_state();
  EXPECT_FALSE(f.banner_shown());
  f.prompter->questions = {true};
  f.w->toggle_recorder();
  ASSERT_TRUE(wait_until([&] { return f.w->rec_btn->isEnabled(); }, 30000));
  f.service.reset();
  clock.advance(10 * alerts::OFF_GRACE_S);
  f.w->refresh_recorder_state();
  EXPECT_TRUE(f.banner_shown());
  EXPECT_FALSE(f.w->banner().ringing());
}

TEST(WindowAlerts, AStartUnderWayIsNotCalledOff) {
  Fixture f;
  testing::SimClock clock(QDateTime::currentDateTime());
  WindowSeams seams;
  seams.clock = &clock;
  f.cfg->settings.auto_record = true;
  f.open(seams, {"true"});  // a service that never comes up
  f.w->refresh_recorder_state();
  EXPECT_EQ(f.banner_text(), "⛔ " + alerts::SERVICE_OFF);
  f.w->toggle_recorder();
  f.w->refresh_recorder_state();
  EXPECT_FALSE(f.banner_shown()) << f.banner_text().toStdString();
  // It came up: nothing to say; or it never came within the grace: off after all.
  f.start_service();
  f.write_status(QDateTime::currentDateTime(), "");
  f.w->refresh_recorder_state();
  EXPECT_FALSE(f.banner_shown());
  f.service->kill();
  f.service.reset();
  ASSERT_TRUE(wait_until([] { return !recorder_ctl::running_pid(); }, 10000));
  f.w->toggle_recorder();
  clock.advance(alerts::OFF_GRACE_S);
  f.w->refresh_recorder_state();
  EXPECT_EQ(f.banner_text(), "⛔ " + alerts::SERVICE_OFF);
}

// A stand-in systemctl with the unit installed: "start" hangs until the test lets it go (at most
// a few seconds, so a window that waits for it on its GUI thread fails instead of hanging).
struct HangingSystemctl {
  QString dir;
  explicit HangingSystemctl(const QString& bin_dir) : dir(bin_dir) {
    QDir().mkpath(QFileInfo(autostart::unit_path()).absolutePath());
    write_file(autostart::unit_path(), "[Unit]\n");
    testing::write_script(bin_dir, "systemctl",
                          "#!/bin/sh\n"
                          "case \"$*\" in *\" start \"*)\n"
                          "  echo start >> \"$(dirname \"$0\")/starts\"\n"
                          "  : > \"$(dirname \"$0\")/start-running\"\n"
                          "  i=0; while [ ! -f \"$(dirname \"$0\")/release\" ] && [ $i -lt 60 ]; do sleep 0.1; i=$((i+1)); done\n"
                          "  rm -f \"$(dirname \"$0\")/start-running\"\n"
                          "  [ -f \"$(dirname \"$0\")/release\" ] || exit 1;;\n"
                          "esac\nexit 0\n");
  }
  bool running() const { return QFile::exists(dir + "/start-running"); }
  int starts() const {
    QFile f(dir + "/starts");
    return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count('\n')) : 0;
  }
  void release() const { write_file(dir + "/release", ""); }
};

TEST(WindowAlerts, AServiceStartRunsOffTheGuiThreadAndIsNotCalledOffWhileUnderWay) {
  Fixture f;
  HangingSystemctl systemctl(f.home.root() + "/bin");
  testing::SimClock clock(QDateTime::currentDateTime());
  WindowSeams seams;
  seams.clock = &clock;
  f.cfg->settings.auto_record = true;
  f.open(seams, {"true"});  // the unit "starts", but no service ever comes up

  // The start-up start: startup() returns while systemctl still hangs, and the window turns.
  QElapsedTimer t;
  t.start();
  f.w->startup();
  EXPECT_LT(t.elapsed(), 2000);
  ASSERT_TRUE(wait_until([&] { return systemctl.running(); }, 10000));
  const int ticks = f.w->tick_count();
  ASSERT_TRUE(wait_until([&] { return f.w->tick_count() >= ticks + 2; }, 10000)) << "the clock stopped";
  // The record button meanwhile starts no second one beside it.
  t.restart();
  f.w->toggle_recorder();
  EXPECT_LT(t.elapsed(), 1000);
  EXPECT_EQ(systemctl.starts(), 1);
  // However long systemctl takes, a start under way is no outage.
  clock.advance(3 * alerts::OFF_GRACE_S);
  f.w->refresh_recorder_state();
  EXPECT_TRUE(systemctl.running());
  EXPECT_FALSE(f.w->banner().ringing());
  EXPECT_FALSE(f.banner_shown() && f.banner_text().contains(alerts::SERVICE_OFF)) << f.banner_text().toStdString();
  systemctl.release();
  ASSERT_TRUE(wait_until([&] { return !systemctl.running(); }, 10000));
  wait_until([] { return false; }, 200);  // the call's end comes back to the window
  f.w->refresh_recorder_state();
  EXPECT_FALSE(f.banner_shown() && f.banner_text().contains(alerts::SERVICE_OFF));
  // Ended, and nothing came up within the grace after it: off after all.
  clock.advance(alerts::OFF_GRACE_S);
  f.w->refresh_recorder_state();
  EXPECT_EQ(f.banner_text(), "⛔ " + alerts::SERVICE_OFF);

  // The operator's start: behind a busy box, and the event loop keeps turning meanwhile.
  QFile::remove(systemctl.dir + "/release");
  int fired = 0;
  bool busy_seen = false;
  QTimer beat;
  beat.setInterval(20);
  QObject::connect(&beat, &QTimer::timeout, [&] {
    ++fired;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (qobject_cast<QProgressDialog*>(top) && top->isVisible()) busy_seen = true;
    if (fired == 15) systemctl.release();
  });
  beat.start();
  f.w->toggle_recorder();
  beat.stop();
  EXPECT_EQ(systemctl.starts(), 2);
  EXPECT_GE(fired, 15);
  EXPECT_TRUE(busy_seen);
  EXPECT_FALSE(systemctl.running());
}

// The first start cancelled in the wizard ("Để sau"): the window starts the service at once, and
// its banner never calls it off while the service is on its way up.
TEST(WindowAlerts, FirstStartCancelledInTheWizardShowsNoServiceOff) {
  log::detail::reset_sink();
  testing::TempHome home;
  AppState state;
  attach_state(*qApp, &state);
  auto prompter = std::make_shared<testing::FakePrompter>();
  // A service that takes a moment before it names itself in the pid file.
  const QString service = testing::write_script(
      home.root(), "service",
      "#!/bin/sh\nsleep 2\necho $$ > '" + recorder_ctl::pid_file().toStdString() +
          "'\nwhile :; do sleep 0.1; done\n");
  Startup seams;
  seams.prompter = prompter;
  bool cancelled = false;
  seams.wizard = [&](config::Config& cfg) {
    SetupWizard wizard(cfg, nullptr, prompter);
    wizard.reject();
    cancelled = true;
  };
  MainWindow* window = nullptr;
  seams.make_window = [&](std::shared_ptr<config::Config> cfg) {
    auto w = std::make_unique<MainWindow>(cfg, prompter, QStringList{service, "--recorder"});
    window = w.get();
    return w;
  };
  int off_seen = 0;
  bool came_up = false;
  seams.exec = [&] {
    // From the event loop's first turn, the first thing the window could paint.
    wait_until([&] {
      off_seen += !window->banner().isHidden() && window->banner().text_label()->text().contains(alerts::SERVICE_OFF);
      came_up = came_up || recorder_ctl::running_pid().has_value();
      return false;
    }, 5000);
    return 0;
  };
  start(*qApp, state, seams);
  attach_state(*qApp, nullptr);
  if (const auto pid = recorder_ctl::running_pid()) ::kill(*pid, SIGKILL);
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(came_up);
  EXPECT_EQ(off_seen, 0) << "turns of the event loop with the service called off";
}

TEST(WindowAlerts, SettingsAlarmTestPlaysThroughTheWindowsPlayerPastTheDialog) {
  Fixture f;
  const QString pid_file = f.home.root() + "/player.pid";
  testing::write_script(f.home.root() + "/bin", "paplay",
                        "#!/bin/sh\necho \"$*\" >> '" + f.player_log().toStdString() + "'\necho $$ > '" +
                            pid_file.toStdString() + "'\nexec sleep 5\n");
  f.on_dialog = [](QDialog& d) {
    if (auto* s = dynamic_cast<SettingsDialog*>(&d)) {
      s->ui().alarm_test->click();
      s->ui().alarm_test->click();  // still playing: nothing more
    }
  };
  f.open();
  f.w->open_settings();
  ASSERT_EQ(f.dialogs.size(), 1u);
  // The stand-in player logs its start itself, a moment after it was spawned.
  ASSERT_TRUE(wait_until([&] { return QFileInfo(pid_file).size() > 0; }, 10000));
  EXPECT_EQ(f.starts(), 1);
  QFile pf(pid_file);
  ASSERT_TRUE(pf.open(QIODevice::ReadOnly));
  const pid_t pid = pf.readAll().trimmed().toInt();
  // The dialog is gone; the sound is not cut, and the next dialog's press starts no second one.
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_FALSE(process::is_zombie(pid));
  f.w->open_settings();
  EXPECT_EQ(f.starts(), 1);
  EXPECT_TRUE(f.prompter->boxes.empty());
}

// The disk manager stops the service to format a disk, then waits for the password prompt: the
// operator's own maintenance, so the service-off alert stands without ringing.
TEST(WindowAlerts, AStopMadeForTheDiskManagerIsTheOperators) {
  Fixture f;
  testing::SimClock clock(QDateTime::currentDateTime());
  WindowSeams seams;
  seams.clock = &clock;
  f.cfg->settings.auto_record = true;
  f.open(seams);
  f.start_service();
  f.write_status(QDateTime::currentDateTime(), "");
  f.w->refresh_recorder_state();
  ASSERT_FALSE(f.banner_shown());
  std::atomic<bool> gone{false};
  f.on_dialog = [&](QDialog& d) {
    if (auto* disks = qobject_cast<DiskDialog*>(&d)) {
      // The dialog's own worker thread calls this; the refresh ticks on meanwhile.
      std::thread worker([&] { gone = disks->env().stop_service(); });
      while (!gone) {
        f.w->refresh_recorder_state();
        QThread::msleep(20);
        if (!recorder_ctl::running_pid()) break;
      }
      worker.join();
    }
  };
  f.w->manage_disks();
  ASSERT_TRUE(gone);
  f.service.reset();
  clock.advance(10 * alerts::OFF_GRACE_S);
  f.w->refresh_recorder_state();
  EXPECT_TRUE(f.banner_shown());
  EXPECT_FALSE(f.w->banner().ringing());
}

TEST(WindowAlerts, HostReminderJoinsTheBannerAndDetailsOpenTheHostCheck) {
  Fixture f;
  WindowSeams seams;
  int checks = 0;
  seams.host_check = [&checks](const config::Settings&) {
    ++checks;
    return QStringList{"Dịch vụ tự chạy", "Không ngủ", "Ổ lưu trữ", "Giờ máy"};
  };
  f.cfg->settings.auto_record = false;
  f.open(seams);
  f.start_service();
  f.write_status(QDateTime::currentDateTime(), "");
  f.w->check_dvr_mode();
  ASSERT_TRUE(wait_until([&] { return !f.w->dvr_alert().isEmpty(); }, 10000));
  EXPECT_EQ(f.banner_text(), "⚠ " + alerts::dvr_reminder({"Dịch vụ tự chạy", "Không ngủ", "Ổ lưu trữ", "Giờ máy"}));
  f.w->banner().details();  // the host-check dialog, cancelled: the checks run again all the same
  EXPECT_EQ(f.dialogs.size(), 1u);
  EXPECT_TRUE(wait_until([&] { return checks == 2; }, 10000));

  f.cfg->settings.dvr_mode_remind = false;
  f.w->refresh_recorder_state();
  EXPECT_TRUE(f.w->banner().isHidden());
  EXPECT_FALSE(f.w->dvr_alert().isEmpty());  // still kept, only not shown
}

}  // namespace
}  // namespace korvessa::gui
