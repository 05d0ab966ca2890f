// One damaged recording among undamaged ones, exported both ways, from files real ffmpeg wrote:
// it costs at most itself, every picture of the undamaged files after it is in the MP4, the
// exporter says what the MP4 holds, and the hole is told as a damaged file's.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <map>
#include <tuple>

#include "core/base/process.h"
#include "core/media/export_plan.h"
#include "core/media/exporter.h"
#include "support/ffprobe.h"
#include "support/recording_fixture.h"

namespace ex = korvessa::exporting;
namespace wall = korvessa::wall;
namespace proc = korvessa::process;
using korvessa::Tier;
using korvessa::testing::ClipShape;
using wall::LocalTime;

namespace {

// Three recordings of six seconds at ten pictures a second.
constexpr int FILES = 3, SECONDS = 6, PICTURES_PER_SECOND = 10;
constexpr qint64 BLOCK = 65536;
const QDate DAY(2026, 5, 20);
const LocalTime FROM = wall::local_time(DAY, 10, 0, 0);

enum class Damage { noise, half, head, zeroed_block };
enum class Where { first, middle, last };
using Row = std::tuple<Damage, bool /*burn*/, Where>;

std::optional<double> last_progress_time(const std::string& progress) {
  std::optional<double> t;
  for (const QString& line : QString::fromStdString(progress).split('\n')) {
    if (const auto s = ex::progress_seconds(line.toStdString())) t = s;
  }
  return t;
}

// Seconds a stream copy of `path` alone through the concat demuxer writes before it ends.
double copied_seconds(const QString& path, const QString& work) {
  const QString list = work + "/probe.txt";
  QFile f(list);
  if (!f.open(QIODevice::WriteOnly)) return -1;
  f.write(QByteArray::fromStdString(ex::join_list({{path, std::nullopt, std::nullopt}})));
  f.close();
  const auto r = proc::run({"ffmpeg", "-nostdin", "-v", "error", "-progress", "pipe:1", "-f", "concat",
                            "-safe", "0", "-i", list.toStdString(), "-map", "0:v", "-c", "copy", "-f",
                            "null", "-"},
                           60);
  return last_progress_time(r.out).value_or(-1);
}

// Where a 64-KiB block of zeros in the first half of `path` makes a stream copy of the file stop
// early (pictures whose heads stand with their slices zeroed, as in the recording that showed
// the fault); -1 when no place there does (an ffmpeg that reads past such a block).
qint64 where_a_blank_block_stops_a_copy(const QString& path, const QString& work) {
  const qint64 size = QFileInfo(path).size();
  const QString probe = work + "/probe.mkv";
  for (qint64 at = size / 4; at < size / 2; at += 1500) {
    QFile::remove(probe);
    if (!QFile::copy(path, probe)) return -1;
    korvessa::testing::zero(probe, at, at + BLOCK);
    if (copied_seconds(probe, work) < SECONDS - ex::HOLE_SECONDS) return at;
  }
  return -1;
}

int video_packets(const QString& path) {
  const auto r = proc::run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                            "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path.toStdString()},
                           30);
  return QString::fromStdString(r.out).trimmed().toInt();
}

ex::DestinationFs local_fs() {
  ex::DestinationFs fs;
  fs.fs_type = [](const QString&) { return QStringLiteral("ext4"); };
  fs.free_bytes = [](const QString&) { return std::int64_t{1} << 40; };
  return fs;
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  static const char* damages[] = {"noise", "half", "head", "zeroed_block"};
  static const char* places[] = {"first", "middle", "last"};
  const auto [damage, burn, where] = info.param;
  return std::string(damages[int(damage)]) + (burn ? "_burn_" : "_copy_") + places[int(where)];
}

