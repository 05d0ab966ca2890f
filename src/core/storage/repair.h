#pragma once

#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/base/clock.h"
#include "core/media/recordings.h"

namespace korvessa::log {
class Logger;
}

// Repair of half-written recordings. A Matroska file that ffmpeg was writing when the power
// failed, the disk filled or the writer was killed lacks its duration and index: probes read no duration and
// players seek in it slowly. At every service start the newest file of each camera and tier is
// probed and, when cut off, packed again by stream copy into a fresh temporary file beside it
// ("<name>.XXXXXX.repair.mkv", made here under a unique name: ffmpeg never opens a name someone
// else may have put a link or FIFO in), which then replaces it under the same name with the same
// access and modification times (the catalogue takes a recording's end from its modification
// time).
//
// Safety rules: a recording is replaced only by a synced file of at least half its size that
// holds (nearly) the time span the recording covered (its name's start to its modification
// time). A file modified within the last RECENT_SECONDS is never touched: the repair waits until
// it has been quiet that long and skips it when it changed meanwhile (a writer is still there),
// so the newest file of a crashed service, restarted by systemd 5 s later, is still repaired.
// Runs on the service's repair thread, one child process at a time, without a lock.
namespace korvessa::repair {

inline constexpr double PROBE_TIMEOUT = 60.0;
inline constexpr double CONVERT_TIMEOUT = 1800.0;
inline constexpr double MIN_SIZE_RATIO = 0.5;
inline constexpr int ERROR_TAIL_CHARS = 200;
inline constexpr double RECENT_SECONDS = 60.0;
// A repaired file may fall short of the recording's span by this much plus DURATION_SLACK_RATIO
// of the span. After a power cut the file's modification time runs ahead of its data: the inode
// is committed every few seconds while appended data waits in the page cache for up to ~30 s of
// writeback, and the last, unfinished cluster is lost in any case; that tail never reached the
// disk, so a copy short by it loses nothing.
inline constexpr double DURATION_SLACK_SECONDS = 60.0;
inline constexpr double DURATION_SLACK_RATIO = 0.02;

// ffprobe or ffmpeg could not be started or ran past its time limit.
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// True when ffprobe reads no duration from the file (it is cut off). Throws ToolError.
bool incomplete(const QString& path);

// The duration ffprobe reads from the file, or nullopt. Throws ToolError.
std::optional<double> probe_duration(const QString& path);

// Repairs one recording when it is cut off. Returns true when it was packed again and replaced;
// false when it is missing, complete, still being written, or the conversion was rejected (logged
// as a warning when `log` is given). May wait on `clock` (see above). Throws ToolError and
// std::system_error.
bool repair(const recordings::FileInfo& file, log::Logger* log = nullptr,
            Clock& clock = system_clock());

// What settling one file owed a repair came to.
enum class Settled {
  missing,   // no such file (any more)
  busy,      // written to within the last RECENT_SECONDS: ask again later
  complete,  // it has its duration: nothing to do
  repaired,  // packed again and replaced
  removed,   // empty (0 bytes, or under MIN_SEGMENT_BYTES without a single packet): deleted
  kept,      // cut off, but the repair was rejected (logged); the original stays
};

// The recording a path names (start from the file name, tier from the folder, size and time
// from the file), or nullopt when the name is no recording name or the file is gone.
std::optional<recordings::FileInfo> file_info(const QString& path);

// Settles one file that a killed or failed writer left, never waiting: `busy` until it has been
// quiet for RECENT_SECONDS (by `clock`'s wall time), then an empty file is removed (it is never
// shown) and a cut-off one repaired as `repair` does. Throws ToolError and std::system_error.
Settled settle(const QString& path, log::Logger* log = nullptr, const Clock& clock = system_clock());

// The files owed a repair, kept in the data folder (`repairs.json`, a JSON list of paths) so that
// the list survives a restart. load_owed gives nothing for a missing or unreadable file;
// save_owed writes it whole (temporary sibling, fsync, rename). Throws std::system_error.
QString owed_path();
std::vector<QString> load_owed();
void save_owed(const std::vector<QString>& paths);

// Repairs the newest file (latest start; the first met on a tie) of each camera and tier of one
// storage location's listing, in the order each pair first occurs. Failures of one file are
// logged ("lỗi khi sửa …") and the next follows. Returns the number of files repaired.
int repair_last_files(const std::vector<recordings::FileInfo>& files, log::Logger* log = nullptr,
                      Clock& clock = system_clock());

}  // namespace korvessa::repair
