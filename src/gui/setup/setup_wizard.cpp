#include "gui/setup/setup_wizard.h"

#include <QFile>
#include <QLabel>

#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/host/autostart.h"
#include "core/storage/locations.h"
#include "gui/backup/restore.h"
#include "gui/common/busy.h"
#include "gui/cameras/camera_dialog.h"
#include "gui/cameras/scan_dialog.h"
#include "gui/host/dvr_mode_dialog.h"
#include "gui/setup/wizard_pages.h"
#include "gui/setup/wizard_rules.h"
#include "gui/storage/disk_dialog.h"

namespace korvessa::gui {

namespace {

QByteArray file_bytes(const QString& path) {
  try {
    return QByteArray::fromStdString(fileio::read_all(path, config::MAX_FILE_BYTES));
  } catch (const std::exception&) {
    return {};
  }
}

// The real outside world for every member a test left empty.
SetupEnv completed(SetupEnv env, const std::shared_ptr<Prompter>& prompter) {
  if (!env.save) env.save = [](config::Config& cfg) { cfg.save(); };
  if (!env.linger_enabled) env.linger_enabled = [] { return autostart::linger_enabled(); };
  if (!env.service_enabled) env.service_enabled = [] { return autostart::service_enabled(); };
  if (!env.install_service) env.install_service = [] { autostart::install_service(); };
  if (!env.set_gui_autostart)
    env.set_gui_autostart = [](bool on, const QString& name) { autostart::set_gui_autostart(on, name); };
  if (!env.restore)
    env.restore = [prompter](QWidget* parent) { return restore(parent, *prompter).has_value(); };
  if (!env.load_config) env.load_config = [] { return config::Config::load(); };
  if (!env.list_disks) env.list_disks = [] { return disks::list_disks(); };
  if (!env.mounts) env.mounts = [] { return removable::mounts(); };
  if (!env.free_bytes) env.free_bytes = [](const QString& p) { return locations::disk_usage(p).free; };
  if (env.home_folder.isEmpty()) env.home_folder = config::default_recordings_dir();
  if (env.user_home.isEmpty()) env.user_home = paths::home_dir();
  if (!env.disk_dialog)
    env.disk_dialog = [prompter](config::Config& cfg, QWidget* parent) {
      DiskDialog dlg(cfg, parent, prompter);
      dlg.exec();
    };
  if (!env.dvr_dialog)
    env.dvr_dialog = [prompter](config::Config& cfg, QWidget* parent) {
      DvrModeDialog dlg(cfg, parent, prompter);
      dlg.exec();
    };
  if (!env.scan_dialog)
    env.scan_dialog = [prompter](config::Config& cfg,
                                 QWidget* parent) -> std::optional<std::vector<config::Camera>> {
      ScanDialog dlg(cfg, parent, prompter);
      if (dlg.exec() != QDialog::Accepted) return std::nullopt;
      return dlg.cameras();
    };
  if (!env.camera_dialog)
    env.camera_dialog = [prompter](config::Config& cfg,
                                   QWidget* parent) -> std::optional<std::vector<config::Camera>> {
      CameraDialog dlg(cfg, nullptr, std::nullopt, parent, prompter);
      if (dlg.exec() != QDialog::Accepted) return std::nullopt;
      return dlg.cameras();
    };
  return env;
}

}  // namespace

QLabel* hint_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  label->setObjectName(QStringLiteral("HintLabel"));
  label->setTextFormat(Qt::RichText);
  return label;
}

SetupWizard::SetupWizard(config::Config& config, QWidget* parent, std::shared_ptr<Prompter> prompter,
                         SetupEnv env)
    : QWizard(parent),
      live_(config),
      draft_(config.clone()),
      prompter_(prompter ? std::move(prompter) : qt_prompter()),
      env_(completed(std::move(env), prompter_)) {
  setWindowTitle(QStringLiteral("Cài đặt ban đầu – Korvessa"));
  setWizardStyle(QWizard::ModernStyle);
  setMinimumSize(640, 480);
  setButtonText(QWizard::NextButton, QStringLiteral("Tiếp >"));
  setButtonText(QWizard::BackButton, QStringLiteral("< Quay lại"));
  setButtonText(QWizard::FinishButton, QStringLiteral("Hoàn tất"));
  setButtonText(QWizard::CancelButton, QStringLiteral("Để sau"));
  addPage(new WelcomePage(*this));
  addPage(new StoragePage(*this));
  addPage(new CamerasPage(*this));
  addPage(new AccountPage(*this));
  addPage(new StartupPage(*this));
}

