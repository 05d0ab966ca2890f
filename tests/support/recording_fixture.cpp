#include "support/recording_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <random>
#include <stdexcept>

#include "core/base/fileio.h"
#include "core/base/process.h"
#include "core/media/recordings.h"

namespace korvessa::testing {

QStringList write_recordings(const QString& root, int number, Tier tier, wall::LocalTime start,
                             int count, int seconds, const ClipShape& shape) {
  QTemporaryDir work;
  const std::string size = std::to_string(shape.width) + "x" + std::to_string(shape.height);
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                shape.source.toStdString() + (shape.source.contains(u'=') ? ":" : "=") + "size=" + size + ":rate=10"};
  if (shape.audio) {
    argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000"});
  }
  argv.insert(argv.end(), {"-t", std::to_string(count * seconds), "-map", "0:v"});
  if (shape.audio) argv.insert(argv.end(), {"-map", "1:a", "-c:a", "aac"});
  argv.insert(argv.end(), {"-c:v", shape.encoder.toStdString(), "-pix_fmt", "yuv420p", "-g", "10",
                           "-force_key_frames", "expr:gte(t,n_forced*1)"});
  if (shape.encoder == u"libx265") {
    argv.insert(argv.end(), {"-x265-params", "keyint=10:min-keyint=10:log-level=error"});
  } else {
    argv.insert(argv.end(), {"-preset", "ultrafast"});
    if (shape.slices > 0) argv.insert(argv.end(), {"-x264-params", "slices=" + std::to_string(shape.slices)});
  }
  argv.insert(argv.end(), {"-f", "segment", "-segment_time", std::to_string(seconds),
                           "-reset_timestamps", "1", (work.path() + "/seg%03d.mkv").toStdString()});
  const auto r = process::run(argv, 120);
  if (!r.status.success()) throw std::runtime_error("ffmpeg fixture: " + r.err);

  QStringList out;
  for (int i = 0; i < count; ++i) {
    const wall::LocalTime t = start + std::chrono::seconds(i * seconds);
    const QString dir = recordings::day_dir(root, number, wall::date_of(t), tier);
    QDir().mkpath(dir);
    const QString path = dir + u'/' + recordings::segment_name(t, number);
    const QString src = work.path() + QStringLiteral("/seg%1.mkv").arg(i, 3, 10, QChar(u'0'));
    if (!QFile::rename(src, path)) throw std::runtime_error("fixture rename " + src.toStdString());
    const double end = wall::to_epoch(t + std::chrono::seconds(seconds));
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(end);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, fileio::path_bytes(path).c_str(), times, 0);
    out << path;
  }
  return out;
}

void write_paused_recording(const QString& path, int seconds, int pause_from, int pause_s,
                            const ClipShape& shape) {
  const std::string size = std::to_string(shape.width) + "x" + std::to_string(shape.height);
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                shape.source.toStdString() + (shape.source.contains(u'=') ? ":" : "=") + "size=" + size + ":rate=10"};
  if (shape.audio) argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000"});
  const std::string from = std::to_string(pause_from), to = std::to_string(pause_from + pause_s);
  // The frames of the pause are dropped and the others keep their times.
  argv.insert(argv.end(), {"-t", std::to_string(seconds), "-map", "0:v", "-vf",
                           "select='not(between(t," + from + "," + to + "))'", "-fps_mode", "passthrough"});
  if (shape.audio) argv.insert(argv.end(), {"-map", "1:a", "-c:a", "aac"});
  argv.insert(argv.end(), {"-c:v", shape.encoder.toStdString(), "-pix_fmt", "yuv420p", "-g", "10"});
  if (shape.encoder == u"libx265") {
    argv.insert(argv.end(), {"-x265-params", "keyint=10:min-keyint=10:log-level=error"});
  } else {
    argv.insert(argv.end(), {"-preset", "ultrafast"});
  }
  argv.push_back(fileio::path_bytes(path));
  const auto r = process::run(argv, 120);
  if (!r.status.success()) throw std::runtime_error("ffmpeg fixture: " + r.err);
}

namespace {

// Overwrites bytes [from, to) of `path` with what `fill` gives, keeping its size and times.
template <class Fill>
void overwrite(const QString& path, qint64 from, qint64 to, Fill&& fill) {
  struct stat st {};
  const std::string bytes = fileio::path_bytes(path);
  if (::stat(bytes.c_str(), &st) != 0) throw std::runtime_error("overwrite: no " + bytes);
  QFile f(path);
  if (!f.open(QIODevice::ReadWrite) || !f.seek(from))
    throw std::runtime_error("overwrite: cannot open " + bytes);
  QByteArray block(int(to - from), Qt::Uninitialized);
  for (char& c : block) c = fill();
  if (f.write(block) != block.size()) throw std::runtime_error("overwrite: cannot write " + bytes);
  f.close();
  timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, bytes.c_str(), times, 0);
}

}  // namespace

void garble(const QString& path, qint64 from, qint64 to, unsigned seed) {
  std::mt19937 noise(seed);
  overwrite(path, from, to, [&] { return char(noise() & 0xff); });
}

void zero(const QString& path, qint64 from, qint64 to) {
  overwrite(path, from, to, [] { return '\0'; });
}

void cut_to(const QString& path, qint64 size) {
  struct stat st {};
  const std::string bytes = fileio::path_bytes(path);
  if (::stat(bytes.c_str(), &st) != 0 || ::truncate(bytes.c_str(), static_cast<off_t>(size)) != 0)
    throw std::runtime_error("cut_to: cannot cut " + bytes);
  timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, bytes.c_str(), times, 0);
}

}  // namespace korvessa::testing
