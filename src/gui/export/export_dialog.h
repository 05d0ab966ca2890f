#pragma once

#include <QDateTime>
#include <QDialog>
#include <QObject>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/media/export_plan.h"
#include "core/model/config.h"
#include "core/storage/removable.h"
#include "gui/common/prompt.h"
#include "gui/common/workers.h"
#include "gui/export/export_texts.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;

namespace korvessa::gui {

// What an export run hands back: the files written and the exporters' notes, or the error that
// ended it (`Cancelled` for a cancel). Copied into a queued event, so plain values only.
struct ExportOutcome {
  std::vector<QString> outputs;
  std::vector<QString> notes;
  std::exception_ptr error;
  // What happened to each camera of the run, in order; `failed` of them stopped (with or without
  // files written before). A camera that fails never keeps the cameras after it from being
  // exported.
  std::vector<export_text::CameraResult> cameras;
  int failed = 0;
};

// How the dialog plans one camera's export: exporting::plan, unless a test hands in its own.
// Called on a pool thread, never on the GUI thread.
using ExportPlanner = std::function<std::vector<exporting::Piece>(
    const QStringList& roots, int number, wall::LocalTime start, wall::LocalTime end)>;

// How the dialog lists the removable drives: removable::removable_drives, unless a test hands in
// its own. Called on a pool thread, never on the GUI thread: a drive that stops answering, or a
// hung mount, holds the call.
using DriveLister = std::function<std::vector<removable::Drive>()>;

// What an estimate read off the GUI thread: a summary per ticked camera, in list order, and the
// bytes free on the destination's file system (0 when there is none or it cannot be read).
struct EstimateFacts {
  std::vector<export_text::CameraPlanSummary> cameras;
  std::int64_t free_bytes = 0;
};

// How long the first listing of the drives may hold the first estimate.
inline constexpr int FIRST_DRIVES_WAIT_MS = 3000;

// The export dialog: which cameras, which stretch, where to, and whether the date and time are
// drawn in; an estimate before the start, one progress bar over all cameras, cancel, the export
// folder afterwards and the safe removal of the USB drive the export went to.
//
// GUI thread only. The export runs as a cancellable background run (run_cancellable) that holds
// what it needs by value and reaches the dialog only through its reports and completion; the
// dialog never waits for it. Closing the dialog during a run cancels the run and lets go of it:
// its completion never reaches the dialog, which may then be destroyed at once (the run finishes
// on the pool and removes its temporary folder). The dialog saves the configuration itself when the draw-time choice changed.
//
// The estimate lists recording folders and reads the files' headers (it counts only what they
// can show: exporting::readable_pieces), so it is made on the pool too; it stands in a box of
// its own height, so the dialog keeps its size (and the fields their places) as it changes: each change of the choice shows "Đang tính…" and keeps the start button disabled until the
// estimate for that very choice has come back. One estimate is made at a time; a change while
// one is being made cancels it, drops its answer and starts another for the newest choice. The
// run plans its cameras afresh on the pool when it starts, by the same planner.
//
// The drives are listed on the pool as well (reading the mount table and each drive's free
// space may hang on a drive that stops answering): one listing at a time, a poll skipped while
// one is being made, and an answer overtaken by a later request dropped for a fresh listing. The
// destination list shows what the last answer found; the first estimate waits for the first
// answer, which chooses the first entry unless the operator has chosen meanwhile, for at most
// FIRST_DRIVES_WAIT_MS: a drive that never answers does not hold an export to this computer.
class ExportDialog : public QDialog {
  Q_OBJECT

 public:
  // The folder inside the chosen root that receives every export.
  static inline const QString SUBFOLDER = QStringLiteral("Korvessa-xuat-video");
  // This computer's destination root: Videos/Korvessa in the home folder.
  static QString local_dir();

  // `numbers`: the cameras to tick (numbers of no configured camera are ignored); `start` and
  // `end` only set the two editors, whose maximum is the moment of construction.
  // `planner`: how a camera's pieces are found (empty: exporting::plan); `drives`: how the
  // removable drives are listed (empty: removable::removable_drives).
  ExportDialog(config::Config& config, const std::vector<int>& numbers, const QDateTime& start,
               const QDateTime& end, QWidget* parent = nullptr,
               std::shared_ptr<Prompter> prompter = nullptr, ExportPlanner planner = {},
               DriveLister drives = {});
  // Cancels and lets go of a run still going; does not wait for it.
  ~ExportDialog() override;

  // --- destinations ---
  // Lists the drives afresh on the pool and, when they answer, rebuilds the destination list
  // (see rebuild_destinations); the refresh button, the dialog's start and a finished eject.
  void fill_destinations();
  // The 3-second poll: lists the drives on the pool and rebuilds when their mount points
  // changed; idle during a run and while a listing is still being made.
  void watch_drives();
  // A listing of the drives is being made on the pool.
  bool reading_drives() const { return drives_reading_; }
  // A choice in the list: asks for a folder for the another-folder entry, else the estimate.
  void dest_changed();
  std::optional<QString> dest_root() const;  // the chosen root; nullopt for the another-folder entry
  std::optional<QString> dest() const;       // dest_root / SUBFOLDER
  bool is_usb() const;  // dest_root is a removable drive, as the last listing found

  // --- estimate ---
  std::vector<int> numbers() const;  // ticked, in list order
  std::pair<QDateTime, QDateTime> range() const;
  // A change of the choice: the range warning at once, else "Đang tính…" and an estimate made
  // on the pool (see the class comment). Nothing while a run goes on.
  void update_info();
  // The estimate shown is the one for the current choice (false while one is being made).
  bool estimate_ready() const { return estimate_ready_; }

