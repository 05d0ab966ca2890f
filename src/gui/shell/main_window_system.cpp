// The main window's system actions: the save and modal-run helpers over the config store and the
// kiosk, the service state and the status-bar labels, accounts, the recording-service switch and
// one launcher per dialog.
#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <cmath>

#include "core/base/errors.h"
#include "core/base/paths.h"
#include "core/base/version.h"
#include "core/model/accounts.h"
#include "core/storage/diskhealth.h"
#include "core/host/host_checks.h"
#include "core/storage/storage.h"
#include "gui/common/workers.h"
#include "gui/accounts/accounts_dialog.h"
#include "gui/accounts/login_dialog.h"
#include "gui/backup/about.h"
#include "gui/backup/restore.h"
#include "gui/host/dvr_mode_dialog.h"
#include "gui/storage/disk_dialog.h"
#include "gui/storage/locations_dialog.h"
#include "gui/cameras/camtime_dialog.h"
#include "gui/schedules/record_select_dialog.h"
#include "gui/schedules/schedule_dialog.h"
#include "gui/storage/disk_health_dialog.h"
#include "gui/settings/settings_dialog.h"
#include "gui/storage/outage_dialog.h"
#include "gui/setup/setup_wizard.h"
#include "gui/playback/playback_view.h"
#include "gui/shell/alert_banner.h"
#include "gui/shell/app.h"
#include "gui/common/branding.h"
#include "gui/shell/config_store.h"
#include "gui/shell/kiosk.h"
#include "gui/shell/main_window.h"
#include "gui/shell/operator_session.h"
#include "gui/shell/service_switch.h"
#include "gui/shell/status_labels.h"

