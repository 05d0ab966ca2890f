// The main window's system actions: the administrator guard and the kiosk keyboard grab, the one
// save helper, the service state and the status-bar labels, accounts, the recording-service
// switch and the dialog launchers. Dialogs that are not built yet are reached through their
// least forms.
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
#include "gui/shell/main_window.h"

namespace korvessa::gui {

namespace {

// Lets the operator type into every box and menu the window opens while the kiosk lock holds
// the keyboard: the grab is released around each call and put back as it was.
class GrabReleasing : public Prompter {
 public:
  GrabReleasing(MainWindow* w, std::shared_ptr<Prompter> inner) : w_(w), inner_(std::move(inner)) {}

  template <class Fn>
  auto around(Fn fn) {
    const bool held = w_->kbd_grabbed();
    w_->grab_keyboard(false);
    struct Back {
      MainWindow* w;
      bool held;
      ~Back() { w->grab_keyboard(held); }
    } back{w_, held};
    return fn();
  }
  bool question(QWidget* p, const QString& t, const QString& x) override {
    return around([&] { return inner_->question(p, t, x); });
  }
  void information(QWidget* p, const QString& t, const QString& x) override {
    around([&] { inner_->information(p, t, x); return 0; });
  }
  void warning(QWidget* p, const QString& t, const QString& x) override {
    around([&] { inner_->warning(p, t, x); return 0; });
  }
  int choose(QWidget* p, const QString& t, const QString& x, const std::vector<QString>& b,
             int r) override {
    return around([&] { return inner_->choose(p, t, x, b, r); });
  }
  std::optional<QString> get_text(QWidget* p, const QString& t, const QString& l,
                                  const QString& x) override {
    return around([&] { return inner_->get_text(p, t, l, x); });
  }
  QString existing_directory(QWidget* p, const QString& c, const QString& s) override {
    return around([&] { return inner_->existing_directory(p, c, s); });
  }
  QString choose_directory(QWidget* p, const QString& c, const QString& s,
                           const QList<QUrl>& places) override {
    return around([&] { return inner_->choose_directory(p, c, s, places); });
  }
  QString open_file(QWidget* p, const QString& c, const QString& s, const QString& f) override {
    return around([&] { return inner_->open_file(p, c, s, f); });
  }
  QString save_file(QWidget* p, const QString& c, const QString& s, const QString& f) override {
    return around([&] { return inner_->save_file(p, c, s, f); });
  }
  void exec_menu(QMenu* m, const QPoint& pos) override {
    around([&] { inner_->exec_menu(m, pos); return 0; });
  }

