// Stream-copy export of one camera-hour against a bare `ffmpeg -f concat -c copy` of the same
// files, in the same run.
//
//   bench_export [--minutes N] [--runs R] [--keep]      (default: 60 minutes, 5 runs)
//
// Builds a recording tree in a fresh temporary folder under $KORVESSA_BENCH_DIR (default /tmp):
// one real minute of 1280x720 H.264 at about 2 Mbit/s with AAC sound (ffmpeg from lavfi, key
// frame every second), copied into N one-minute recording files named and dated as the recorder
// leaves them. Then, R times and alternating which side goes first: the application's export
// (plan + Exporter, no time drawn in) of the whole span, and the bare concat of the same files.
// Both write into the same folder and are removed after each run; the page cache is warm for both
// after a first, unmeasured pass of each. Reports the medians and the ratio of the speeds
// (bare time / export time); exit status 1 when it is below 0.9.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/fileio.h"
#include "core/base/local_time.h"
#include "core/base/process.h"
#include "core/media/export_plan.h"
#include "core/media/exporter.h"
#include "core/media/recordings.h"
#include "core/storage/removable.h"

using namespace korvessa;
using Steady = std::chrono::steady_clock;
using wall::LocalTime;

namespace {

double seconds_since(Steady::time_point t0) {
  return std::chrono::duration<double>(Steady::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void set_mtime(const QString& path, double epoch) {
  timespec t[2];
  t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(epoch);
  t[0].tv_nsec = t[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, fileio::path_bytes(path).c_str(), t, 0);
}

// N one-minute files of camera 1 from `start`; returns their paths.
QStringList make_tree(const QString& root, const QString& work, LocalTime start, int minutes) {
  const QString minute = work + "/minute.mkv";
  const auto r = process::run(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
       "testsrc2=size=1280x720:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000",
       "-t", "60", "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast", "-b:v",
       "2M", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", minute.toStdString()},
      600);
  if (!r.status.success()) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", r.err.c_str());
    std::exit(2);
  }
  QStringList out;
  for (int i = 0; i < minutes; ++i) {
    const LocalTime t = start + std::chrono::minutes(i);
    const QString dir = recordings::day_dir(root, 1, wall::date_of(t));
    QDir().mkpath(dir);
    const QString path = dir + "/" + recordings::segment_name(t, 1);
    QFile::copy(minute, path);
    set_mtime(path, wall::to_epoch(t + std::chrono::minutes(1)));
    out << path;
  }
  return out;
}

double run_export(const QString& root, const QString& dest, LocalTime from, LocalTime to) {
  const auto t0 = Steady::now();
  const auto pieces = exporting::plan({root}, 1, from, to);
  exporting::Exporter e(pieces, "CAM01", from, to, dest, false, removable::destination_fs());
  const QStringList outs = e.run();
  const double took = seconds_since(t0);
  if (outs.size() != 1) {
    std::fprintf(stderr, "export wrote %d files\n", static_cast<int>(outs.size()));
    std::exit(2);
  }
  return took;
}

double run_bare(const QStringList& files, const QString& dest) {
  QDir().mkpath(dest);
  std::string list;
  for (const QString& f : files) list += "file '" + f.toStdString() + "'\n";
  const QString list_path = dest + "/list.txt";
  fileio::write_atomic(list_path, list);
  const auto t0 = Steady::now();
  const auto r = process::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe",
                               "0", "-i", list_path.toStdString(), "-c", "copy",
                               (dest + "/bare.mp4").toStdString()},
                              0);
  const double took = seconds_since(t0);
  if (!r.status.success()) {
    std::fprintf(stderr, "bare ffmpeg failed: %s\n", r.err.c_str());
    std::exit(2);
  }
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 60, runs = 5;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--minutes" && i + 1 < argc) minutes = std::atoi(argv[++i]);
    else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--keep") keep = true;
    else {
      std::fprintf(stderr, "usage: bench_export [--minutes N] [--runs R] [--keep]\n");
      return 2;
    }
  }
  const QString base = qEnvironmentVariable("KORVESSA_BENCH_DIR", QStringLiteral("/tmp"));
  QTemporaryDir tmp(base + "/bench_export-XXXXXX");
  tmp.setAutoRemove(!keep);
  const QString root = tmp.path() + "/rec";
  const LocalTime from = wall::local_time(QDate(2026, 3, 14), 10, 0, 0);
  const LocalTime to = from + std::chrono::minutes(minutes);

  const auto t0 = Steady::now();
  const QStringList files = make_tree(root, tmp.path(), from, minutes);
  std::printf("tree: %d one-minute files in %.1f s (%s)\n", minutes, seconds_since(t0),
              qPrintable(tmp.path()));

  std::vector<double> exports, bares;
  for (int i = -1; i < runs; ++i) {  // run -1 warms the cache and is not counted
    const QString dest = tmp.path() + "/out";
    double e = 0, b = 0;
    if (i % 2 == 0) {
      e = run_export(root, dest, from, to);
      QDir(dest).removeRecursively();
      b = run_bare(files, dest);
    } else {
      b = run_bare(files, dest);
      QDir(dest).removeRecursively();
      e = run_export(root, dest, from, to);
    }
    QDir(dest).removeRecursively();
    if (i < 0) continue;
    exports.push_back(e);
    bares.push_back(b);
    std::printf("run %d: export %.2f s, bare concat %.2f s\n", i + 1, e, b);
  }
  const double e = median(exports), b = median(bares);
  const double ratio = e > 0 ? b / e : 0;
  std::printf("median: export %.2f s, bare concat %.2f s, speed ratio %.2f (target >= 0.9)\n", e,
              b, ratio);
  return ratio >= 0.9 ? 0 : 1;
}