namespace korvessa::gui {

namespace {

// The disk dialog as the window opens it: the service stopped through the switch (a stop for a
// format is the operator's) and started again with the switch's command.
DiskDialogEnv disk_dialog_env(const ServiceSwitch& service) {
  DiskDialogEnv env;
  env.stop_service = [stop = service.dialog_stop()] { return stop() != recorder_ctl::Stopped::still_running; };
  // Counted by the switch: the window knows a start is under way and keeps the banner quiet.
  env.start_service = service.dialog_start();
  return env;
}

QString error_text(const std::exception_ptr& error) { return QString::fromStdString(errors::message_of(error)); }

}  // namespace

bool MainWindow::save_config() {
  try {
    // The addresses the service moved are shown as at every sync before the save takes them over.
    sync_camera_ips();
    store_->save();
    return true;
  } catch (const std::exception& e) {
    log::get_logger("korvessa.gui").error("không lưu được cấu hình: %s", e.what());
    status(QStringLiteral("Không lưu được cấu hình: ") + QString::fromUtf8(e.what()), 10000);
    return false;
  }
}

int MainWindow::run_modal(QDialog& dlg) { return kiosk_->run_modal(dlg); }

bool MainWindow::kiosk_locked() const { return window::kiosk_locked(cfg_->settings); }

QFrame* MainWindow::build_alert_banner() {
  AlertBanner::Env env;
  env.clock = seams_.clock;
  if (!seams_.alarm_sounds.isEmpty()) env.sounds = seams_.alarm_sounds;
  if (seams_.alarm_repeat_ms > 0) env.repeat_ms = seams_.alarm_repeat_ms;
  banner_ = new AlertBanner(cfg_->settings, std::move(env));
  connect(banner_, &AlertBanner::details_requested, this, [this](bool host_check) {
    guarded("alert details", [&] {
      if (host_check) run(Command::dvr_mode);
      else open_disk_health();
    });
  });
  return banner_;
}

void MainWindow::update_alerts() {
  const auto& s = cfg_->settings;
  const QDateTime now = clock().now();
  // Every start asked for since the last look, on any path (a dialog's included), is one under way.
  if (const int asked = service_->starts_asked(); asked != starts_seen_) {
    starts_seen_ = asked;
    off_watch_.start_asked(now);
  }
  alerts::Sources in;
  in.service_running = service_->running();
  in.service_stale = in.service_running && recorder_ctl::status_stale(clock());
  in.service_alerts = rec_states.alerts;
  in.service_starting = !in.service_running && (service_->starting() || off_watch_.starting(now));
  in.auto_record = s.auto_record;
  jsonio::Json report;
  if (!in.service_running) {
    report = diskhealth::load_report();
    in.health_report = &report;
  }
  in.dvr_alert = dvr_alert_;
  in.dvr_mode_remind = s.dvr_mode_remind;
  if (in.service_running) service_->saw_running();
  off_watch_.observe(in.service_running, now);
  // The service gone while it should record, and not by the operator's hand, is an outage.
  const bool off_rings = s.auto_record && !service_->operator_stopped() && off_watch_.off_long(now);
  banner_->update_alerts(alerts::collect(in), off_rings, dvr_alert_);
}

void MainWindow::check_dvr_mode() {
  auto settings = std::make_shared<config::Settings>(cfg_->settings);
  auto check = seams_.host_check ? seams_.host_check : [](const config::Settings& s) {
    QStringList titles;
    for (const auto& item : dvrmode::failing(dvrmode::check(s))) titles << item.title;
    return titles;
  };
  run_async(this, [check, settings] { return check(*settings); },
            [this](std::optional<QStringList> failing, std::exception_ptr error) {
              // A check that failed leaves the last reminder as it was.
              if (error || !failing) return;
              dvr_alert_ = alerts::dvr_reminder(*failing);
              update_alerts();
            });
}

void MainWindow::startup() {
  const auto& s = cfg_->settings;
  QTimer::singleShot(15000, this, guarded_slot("host check", [this] { check_dvr_mode(); }));
  dvr_timer_ = new QTimer(this);
  dvr_timer_->setInterval(6 * 3600 * 1000);
  connect(dvr_timer_, &QTimer::timeout, this, guarded_slot("host check", [this] { check_dvr_mode(); }));
  dvr_timer_->start();
  if (s.auto_record && !service_->running()) {
    guarded("bật dịch vụ ghi hình", [this] {
      // The call runs on a worker (systemctl may take its whole time-out); the banner the first
      // tick put up is taken down before the window is ever painted.
      service_->start();
      update_alerts();
      log::get_logger("korvessa.gui").info("đã bật dịch vụ ghi hình");
      status(QStringLiteral("Tự bật ghi hình…"), 5000);
    });
  }
  if (s.users.is_array() && !s.users.empty() && !session_->login(true)) {
    // Under the kiosk lock, a cancelled login must not open the desktop: the window stays, with
    // a guest who may only watch.
    if (!kiosk_locked()) {
      force_quit = true;
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
      return;
    }
  }
  // show_at_start opens such a start full screen already; a window shown otherwise still turns.
  if (s.start_fullscreen && !isFullScreen())
    QTimer::singleShot(300, this, guarded_slot("full screen", [this] {
                         if (!isFullScreen()) toggle_fullscreen();
                       }));
}

void MainWindow::restart_app() {
  // The service reads the configuration only as it starts; a failure here must not keep the
  // application from coming back with the new one.
  guarded("restart the recording service", [this] { service_->restart_for_app(cfg_->settings.auto_record, this); });
  skip_save = true;
  force_quit = true;
  if (seams_.restart) {
    seams_.restart();
  } else if (AppState* state = app_state()) {
    restart_application(*state);
  } else {
    QCoreApplication::quit();
  }
}

void MainWindow::refresh_recorder_state() {
  const bool running = service_->running();
  rec_states = recorder_ctl::camera_states();
  rec_btn->setChecked(running);
  rec_btn->setProperty("recording", running);
  rec_btn->style()->unpolish(rec_btn);
  rec_btn->style()->polish(rec_btn);
  if (!rec_states.storage.isEmpty())
    status(QStringLiteral("⚠ Tạm dừng ghi hình: ") + rec_states.storage_text(), 4000);
  update_alerts();
  update_disk_label();
  if (running) {
    int recording = 0, streams = 0;
    for (const auto& [key, st] : rec_states.streams) {
      if (key.tier != Tier::main) continue;
      ++streams;
      recording += st.state == recorder_status::StreamState::recording;
    }
    rec_btn->setToolTip(QStringLiteral("Đang ghi %1/%2 camera – bấm để dừng").arg(recording).arg(streams));
  } else {
    rec_btn->setToolTip(QStringLiteral("Đang tắt ghi hình – bấm để bật"));
  }
  refresh_tree();
}

void MainWindow::update_storage_label() {
  // A report walks every recording file; on a slow disk one may outlast the minute, and a second
  // beside it would only double the load and let an older result overwrite a newer one.
  if (storage_busy_) return;
  storage_busy_ = true;
  auto cfg = std::make_shared<config::Config>(cfg_->clone());
  const auto states = rec_states;
  run_async(this, [cfg, states] { return storage::report(*cfg, states); },
            [this](std::optional<storage::StorageReport> r, std::exception_ptr e) {
              storage_busy_ = false;
              if (e) labels_->show_storage_error(error_text(e));
              else labels_->show_storage(*r);
            });
}

void MainWindow::update_disk_label() { labels_->show_disks(diskhealth::load_report()); }

void MainWindow::update_user_label() { labels_->show_user(cfg_->settings.users, session_->user()); }

void MainWindow::edit_accounts() {
  AccountsDialog dlg(cfg_->settings, this, prompter_);
  if (run_modal(dlg) != QDialog::Accepted) return;
  save_config();
  session_->accounts_changed();
}

void MainWindow::toggle_recorder() {
  if (service_->stopping()) {
    rec_btn->setChecked(true);
    return;
  }
  if (service_->starting()) {
    // The start-up's start is still with systemctl: a second one beside it could start two.
    rec_btn->setChecked(false);
    status(QStringLiteral("Đang bật dịch vụ ghi hình…"), 4000);
    return;
  }
  if (service_->running()) {
    if (!prompter_->question(this, QStringLiteral("Dừng ghi hình"),
                             QStringLiteral("Dừng ghi hình TẤT CẢ camera?\n(Muốn dừng một camera: chuột phải vào ô camera đó → Dừng ghi.)"))) {
      rec_btn->setChecked(true);
      return;
    }
    // The wait for the service to go runs off the GUI thread; stop_finished says how it ended.
    rec_btn->setEnabled(false);
    status(QStringLiteral("Đang dừng ghi hình…"), 0);
    service_->stop();
    return;
  }
  // The operator waits for the start: behind the busy box, with the event loop turning.
  try {
    service_->start_waiting(this, QStringLiteral("Đang bật dịch vụ ghi hình…"));
  } catch (...) {
    const QString why = QString::fromStdString(errors::message_of(std::current_exception()));
    log::get_logger("korvessa.gui").error("không bật được dịch vụ ghi hình: %s", why.toStdString());
    start_finished(why);
    return;
  }
  start_finished({});
  status(QStringLiteral("Đã bật ghi hình – lưu vào ") + cfg_->settings.recordings_dir, 6000);
}

void MainWindow::start_finished(const QString& error) {
  off_watch_.start_ended(error.isEmpty(), clock().now());
  if (!error.isEmpty()) status(QStringLiteral("Không bật được dịch vụ ghi hình: ") + error, 10000);
  refresh_recorder_state();
  // A service that was spawned takes a moment to name itself in its pid file.
  if (error.isEmpty())
    QTimer::singleShot(1500, this, guarded_slot("service state", [this] { refresh_recorder_state(); }));
}

void MainWindow::stop_finished(const QString& text) {
  rec_btn->setEnabled(true);
  status(text, 8000);
  refresh_recorder_state();
}

void MainWindow::open_settings(SettingsTab tab) {
  SettingsEnv env;
  // One alarm player for the window and its settings: the test sound plays to its end whatever
  // happens to the dialog.
  env.play_alarm = [banner = QPointer<AlertBanner>(banner_)] { return banner && banner->play_test_sound(); };
  env.alarm_playing = [banner = QPointer<AlertBanner>(banner_)] { return banner && banner->test_sound_playing(); };
  env.alarm_failed = [banner = QPointer<AlertBanner>(banner_)] { return banner && banner->test_sound_failed(); };
  // The settings dialog stops the service to hand it to its unit, and its disk manager to format:
  // both are the operator's stops.
  env.host.stop_recorder = [stop = service_->dialog_stop()] { stop(); };
  env.manage_disks = [prompter = prompter_, disk_env = disk_dialog_env(*service_)](config::Config& live,
                                                                                   QWidget* parent) {
    DiskDialog dlg(live, parent, prompter, disk_env);
    dlg.exec();
    return dlg.result_dir();
  };
  SettingsDialog dlg(*cfg_, this, static_cast<int>(tab), prompter_, std::move(env));
  if (run_modal(dlg) != QDialog::Accepted) return;
  save_config();
  update_title();
  guarded("theme", [this] {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
      load_theme(*app, cfg_->settings.theme);
  });
  apply_branding();
  time_btn->setChecked(cfg_->settings.show_time);
  aspect_btn->setChecked(cfg_->settings.keep_aspect);
  if (current_page() == Page::live) {
    live->refresh();
  } else {
    playback_view()->apply_overlay();
    playback_view()->reload_cameras();
  }
  follow_cameras();
}

void MainWindow::open_disk_health() {
  std::vector<disk_health_view::Alert> alerts;
  for (const auto& a : banner_->current()) alerts.emplace_back(a.level, a.text);
  DiskHealthDialog dlg(cfg_->settings, std::move(alerts), this, prompter_);
  run_modal(dlg);
}

void MainWindow::manage_disks() {
  DiskDialog dlg(*cfg_, this, prompter_, disk_dialog_env(*service_));
  run_modal(dlg);
  if (current_page() == Page::playback) playback_view()->reload_cameras();
}

void MainWindow::edit_schedules() {
  ScheduleDialog dlg(*cfg_, this, prompter_);
  if (run_modal(dlg) != QDialog::Accepted) return;
  if (save_config()) status(QStringLiteral("Đã lưu lịch chia file – dịch vụ ghi hình tự áp dụng."), 5000);
}

void MainWindow::edit_locations() {
  LocationsDialog dlg(*cfg_, this, prompter_);
  if (run_modal(dlg) != QDialog::Accepted) return;
  if (save_config())
    status(QStringLiteral("Đã lưu cấu hình ổ lưu trữ – dịch vụ ghi hình tự áp dụng."), 5000);
}

void MainWindow::open_dvr_mode() {
  DvrModeDialog dlg(*cfg_, this, prompter_);
  run_modal(dlg);
  check_dvr_mode();  // whatever the dialog ended with, the reminder follows the host as it is now
}

void MainWindow::sync_camera_times() {
  CamTimeDialog dlg(*cfg_, this, prompter_);
  run_modal(dlg);
}

void MainWindow::run_setup_wizard() {
  SetupEnv env;
  // The wizard's save is the window's: what the service wrote into the file meanwhile stays.
  env.save = [this](config::Config&) { store_->save(); };
  // Its disk manager stops and starts the service through the window's switch, as the settings'.
  env.disk_dialog = [prompter = prompter_, disk_env = disk_dialog_env(*service_)](config::Config& cfg,
                                                                                  QWidget* parent) {
    DiskDialog dlg(cfg, parent, prompter, disk_env);
    dlg.exec();
  };
  SetupWizard wizard(*cfg_, this, prompter_, std::move(env));
  if (run_modal(wizard) != QDialog::Accepted) {
    // Cancelled after a sub-dialog saved (a new main disk): the window follows the file.
    if (wizard.kept_saves()) {
      apply_branding();
      update_title();
      apply_camera_change();
    }
    return;
  }
  if (wizard.restored()) {
    restart_app();
    return;
  }
  apply_branding();
  update_title();
  apply_camera_change();
}

void MainWindow::backup_config() {
  if (!save_config()) return;
  backup_to_file(this, *prompter_, cfg_->settings.app_name, int(cfg_->cameras.size()));
}

void MainWindow::restore_config() {
  if (!restore(this, *prompter_, &cfg_->settings)) return;
  // The configuration in memory is stale now: start again from the restored files.
  prompter_->information(this, QStringLiteral("Khôi phục cấu hình"),
                         QStringLiteral("Bấm Đồng ý để mở lại phần mềm với cấu hình mới."));
  restart_app();
}

void MainWindow::show_about() {
  std::unique_ptr<QMessageBox> box = make_about_box(this);
  run_modal(*box);
}

void MainWindow::show_outages() {
  OutageDialog dlg(this);
  run_modal(dlg);
}

}  // namespace korvessa::gui
