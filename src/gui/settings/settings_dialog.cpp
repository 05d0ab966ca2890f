// The settings dialog's frame: tabs, buttons, the estimate timer, Save and the storage tab's
// sub-dialogs.
#include "gui/settings/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

#include "core/base/fileio.h"
#include "core/storage/locations.h"
#include "gui/common/branding.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/workers.h"

namespace korvessa::gui {

// Keeps `config` by reference, so the opener must hold it for as long as the dialog lives. The
// members are initialised in declaration order, prompter_ before env_, and that order matters: the
// default services are built around prompter_, and the `prompter` argument has already been moved
// from by then.
SettingsDialog::SettingsDialog(config::Config& config, QWidget* parent, int tab,
                               std::shared_ptr<Prompter> prompter, SettingsEnv env)
    : QDialog(parent),
      config_(config),
      prompter_(prompter ? std::move(prompter) : qt_prompter()),
      env_(settings_env_defaults(std::move(env), prompter_)) {
  setWindowTitle(QStringLiteral("Cài đặt hệ thống"));
  setMinimumWidth(640);
  resize(900, 700);

  ui_.tabs = new QTabWidget(this);
  ui_.tabs->addTab(general_tab(), QStringLiteral("Chung"));
  auto* scroll = new QScrollArea(ui_.tabs);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(storage_tab());
  ui_.tabs->addTab(scroll, QStringLiteral("Lưu trữ"));
  ui_.tabs->addTab(look_tab(), QStringLiteral("Giao diện"));
  // An index outside 0..2 falls back to the first tab: -1 and 5 both open "Chung".
  ui_.tabs->setCurrentIndex(tab >= 0 && tab <= 2 ? tab : 0);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("Lưu"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Hủy"));
  // Save goes to save() and not to accept(): the dialog closes later, in commit()'s completion,
  // once the host step has come back.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { guarded("settings save", [this] { save(); }); });
  connect(buttons, &QDialogButtonBox::rejected, this, guarded_slot("settings cancel", this, &SettingsDialog::reject));
  auto* v = new QVBoxLayout(this);
  v->addWidget(ui_.tabs);
  v->addWidget(buttons);

  // Made after the tabs, so no tab builder starts it while building.
  recalc_timer_ = new QTimer(this);
  // Starting a running single-shot timer restarts its countdown, so a burst of changes costs one
  // estimate, 300 ms after the last of them. Changes at 0, 100 and 200 ms give one run at about
  // 500 ms.
  recalc_timer_->setSingleShot(true);
  recalc_timer_->setInterval(300);
  connect(recalc_timer_, &QTimer::timeout, this, [this] { guarded("estimate", [this] { recalc(); }); });
  // The three boxes here and the three connections below are the inputs that set off a new
  // estimate; a further input that draft() reads needs its own connection.
  for (QSpinBox* box : {ui_.limit, ui_.retention, ui_.hd_days})
    connect(box, &QSpinBox::valueChanged, this, guarded_slot("estimate", [this] { recalc_timer_->start(); }));
  connect(ui_.record_sub, &QCheckBox::toggled, this, guarded_slot("estimate", [this] { recalc_timer_->start(); }));
  connect(ui_.hd_cleanup, &QCheckBox::toggled, this, guarded_slot("estimate", [this] { recalc_timer_->start(); }));
  connect(ui_.recordings_dir, &QLineEdit::textChanged, this,
          guarded_slot("estimate", [this] { recalc_timer_->start(); }));
  // The first estimate runs at once, without waiting for the timer.
  recalc();
}

SettingsDialog::~SettingsDialog() = default;

// Counted jobs, the estimate and Save are tracked separately. Code that clears one of these has to
// check busy() afterwards and emit settled() itself, as done_work() and the completions of Save
// do.
bool SettingsDialog::busy() const { return pending_work_ > 0 || estimating_ || saving_; }

// Balances one ++pending_work_, so each counted job must call it exactly once, on failure too.
// With the disk listing and the event look-up both out, the first return takes the count from 2 to
// 1 and stays silent; the second reaches 0 and emits settled(), unless an estimate or Save is
// still running.
void SettingsDialog::done_work() {
  --pending_work_;
  if (!busy()) emit settled();
}

void SettingsDialog::reject() {
  // While Save's host step runs the settings are already written into the configuration; closing
  // now would keep them from the file.
  if (saving_) return;
  QDialog::reject();
}

// Copies the widgets into the configuration in memory; the file is not touched here. Only commit()
// calls it, after the folder checks, so a Save that is turned down leaves the configuration as it
// was.
void SettingsDialog::write_settings() {
  config::Settings& s = config_.settings;
  const QString name = ui_.app_name->text().trimmed();
  // A blank name, or one of spaces only, is stored as the default name, so the setting does not
  // become empty.
  s.app_name = name.isEmpty() ? QStringLiteral("Korvessa") : name;
  s.show_time = ui_.show_time->isChecked();
  s.keep_aspect = ui_.keep_aspect->isChecked();
  s.snapshot_dir = ui_.snapshot_dir->text().trimmed();
  s.recordings_dir = ui_.recordings_dir->text().trimmed();
  s.storage_limit_gb = ui_.limit->value();
  // The item data holds the minutes (15, 30 or 60); the index would be 0, 1 or 2.
  s.segment_minutes = ui_.segment->currentData().toInt();
  s.retention_days = ui_.retention->value();
  s.hd_days = ui_.hd_days->value();
  s.record_sub = ui_.record_sub->isChecked();
  s.hd_cleanup = ui_.hd_cleanup->isChecked();
  const int pre = ui_.smart_pre->value(), post = ui_.smart_post->value();
  s.smart_pre = pre;
  s.smart_post = post;
  s.smart_keep_hours = ui_.smart_keep->value();
  // Rows are matched to cameras by the number kept in the item data, not by position. A number the
  // configuration does not know is passed over.
  for (int row = 0; row < ui_.smart_list->count(); ++row) {
    const QListWidgetItem* item = ui_.smart_list->item(row);
    if (auto cam = config_.camera(item->data(Qt::UserRole).toInt()))
      cam->record_mode = item->checkState() == Qt::Checked ? QStringLiteral("smart")
                                                           : QStringLiteral("continuous");
  }
  s.auto_record = ui_.auto_record->isChecked();
  s.start_fullscreen = ui_.start_full->isChecked();
  s.auto_find_ip = ui_.auto_ip->isChecked();
  s.motion_events = ui_.motion_events->isChecked();
  s.alarm_sound = ui_.alarm_sound->isChecked();
  s.alarm_minutes = ui_.alarm_minutes->value();
  s.auto_backup = ui_.auto_backup->isChecked();
  s.gui_watchdog = ui_.gui_watchdog->isChecked();
  s.theme = ui_.theme->currentData().toString();
  s.show_brand_bar = ui_.brand_bar->isChecked();
}

// Runs in two stages: the checks here, with the snapshot folder tried on a worker, then commit()
// with its own worker step. Nothing is written into the configuration until both folders have
// passed. A second call during either stage returns at once.
void SettingsDialog::save() {
  if (saving_) return;
  // The recording folder must name one place whatever the working folder of the service is.
  const QString folder = locations::expand_user(ui_.recordings_dir->text().trimmed());
  // The expanded path serves this check only; write_settings() stores the trimmed text as it was
  // typed.
  if (folder.isEmpty() || !folder.startsWith('/')) {
    prompter_->warning(this, QStringLiteral("Thư mục bản ghi"),
                       QStringLiteral("Thư mục bản ghi phải là đường dẫn đầy đủ (bắt đầu bằng /), "
                                      "ví dụ /mnt/dvr1/DVR."));
    return;
  }
  // The snapshot folder is made now, off the GUI thread (it may lie on a slow or absent disk), so
  // a folder that cannot be made is told here and not at the first snapshot.
  const QString snapshots = ui_.snapshot_dir->text().trimmed();
  // The flag makes reject() refuse while the worker runs, and disabling the window stops further
  // edits, so the fields that commit() reads are the ones that were checked.
  saving_ = true;
  setEnabled(false);
  setCursor(Qt::WaitCursor);
  run_async(this, [snapshots] { return snapshot_folder_ready(snapshots); },
            [this, snapshots](std::optional<bool> ready, std::exception_ptr) {
              // Cleared before commit() is called, because commit() sets the flag again for its
              // own worker step.
              saving_ = false;
              setEnabled(true);
              unsetCursor();
              guarded("settings save", [&] {
                // A check that ended with an exception leaves `ready` empty and takes the same way
                // as a plain false: the warning is shown, nothing is saved and the dialog stays
                // open.
                if (ready && *ready) return commit();
                prompter_->warning(this, QStringLiteral("Thư mục ảnh chụp"),
                                   QStringLiteral("Không tạo được thư mục ảnh chụp ") + snapshots +
                                       QStringLiteral(" (không có quyền ghi hoặc ổ không dùng được) – "
                                                      "hãy chọn thư mục khác."));
              });
              // After a successful check commit() has set saving_ again, so this stays silent and
              // settled() waits for the host step. After a warning it can fire here.
              if (!busy()) emit settled();
            });
}

// Called on a worker, so it is static and touches no widget. A true result of try_make_folders
// counts as failure. Creating a file in a folder takes both write and search permission, hence
// W_OK together with X_OK.
bool SettingsDialog::snapshot_folder_ready(const QString& folder) {
  if (folder.isEmpty()) return true;
  return !fileio::try_make_folders(folder) && ::access(fileio::path_bytes(folder).c_str(), W_OK | X_OK) == 0;
}

// The settings come first because the host step takes the application name from them, with the
// blank-name default already applied.
void SettingsDialog::commit() {
  write_settings();
  if (logo_action_) {
    guarded_shown("logo", *prompter_, this, QStringLiteral("Logo"), [this] {
      if (logo_action_->first == QStringLiteral("set"))
        branding::import_logo(logo_action_->second);
      else
        branding::remove_logo();
    });
  }
  host_apply::Choice choice;
  // The first test asks whether the host query has answered, not what it answered: a stored false
  // still passes. With service_enabled_ false and the box ticked, boot_service becomes true.
  // Before the answer, or with the box disabled, the field stays unset and carries no choice. The
  // autostart line works the same way.
  if (service_enabled_ && ui_.auto_service->isEnabled()) choice.boot_service = ui_.auto_service->isChecked();
  if (autostart_enabled_ && ui_.auto_gui->isEnabled()) choice.gui_autostart = ui_.auto_gui->isChecked();
  choice.app_name = config_.settings.app_name;
  saving_ = true;
  setEnabled(false);
  setCursor(Qt::WaitCursor);
  // The worker gets copies of the choice and the services, so it reads nothing from the dialog
  // while the GUI thread owns it.
  run_async(this, [choice, host = env_.host] { return host_apply::apply(choice, host); },
            [this](std::optional<host_apply::Outcome> out, std::exception_ptr) {
              saving_ = false;
              setEnabled(true);
              unsetCursor();
              guarded("settings host step", [&] {
                // Error and notice are independent of each other; when both are set, two warnings
                // follow one another.
                if (out && out->error)
                  prompter_->warning(this, QStringLiteral("Tự động khởi động"), *out->error);
                if (out && out->notice)
                  prompter_->warning(this, QStringLiteral("Tự động khởi động"), *out->notice);
              });
              // The settings are already in the configuration at this point, so the dialog accepts
              // after the warnings instead of staying open.
              accept();
              if (!busy()) emit settled();
            });
}

// Writes the whole configuration, but edits still sitting in the tabs are not part of it, since
// they reach config_ only through write_settings(). That lets an accepted sub-dialog be saved
// without saving the rest of the dialog.
void SettingsDialog::save_file() {
  guarded_shown("save configuration", *prompter_, this, QStringLiteral("Lưu cấu hình"),
                [this] { env_.save_config(config_); });
}

// Only the schedule fields travel back from the draft. The segment length put into it below is for
// display and must not be copied, or Cancel in this dialog would no longer undo it.
void SettingsDialog::edit_schedules() {
  config::Config draft = config_.clone();
  // The schedule dialog quotes this length as the one used outside every time band.
  draft.settings.segment_minutes = ui_.segment->currentData().toInt();
  if (!env_.edit_schedules(draft, this)) return;
  config::Settings& s = config_.settings;
  s.segment_schedules = draft.settings.segment_schedules;
  s.holidays = draft.settings.holidays;
  s.weekend_days = draft.settings.weekend_days;
  // Cameras are paired by number; one the draft does not hold keeps its schedule.
  for (const auto& cam : config_.cameras)
    if (auto edited = draft.camera(cam->number)) cam->schedule_id = edited->schedule_id;
  save_file();
}

// The draft shows the folder as typed, even if unsaved; an empty field leaves the stored one. That
// folder is not copied back, so it still waits for Save. The estimate is renewed after a cancelled
// dialog as well.
void SettingsDialog::edit_locations() {
  config::Config draft = config_.clone();
  const QString folder = ui_.recordings_dir->text().trimmed();
  if (!folder.isEmpty()) draft.settings.recordings_dir = folder;
  if (env_.edit_locations(draft, this)) {
    config_.settings.extra_storages = draft.settings.extra_storages;
    for (const auto& cam : config_.cameras)
      if (auto edited = draft.camera(cam->number)) cam->storage_id = edited->storage_id;
    save_file();
  }
  recalc();
}

// A returned folder goes into the field and not into the configuration. Setting the text also
// updates the disk choice through textChanged. Limit 0 is the box's "use the whole disk" value, so
// a limit meant for the former folder does not carry over to the new one.
void SettingsDialog::manage_disks() {
  const QString result = env_.manage_disks(config_, this);
  if (!result.isEmpty()) {
    ui_.recordings_dir->setText(result);
    ui_.limit->setValue(0);
  }
  recalc();
}

}  // namespace korvessa::gui