 private:
  MainWindow* w_;
  std::shared_ptr<Prompter> inner_;
};

QString error_text(const std::exception_ptr& error) { return QString::fromStdString(errors::message_of(error)); }

void set_state(QWidget* w, const QString& state) {
  w->setProperty("state", state);
  w->style()->unpolish(w);
  w->style()->polish(w);
}

}  // namespace

std::shared_ptr<Prompter> MainWindow::wrap_prompter(std::shared_ptr<Prompter> inner) {
  return std::make_shared<GrabReleasing>(this, std::move(inner));
}

bool MainWindow::save_config() {
  try {
    // What the recording service wrote since the window last looked (a camera's new address,
    // its device id and MAC) is taken over first, so this save never writes the old values back.
    sync_camera_ips();
    cfg_->save();
    known_fields_ = window::service_fields_of(*cfg_);
    return true;
  } catch (const std::exception& e) {
    log::get_logger("korvessa.gui").error("không lưu được cấu hình: %s", e.what());
    status(QStringLiteral("Không lưu được cấu hình: ") + QString::fromUtf8(e.what()), 10000);
    return false;
  }
}

bool MainWindow::is_admin() const {
  return window::counts_as_admin(cfg_->settings.users, user);
}

bool MainWindow::require_admin(const QString& reason) {
  if (is_admin()) return true;
  LoginDialog dlg(cfg_->settings.users, this, reason, true);
  return ask_password(dlg);
}

int MainWindow::run_modal(QDialog& dlg) {
  const bool held = kbd_grabbed_;
  grab_keyboard(false);
  int result = QDialog::Rejected;
  try {
    result = seams_.run_dialog ? seams_.run_dialog(dlg) : dlg.exec();
  } catch (...) {
    grab_keyboard(held);
    throw;
  }
  grab_keyboard(held);
  return result;
}

bool MainWindow::ask_password(QDialog& dlg) { return run_modal(dlg) == QDialog::Accepted; }

void MainWindow::grab_keyboard(bool on) {
  if (on && !kbd_grabbed_) {
    grabKeyboard();
    kbd_grabbed_ = true;
  } else if (!on && kbd_grabbed_) {
    releaseKeyboard();
    kbd_grabbed_ = false;
  }
}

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
  if (s.auto_record && !recorder_ctl::running_pid()) {
    guarded("bật dịch vụ ghi hình", [this] {
      recorder_ctl::start(service_command_);
      log::get_logger("korvessa.gui").info("đã bật dịch vụ ghi hình");
      status(QStringLiteral("Tự bật ghi hình…"), 5000);
      QTimer::singleShot(2000, this, edge("service state", [this] { refresh_recorder_state(); }));
    });
  }
  if (s.users.is_array() && !s.users.empty() && !login(true)) {
    force_quit = true;
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  }
  if (s.start_fullscreen)
    QTimer::singleShot(300, this, edge("full screen", [this] { toggle_fullscreen(); }));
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
  const bool running = recorder_ctl::running_pid().has_value();
  rec_states = recorder_ctl::camera_states();
  rec_btn->setChecked(running);
  rec_btn->setProperty("recording", running);
  rec_btn->style()->unpolish(rec_btn);
  rec_btn->style()->polish(rec_btn);
  if (const auto* st = rec_states.find(QStringLiteral("storage")))
    status(QStringLiteral("⚠ Tạm dừng ghi hình: ") + st->text, 4000);
  update_disk_label();
  if (running) {
    int recording = 0, streams = 0;
    for (const auto& [key, st] : rec_states.entries) {
      bool number = false;
      key.toInt(&number);
      if (!number) continue;
      ++streams;
      recording += st.state == QLatin1String("recording");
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
              if (e) {
                storage_label->setText(QStringLiteral("💾 Không đọc được ổ lưu trữ"));
                storage_label->setToolTip(error_text(e));
                set_state(storage_label, QStringLiteral("error"));
                return;
              }
              QStringList parts, tips;
              bool ok = true;
              for (const auto& loc : r->locations) {
                const QString days = std::isinf(loc.plan_days)
                                         ? QStringLiteral("—")
                                         : QStringLiteral("%1 ngày").arg(std::lround(loc.plan_days));
                parts << loc.name + QStringLiteral(": ") + days;
                tips << loc.name + QStringLiteral(" (") + loc.path + QStringLiteral("): còn trống ") +
                            storage::human(static_cast<double>(loc.disk_free));
                ok = ok && loc.ok && loc.available;
              }
              storage_label->setText(QStringLiteral("💾 ") + parts.join(QStringLiteral(" · ")));
              storage_label->setToolTip(tips.join(u'\n'));
              set_state(storage_label, ok ? QString() : QStringLiteral("warn"));
            });
}

void MainWindow::update_disk_label() {
  const auto report = diskhealth::load_report();
  const auto drives = report.is_object() ? report.value("drives", config::Json::array())
                                         : config::Json::array();
  if (!drives.is_array() || drives.empty()) {
    disk_label->setText(QString());
    set_state(disk_label, QString());
    return;
  }
  QString worst = QStringLiteral("ok");
  for (const auto& d : drives) {
    const QString level = QString::fromStdString(d.is_object() ? d.value("level", std::string("ok")) : "ok");
    if (level == diskhealth::BAD) worst = level;
    else if (level == diskhealth::WARN && worst != diskhealth::BAD) worst = level;
    else if (level == QLatin1String("unknown") && worst == QLatin1String("ok")) worst = level;
  }
  const auto& labels = diskhealth::LEVEL_LABELS();
  const auto it = labels.find(worst);
  disk_label->setText(QStringLiteral("💽 Ổ cứng: ") + (it != labels.end() ? it->second : worst));
  set_state(disk_label, worst == diskhealth::BAD    ? QStringLiteral("error")
                        : worst == QLatin1String("ok") ? QString()
                                                       : QStringLiteral("warn"));
}

void MainWindow::update_user_label() {
  const auto& users = cfg_->settings.users;
  if (!users.is_array() || users.empty()) {
    user_label->setText(QString());
  } else if (user) {
    const bool admin = user->value("role", std::string()) == accounts::ADMIN;
    user_label->setText(QStringLiteral("👤 ") + QString::fromStdString(user->value("name", std::string())) +
                        (admin ? QStringLiteral(" (Quản trị)") : QStringLiteral(" (Xem)")));
  } else {
    user_label->setText(QStringLiteral("👤 Khách (chỉ xem)"));
  }
}

