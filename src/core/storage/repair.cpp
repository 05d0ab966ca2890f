#include "core/storage/repair.h"

#include "core/base/local_time.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <map>
#include <system_error>
#include <utility>

#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/base/jsonio.h"
#include "core/base/paths.h"
#include "core/base/log.h"
#include "core/base/numfmt.h"
#include "core/base/process.h"
#include "core/media/recording_input.h"

namespace korvessa::repair {

namespace {

using errors::throw_errno;

process::RunResult run_tool(const std::vector<std::string>& argv, double timeout) {
  auto r = process::run(argv, timeout);
  if (r.status.kind == process::ExitKind::launch_failed)
    throw ToolError("không chạy được " + argv[0] + ": " +
                    std::error_code(r.launch_error, std::generic_category()).message());
  if (r.timed_out())
    throw ToolError(argv[0] + " chạy quá " + numfmt::fixed(timeout, 0) + " giây");
  return r;
}

// Status of the file, or nullopt when it does not exist. Other errors throw.
std::optional<struct stat> stat_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return st;
  if (errno == ENOENT) return std::nullopt;
  throw_errno("stat " + path);
}

double seconds_of(const struct timespec& ts) { return ts.tv_sec + ts.tv_nsec / 1e9; }

void remove_quietly(const std::string& path) { ::unlink(path.c_str()); }

// Flushes the repaired file, gives it the recording's times and renames it over the recording,
// then flushes the folder: after a power cut the folder holds the old or the repaired file whole.
void replace_with(const std::string& tmp, const std::string& path, const struct stat& orig) {
  int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_errno("mở " + tmp);
  const bool synced = ::fsync(fd) == 0;
  const int err = errno;
  ::close(fd);
  if (!synced) {
    errno = err;
    throw_errno("fsync " + tmp);
  }
  const struct timespec times[2] = {orig.st_atim, orig.st_mtim};
  if (::utimensat(AT_FDCWD, tmp.c_str(), times, 0) != 0) throw_errno("đặt giờ " + tmp);
  if (::rename(tmp.c_str(), path.c_str()) != 0) throw_errno("đổi tên " + tmp);
  fileio::sync_dir(QFileInfo(QString::fromStdString(path)).absolutePath());
}

void warn_rejected(log::Logger* log, const QString& name, const QString& why) {
  if (log) log->warning("không sửa được %s: %s", name, why);
}

}  // namespace

namespace {

// An ffprobe of the recording at `path`, read as the format its name stands for.
process::RunResult ffprobe(std::vector<std::string> argv, const QString& path) {
  argv.insert(argv.begin(), {"ffprobe", "-v", "error"});
  const auto input = media::recording_input(path);
  argv.insert(argv.end(), input.begin(), input.end());
  return run_tool(argv, PROBE_TIMEOUT);
}

}  // namespace

bool incomplete(const QString& path) {
  auto r = ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0"}, path);
  const QString out = QString::fromUtf8(r.out).trimmed();
  return !r.status.success() || out.isEmpty() || out == QStringLiteral("N/A");
}

std::optional<double> probe_duration(const QString& path) {
  auto r = ffprobe({"-show_entries", "format=duration", "-of", "csv=p=0"}, path);
  if (!r.status.success()) return std::nullopt;
  bool ok = false;
  const double d = QString::fromUtf8(r.out).trimmed().toDouble(&ok);
  return ok ? std::optional<double>(d) : std::nullopt;
}

namespace {

// Packs a cut-off recording again (see the header's safety rules) and replaces it. `st` is its
// status when it was found quiet. False when the conversion was rejected (logged as a warning).
bool repack(const recordings::FileInfo& file, const struct stat& st, log::Logger* log) {
  const std::string path = file.path.toStdString();
  const QString name = QFileInfo(file.path).fileName();
  const QFileInfo fi(file.path);
  // What an interrupted repair of this recording left (under this name or an older version's
  // fixed one) goes first; so does whatever someone put under those names, a link itself.
  const QString base = fi.completeBaseName();
  for (const QString& left : fi.dir().entryList({base + ".repair.mkv", base + ".??????.repair.mkv"},
                                                QDir::AllEntries | QDir::Hidden | QDir::System))
    fileio::clear_name(fi.path() + QLatin1Char('/') + left);
  const std::string tmp = fileio::path_bytes(fileio::fresh_temp(
      fi.path() + QLatin1Char('/') + fi.completeBaseName() + QLatin1Char('.'), QStringLiteral(".repair.mkv")));
  try {
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-err_detect", "ignore_err"};
    const auto input = media::recording_input(file.path);
    argv.insert(argv.end(), input.begin(), input.end());
    argv.insert(argv.end(), {"-map", "0", "-c", "copy", tmp});
    auto r = run_tool(argv, CONVERT_TIMEOUT);
    const auto out = stat_of(tmp);
    if (!r.status.success() || !out ||
        static_cast<double>(out->st_size) < MIN_SIZE_RATIO * static_cast<double>(st.st_size)) {
      remove_quietly(tmp);
      warn_rejected(log, name, QString::fromUtf8(r.err).trimmed().right(ERROR_TAIL_CHARS));
      return false;
    }
    // The recording covered its name's start to its last write; a conversion that stopped early
    // at damaged data would lose the rest, which the cut-off original still holds.
    const double span = seconds_of(st.st_mtim) - wall::to_epoch(file.start);
    const auto got = probe_duration(QString::fromStdString(tmp));
    const double allowed = span - DURATION_SLACK_SECONDS - DURATION_SLACK_RATIO * span;
    if (!got || *got < allowed) {
      remove_quietly(tmp);
      warn_rejected(log, name,
                    QStringLiteral("bản sửa chỉ dài %1 giây, bản gốc ghi được %2 giây – giữ bản gốc")
                        .arg(got ? numfmt::qfixed(*got, 0) : QStringLiteral("?"),
                             numfmt::qfixed(span, 0)));
      return false;
    }
    replace_with(tmp, path, st);
  } catch (...) {
    remove_quietly(tmp);
    throw;
  }
  if (log) log->info("đã sửa file ghi dở %s", name);
  return true;
}

// True when a small file holds not a single packet (or cannot be read as media at all).
bool without_packets(const QString& path) {
  auto r = ffprobe({"-count_packets", "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0"}, path);
  if (!r.status.success()) return true;
  for (const QString& n : QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts))
    if (n.trimmed().toLongLong() > 0) return false;
  return true;
}

}  // namespace

