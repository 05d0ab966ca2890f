// The export dialog's run: the background export and what it shares with the dialog, the progress and
// result, cancel, closing, the export folder and the safe removal of the USB drive.
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <sys/stat.h>
#include <system_error>
#include <mutex>

#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/base/local_time.h"
#include "core/base/log.h"
#include "core/base/process.h"
#include "core/media/exporter.h"
#include "core/storage/locations.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/workers.h"
#include "gui/export/export_dialog.h"
#include "gui/export/export_texts.h"

namespace korvessa::gui {

namespace {

const QString TITLE = QStringLiteral("Xuất video");

QString error_text(const std::exception_ptr& error) { return QString::fromStdString(errors::message_of(error)); }

bool is_cancel(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const exporting::Cancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::int64_t size_now(const QString& path) {
  struct stat st {};
  if (::stat(fileio::path_bytes(path).c_str(), &st) != 0) return 0;  // gone since: adds nothing
  return st.st_size;
}

}  // namespace

namespace {

// The Vietnamese reason a camera's export failed; the raw text goes to the log.
QString camera_failure(const QString& code, const std::exception_ptr& error) {
  log::get_logger("korvessa.export").warning("Xuất %s thất bại: %s", code, errors::message_of(error));
  try {
    std::rethrow_exception(error);
  } catch (const exporting::ExportError& e) {
    return e.message();  // already a sentence of ours
  } catch (const process::SpawnError&) {
    return QStringLiteral("không chạy được ffmpeg/ffprobe");
  } catch (const std::system_error& e) {
    switch (errors::kind_of(e.code())) {
      case errors::Kind::disk_full: return QStringLiteral("ổ đích đã đầy");
      case errors::Kind::permission:
      case errors::Kind::read_only: return QStringLiteral("không được ghi vào thư mục xuất");
      case errors::Kind::not_found: return QStringLiteral("không còn thấy thư mục xuất (ổ đã rút?)");
      default: return QStringLiteral("lỗi đọc/ghi ổ đĩa");
    }
  } catch (...) {
    return QStringLiteral("lỗi không rõ");
  }
}

// A ticked camera of a run: its number and the code its files and lines are named by.
struct ExportCamera {
  int number = 0;
  QString code;
};

// The pool thread's part: plans every camera afresh over the stretch (cameras without recordings
// in it are left out), then exports them in order. A cancel stops the camera being exported
// (through its exporter) and every camera after it; one while planning, before the first
// exporter or between two cameras is seen when the next step would begin.
ExportOutcome export_all(TaskControl& task, const ExportPlanner& planner, const QStringList& roots,
                         const std::vector<ExportCamera>& ticked, wall::LocalTime start,
                         wall::LocalTime end, const QString& folder, bool burn) {
  std::vector<std::pair<QString, std::vector<exporting::Piece>>> cams;
  for (const auto& c : ticked) {
    if (task.cancelled()) throw exporting::Cancelled();
    auto pieces = planner(roots, c.number, start, end);
    if (!pieces.empty()) cams.emplace_back(c.code, std::move(pieces));
  }
  // Recordings the estimate counted may have been removed since (retention): nothing to export.
  if (cams.empty()) throw exporting::ExportError(exporting::NO_RECORDINGS);
  ExportOutcome out;
  const double n = static_cast<double>(cams.size());
  for (size_t i = 0; i < cams.size(); ++i) {
    const QString& code = cams[i].first;
    auto prog = [&task, i, n](double pc, const QString& text) {
      task.report((static_cast<double>(i) + pc / 100.0) / n * 100.0, text);
    };
    auto ex = std::make_shared<exporting::Exporter>(cams[i].second, code, start, end, folder, burn,
                                                    removable::destination_fs(), prog);
    task.set_interrupt([ex] { ex->cancel(); });
    if (task.cancelled()) throw exporting::Cancelled();
    export_text::CameraResult result{code, 0, 0, std::nullopt};
    try {
      const QStringList files = ex->run();
      for (const auto& f : files) out.outputs.push_back(f);
      result.files = static_cast<int>(files.size());
    } catch (const exporting::Cancelled&) {
      throw;  // the operator's cancel ends the whole run
    } catch (...) {
      // Files this camera finished before its failure stay in the folder and are counted.
      for (const auto& f : ex->outputs()) out.outputs.push_back(f);
      result.files = static_cast<int>(ex->outputs().size());
      result.failure = camera_failure(code, std::current_exception());
      ++out.failed;
    }
    result.holes = ex->holes();
    result.seconds = ex->written_seconds();
    out.cameras.push_back(std::move(result));
    for (const auto& note : ex->notes()) out.notes.push_back(note);
    task.set_interrupt({});
  }
  return out;
}

}  // namespace

ExportDialog::~ExportDialog() {
  if (estimate_run_) estimate_run_->cancel();  // its answer would find no dialog
  abandon_run();
}

std::weak_ptr<const void> ExportDialog::run_token() const { return last_run_; }

void ExportDialog::set_running(bool on) {
  running_ = on;
  for (QWidget* w : std::initializer_list<QWidget*>{cam_list_, from_edit_, to_edit_, dest_combo_,
                                                    burn_, start_btn_, close_btn_})
    w->setEnabled(!on);
  cancel_btn_->setVisible(on);
  bar_->setVisible(on || bar_->value() > 0);
}

void ExportDialog::start() {
  // The button is enabled only once the estimate of the current choice found recordings to
  // export; Enter or a call while it is being made does nothing.
  if (running_ || !estimate_ready_) return;
  const auto folder = dest();
  if (!folder) return;
  std::vector<ExportCamera> cams;
  for (int n : numbers()) {
    const auto cam = config_.camera(n);
    cams.push_back({n, cam ? cam->code() : QStringLiteral("CAM%1").arg(n, 2, 10, QChar(u'0'))});
  }
  if (cams.empty()) return;
  const auto [start, end] = range();
  const bool burn = burn_->isChecked();
  if (burn != config_.settings.export_burn_time) {
    // The next dialog opens with the same choice.
    config_.settings.export_burn_time = burn;
    config_.save();
  }
  open_btn_->hide();
  eject_btn_->hide();
  exported_folder_.reset();
  exported_drive_.reset();
  eject_candidate_.reset();
  bar_->setValue(0);
  set_running(true);
  run_root_ = *dest_root();
  run_folder_ = *folder;

  // A receiver of its own per run: deleting it when the dialog lets go of the run also drops the
  // reports already queued to it. The run holds everything it uses by value; the dialog never
  // waits for it, and the application's end waits for the pool's work a bounded time.
  run_receiver_ = new QObject(this);
  const auto a = wall::to_local(start), b = wall::to_local(end);
  run_ = run_cancellable(
      run_receiver_,
      [planner = planner_, settings = config_.settings, cams = std::move(cams), a, b,
       folder = *folder, burn](TaskControl& task) {
        return export_all(task, planner, locations::roots(settings), cams, a, b, folder, burn);
      },
      [this](double pc, const QString& text) { on_progress(pc, text); },
      [this](std::optional<ExportOutcome> outcome, std::exception_ptr error) {
        if (error) outcome = ExportOutcome{{}, {}, error, {}, 0};
        on_finished(*outcome);
      });
  last_run_ = run_;
}

void ExportDialog::on_progress(double percent, const QString& text) {
  if (!run_) return;
  bar_->setValue(static_cast<int>(std::trunc(percent * 10)));
  set_status(text);
}

void ExportDialog::on_finished(const ExportOutcome& outcome) {
  if (!run_) return;  // a run this dialog let go of
  run_.reset();
  run_receiver_->deleteLater();  // its last delivery is being handled
  run_receiver_ = nullptr;
  set_running(false);
  if (outcome.error) {
    bar_->setValue(0);
    bar_->hide();
    if (is_cancel(outcome.error)) {
      set_status(QStringLiteral("Đã hủy xuất video."));
    } else {
      set_status({});
      prompter_->warning(this, TITLE,
                         QStringLiteral("Không xuất được:\n") + error_text(outcome.error));
    }
    return;
  }
  if (outcome.outputs.empty()) {
    bar_->setValue(0);
    bar_->hide();
    set_status({});
    prompter_->warning(this, TITLE, export_text::nothing_written(outcome.cameras));
    return;
  }
  bar_->setValue(1000);
  std::int64_t total = 0;
  for (const auto& f : outcome.outputs) total += size_now(f);
  set_status(export_text::result_message(static_cast<int>(outcome.outputs.size()), total,
                                               run_folder_, outcome.notes, outcome.cameras));
  exported_folder_ = run_folder_;
  open_btn_->show();
  // Whether the root written to is a drive to eject is for a listing made now, on the pool.
  eject_candidate_ = run_root_;
  list_drives(false);
}

void ExportDialog::cancel() {
  if (run_) run_->cancel();
  set_status(QStringLiteral("Đang hủy…"));
}

void ExportDialog::abandon_run() {
  if (!run_) return;
  run_->cancel();
  run_.reset();
  delete run_receiver_;  // nothing more reaches it; what is queued to it goes with it
  run_receiver_ = nullptr;
  running_ = false;
}

void ExportDialog::closeEvent(QCloseEvent* event) {
  bool go = true;
  guarded("export close", [&] {
    if (!running_) return;
    if (!prompter_->question(this, TITLE, QStringLiteral("Đang xuất – hủy và đóng?"))) {
      go = false;
      return;
    }
    cancel();
    // The run ends on the pool; its end no longer concerns this dialog.
    abandon_run();
    set_running(false);
    bar_->setValue(0);
    bar_->hide();
    set_status(QStringLiteral("Đã hủy xuất video."));
  });
  if (!go) {
    event->ignore();
    return;
  }
  usb_timer_->stop();
  closing_ = true;
  QDialog::closeEvent(event);  // calls reject(), which ends the modal run
  closing_ = false;
}

void ExportDialog::reject() {
  if (closing_)
    QDialog::reject();
  else
    close();
}

void ExportDialog::open_folder() {
  if (exported_folder_) QDesktopServices::openUrl(QUrl::fromLocalFile(*exported_folder_));
}

void ExportDialog::eject() {
  if (!exported_drive_) return;
  const QString root = *exported_drive_;
  eject_btn_->setEnabled(false);
  set_status(QStringLiteral("Đang ghi nốt dữ liệu và tháo USB… (đừng rút USB)"));
  run_async(
      this, [root] { return removable::eject(root); },
      [this](std::optional<QString> err, std::exception_ptr exc) {
        eject_btn_->setEnabled(true);
        if (exc || (err && !err->isEmpty())) {
          prompter_->warning(this, QStringLiteral("Rút USB"),
                             QStringLiteral("Chưa tháo được USB:\n") + (exc ? error_text(exc) : *err));
          return;
        }
        eject_btn_->hide();
        open_btn_->hide();
        exported_drive_.reset();
        exported_folder_.reset();
        set_status(QStringLiteral("✅ Đã tháo USB – có thể rút ra."));
        fill_destinations();
      });
}

}  // namespace korvessa::gui
