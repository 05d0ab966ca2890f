// Where a recording's pictures end (mkv::pictures_end), timed on two real files: a finished one
// (its index names its last key frame's cluster) and a copy cut short with S MiB of two-byte Void
// elements after its first cluster, whose clusters are found by walking the whole segment.
//
//   bench_mkv_walk [--voids S] [--runs R]      (default: 200 MiB, 5 runs)
//
// The files live in a fresh temporary folder under $KORVESSA_BENCH_DIR (default /tmp); the page
// cache is warm after an unmeasured first call. Prints the medians and each answer.
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/process.h"
#include "core/media/mkv_tracks.h"

using namespace korvessa;
using Steady = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The median time of R calls, and the answer.
std::pair<double, double> timed(const QString& path, int runs) {
  double end = mkv::pictures_end(path).value_or(-1);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Steady::now();
    end = mkv::pictures_end(path).value_or(-1);
    times.push_back(std::chrono::duration<double>(Steady::now() - t0).count());
  }
  return {median(times), end};
}

// The first cluster's end and the segment's size field, in `bytes` of an ffmpeg-made file.
bool bury(std::string& bytes, std::size_t voids) {
  const auto segment = bytes.find(std::string("\x18\x53\x80\x67\x01", 5));
  const auto cluster = bytes.find(std::string("\x1F\x43\xB6\x75", 4), segment);
  if (segment == std::string::npos || cluster == std::string::npos) return false;
  const auto first = static_cast<unsigned char>(bytes[cluster + 4]);
  int length = 1;
  while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
  std::uint64_t size = first & (0xFFu >> length);
  for (int i = 1; i < length; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[cluster + 4 + i]);
  std::string filler;
  filler.reserve(voids);
  for (std::size_t i = 0; i < voids / 2; ++i) filler += "\xEC\x80";
  bytes.insert(cluster + 4 + length + size, filler);
  std::uint64_t claimed = bytes.size() - (segment + 12) + (1 << 20);
  for (int i = 6; i >= 0; --i, claimed >>= 8) bytes[segment + 5 + i] = static_cast<char>(claimed & 0xFF);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t voids_mib = 200;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--voids") == 0) voids_mib = std::stoul(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const QByteArray base = qgetenv("KORVESSA_BENCH_DIR");
  QTemporaryDir dir(QString::fromLocal8Bit(base.isEmpty() ? QByteArray("/tmp") : base) + "/bench_mkv_walk-XXXXXX");
  const QString finished = dir.path() + "/finished.mkv", buried = dir.path() + "/buried.mkv";
  const auto r = process::run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc2=size=640x360:rate=25", "-t", "600", "-c:v", "libx264", "-preset",
                               "ultrafast", "-g", "25", finished.toStdString()},
                              600);
  if (!r.status.success()) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", r.err.c_str());
    return 2;
  }
  QFile f(finished);
  if (!f.open(QIODevice::ReadOnly)) return 2;
  std::string bytes = f.readAll().toStdString();
  if (!bury(bytes, voids_mib << 20)) return 2;
  QFile out(buried);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes.data(), static_cast<qint64>(bytes.size())) < 0) return 2;
  out.close();

  const auto [t_finished, e_finished] = timed(finished, runs);
  const auto [t_buried, e_buried] = timed(buried, runs);
  std::printf("finished 10-minute file: %.3f ms (ends at %.3f s)\n", t_finished * 1000, e_finished);
  std::printf("cut copy with %zu MiB of Void elements: %.3f s (ends at %.3f s)\n", voids_mib, t_buried, e_buried);
  return 0;
}