  // --- run ---
  void set_running(bool on);
  void start();
  void on_progress(double percent, const QString& text);
  void on_finished(const ExportOutcome& outcome);
  void cancel();
  void open_folder();
  // Safe removal of the drive the last export went to; nothing when that was no USB drive.
  void eject();
  bool running() const { return running_; }
  // Alive as long as the current (or last) run holds its state: lets a test wait for
  // a run it walked away from.
  std::weak_ptr<const void> run_token() const;

  QListWidget* cam_list() const { return cam_list_; }
  QDateTimeEdit* from_edit() const { return from_edit_; }
  QDateTimeEdit* to_edit() const { return to_edit_; }
  QComboBox* dest_combo() const { return dest_combo_; }
  QCheckBox* burn() const { return burn_; }
  QLabel* info() const { return info_; }
  QLabel* status() const { return status_; }
  QProgressBar* bar() const { return bar_; }
  QPushButton* start_btn() const { return start_btn_; }
  QPushButton* cancel_btn() const { return cancel_btn_; }
  QPushButton* open_btn() const { return open_btn_; }
  QPushButton* eject_btn() const { return eject_btn_; }
  QPushButton* close_btn() const { return close_btn_; }
  QTimer* usb_timer() const { return usb_timer_; }

 public slots:
  // Escape: goes through close(), so every way out passes closeEvent once.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Whether `root` is the mount point of a removable drive the last listing found.
  bool is_drive(const QString& root) const;
  // Starts a listing of the drives on the pool; `rebuild`: rebuild the list from its answer even
  // when the mount points are the same. A request while one is being made is made after it.
  void list_drives(bool rebuild);
  // A listing's answer (the drives, or the error that ended it).
  void drives_done(std::optional<std::vector<removable::Drive>> drives, std::exception_ptr error);
  // Rebuilds the destination list from the drives last listed (signals held off), keeping the
  // chosen root when it is still listed (before the first answer only what the operator chose),
  // else choosing the first entry; then the estimate.
  void rebuild_destinations();
  // Hides the eject button once the chosen root is no longer the drive the last export went to.
  void forget_eject_unless_chosen();
  // Shows `text` in the result line and sizes its box to it (up to its cap; it scrolls past).
  void set_status(const QString& text);
  void fit_status();
  int width_hint() const;
  // Lets go of the running export: no later report or completion reaches this dialog.
  void abandon_run();
  // Starts the estimate of the current choice on the pool.
  void start_estimate();
  // An estimate's answer (facts, or the error that ended it) for the choice numbered `seq`.
  void estimate_done(std::uint64_t seq, std::optional<EstimateFacts> facts, std::exception_ptr error);

  config::Config& config_;
  std::shared_ptr<Prompter> prompter_;
  ExportPlanner planner_;
  bool running_ = false;
  // The estimate: every change numbers the choice anew; an answer for an older number is dropped.
  std::uint64_t choice_seq_ = 0;
  bool estimate_ready_ = false;
  bool estimate_again_ = false;                // the one being made is stale: make another after it
  std::shared_ptr<TaskControl> estimate_run_;  // the estimate being made, if any
  QObject* run_receiver_ = nullptr;       // receives the run's reports; deleted to drop them
  std::shared_ptr<TaskControl> run_;      // the run going on, until its end is handled
  std::weak_ptr<TaskControl> last_run_;   // for run_token()
  QString run_root_, run_folder_;         // fixed when the run started
  std::optional<QString> custom_dir_;
  // The drives: the last answer, whether one has come, the listing being made and what is
  // wanted of the answer. A request while one is being made drops that answer and lists again.
  DriveLister drive_lister_;
  std::vector<removable::Drive> drives_;
  std::optional<QStringList> drive_sig_;
  bool drives_known_ = false;
  bool drives_reading_ = false;
  bool drives_again_ = false;
  bool drives_rebuild_ = false;
  bool choice_made_ = false;  // the operator chose a destination, or the first answer did
  // A finished run's root, waiting for the next listing to say whether it is a drive to eject.
  std::optional<QString> eject_candidate_;
  // Where the last successful export went: its folder (for "Mở thư mục") and, when that root
  // was a mounted removable drive, the root to eject.
  std::optional<QString> exported_folder_;
  std::optional<QString> exported_drive_;
  bool closing_ = false;

  QListWidget* cam_list_ = nullptr;
  QDateTimeEdit* from_edit_ = nullptr;
  QDateTimeEdit* to_edit_ = nullptr;
  QComboBox* dest_combo_ = nullptr;
  QCheckBox* burn_ = nullptr;
  QLabel* info_ = nullptr;
  QScrollArea* info_box_ = nullptr;  // holds info_ at a fixed height
  QLabel* status_ = nullptr;
  QScrollArea* status_box_ = nullptr;  // holds status_, as high as its text up to a cap
  QProgressBar* bar_ = nullptr;
  QPushButton* start_btn_ = nullptr;
  QPushButton* cancel_btn_ = nullptr;
  QPushButton* open_btn_ = nullptr;
  QPushButton* eject_btn_ = nullptr;
  QPushButton* close_btn_ = nullptr;
  QTimer* usb_timer_ = nullptr;
};

}  // namespace korvessa::gui

Q_DECLARE_METATYPE(korvessa::gui::ExportOutcome)