bool MainWindow::login(bool first) {
  const auto& s = cfg_->settings;
  if (!s.users.is_array() || s.users.empty()) {
    user.reset();
  } else {
    std::optional<config::Json> automatic;
    for (const auto& u : s.users)
      if (u.is_object() && QString::fromStdString(u.value("name", std::string())) == s.auto_login_user)
        automatic = u;
    if (first && automatic) {
      user = automatic;
    } else if (first && !s.require_login) {
      user.reset();
    } else {
      const QString current = user ? QString::fromStdString(user->value("name", std::string())) : QString();
      LoginDialog dlg(s.users, this, QString(), false, current);
      if (!ask_password(dlg)) return false;
      user = dlg.user;
    }
  }
  update_user_label();
  return true;
}

void MainWindow::logout() {
  user.reset();
  for (const auto& u : cfg_->settings.users)
    if (u.is_object() &&
        QString::fromStdString(u.value("name", std::string())) == cfg_->settings.auto_login_user)
      user = u;
  update_user_label();
  status(QStringLiteral("Đã đăng xuất."), 4000);
}

void MainWindow::edit_accounts() {
  if (!require_admin(ADMIN_REASON)) return;
  AccountsDialog dlg(cfg_->settings, this, prompter_);
  if (run_modal(dlg) != QDialog::Accepted) return;
  save_config();
}

void MainWindow::toggle_recorder() {
  if (!require_admin(ADMIN_REASON)) {
    refresh_recorder_state();
    return;
  }
  if (recorder_ctl::running_pid()) {
    if (!prompter_->question(this, QStringLiteral("Dừng ghi hình"),
                             QStringLiteral("Dừng dịch vụ ghi hình? Mọi camera sẽ ngừng ghi."))) {
      rec_btn->setChecked(true);
      return;
    }
    recorder_ctl::stop();
    status(QStringLiteral("Đã dừng ghi hình."), 5000);
  } else {
    recorder_ctl::start(service_command_);
    status(QStringLiteral("Đã bật ghi hình – lưu vào ") + cfg_->settings.recordings_dir, 6000);
  }
  QTimer::singleShot(1500, this, edge("service state", [this] { refresh_recorder_state(); }));
}

void MainWindow::open_settings(int tab) {
  if (!require_admin(ADMIN_REASON)) return;
  SettingsDialog dlg(*cfg_, this, tab, prompter_);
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
  if (pages->currentIndex() == 0) {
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
  if (!require_admin(ADMIN_REASON)) return;
  DiskDialogEnv env;
  env.start_service = [command = service_command_] { recorder_ctl::start(command); };
  DiskDialog dlg(*cfg_, this, prompter_, std::move(env));
  run_modal(dlg);
  if (pages->currentIndex() == 1) playback->reload_cameras();
}

void MainWindow::edit_schedules() {
  if (!require_admin(ADMIN_REASON)) return;
  ScheduleDialog dlg(*cfg_, this, prompter_);
  if (run_modal(dlg) != QDialog::Accepted) return;
  if (save_config()) status(QStringLiteral("Đã lưu lịch chia file – dịch vụ ghi hình tự áp dụng."), 5000);
}

void MainWindow::edit_locations() {
  if (!require_admin(ADMIN_REASON)) return;
  LocationsDialog dlg(*cfg_, this, prompter_);
  if (run_modal(dlg) != QDialog::Accepted) return;
  if (save_config())
    status(QStringLiteral("Đã lưu cấu hình ổ lưu trữ – dịch vụ ghi hình tự áp dụng."), 5000);
}

void MainWindow::open_dvr_mode() {
  if (!require_admin(ADMIN_REASON)) return;
  DvrModeEnv env;
  env.show_guide = [](QWidget* parent) {
    PowerGuideDialog guide(parent);
    guide.exec();
  };
  DvrModeDialog dlg(*cfg_, this, prompter_, std::move(env));
  run_modal(dlg);
}

void MainWindow::sync_camera_times() {
  if (!require_admin(ADMIN_REASON)) return;
  not_yet(*prompter_, this, QStringLiteral("Đồng bộ giờ camera"));
}

void MainWindow::run_setup_wizard() {
  if (!require_admin(ADMIN_REASON)) return;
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
  if (!require_admin(ADMIN_REASON)) return;
  if (!save_config()) return;
  backup_to_file(this, *prompter_);
}

void MainWindow::restore_config() {
  if (!require_admin(ADMIN_REASON)) return;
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
