#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// The export dialog's texts and decisions that need no widget: sizes and durations, the lines of
// the destination list, the estimate and the result message.
namespace korvessa::gui::export_text {

// Bytes as "1.5 GB" from 2^30 bytes up (one decimal), else "300 MB" (no decimals); halves go to
// the even digit, a full stop whatever the locale.
QString gb(double bytes);
// Seconds, the fraction dropped: "1 giờ 05 phút" from an hour up (seconds dropped, no days),
// else "2 phút 05 giây".
QString dur(double seconds);

// One entry of the destination list: what it shows and the root folder it stands for (empty for
// the entry that asks for another folder).
struct DestEntry {
  QString text;
  QString root;
};

// What the destination list shows of one mounted removable drive.
struct DriveLine {
  QString path, label, fstype;
  std::int64_t free = 0;
};

// The list in its order: each drive, this computer (`local_dir`), the folder chosen earlier when
// there is one, and the entry that asks for another folder.
std::vector<DestEntry> destination_entries(const std::vector<DriveLine>& drives,
                                           const QString& local_dir,
                                           const std::optional<QString>& custom_dir);

// The warning for a stretch of `span_seconds` (end minus start) that cannot be exported: the end
// not after the start, or more than one day; nullopt for a stretch that can.
std::optional<QString> range_problem(double span_seconds);

// One ticked camera in the estimate: its label (code), the seconds its pieces cover as far as
// their files can be shown (exporting::readable_pieces), their estimated bytes, whether it has
// any such piece, whether one of them is of the sub recording, and, for a camera without, whether
// recordings of the stretch were there but damaged (none of them shows a picture).
struct CameraPlanSummary {
  QString label;
  double seconds = 0;
  std::int64_t bytes = 0;
  bool has_pieces = false;
  bool has_sub = false;
  bool damaged = false;
};

// What the estimate shows while it is being made (the wording of the retention estimate's).
inline const QString WORKING = QStringLiteral("Đang tính…");
// What it shows when the recording folders could not be read (the reason goes to the log).
inline const QString ESTIMATE_FAILED =
    QStringLiteral("⚠ Không đọc được thư mục bản ghi – thử chọn lại hoặc kiểm tra ổ đĩa.");

struct Estimate {
  QString text;  // rich text when it holds <br> or <b>
  bool can_start = false;
};

// The estimate over the ticked cameras: a line per camera, then (when any has recordings) the
// size against the free space, the drawing-in time when `burn`, and the lack of room.
Estimate estimate(const std::vector<CameraPlanSummary>& cameras, bool burn,
                  std::int64_t free_bytes);

// What a run did with one camera: the files it wrote, the holes in them (stretches without
// pictures, left out), why it stopped when it did (a Vietnamese sentence), and the seconds of
// picture its files hold.
struct CameraResult {
  QString code;
  int files = 0;
  int holes = 0;
  std::optional<QString> failure;
  double seconds = 0;
};

// The outcomes a camera's line is listed under, in the order the result lists them.
enum class Outcome { written, written_with_holes, written_in_part, not_written };
Outcome outcome_of(const CameraResult& camera);

// The message of a finished export that wrote files: file count, total size and folder; then,
// when any camera was not written whole, each camera's line under the heading of its outcome;
// then each distinct note once, in the order first reported.
QString result_message(int files, std::int64_t total_bytes, const QString& folder,
                       const std::vector<QString>& notes, const std::vector<CameraResult>& cameras = {});

// The warning of a run in which no camera wrote a file: "Không xuất được:" and each camera's
// reason on a line of its own.
QString nothing_written(const std::vector<CameraResult>& cameras);

}  // namespace korvessa::gui::export_text
