#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/base/process.h"
#include "core/model/config.h"
#include "core/storage/disks.h"
#include "gui/common/prompt.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace korvessa::gui {

class LineProcess;

// What the disk dialog reaches outside itself, replaceable in tests. Empty members take the
// defaults: the real disk listing, the recording service through recorder_ctl, and the format
// command exactly as the disk commands build it.
struct DiskDialogEnv {
  std::function<std::vector<disks::Disk>()> list_disks;
  // Whether the recording service runs (GUI thread).
  std::function<bool()> service_running;
  // Stops the service and waits for it; true when it is gone. Runs on a worker thread.
  std::function<bool()> stop_service;
  // Starts the service again (GUI thread, or the stop's worker when the dialog closed before the
  // stop returned); on the GUI thread it must return at once and leave the wait to a worker.
  std::function<void()> start_service;
  // Throws unless the format script may be run as root (disks::require_trusted_script).
  std::function<void(const QString&)> check_script;
  // Replaces the first element of the format command (the privilege launcher); empty: keep it.
  QString launcher;
};

// The operator's disk manager: the PC's whole disks in a table (the system disk and the disk of
// the main recording folder marked), formatting a disk as a recording disk through the root
// script, and putting a mounted disk to use as the main or an extra recording location.
//
// Works on the caller's Config in place and saves it itself when a disk is put to use;
// `result_dir()` tells the opener the folder that last became the main recording folder. While
// the service is stopped for a format, or the format script runs, the dialog is busy: both
// actions are disabled and it refuses to close. A service this dialog stopped is started again
// when the operation ends, after the folder it chose is saved (also when the dialog goes away
// first), unless a failed format may have wiped the main recording folder: then it stays stopped
// until a new main folder is saved.
// GUI thread only.
class DiskDialog : public QDialog {
  Q_OBJECT

 public:
  explicit DiskDialog(config::Config& config, QWidget* parent = nullptr,
                      std::shared_ptr<Prompter> prompter = nullptr, DiskDialogEnv env = {});
  ~DiskDialog() override;

  // Lists the disks again and refills the table. A listing that shows other disks than before
  // clears the selection; a failed listing only says so in the information line.
  void refresh();
  // The disk of the selected row, or null.
  const disks::Disk* selected() const;
  // The index in disks() of the disk holding the main recording folder.
  std::optional<std::size_t> recording_disk() const;

  // "Dùng ổ này để lưu": the DVR folder on the selected disk's mounted ext4/xfs partition.
  void use_existing();
  // Makes `folder` the main recording folder or an extra location (asking when it matters),
  // saves the configuration and refreshes.
  void switch_storage(const QString& folder);
  // Confirmation, the service stopped when the disk holds a storage location, then the script.
  void format();

  bool busy() const { return stage_ != Stage::idle; }
  // What the dialog reaches outside itself, its defaults filled in.
  const DiskDialogEnv& env() const { return env_; }
  const QString& result_dir() const { return result_dir_; }
  const std::vector<disks::Disk>& disks() const { return disks_; }

  QTableWidget* table() const { return table_; }
  QLabel* info() const { return info_; }
  QProgressBar* progress() const { return progress_; }
  QLabel* step_label() const { return step_label_; }
  QPlainTextEdit* log_view() const { return log_view_; }
  QPushButton* refresh_btn() const { return refresh_btn_; }
  QPushButton* use_btn() const { return use_btn_; }
  QPushButton* format_btn() const { return format_btn_; }

 public slots:
  void reject() override;

 private:
  enum class Stage { idle, stopping, running };
  // A format run from its confirmation to its end.
  struct Run {
    disks::Disk disk;
    QString label, mount;
    bool stopped_service = false;
    bool main_on_disk = false;          // the main recording folder lay on the disk
    std::vector<QString> stale_extras;  // ids of extra locations that lay on it
    QString last_error, done_dir;
  };

  void build();
  void update_actions();
  void log_pane(const QString& text, const QString& level = {});
  // Lists again and finds the confirmed disk, same path, serial and size, still not a system
  // disk; then takes the fresh listing. Otherwise the refusal to show (and nothing changes).
  QString recheck(const disks::Disk& confirmed_disk);
  void refuse(const QString& why);
  void fill(std::vector<disks::Disk> fresh);
  void after_stop(bool gone);
  void launch();
  void on_line(const QString& raw);
  void on_finished(const process::ExitStatus& status);
  void restart_service();
  // Stale extra locations of the run's disk: repointed to `folder` or removed, as the operator
  // says. True when one was repointed there.
  bool settle_stale(const QString& folder);
  void replace_main(const QString& folder);
  void set_progress_state(const QString& state);
  bool save_config();

  config::Config& config_;
  std::shared_ptr<Prompter> prompter_;
  DiskDialogEnv env_;
  std::vector<disks::Disk> disks_;
  QString result_dir_;
  Stage stage_ = Stage::idle;
  std::optional<Run> run_;
  LineProcess* proc_ = nullptr;
  bool service_down_ = false;  // stopped by this dialog and not started again yet
  // A failed format may have wiped the disk of the main recording folder: the service stays
  // stopped until another main folder is saved, never started on what is left of the old one.
  bool hold_service_ = false;
  // Shared with the worker that stops the service: when the dialog goes away before the stop
  // has returned, the worker starts the service again itself once it has.
  struct StopTicket {
    std::mutex mutex;
    bool returned = false;   // the stop has returned
    bool abandoned = false;  // the dialog went first: the worker starts the service again
    std::function<void()> start;
  };
  std::shared_ptr<StopTicket> stop_ticket_;

  QTableWidget* table_ = nullptr;
  QLabel* info_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* step_label_ = nullptr;
  QPlainTextEdit* log_view_ = nullptr;
  QPushButton* refresh_btn_ = nullptr;
  QPushButton* use_btn_ = nullptr;
  QPushButton* format_btn_ = nullptr;
};

}  // namespace korvessa::gui
