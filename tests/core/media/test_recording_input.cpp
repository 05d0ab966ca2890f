// Files under a recording's name that are no Matroska file: every tool that reads recordings
// takes them as holes, promptly, and reads nothing they name.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "core/base/process.h"
#include "core/events/smart.h"
#include "core/media/export_plan.h"
#include "core/media/exporter.h"
#include "core/media/recording_input.h"
#include "core/storage/repair.h"
#include "support/ffprobe.h"
#include "support/hostile_recordings.h"
#include "support/recording_fixture.h"

namespace ex = korvessa::exporting;
namespace wall = korvessa::wall;
namespace proc = korvessa::process;
using korvessa::Tier;
using korvessa::testing::HostileRecordings;

namespace {

const QDate DAY(2026, 3, 14);

ex::DestinationFs local_fs() {
  ex::DestinationFs fs;
  fs.fs_type = [](const QString&) { return QStringLiteral("ext4"); };
  fs.free_bytes = [](const QString&) { return std::int64_t{1} << 40; };
  return fs;
}

// Picture sizes of every video stream of `path` ("320x240"), one per line.
QString sizes(const QString& path) {
  return QString::fromStdString(proc::run({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                           "stream=width,height", "-of", "csv=p=0:s=x", path.toStdString()},
                                          30)
                                    .out)
      .trimmed();
}

}  // namespace

TEST(RecordingInput, ArgumentsPinTheFormatTheNameStandsFor) {
  using korvessa::media::recording_input;
  EXPECT_EQ(recording_input("/r/CAM01/a:b.mkv"),
            (std::vector<std::string>{"-f", "matroska", "-protocol_whitelist", "file", "-i", "file:/r/CAM01/a:b.mkv"}));
  EXPECT_EQ(recording_input("/r/x.mp4")[1], "mp4");
  EXPECT_EQ(korvessa::media::concat_entry("/r/it's.mkv"),
            "file 'file:/r/it'\\''s.mkv'\noption format_whitelist matroska\n");
}

// Three 4-second recordings with the middle one replaced, for each kind: every reader of
// recordings tells it as a file without pictures, no tool waits on the FIFO (a wait would end
// only at the tool's time-out, and the probes throw then), and no output holds the outside
// file's pictures (another size, 6 s more) or anything fetched from the listener.
TEST(RecordingInput, AFileThatIsNoMatroskaRecordingIsAHoleEverywhere) {
  if (proc::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  QTemporaryDir tmp;
  const HostileRecordings hostile(tmp.path());
  const QString root = tmp.path() + "/rec";
  const wall::LocalTime from = wall::local_time(DAY, 10, 0, 0), to = wall::local_time(DAY, 10, 0, 12);
  const korvessa::testing::ClipShape no_sound{320, 240, "libx264", false};
  const QStringList files = korvessa::testing::write_recordings(root, 1, Tier::main, from, 3, 4, no_sound);
  int round = 0;
  for (const auto& kind : hostile.kinds()) {
    SCOPED_TRACE(kind.what);
    korvessa::testing::replace_contents(files[1], kind.bytes);

    // The probes and the export's estimate.
    const ex::Readable r = ex::readable(files[1]);
    EXPECT_FALSE(r.pictures);
    EXPECT_TRUE(ex::probe_video(files[1]).codec.isEmpty());
    std::map<QString, ex::Readable> seen;
    const auto pieces = ex::readable_pieces(ex::plan({root}, 1, from, to), seen);
    EXPECT_NEAR(ex::covered_seconds(pieces), 8.0, 0.5);

    // Both exports: the two honest files, the hostile one a hole.
    for (const bool burn : {false, true}) {
      SCOPED_TRACE(burn ? "burned-in" : "copy");
      const QString dest = tmp.path() + "/out" + QString::number(round++);
      ex::Exporter e(ex::plan({root}, 1, from, to), "CAM01", from, to, dest, burn, local_fs());
      const QStringList outs = e.run();
      EXPECT_EQ(e.holes(), 1);
      double seconds = 0;
      for (const QString& out : outs) {
        EXPECT_EQ(sizes(out), "320x240");
        seconds += korvessa::testing::probe_duration(out);
      }
      EXPECT_NEAR(seconds, 8.0, 0.6);
    }

    // Smart recording's reading and cut, and the start-up repair's probe.
    EXPECT_EQ(korvessa::smart::probe_duration(files[1]), 0.0);
    EXPECT_TRUE(korvessa::smart::keyframes(files[1]).empty());
    const QString cut = tmp.path() + "/cut.mkv";
    EXPECT_ANY_THROW(korvessa::smart::cut(files[1], cut, 0, 4));
    if (QFile::exists(cut)) {
      EXPECT_EQ(sizes(cut), "");
    }
    QFile::remove(cut);
    EXPECT_EQ(korvessa::repair::probe_duration(files[1]), std::nullopt);
  }
  EXPECT_FALSE(hostile.contacted());
}
