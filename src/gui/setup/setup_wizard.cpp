#include "gui/setup/setup_wizard.h"

#include <QFile>
#include <QLabel>

#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/host/autostart.h"
#include "core/storage/locations.h"
#include "gui/backup/restore.h"
#include "gui/cameras/camera_dialog.h"
#include "gui/cameras/scan_dialog.h"
#include "gui/host/dvr_mode_dialog.h"
#include "gui/setup/wizard_pages.h"
#include "gui/setup/wizard_rules.h"
#include "gui/storage/disk_dialog.h"

namespace korvessa::gui {

namespace {

QByteArray file_bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The real outside world for every member a test left empty.
SetupEnv completed(SetupEnv env, const std::shared_ptr<Prompter>& prompter) {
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

void SetupWizard::accept() {
  // Qt checks the last page only while the dialog closes; its choices must be in the copy before
  // it is saved. After a restore no page check runs.
  if (!restored_ && !validateCurrentPage()) return;
  try {
    draft_.save();
  } catch (...) {
    const std::string why = log::describe(std::current_exception());
    log::get_logger("korvessa.gui").error("lưu cấu hình: %s", why);
    prompter_->warning(this, windowTitle(),
                       QStringLiteral("Không lưu được cấu hình: %1").arg(QString::fromStdString(why)));
    return;
  }
  // Unchanged cameras keep the records the caller's views hold.
  for (auto& cam : draft_.cameras)
    if (auto old = live_.camera(cam->number); old && *old == *cam) cam = old;
  live_.settings = draft_.settings;
  live_.cameras = draft_.cameras;

  QStringList failures;
  try {
    if (want_service && !env_.service_enabled()) env_.install_service();
    env_.set_gui_autostart(want_gui, live_.settings.app_name);
  } catch (const std::exception& e) {
    failures << QString::fromStdString(e.what());
  } catch (...) {
    failures << QString::fromStdString(log::describe(std::current_exception()));
  }
  if (!failures.isEmpty())
    prompter_->warning(this, QStringLiteral("Tự động chạy"), wizard_rules::autostart_failure_text(failures));
  QDialog::done(QDialog::Accepted);
}

void SetupWizard::reject() {
  if (file_written_) {
    // A sub-dialog saved the copy: the file goes back to the configuration the caller keeps.
    try {
      live_.save();
    } catch (...) {
      log::get_logger("korvessa.gui")
          .error("trả lại cấu hình: %s", log::describe(std::current_exception()));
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
