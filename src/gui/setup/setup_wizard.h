#pragma once

#include <QString>
#include <QWizard>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/model/config.h"
#include "core/storage/disks.h"
#include "core/storage/removable.h"
#include "gui/common/prompt.h"

class QLabel;

// The first-run wizard: display name or restore, storage, cameras, the first administrator and
// the start-up behaviour.
//
// The pages edit a copy of the configuration it is given. "Hoàn tất" saves the copy, then makes
// it the given configuration (camera records that did not change keep their identity), then sets
// up the service's boot start and the application's autostart off the GUI thread behind a busy
// box. "Để sau" saves nothing; but what a sub-dialog (disk manager, DVR mode) saved on the way
// stays saved: a disk formatted and made the main storage is real, so the given configuration
// takes over the file as the sub-dialog left it. GUI thread only.
namespace korvessa::gui {

// What the wizard reaches outside; tests replace it. Empty members take the real thing.
struct SetupEnv {
  // Writes the given configuration once the copy has become it; the window's goes through its
  // config store, so what the recording service wrote into the file meanwhile is kept. Empty:
  // Config::save.
  std::function<void(config::Config& given)> save;
  // The host steps of "Hoàn tất"; called on a worker thread.
  std::function<bool()> service_enabled;
  std::function<void()> install_service;
  // Asked after an install: the install does not tell whether lingering could be switched on.
  std::function<bool()> linger_enabled;
  std::function<void(bool on, const QString& app_name)> set_gui_autostart;  // worker
  // Starts the recording service; called on the worker after the boot-start steps, whatever
  // they came to, when the saved settings record on start, so no box waits before the shop is
  // recorded. Empty: Finish starts nothing (the opener's window starts it).
  std::function<void()> start_service;
  // The restore flow; true when a configuration was restored (written to config.json).
  std::function<bool(QWidget* parent)> restore;
  std::function<config::Config()> load_config;
  std::function<std::vector<disks::Disk>()> list_disks;
  std::function<std::vector<removable::Mount>()> mounts;
  std::function<std::int64_t(const QString&)> free_bytes;  // throws when it cannot be read
  QString home_folder;                                     // empty: the default recording folder
  QString user_home;                                       // empty: the user's home folder
  // The modal sub-dialogs; each works on the configuration it is given.
  std::function<void(config::Config&, QWidget*)> disk_dialog;
  std::function<void(config::Config&, QWidget*)> dvr_dialog;
  std::function<std::optional<std::vector<config::Camera>>(config::Config&, QWidget*)> scan_dialog;
  std::function<std::optional<std::vector<config::Camera>>(config::Config&, QWidget*)> camera_dialog;
};

// A word-wrapped rich-text hint label (object name HintLabel) for the pages.
QLabel* hint_label(const QString& text);

class SetupWizard : public QWizard {
  Q_OBJECT
 public:
  explicit SetupWizard(config::Config& config, QWidget* parent = nullptr,
                       std::shared_ptr<Prompter> prompter = {}, SetupEnv env = {});

  // The copy the pages edit.
  config::Config& config() { return draft_; }
  bool want_service = true;
  bool want_gui = true;
  bool restored() const { return restored_; }
  Prompter& prompter() { return *prompter_; }
  const SetupEnv& env() const { return env_; }

  // Finishing: saves the copy and adopts it, then boot start and autostart. A failed save is
  // shown and keeps the wizard open.
  void accept() override;
  // "Để sau": when a sub-dialog saved, the given configuration takes over the file.
  void reject() override;
  // The given configuration changed although the wizard was cancelled (a sub-dialog saved).
  bool kept_saves() const { return kept_saves_; }
  // The welcome page's restore succeeded: the restored file becomes the copy and the wizard
  // finishes at once.
  void adopt_restored();
  // Runs a sub-dialog that may save the copy itself, noting that the file changed.
  void run_saving_dialog(const std::function<void(config::Config&, QWidget*)>& run, QWidget* parent);

 private:
  config::Config& live_;
  config::Config draft_;
  std::shared_ptr<Prompter> prompter_;
  SetupEnv env_;
  bool restored_ = false;
  bool file_written_ = false;
  bool kept_saves_ = false;

  // Makes `cfg` the given configuration; unchanged cameras keep the records the caller's views
  // hold.
  void adopt(config::Config& cfg);
  void run_host_steps();
};

}  // namespace korvessa::gui
