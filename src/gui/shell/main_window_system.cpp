// The main window's system actions: the save and modal-run helpers over the config store and the
// kiosk, the service state and the status-bar labels, accounts, the recording-service switch and
// one launcher per dialog.
#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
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
#include "core/storage/storage.h"
#include "gui/common/workers.h"
#include "gui/accounts/accounts_dialog.h"
#include "gui/accounts/login_dialog.h"
#include "gui/backup/restore.h"
#include "gui/host/dvr_mode_dialog.h"
#include "gui/settings/power_guide.h"
#include "gui/storage/disk_dialog.h"
#include "gui/storage/locations_dialog.h"
#include "gui/cameras/encoder_standin.h"
#include "gui/schedules/record_select_dialog.h"
#include "gui/schedules/schedule_dialog.h"
#include "gui/storage/disk_health_dialog.h"
#include "gui/settings/settings_dialog.h"
#include "gui/storage/outage_dialog.h"
#include "gui/setup/setup_wizard.h"
#include "gui/playback/playback_view.h"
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
  auto* banner = new QFrame;
  banner->setObjectName(QStringLiteral("AlertBanner"));
  auto* h = new QHBoxLayout(banner);
  auto* text = new QLabel(banner);
  text->setWordWrap(true);
  h->addWidget(text, 1);
  h->addWidget(new QPushButton(QStringLiteral("Chi tiết"), banner));
  h->addWidget(new QPushButton(QStringLiteral("Ẩn 30 phút"), banner));
  auto* mute = new QPushButton(QStringLiteral("🔇 Tắt còi"), banner);
  mute->hide();
  h->addWidget(mute);
  banner->hide();
  return banner;
}

void MainWindow::startup() {
  const auto& s = cfg_->settings;
  if (s.auto_record && !service_->running()) {
    guarded("bật dịch vụ ghi hình", [this] {
      service_->start();
      log::get_logger("korvessa.gui").info("đã bật dịch vụ ghi hình");
      status(QStringLiteral("Tự bật ghi hình…"), 5000);
      QTimer::singleShot(2000, this, guarded_slot("service state", [this] { refresh_recorder_state(); }));
    });
  }
  if (s.users.is_array() && !s.users.empty() && !session_->login(true)) {
    force_quit = true;
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  }
  if (s.start_fullscreen)
    QTimer::singleShot(300, this, guarded_slot("full screen", [this] { toggle_fullscreen(); }));
}

void MainWindow::restart_app() {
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
  auto cfg = std::make_shared<config::Config>(cfg_->clone());
  const auto states = rec_states;
  run_async(this, [cfg, states] { return storage::report(*cfg, states); },
            [this](std::optional<storage::StorageReport> r, std::exception_ptr e) {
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
}

void MainWindow::toggle_recorder() {
  if (service_->stopping()) {
    rec_btn->setChecked(true);
    return;
  }
  if (service_->running()) {
    if (!prompter_->question(this, QStringLiteral("Dừng ghi hình"),
                             QStringLiteral("Dừng dịch vụ ghi hình? Mọi camera sẽ ngừng ghi."))) {
      rec_btn->setChecked(true);
      return;
    }
    // The wait for the service to go runs off the GUI thread; stop_finished says how it ended.
    rec_btn->setEnabled(false);
    status(QStringLiteral("Đang dừng ghi hình…"), 0);
    service_->stop();
    return;
  }
  service_->start();
  status(QStringLiteral("Đã bật ghi hình – lưu vào ") + cfg_->settings.recordings_dir, 6000);
  QTimer::singleShot(1500, this, guarded_slot("service state", [this] { refresh_recorder_state(); }));
}

void MainWindow::stop_finished(const QString& text) {
  rec_btn->setEnabled(true);
  status(text, 8000);
  refresh_recorder_state();
}

void MainWindow::open_settings(SettingsTab tab) {
  SettingsDialog dlg(*cfg_, this, static_cast<int>(tab), prompter_);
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
    playback->apply_overlay();
    playback->reload_cameras();
  }
}

namespace {
void not_yet(Prompter& p, QWidget* parent, const QString& title) {
  p.information(parent, title, QStringLiteral("Chức năng này chưa có trong bản này."));
}
}  // namespace

void MainWindow::open_disk_health() {
  std::vector<disk_health_view::Alert> alerts;
  for (const auto& a : diskhealth::drive_alerts(diskhealth::load_report())) alerts.emplace_back(a.level, a.text);
  DiskHealthDialog dlg(cfg_->settings, std::move(alerts), this, prompter_);
  run_modal(dlg);
}

void MainWindow::manage_disks() {
  DiskDialogEnv env;
  env.start_service = [command = service_->command()] { recorder_ctl::start(command); };
  DiskDialog dlg(*cfg_, this, prompter_, std::move(env));
  run_modal(dlg);
  if (current_page() == Page::playback) playback->reload_cameras();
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
  DvrModeEnv env;
  env.show_guide = [](QWidget* parent) {
    PowerGuideDialog guide(parent);
    guide.exec();
  };
  DvrModeDialog dlg(*cfg_, this, prompter_, std::move(env));
  run_modal(dlg);
}

void MainWindow::sync_camera_times() {
  not_yet(*prompter_, this, QStringLiteral("Đồng bộ giờ camera"));
}

void MainWindow::run_setup_wizard() {
  SetupWizard wizard(*cfg_, this, prompter_);
  if (run_modal(wizard) != QDialog::Accepted) return;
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
  backup_to_file(this, *prompter_);
}

void MainWindow::restore_config() {
  if (!restore(this, *prompter_, &cfg_->settings)) return;
  // The configuration in memory is stale now: start again from the restored files.
  prompter_->information(this, QStringLiteral("Khôi phục cấu hình"),
                         QStringLiteral("Phần mềm sẽ mở lại với cấu hình mới."));
  restart_app();
}

void MainWindow::show_about() {
  prompter_->information(this, QStringLiteral("Giới thiệu"),
                         cfg_->settings.app_name + QStringLiteral("\nPhiên bản ") +
                             QString::fromLatin1(VERSION));
}

void MainWindow::show_outages() {
  OutageDialog dlg(this);
  run_modal(dlg);
}

}  // namespace korvessa::gui