void SetupWizard::adopt(config::Config& cfg) {
  for (auto& cam : cfg.cameras)
    if (auto old = live_.camera(cam->number); old && *old == *cam) cam = old;
  live_.settings = cfg.settings;
  live_.cameras = cfg.cameras;
}

void SetupWizard::accept() {
  // Qt checks the last page only while the dialog closes; its choices must be in the copy before
  // it is saved. After a restore no page check runs.
  if (!restored_ && !validateCurrentPage()) return;
  // The save goes through the opener's merge, which works on the given configuration: the copy
  // becomes it first, and a failed save puts the old one back.
  config::Settings old_settings = live_.settings;
  auto old_cameras = live_.cameras;
  adopt(draft_);
  try {
    env_.save(live_);
  } catch (...) {
    live_.settings = std::move(old_settings);
    live_.cameras = std::move(old_cameras);
    const std::string why = log::describe(std::current_exception());
    log::get_logger("korvessa.gui").error("lưu cấu hình: %s", why);
    prompter_->warning(this, windowTitle(),
                       QStringLiteral("Không lưu được cấu hình: %1").arg(QString::fromStdString(why)));
    return;
  }
  run_host_steps();
  QDialog::done(QDialog::Accepted);
}

void SetupWizard::run_host_steps() {
  // systemctl and loginctl may each take their whole time-out: on a worker, behind the busy box.
  struct Steps {
    std::function<bool()> service_enabled, linger_enabled;
    std::function<void()> install_service;
    std::function<void(bool, const QString&)> set_gui_autostart;
    std::function<void()> start_service;
    bool want_service, want_gui, start;
    QString app_name;
  };
  const Steps steps{env_.service_enabled, env_.linger_enabled, env_.install_service, env_.set_gui_autostart,
                    env_.start_service,   want_service,        want_gui,
                    env_.start_service && live_.settings.auto_record, live_.settings.app_name};
  const wizard_rules::HostOutcome out =
      wait_off_thread(this, QStringLiteral("Đang cài tự động chạy…"), [steps] {
        wizard_rules::HostOutcome out;
        try {
          if (steps.want_service && !steps.service_enabled()) {
            steps.install_service();
            try {
              out.linger_off = !steps.linger_enabled();
              if (out.linger_off) out.linger_why = "Linger vẫn tắt sau enable-linger";
            } catch (...) {
              out.linger_off = true;
              out.linger_why = log::describe(std::current_exception());
            }
          }
          steps.set_gui_autostart(steps.want_gui, steps.app_name);
        } catch (const std::exception& e) {
          out.failures << QString::fromUtf8(e.what());
        } catch (...) {
          out.failures << QString::fromStdString(log::describe(std::current_exception()));
        }
        // Recording comes first: the service starts here, before any box can wait on the
        // operator (through the unit when it was installed above, else as a process of its own).
        if (steps.start) {
          try {
            steps.start_service();
          } catch (...) {
            out.start_why = log::describe(std::current_exception());
          }
        }
        return out;
      });
  auto& log = log::get_logger("korvessa.gui");
  for (const QString& f : out.failures) log.error("tự động chạy: %s", f.toStdString());
  if (out.linger_off) log.error("chạy khi chưa đăng nhập: %s", out.linger_why);
  if (!out.start_why.empty()) log.error("bật dịch vụ ghi hình: %s", out.start_why);
  const QString text = wizard_rules::host_outcome_text(out);
  if (!text.isEmpty()) prompter_->warning(this, QStringLiteral("Tự động chạy"), text);
}

void SetupWizard::reject() {
  if (file_written_) {
    // A sub-dialog saved on the way (a disk formatted and made the main storage, a host fix): that
    // is real now, so the given configuration takes over the file instead of writing it back.
    try {
      config::Config saved = env_.load_config();
      adopt(saved);
      kept_saves_ = true;
    } catch (...) {
      log::get_logger("korvessa.gui")
          .error("đọc lại cấu hình: %s", log::describe(std::current_exception()));
    }
  }
  QWizard::reject();
}

void SetupWizard::adopt_restored() {
  draft_ = env_.load_config();
  restored_ = true;
  file_written_ = false;  // the restored file is wanted
  accept();
}

void SetupWizard::run_saving_dialog(const std::function<void(config::Config&, QWidget*)>& run,
                                    QWidget* parent) {
  const QByteArray before = file_bytes(paths::config_file());
  try {
    run(draft_, parent);
  } catch (...) {
    if (file_bytes(paths::config_file()) != before) file_written_ = true;
    throw;
  }
  if (file_bytes(paths::config_file()) != before) file_written_ = true;
}

}  // namespace korvessa::gui
