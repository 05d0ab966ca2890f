#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/ipc/recorder_ctl.h"
#include "core/model/config.h"
#include "core/storage/disks.h"
#include "core/storage/storage.h"
#include "gui/common/prompt.h"
#include "gui/settings/host_apply.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTimer;

namespace korvessa::gui {

// What the settings dialog reaches outside itself; tests replace members. Empty members take the
// defaults of settings_env_defaults (the host integration, recorder_ctl, lsblk, the alarm, the
// sub-dialogs). Members marked "worker" are called off the GUI thread.
struct SettingsEnv {
  host_apply::Services host;                 // worker: Save's host step
  std::function<bool()> service_active;      // worker
  std::function<bool()> linger_enabled;      // worker
  std::function<bool()> gui_autostart_enabled;
  std::function<recorder_status::Status()> camera_states;  // worker
  std::function<std::vector<disks::Disk>()> list_disks;       // worker
  std::function<bool()> play_alarm;
  std::function<bool()> alarm_playing;  // the sound play_alarm started still plays
  std::function<bool()> alarm_failed;   // its player ended with a failure: nothing may have played
  // The storage tab's sub-dialogs. The schedule and locations dialogs get a draft copy of the
  // configuration and answer whether they were accepted; the disk dialog works on the live one
  // (it saves the file itself) and answers the folder it made the main location, or "".
  std::function<bool(config::Config& draft, QWidget* parent)> edit_schedules;
  std::function<bool(config::Config& draft, QWidget* parent)> edit_locations;
  std::function<QString(config::Config& live, QWidget* parent)> manage_disks;
  // Writes the configuration file (after an accepted sub-dialog); throws on failure.
  std::function<void(const config::Config&)> save_config;
  // Runs a modal dialog of this window (the power-on guide).
  std::function<int(QDialog&)> run_dialog;
  QString ffprobe = QStringLiteral("ffprobe");
};

// Fills the empty members of `env` with the real services.
SettingsEnv settings_env_defaults(SettingsEnv env, std::shared_ptr<Prompter> prompter);

// The system settings dialog: tabs "Chung", "Lưu trữ" (in a scroll area) and "Giao diện" over the
// opener's Config, edited in place by Save only. Save writes the settings and the cameras'
// recording modes, carries out the pending logo change and applies the two host options (off the
// GUI thread; the dialog waits, refusing to close, then accepts); the opener writes the file.
// Cancel changes nothing: the storage tab's schedule and locations dialogs work on drafts, and
// only an accepted one writes its own fields into the Config and the file.
//
// Slow work runs on workers: the host queries, the disk listing, the motion-event look-ups and
// the retention estimate (storage report and the one ffprobe per camera and opening). Results
// come back to the dialog and are dropped when it is gone. GUI thread only.
class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  SettingsDialog(config::Config& config, QWidget* parent = nullptr, int tab = 0,
                 std::shared_ptr<Prompter> prompter = nullptr, SettingsEnv env = {});
  ~SettingsDialog() override;

  // The widgets, under the names the settings and the tests know them by.
  struct Fields {
    QTabWidget* tabs = nullptr;
    // General
    QLineEdit* app_name = nullptr;
    QCheckBox* show_time = nullptr;
    QCheckBox* keep_aspect = nullptr;
    QLineEdit* snapshot_dir = nullptr;
    QCheckBox* auto_service = nullptr;
    QCheckBox* auto_record = nullptr;
    QCheckBox* auto_gui = nullptr;
    QCheckBox* start_full = nullptr;
    QCheckBox* auto_ip = nullptr;
    QCheckBox* motion_events = nullptr;
    QPushButton* guide_btn = nullptr;
    QCheckBox* alarm_sound = nullptr;
    QSpinBox* alarm_minutes = nullptr;
    QPushButton* alarm_test = nullptr;
    QCheckBox* auto_backup = nullptr;
    QCheckBox* gui_watchdog = nullptr;
    QLabel* auto_status = nullptr;
    // Storage
    QLineEdit* recordings_dir = nullptr;
    QComboBox* quick_disk = nullptr;
    QLabel* current_disk = nullptr;
    QLabel* extra_disks = nullptr;
    QSpinBox* limit = nullptr;
    QComboBox* segment = nullptr;
    QPushButton* schedules_btn = nullptr;
    QPushButton* locations_btn = nullptr;
    QPushButton* disks_btn = nullptr;
    QSpinBox* retention = nullptr;
    QCheckBox* record_sub = nullptr;
    QCheckBox* hd_cleanup = nullptr;
    QSpinBox* hd_days = nullptr;
    QListWidget* smart_list = nullptr;
    QSpinBox* smart_pre = nullptr;
    QSpinBox* smart_post = nullptr;
    QSpinBox* smart_keep = nullptr;
    QTableWidget* disk_table = nullptr;
    QTableWidget* cam_table = nullptr;
    QLabel* lbl_disk = nullptr;
    QLabel* lbl_used = nullptr;
    QLabel* lbl_rate = nullptr;
    QLabel* lbl_plan = nullptr;
    // Appearance
    QComboBox* theme = nullptr;
    QLabel* theme_preview = nullptr;
    QCheckBox* brand_bar = nullptr;
    QLineEdit* app_name2 = nullptr;
    QLabel* logo_view = nullptr;
    QPushButton* logo_pick = nullptr;
    QPushButton* logo_clear = nullptr;
  };
  const Fields& ui() const { return ui_; }

