// Where the pictures of real ffmpeg-made recordings end when their headers lie or their clusters
// hide among many small elements, and the walk's bounds: its cancel and its deadline.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <bit>
#include <cstring>

#include "core/base/fileio.h"
#include "core/base/process.h"
#include "core/media/export_plan.h"
#include "core/media/exporter.h"
#include "core/media/mkv_tracks.h"
#include "support/ffprobe.h"
#include "support/recording_fixture.h"
#include "support/sim_clock.h"

namespace ex = korvessa::exporting;
namespace mkv = korvessa::mkv;
namespace wall = korvessa::wall;
using korvessa::Tier;

namespace {

const QDate DAY(2026, 3, 14);
const korvessa::testing::ClipShape NO_SOUND{320, 240, "libx264", false};

std::string read_all(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

// Writes `bytes` over the file at `path`, keeping its modification time.
void rewrite(const QString& path, const std::string& bytes) {
  struct stat st{};
  ASSERT_EQ(::stat(korvessa::fileio::path_bytes(path).c_str(), &st), 0);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes.data(), static_cast<qint64>(bytes.size()));
  f.close();
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, korvessa::fileio::path_bytes(path).c_str(), times, 0);
}

void set_mtime(const QString& path, wall::LocalTime t) {
  const timespec times[2] = {{static_cast<time_t>(wall::to_epoch(t)), 0}, {static_cast<time_t>(wall::to_epoch(t)), 0}};
  ::utimensat(AT_FDCWD, korvessa::fileio::path_bytes(path).c_str(), times, 0);
}

// Multiplies the recorded Duration (an 8-byte float, as ffmpeg writes it) by `factor`.
void scale_duration(const QString& path, double factor) {
  std::string bytes = read_all(path);
  const auto at = bytes.find(std::string("\x44\x89\x88", 3));
  ASSERT_LT(at, std::size_t{4096});
  std::uint64_t raw = 0;
  for (int i = 0; i < 8; ++i) raw = (raw << 8) | static_cast<unsigned char>(bytes[at + 3 + i]);
  raw = std::bit_cast<std::uint64_t>(std::bit_cast<double>(raw) * factor);
  for (int i = 7; i >= 0; --i, raw >>= 8) bytes[at + 3 + i] = static_cast<char>(raw & 0xFF);
  rewrite(path, bytes);
}

// `bytes` of two-byte Void elements put after the first cluster, and the segment made to claim a
// MiB more than the file holds, as a copy broken off does: its clusters are found by walking.
void bury_clusters(const QString& path, std::size_t bytes_of_voids) {
  std::string bytes = read_all(path);
  const auto segment = bytes.find(std::string("\x18\x53\x80\x67\x01", 5));
  ASSERT_NE(segment, std::string::npos);
  const auto cluster = bytes.find(std::string("\x1F\x43\xB6\x75", 4), segment);
  ASSERT_NE(cluster, std::string::npos);
  // The cluster's size: a variable-length integer, its length told by its first byte's marker.
  const auto first = static_cast<unsigned char>(bytes[cluster + 4]);
  const int length = std::countl_zero(first) + 1;
  std::uint64_t cluster_size = first & (0xFFu >> length);
  for (int i = 1; i < length; ++i) {
    cluster_size = (cluster_size << 8) | static_cast<unsigned char>(bytes[cluster + 4 + i]);
  }
  std::string voids;
  for (std::size_t i = 0; i < bytes_of_voids / 2; ++i) voids += "\xEC\x80";
  bytes.insert(cluster + 4 + length + cluster_size, voids);
  std::uint64_t claimed = bytes.size() - (segment + 12) + (1 << 20);
  for (int i = 6; i >= 0; --i, claimed >>= 8) bytes[segment + 5 + i] = static_cast<char>(claimed & 0xFF);
  rewrite(path, bytes);
}

ex::DestinationFs local_fs() {
  ex::DestinationFs fs;
  fs.fs_type = [](const QString&) { return QStringLiteral("ext4"); };
  fs.free_bytes = [](const QString&) { return std::int64_t{1} << 40; };
  return fs;
}

}  // namespace

// A first file of 10 s whose Duration says 30 s (copied later, its next file removed) or 4 s: its
// length follows its clusters, so the export neither freezes its last picture over the gap nor
// drops its last six seconds.
TEST(MkvLengths, ADurationTheClustersDoNotBearOutGivesWay) {
  if (korvessa::process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const struct {
    const char* what;
    double factor;
    bool gap;  // the second file removed and the first one's time moved past it
    double seconds;
    int holes;
  } cases[] = {
      {"three times its clusters", 3.0, true, 20.0, 1},
      {"0.4 times its clusters", 0.4, false, 30.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/rec";
    const wall::LocalTime from = wall::local_time(DAY, 10, 0, 0), to = wall::local_time(DAY, 10, 0, 30);
    const QStringList files = korvessa::testing::write_recordings(root, 1, Tier::main, from, 3, 10, NO_SOUND);
    const auto honest = mkv::pictures_end(files[0]);
    ASSERT_TRUE(honest);
    EXPECT_NEAR(*honest, 10.0, 0.2);
    scale_duration(files[0], c.factor);
    ASSERT_NEAR(*mkv::duration_seconds(files[0]), *honest * c.factor, 0.01);
    if (c.gap) {
      QFile::remove(files[1]);
      set_mtime(files[0], to);
    }
    EXPECT_NEAR(*mkv::pictures_end(files[0]), *honest, 1e-6);

    ex::Exporter e(ex::plan({root}, 1, from, to), "CAM01", from, to, tmp.path() + "/out", false, local_fs());
    double written = 0;
    for (const QString& out : e.run()) written += korvessa::testing::probe_duration(out);
    EXPECT_NEAR(written, c.seconds, 0.5);
    EXPECT_EQ(e.holes(), c.holes);
  }
}

// Megabytes of two-byte elements between the clusters of a file cut short: walked through, the
// last whole picture found as without them. A cancel breaks the walk off inside the file, and so
// does its deadline, after which the cut file's end is not told.
TEST(MkvLengths, SmallElementsAreWalkedInBlocksWithinTheWalksBounds) {
  if (korvessa::process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/rec";
  const wall::LocalTime from = wall::local_time(DAY, 10, 0, 0);
  const QStringList files = korvessa::testing::write_recordings(root, 1, Tier::main, from, 2, 10, NO_SOUND);
  const auto honest = mkv::pictures_end(files[1]);
  ASSERT_TRUE(honest);
  bury_clusters(files[1], 24 << 20);
  const auto walked = mkv::pictures_end(files[1]);
  ASSERT_TRUE(walked);
  EXPECT_NEAR(*walked, *honest, 0.2);

  korvessa::testing::SimClock clock;
  const auto late = mkv::pictures_end(files[1], {[&] {
                                                   clock.advance(1);
                                                   return false;
                                                 },
                                                 5, &clock});
  EXPECT_EQ(late, std::nullopt);

  // The export's reading of a camera's files: a cancel ends it between files and inside one.
  const std::vector<ex::Piece> pieces = ex::plan({root}, 1, from, from + std::chrono::seconds(20));
  ASSERT_EQ(pieces.size(), 2u);
  std::map<QString, ex::Readable> seen;
  EXPECT_THROW(ex::readable_pieces(pieces, seen, [] { return true; }), ex::Cancelled);
  EXPECT_TRUE(seen.empty());
  int asked = 0;
  EXPECT_THROW(ex::readable_pieces(pieces, seen, [&] { return ++asked > 20; }), ex::Cancelled);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen.count(files[0]));
}