// The recordings are made once and copied for each row; where a blank block stops a stream copy
// of one is looked for when a row first needs it.
class DamagedRecording : public ::testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() {
    if (proc::find_executable("ffmpeg").empty()) return;
    made_ = new QTemporaryDir;
    ClipShape shape;
    shape.slices = 4;  // as many cameras send them: a blanked slice header stops a stream copy
    files_ = korvessa::testing::write_recordings(made_->path() + "/rec", 1, Tier::main, FROM, FILES, SECONDS, shape);
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }
  // The recordings in a fresh tree under `root`, their times kept; their paths in order.
  static QStringList copy_to(const QString& root) {
    QStringList out;
    if (!made_ || !proc::run({"cp", "-a", (made_->path() + "/rec").toStdString(), root.toStdString()}, 30)
                       .status.success()) {
      return out;
    }
    for (const QString& f : files_) out << root + f.mid(made_->path().size() + 4);
    return out;
  }
  // Where a blank block stops a stream copy of recording `i`, looked for once.
  static qint64 blank_at(int i) {
    if (!blank_at_.count(i)) blank_at_[i] = where_a_blank_block_stops_a_copy(files_[i], made_->path());
    return blank_at_[i];
  }
  static inline QTemporaryDir* made_ = nullptr;
  static inline QStringList files_;
  static inline std::map<int, qint64> blank_at_;
};

}  // namespace

TEST_P(DamagedRecording, CostsAtMostItselfAndIsToldAsADamagedFile) {
  if (proc::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const auto [damage, burn, where] = GetParam();
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/rec", dest = tmp.path() + "/out";
  const QStringList files = copy_to(root);
  ASSERT_EQ(files.size(), FILES);
  const QString& bad = files[int(where)];
  const qint64 size = QFileInfo(bad).size();
  switch (damage) {
    case Damage::noise: korvessa::testing::garble(bad, 0, size); break;
    case Damage::half: korvessa::testing::cut_to(bad, size / 2); break;
    case Damage::head: korvessa::testing::cut_to(bad, 4096); break;
    case Damage::zeroed_block: {
      const qint64 found = blank_at(int(where));
      korvessa::testing::zero(bad, found >= 0 ? found : size / 2, (found >= 0 ? found : size / 2) + BLOCK);
      break;
    }
  }
  qputenv("KORVESSA_HWDEC", "no");

  const LocalTime to = FROM + std::chrono::seconds(FILES * SECONDS);
  ex::Exporter e(ex::plan({root}, 1, FROM, to), "CAM01", FROM, to, dest, burn, local_fs());
  QStringList outs;
  ASSERT_NO_THROW(outs = e.run());
  ASSERT_EQ(outs.size(), 1);
  // Every picture of the two undamaged files, whichever side of the damaged one they lie.
  const double seconds = korvessa::testing::probe_duration(outs[0]);
  EXPECT_GE(seconds, 2 * SECONDS - 0.3);
  EXPECT_GE(video_packets(outs[0]), 2 * SECONDS * PICTURES_PER_SECOND);
  EXPECT_LE(seconds, FILES * SECONDS + 0.3);
  // What the camera's result says it wrote is what the MP4 holds.
  EXPECT_NEAR(e.written_seconds(), seconds, 0.5);
  // Decoding passes a blanked block at the cost of its own pictures (about a second), and so
  // does a stream copy that reads past it; every other damage loses more of its file than a
  // hole's two seconds, told by its cause.
  const bool hole = damage != Damage::zeroed_block || (!burn && blank_at(int(where)) >= 0);
  const QString notes = e.notes().join("\n");
  EXPECT_EQ(e.holes(), hole ? 1 : 0) << notes.toStdString();
  EXPECT_EQ(notes.contains("CAM01: có 1 chỗ không có hình (tệp hỏng) – video được nối liền"), hole)
      << notes.toStdString();
  EXPECT_FALSE(notes.contains("ngắt ghi")) << notes.toStdString();
}

INSTANTIATE_TEST_SUITE_P(EveryKindBothWaysEveryPlace, DamagedRecording,
                         ::testing::Combine(::testing::Values(Damage::noise, Damage::half, Damage::head,
                                                              Damage::zeroed_block),
                                            ::testing::Bool(),
                                            ::testing::Values(Where::first, Where::middle, Where::last)),
                         row_name);