  // A pending logo change: ("set", path) or ("remove", "").
  const std::optional<std::pair<QString, QString>>& logo_action() const { return logo_action_; }
  QTimer* recalc_timer() const { return recalc_timer_; }
  // Looks while the test sound plays, to give the alarm test button back when it ends.
  QTimer* alarm_watch() const { return alarm_watch_; }

  // Work still out on a worker (estimate, disk listing, host queries or Save's host step).
  bool busy() const;
  // Estimates finished so far (tests count the runs a burst of changes costs).
  int estimates_done() const { return estimates_done_; }
  const std::vector<disks::Disk>& disks() const { return disks_; }
  const std::map<int, std::pair<QString, QString>>& probe_cache() const { return probe_cache_; }

  // The configuration the estimate looks at: the stored settings with the six storage inputs of
  // the tab, and copies of the cameras.
  config::Config draft() const;
  // Starts a fresh estimate now (one runs at a time; a request meanwhile runs after it).
  void recalc();
  void save();
  // A snapshot folder the tiles can write to: made (with its parents) and writable, or empty,
  // which the setting allows.
  static bool snapshot_folder_ready(const QString& folder);
  void edit_schedules();
  void edit_locations();
  void manage_disks();
  void test_alarm();
  void quick_pick();
  void sync_disk_choice();

 public slots:
  void reject() override;

 signals:
  // The work of busy() has come back (tests wait on it).
  void settled();

 private:
  QWidget* general_tab();
  QWidget* storage_tab();
  QWidget* look_tab();
  QWidget* smart_group();
  QLineEdit* dir_row(QFormLayout* form, const QString& label, const QString& value);
  // Save's steps once the folders are checked: the fields, the logo and the host step.
  void commit();
  void query_host();
  void list_disks();
  void fill_quick_disks(const std::vector<std::pair<QString, QString>>& entries);
  void load_event_notes();
  void show_logo(const QString& path);
  // The logo stored now, read as a stored picture.
  void show_stored_logo();
  void show_logo_pixmap(const QPixmap& pix);
  void finish_estimate(std::optional<storage::StorageReport> report,
                       std::map<int, std::pair<QString, QString>> probes, std::exception_ptr error);
  void fill_disk_table(const storage::StorageReport& r);
  void fill_extra_disks();
  void fill_cam_table(const storage::StorageReport& r);
  void write_settings();
  void save_file();
  void done_work();
  void watch_alarm();
  void tell_no_sound();

  config::Config& config_;
  std::shared_ptr<Prompter> prompter_;
  SettingsEnv env_;
  Fields ui_;
  QTimer* recalc_timer_ = nullptr;
  QTimer* alarm_watch_ = nullptr;
  bool alarm_pressed_ = false;  // the test sound was asked for and its end is not yet looked at
  std::optional<std::pair<QString, QString>> logo_action_;
  std::vector<disks::Disk> disks_;
  std::map<int, std::pair<QString, QString>> probe_cache_;
  std::optional<bool> service_enabled_;  // nullopt until the host query answered
  std::optional<bool> autostart_enabled_;
  int pending_work_ = 0;
  bool estimating_ = false;
  bool estimate_again_ = false;
  bool saving_ = false;
  int estimates_done_ = 0;
};

}  // namespace korvessa::gui
