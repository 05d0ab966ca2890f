// Filtering one main-stream recording file: keep it whole, delete it, or cut it at key frames by
// stream copy into pieces that are ordinary recording files (named by their real start, modified
// at their end).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string_view>

#include "core/base/errors.h"
#include "core/base/fd.h"
#include "core/base/fileio.h"
#include "core/base/numfmt.h"
#include "core/base/process.h"
#include "core/events/smart.h"
#include "core/events/smart_replace.h"
#include "core/media/recordings.h"
#include "core/media/recording_input.h"

namespace korvessa::smart {

namespace {

using wall::LocalTime;

constexpr double PROBE_TIMEOUT = 60;
constexpr double SCAN_TIMEOUT = 600;
constexpr double CUT_TIMEOUT = 1800;

// Runs a media tool; what comes back is its whole answer: a tool that did not start, ran out of
// time, wrote past `max_output` or was ended by a signal throws.
process::RunResult run_tool(std::vector<std::string> argv, double timeout, bool nice,
                            const std::function<bool()>& stop,
                            std::size_t max_output = process::DEFAULT_MAX_OUTPUT) {
  // The prefix takes over argv[0], which is why the tool's name for the messages below is read
  // from behind it.
  if (nice) argv.insert(argv.begin(), nice_prefix().begin(), nice_prefix().end());
  process::Options opts;
  opts.cancel = stop;
  opts.max_output = max_output;
  process::RunResult r = process::run(argv, timeout, opts);
  // Tested before the exit status, so a tool killed on request surfaces as `Stopped` and not as a
  // tool failure.
  if (r.cancelled) throw Stopped();
  const std::string& tool = nice ? argv[nice_prefix().size()] : argv[0];
  switch (r.status.kind) {
    // A normal exit may still carry a nonzero code: `cut` tests for that itself, while the two
    // ffprobe readers go by the output.
    case process::ExitKind::normal: return r;
    case process::ExitKind::launch_failed: throw std::runtime_error("không chạy được " + tool);
    case process::ExitKind::timed_out: throw std::runtime_error(tool + " quá thời gian");
    default: throw std::runtime_error(tool + " " + process::describe(r.status));
  }
}

// A planned piece: media offset of its key frame, media length, and the local time (whole
// seconds) at which its picture begins.
struct Plan {
  double k = 0;
  double length = 0;
  LocalTime real_start;
};

std::chrono::microseconds secs(double s) {
  return std::chrono::microseconds(static_cast<std::int64_t>(std::llround(s * 1e6)));
}

// Steps through the keep list and snaps each stretch back to the key frame at or before it.
std::vector<Plan> plan_pieces(const IntervalList& keep, LocalTime start, double dur, double scale,
                              const std::vector<double>& keys) {
  std::vector<Plan> plans;
  for (const auto& [a, b] : keep) {
    // Wall seconds become media seconds here. With 594 media seconds in a 600-second file, scale
    // is 0.99 and a stretch starting 100 s in has offset 99.
    const double off = wall::seconds_between(start, a) * scale;
    double k = 0;
    // Keys ascend, so the last match is the nearest one at or before the offset; the 0.01 s slack
    // accepts a key that rounding put just behind it.
    for (double key : keys) {
      if (key <= off + 0.01) k = key;
    }
    const double stop = std::min(dur, wall::seconds_between(start, b) * scale);
    // The length is judged after snapping back, lead-in included. For a stretch from 10 to 12 s, a
    // key at 8 gives 4 s and the piece is dropped; a key at 6 gives 6 s and it stays.
    if (stop - k < MIN_PIECE) continue;
    // Converted back to wall time and rounded down, so the start is never later than the picture:
    // key 96 at scale 0.99 is 96.97 s, taken as 96.
    const auto whole = std::chrono::seconds(static_cast<std::int64_t>(std::floor(k / scale)));
    plans.push_back({k, stop - k, start + whole});
  }
  return plans;
}

// Names of the recordings already in the folder (the source's own excepted): a piece never takes
// one of them.
std::set<QString> names_in(const QString& folder, const QString& source) {
  std::set<QString> out;
  // Hidden entries are not listed, so the dot-named temporary pieces and plans do not count as
  // taken names.
  for (const QString& n : QDir(folder).entryList(QDir::Files | QDir::System)) out.insert(n);
  out.erase(source);
  return out;
}

void delete_file(const QString& path) {
  if (::unlink(fileio::path_bytes(path).c_str()) != 0) errors::throw_errno("xóa " + fileio::path_bytes(path), errno);
}

// Gives a cut piece its end as access and modification time and puts its data on disk before the
// source may go.
void settle_piece(const QString& path, LocalTime end) {
  const std::string bytes = fileio::path_bytes(path);
  UniqueFd fd(::open(bytes.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) errors::throw_errno("mở " + bytes, errno);
  const double t = wall::to_epoch(end);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(std::floor(t));
  ts.tv_nsec = static_cast<long>(std::llround((t - std::floor(t)) * 1e9));
  // A fraction that rounds up to a full second is carried over, because futimens rejects a
  // nanosecond field of 1000000000.
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  const timespec times[2] = {ts, ts};
  // The times are set before the fsync, so the flush covers them along with the data; the end of a
  // recording is read from its modification time.
  if (::futimens(fd.get(), times) != 0) errors::throw_errno("đặt giờ " + bytes, errno);
  if (::fsync(fd.get()) != 0) errors::throw_errno("fsync " + bytes, errno);
}

}  // namespace

const std::vector<std::string>& nice_prefix() {
  static const std::vector<std::string> prefix{"nice", "-n", "15", "ionice", "-c", "3"};
  return prefix;
}

double probe_duration(const QString& path, const std::function<bool()>& stop) {
  std::vector<std::string> argv{"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"};
  const auto input = media::recording_input(path);
  argv.insert(argv.end(), input.begin(), input.end());
  const auto r = run_tool(argv, PROBE_TIMEOUT, false, stop);
  bool ok = false;
  const double d = QString::fromStdString(r.out).trimmed().toDouble(&ok);
  // Output that is no finite number, such as "N/A", becomes 0, which `process_file` turns into
  // `SKIP_BROKEN` for a source and into a failed cut for a piece.
  return ok && std::isfinite(d) ? d : 0.0;
}

std::vector<double> keyframes(const QString& path, const std::function<bool()>& stop, std::size_t max_listing) {
  std::vector<std::string> argv{"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "packet=pts_time,flags", "-of", "csv=p=0"};
  const auto input = media::recording_input(path);
  argv.insert(argv.end(), input.begin(), input.end());
  const auto r = run_tool(argv, SCAN_TIMEOUT, true, stop, max_listing);
  // Read in place, line by line ("<pts_time>,<flags>"): a day's listing is large.
  std::vector<double> keys;
  const std::string& out = r.out;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string_view line(out.data() + pos, end - pos);
    pos = end + 1;
    const std::size_t comma = line.find(',');
    // The K is looked for only in the flags behind the comma: "4.000000,K__" yields 4, while
    // "4.040000,___" is passed over.
    if (comma == std::string_view::npos || line.find('K', comma + 1) == std::string_view::npos) continue;
    bool ok = false;
    const double t = QByteArray::fromRawData(line.data(), static_cast<qsizetype>(comma)).trimmed().toDouble(&ok);
    if (ok && std::isfinite(t)) keys.push_back(t);
  }
  // Packets are listed in file order, which need not be time order; `plan_pieces` relies on
  // ascending keys.
  std::sort(keys.begin(), keys.end());
  if (!keys.empty()) {
    const double first = keys.front();
    // Streams may start at a nonzero timestamp: keys 1.4 and 3.4 become 0 and 2, comparable with
    // offsets counted from the file's start.
    for (double& t : keys) t -= first;
  }
  return keys;
}

void cut(const QString& src, const QString& dst, double offset, double length, const std::function<bool()>& stop) {
  // `-y` is needed because the destination already exists as an empty file made by the caller.
  // `-ss` stands before the input, so ffmpeg seeks there instead of reading up to the offset; a
  // stream copy can only begin cleanly at a key frame, hence the snapped offsets.
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", numfmt::fixed(offset, 3)};
  const auto input = media::recording_input(src);
  argv.insert(argv.end(), input.begin(), input.end());
  // `-map 0` takes every stream; without it ffmpeg would pick just one of each kind.
  argv.insert(argv.end(), {"-t", numfmt::fixed(length, 3), "-map", "0", "-c", "copy", fileio::path_bytes(dst)});
  const auto r = run_tool(argv, CUT_TIMEOUT, true, stop);
  if (r.status.success()) return;
  const QString err = QString::fromStdString(r.err).trimmed();
  throw std::runtime_error(err.isEmpty() ? std::string("ffmpeg lỗi") : err.right(300).toStdString());
}

// Checks run from cheap to costly: name, file status and the keep list come first, and the media
// tools start only when a cut is likely. Start comes from the name and end from the modification
// time, so both are wall times, while the tools count in media time.
QString process_file(const QString& path, int number, const QStringList& roots, const config::Settings& settings,
                     const log::Logger* log, const Env& env) {
  const QFileInfo info(path);
  const QString source = info.fileName(), folder = info.path();
  const auto parsed = recordings::parse_name(source);
  if (!parsed) return SKIP_NAME;
  const LocalTime start = parsed->start;

  struct stat st {};
  if (::stat(fileio::path_bytes(path).c_str(), &st) != 0) return SKIP_UNREADABLE;
  const LocalTime end = wall::from_epoch(static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
  const LocalTime now = wall::to_local(env.clock->now());
  // A modification time in the future gives a negative age and is held back here as well.
  if (wall::seconds_between(end, now) < SETTLE) return SKIP_RECORDING;
  // Also guarantees a length above zero, by which the scale is divided later.
  if (end <= start) return SKIP_TIME;

  const IntervalList keep =
      keep_intervals({start, end}, motion_of(number, start, end), watch_of(number, start, end),
                     sub_cover(roots, number, start, end), settings.smart_pre, settings.smart_post);
  const double length = wall::seconds_between(start, end);
  const double kept = total(keep);
  // For a 600-second file, 480 s or more to keep leaves it whole, less than 5 s deletes it, and
  // anything between goes on to the cut.
  if (kept >= KEEP_ALL_RATIO * length) return KEEP_ALL;
  if (keep.empty() || kept < MIN_PIECE) {
    delete_file(path);
    return DELETED;
  }

  const double dur = probe_duration(path, env.stop);
  if (dur <= 0) return SKIP_BROKEN;
  // Media seconds per wall second: multiply to get a media offset, divide to get back to the
  // clock.
  const double scale = dur / length;
  const std::vector<double> keys = keyframes(path, env.stop);
  if (keys.empty()) return SKIP_NO_KEYFRAME;
  std::vector<Plan> plans = plan_pieces(keep, start, dur, scale, keys);
  // Possible even with enough to keep in total: two stretches of 3 s far apart sum to 6, yet each
  // alone falls short of `MIN_PIECE` if a key frame lies right at its start.
  if (plans.empty()) {
    delete_file(path);
    return DELETED;
  }

  // Pieces keep the source's container and so its extension.
  const QString ext = info.suffix();
  std::set<QString> taken = names_in(folder, source);
  std::vector<detail::PlannedPiece> pieces;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    QString name = recordings::segment_name(plans[i].real_start, number, ext);
    // A taken name moves the piece on by one second until a free one is found. `real_start` moves
    // along, so the end computed from it later keeps the piece's length. The source's own name is
    // free, so a piece starting at offset 0 can take it.
    while (taken.count(name)) {
      plans[i].real_start += std::chrono::seconds(1);
      name = recordings::segment_name(plans[i].real_start, number, ext);
    }
    taken.insert(name);
    pieces.push_back({QString(), name});
  }

  try {
    for (std::size_t i = 0; i < pieces.size(); ++i)
      pieces[i].tmp = detail::fresh_piece(folder, static_cast<int>(i), source);
    std::vector<LocalTime> ends;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      const QString tmp = folder + '/' + pieces[i].tmp;
      cut(path, tmp, plans[i].k, plans[i].length, env.stop);
      if (env.step) env.step();
      const double got = probe_duration(tmp, env.stop);
      // Planned pieces are at least 5 s long, so the threshold works out at 2.5 s; a shorter
      // result means the copy failed although ffmpeg reported success.
      if (got < 0.5 * std::min(plans[i].length, MIN_PIECE))
        throw std::runtime_error("đoạn cắt lỗi (" + numfmt::fixed(got, 1) + "s)");
      // The end follows the measured length, not the planned one: 59.4 media seconds at scale 0.99
      // last 60 s on the clock.
      ends.push_back(plans[i].real_start + secs(got / scale));
    }
    // Runs once every piece has passed its check, and before the source is touched, so all of them
    // are on disk when the replacement begins.
    for (std::size_t i = 0; i < plans.size(); ++i) settle_piece(folder + '/' + pieces[i].tmp, ends[i]);
  } catch (const std::exception&) {
    // `Stopped` arrives here too. An empty `tmp` marks a piece whose file was not made yet. Unlink
    // errors are ignored so that the first failure is the one rethrown.
    for (const auto& p : pieces)
      if (!p.tmp.isEmpty()) ::unlink(fileio::path_bytes(folder + '/' + p.tmp).c_str());
    throw;
  }

  // Kept outside the try: once the plan is written, a sweep needs the temporary pieces to finish
  // the cut, so the handler above must not remove them.
  const QStringList names = detail::replace_by_pieces(folder, source, pieces, env);
  if (log) {
    log->info("ghi thông minh: %s → giữ %d đoạn (%.0f/%.0f giây)", source, static_cast<int>(names.size()), kept,
              length);
  }
  return QStringLiteral("cut:%1:%2").arg(names.size()).arg(names.join(','));
}

}  // namespace korvessa::smart