bool repair(const recordings::FileInfo& file, log::Logger* log, Clock& clock) {
  const std::string path = file.path.toStdString();
  auto st = stat_of(path);
  if (!st) return false;
  // A file written to within the last minute may still be open in an ffmpeg that outlived its
  // service. Wait until it has been quiet for a minute (this runs on the repair thread) and leave
  // it alone if it changed meanwhile; the newest file of a crashed service is repaired all the same.
  const double age = clock.time() - seconds_of(st->st_mtim);
  if (age < RECENT_SECONDS) {
    clock.sleep(RECENT_SECONDS - age);
    const auto again = stat_of(path);
    if (!again || again->st_size != st->st_size ||
        seconds_of(again->st_mtim) != seconds_of(st->st_mtim))
      return false;
  }
  if (!incomplete(file.path)) return false;
  return repack(file, *st, log);
}

std::optional<recordings::FileInfo> file_info(const QString& path) {
  const QFileInfo fi(path);
  const auto parsed = recordings::parse_name(fi.fileName());
  if (!parsed) return std::nullopt;
  const auto st = stat_of(path.toStdString());
  if (!st) return std::nullopt;
  const Tier tier = fi.dir().dirName().endsWith(QStringLiteral("-SUB")) ? Tier::sub : Tier::main;
  return recordings::FileInfo{parsed->camera, tier, parsed->start, path,
                              static_cast<std::int64_t>(st->st_size), seconds_of(st->st_mtim)};
}

Settled settle(const QString& path, log::Logger* log, const Clock& clock) {
  const auto file = file_info(path);
  if (!file) return Settled::missing;
  const auto st = stat_of(path.toStdString());
  if (!st) return Settled::missing;
  if (clock.time() - seconds_of(st->st_mtim) < RECENT_SECONDS) return Settled::busy;
  const QString name = QFileInfo(path).fileName();
  if (st->st_size == 0 || (st->st_size < recordings::MIN_SEGMENT_BYTES && without_packets(path))) {
    if (::unlink(path.toStdString().c_str()) != 0 && errno != ENOENT) throw_errno("xoá " + path.toStdString());
    if (log) log->info("đã xoá file ghi dở không có hình %s", name);
    return Settled::removed;
  }
  if (!incomplete(path)) return Settled::complete;
  return repack(*file, *st, log) ? Settled::repaired : Settled::kept;
}

QString owed_path() { return paths::base_dir() + QStringLiteral("/repairs.json"); }

std::vector<QString> load_owed() {
  std::vector<QString> out;
  try {
    const jsonio::Json doc = jsonio::load_file(owed_path());
    if (!doc.is_array()) return out;
    for (const auto& e : doc)
      if (e.is_string()) out.push_back(QString::fromStdString(e.get<std::string>()));
  } catch (const std::exception&) {
    // Missing or unreadable: nothing is owed that we know of (start-up adds the newest files).
  }
  return out;
}

void save_owed(const std::vector<QString>& paths) {
  jsonio::Json doc = jsonio::Json::array();
  for (const QString& p : paths) doc.push_back(p.toStdString());
  fileio::AtomicOptions opts;
  opts.mode = 0600;
  fileio::write_atomic(owed_path(), jsonio::dump(doc) + "\n", opts, fileio::tmp_sibling(owed_path()));
}

int repair_last_files(const std::vector<recordings::FileInfo>& files, log::Logger* log,
                      Clock& clock) {
  std::vector<const recordings::FileInfo*> candidates;
  std::map<std::pair<int, int>, std::size_t> index;
  for (const auto& f : files) {
    const auto key = std::make_pair(f.camera, static_cast<int>(f.tier));
    auto it = index.find(key);
    if (it == index.end()) {
      index.emplace(key, candidates.size());
      candidates.push_back(&f);
    } else if (f.start > candidates[it->second]->start) {
      candidates[it->second] = &f;
    }
  }
  const double began = clock.monotonic();
  int count = 0;
  for (const auto* f : candidates) {
    try {
      if (repair(*f, log, clock)) ++count;
    } catch (const ToolError& e) {
      if (log) log->warning("lỗi khi sửa %s: %s", QFileInfo(f->path).fileName(), e.what());
    } catch (const std::system_error& e) {
      if (log) log->warning("lỗi khi sửa %s: %s", QFileInfo(f->path).fileName(), e.what());
    }
  }
  if (log && count > 0)
    log->info("đã sửa %d file ghi dở trong %.0fs", count, clock.monotonic() - began);
  return count;
}

}  // namespace korvessa::repair
