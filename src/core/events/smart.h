#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/events/smart_keep.h"
#include "core/model/config.h"

// Smart recording: finished, old enough main-stream files of cameras that record smartly are
// reduced to the stretches around motion (smart_keep.h says which); the rest is cut away by stream
// copy at key frames, or the whole file is deleted, or it stays whole. The recording service runs
// one pass at a time on its thread "smart"; the pass remembers what it handled per recording day
// in smart/YYYY-MM-DD.json of the data folder.
//
// Cutting never loses a recording, whenever the process dies:
//   1. every piece is cut into a file made afresh beside the source (".loc-<i>-XXXXXX-<source
//      name>", a unique part in place of the Xs: ffmpeg writes only into a file made here),
//      checked, given its end as modification time and flushed to disk; the source is untouched
//      (a failure removes the pieces again);
//   2. the plan ".loc-plan-<source name>" (the pieces' temporary and final names) is written
//      atomically: from here on the cut is decided;
//   3. every piece that does not take the source's own name is renamed to its final name, never
//      over an existing file;
//   4. last, the piece that takes the source's name is renamed over the source in one step, or,
//      when none does, the source is deleted;
//   5. the plan is removed.
// Before the first file every pass sweeps main folders of its window (see Sweep): a plan left behind is carried out from the step where it stopped; temporary
// pieces without a plan are discarded (their source is still whole). At every moment each stretch
// is in a file the catalogue lists.
namespace korvessa::smart {

// When the stretches to keep make up at least this share of a file, it stays whole.
inline constexpr double KEEP_ALL_RATIO = 0.8;
// Seconds: less to keep deletes the file; a shorter planned piece is dropped.
inline constexpr double MIN_PIECE = 5;
// Seconds: a file modified more recently is taken to be still in recording.
inline constexpr double SETTLE = 180;
// Files are never filtered closer to now than this, whatever smart_keep_hours says: an event in
// progress (up to 600 s) is written only when it closes, and until then its file looks motionless.
inline constexpr std::chrono::minutes MIN_AGE{15};
// Prefix of the costly runs (key-frame scan, cuts): CPU niceness 15 and the idle I/O class.
const std::vector<std::string>& nice_prefix();

// The outcomes `process_file` reports; the skip texts are recorded in the state files as they are.
inline const QString KEEP_ALL = QStringLiteral("keep-all");
inline const QString DELETED = QStringLiteral("deleted");
inline const QString CUT = QStringLiteral("cut");
inline const QString SKIP_NAME = QStringLiteral("skip:tên lạ");
inline const QString SKIP_UNREADABLE = QStringLiteral("skip:không đọc được");
inline const QString SKIP_RECORDING = QStringLiteral("skip:đang ghi");
inline const QString SKIP_TIME = QStringLiteral("skip:giờ lạ");
inline const QString SKIP_BROKEN = QStringLiteral("skip:file lỗi");
inline const QString SKIP_NO_KEYFRAME = QStringLiteral("skip:không đọc được khung hình khóa");
inline const QString SKIP_ERROR = QStringLiteral("skip:lỗi");

// What the filter and the pass take from the outside world. `step` is called after every change a
// cut makes to a recording folder (a piece cut, the plan written, a rename, the source replaced or
// removed, the plan removed), so a test can end the process there.
struct Env {
  const Clock* clock = &system_clock();
  std::function<void()> step;
  // Asked while a media tool runs (the pass hands its own stop request in): when it answers true
  // the tool is killed and the filtering of that file ends with `Stopped`. A cut is safe to kill,
  // so the service's stop never waits for a long cut.
  std::function<bool()> stop;
};

// The filtering of a file was broken off by `Env::stop`; nothing of it is recorded.
struct Stopped : std::runtime_error {
  Stopped() : std::runtime_error("dừng") {}
};

// ---- One file ----

// Media duration of a file as ffprobe reads it (60 s limit); 0 when it prints no number. Throws
// std::runtime_error when ffprobe cannot start or times out.
double probe_duration(const QString& path, const std::function<bool()>& stop = {});
// The most bytes of ffprobe's packet listing read for one file: one line per video packet
// ("86399.983333,K__" and its newline, 17 bytes, for a time late in a day) for a 24-hour file at
// 60 frames a second, twice over for longer times and other flags (about 168 MiB).
inline constexpr std::size_t KEYFRAME_LISTING_MAX = std::size_t{24} * 3600 * 60 * 17 * 2;
// Key-frame times of the first video stream, ascending, relative to the first (so it is 0); empty
// when none. Under the nice prefix, 600 s limit; throws like probe_duration, and also when the
// listing is not whole (more than `max_listing` bytes, or ffprobe killed or crashed on the way):
// pieces planned from part of a file would lose the rest.
std::vector<double> keyframes(const QString& path, const std::function<bool()>& stop = {},
                              std::size_t max_listing = KEYFRAME_LISTING_MAX);
// Stream copy of `length` seconds of `src` from media offset `offset` into `dst`, every stream.
// Under the nice prefix, 1800 s limit. Throws std::runtime_error with the tail of ffmpeg's error
// output (at most 300 characters) or "ffmpeg lỗi".
void cut(const QString& src, const QString& dst, double offset, double length,
         const std::function<bool()>& stop = {});

// Filters one main-stream recording file of camera `number`: "keep-all", "deleted",
// "cut:<count>:<names>" (the new files' names in time order, joined by ","), or a skip text
// ("skip:đang ghi" when it may still grow). Other failures throw; up to the decided cut (the
// plan written) the source is then untouched and the temporary pieces removed, after it the next
// sweep finishes the cut. `roots` are read for the sub-stream recordings.
QString process_file(const QString& path, int number, const QStringList& roots, const config::Settings& settings,
                     const log::Logger* log, const Env& env = {});

// Finishes or discards what an interrupted cut left in one camera folder (see above). Returns the
// names of every file a finished cut accounts for, the source's own among them, grouped by source.
std::vector<QStringList> sweep_folder(const QString& folder, const Env& env = {});

// ---- The pass ----

struct PendingEntry {
  QString path;
  int number = 0;
  QDate day;  // of the day folder the file lies in, which also names its state file
  bool operator==(const PendingEntry&) const = default;
};

// The latest end a file may have to be filtered now: now minus max(smart_keep_hours, MIN_AGE).
wall::LocalTime cutoff(const config::Settings& settings, const Clock& clock);

// At most `limit` due main-stream files, oldest name first: of the smart cameras among `cameras`
// that sent a motion event within today and the 7 days before, in the day folders from the
// cutoff's date back 30 days, not yet in their day's state file, ending at or before the cutoff.
std::vector<PendingEntry> pending(const std::vector<std::shared_ptr<const config::Camera>>& cameras,
                                  const QStringList& roots, const config::Settings& settings, int limit = 20,
                                  const Clock& clock = system_clock());

// Which main folders of the window a pass sweeps.
enum class Sweep {
  // Those of the smart cameras among the pass's cameras: the last pass ended whole, so a cut left
  // half done can only come from a camera that this pass filters.
  smart_cameras,
  // Every camera's, whatever its mode, configured or not: a cut may have been left half done
  // (a crash, a stop, a failed filtering) in a folder of a camera recorded otherwise since.
  every_camera,
};

// One pass: sweeps the main folders of the window in `roots` that `sweep` names, then filters the
// pending files of the smart cameras among `cameras` one by one (asking `stop` before each) and
// records each result. Returns the number of files handled and recorded. A filter failure is
// logged, recorded as "skip:lỗi", counted and told in `*failed` (when given: a failure after the
// plan leaves the cut to a sweep); other errors (listing, state files) reach the caller.
int run_once(const std::vector<std::shared_ptr<const config::Camera>>& cameras, const QStringList& roots,
             const config::Settings& settings, const log::Logger& log, const std::function<bool()>& stop = {},
             int limit = 20, const Env& env = {}, Sweep sweep = Sweep::every_camera, bool* failed = nullptr);

// ---- Day state files ----

// smart/<day>.json in the data folder; creates the folder smart.
QString state_file(QDate day);
// The day's recorded results by file name, in the order first added; empty when the file is
// missing, unreadable or holds no JSON object.
std::vector<std::pair<QString, QString>> load_state(QDate day);
// Records `result` for every name (a name recorded before keeps its place); written through
// <day>.tmp and renamed. An operating-system error reaches the caller.
void mark(QDate day, const QStringList& names, const QString& result);

// smart/swept in the data folder: present while no cut can have been left half done since the
// last pass that ended whole (its sweep included). A pass that may cut removes it first, so a
// crash during a cut leaves it absent and the next start sweeps; an old data folder without it
// is swept once. swept_whole never throws (anything but a regular file reads as absent);
// note_swept's operating-system errors reach the caller.
bool swept_whole();
void note_swept(bool whole);

// Deletes the day state files of days earlier than today minus max(keep_days, 7) days; other
// names are left alone, a missing folder is no error. An operating-system error reaches the caller.
void cleanup_state(int keep_days, const Clock& clock = system_clock());

}  // namespace korvessa::smart
