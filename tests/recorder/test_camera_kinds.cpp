// Cameras as shops have them, recorded by the real service from the test cameras and exported by
// the real exporter: G.711 sound (A-law, mu-law), H.265, H.264 with B-frames, and MJPEG over HTTP
// without timestamps.
#include <gtest/gtest.h>

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/base/local_time.h"
#include "core/base/log.h"
#include "core/base/process.h"
#include "core/media/export_plan.h"
#include "core/media/exporter.h"
#include "support/ffprobe.h"
#include "support/service_recording.h"
#include "support/temp_home.h"

namespace korvessa::recorder::test {
namespace {

namespace ex = exporting;
using testing::CameraCodec;
using testing::CameraSound;
using testing::ServiceRecording;

class CameraKinds : public ::testing::Test {
 protected:
  testing::TempHome home;
  QString root = home.root() + "/rec";
  void SetUp() override {
    if (process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
    log::detail::reset_sink();
  }
  void TearDown() override {
    log::detail::reset_sink();
    // The home goes with the fixture; a failure keeps ffmpeg's own words in the test's output.
    if (HasFailure()) {
      QFile f(home.data() + "/logs/events.log");
      if (f.open(QIODevice::ReadOnly)) std::fprintf(stderr, "%s\n", f.read(1 << 20).constData());
    }
  }
};

// ffprobe's one-line answer about the first stream of `kind` ("v" or "a").
// With `decode`, ffprobe decodes the stream first (for nb_read_frames: the pictures that decode).
QString stream_entry(const QString& path, const char* kind, const char* entry, bool decode = false) {
  std::vector<std::string> argv{"ffprobe", "-v", "error", "-select_streams", std::string(kind) + ":0"};
  if (decode) argv.push_back("-count_frames");
  argv.insert(argv.end(), {"-show_entries", std::string("stream=") + entry, "-of", "csv=p=0", path.toStdString()});
  auto r = process::run(argv, 30);
  return QString::fromStdString(r.out).trimmed();
}

ex::DestinationFs local_fs() {
  ex::DestinationFs fs;
  fs.fs_type = [](const QString&) { return QStringLiteral("ext4"); };
  fs.free_bytes = [](const QString&) { return std::int64_t{1} << 40; };
  return fs;
}

TEST_F(CameraKinds, SoundMp4CannotHoldIsExportedAsAacBesideTheCopiedPicture) {
  const struct {
    CameraSound sound;
    CameraCodec codec;
    const char* recorded;  // ffprobe's name of the recorded sound
    const char* video;
  } cases[] = {
      {CameraSound::pcma, CameraCodec::h264, "pcm_alaw", "h264"},
      {CameraSound::pcmu, CameraCodec::h265, "pcm_mulaw", "hevc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded);
    ServiceRecording how;
    how.camera.audio = true;
    how.camera.sound = c.sound;
    how.camera.codec = c.codec;
    const auto files = testing::record_with_service(root, how);
    ASSERT_GE(files.size(), 2u);
    EXPECT_EQ(stream_entry(files[0].path, "a", "codec_name"), c.recorded);
    EXPECT_EQ(ex::audio_codec(files[0].path), c.recorded);  // the header names only "A_MS/ACM"

    const wall::LocalTime from = files.front().start;
    const wall::LocalTime to = files.back().start + std::chrono::seconds(2);
    const QString dest = home.root() + "/xuat";
    QDir(dest).removeRecursively();
    ex::Exporter e(ex::plan({root}, 1, from, to), "CAM01", from, to, dest, false, local_fs());
    const QStringList outs = e.run();
    ASSERT_EQ(outs.size(), 1);
    EXPECT_EQ(stream_entry(outs[0], "v", "codec_name"), c.video);
    EXPECT_EQ(stream_entry(outs[0], "a", "codec_name"), "aac");
    EXPECT_GT(testing::probe_duration(outs[0]), 4.0);
  }
}

// The video packets of a file as ffprobe lists them: one line of flags each ("K_" for a key frame).
QStringList packet_flags(const QString& path) {
  auto r = process::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags", "-of",
                         "csv=p=0", path.toStdString()},
                        30);
  return QString::fromStdString(r.out).split('\n', Qt::SkipEmptyParts);
}

TEST_F(CameraKinds, AFreshConnectionsFirstFileBeginsOnItsKeyFrame) {
  // The first picture of every RTSP session is its key frame and comes without a timestamp. With
  // B-frames the recorder used to end on it at every connection (so it never recorded); dropped
  // instead, the first file began inside a picture group that cannot be decoded.
  for (int bframes : {0, 2}) {
    SCOPED_TRACE(bframes);
    ServiceRecording how;
    how.camera.bframes = bframes;
    const auto files = testing::record_with_service(root, how);
    ASSERT_GE(files.size(), 2u);
    const QStringList flags = packet_flags(files[0].path);
    ASSERT_FALSE(flags.isEmpty());
    EXPECT_TRUE(flags.front().startsWith('K')) << flags.front().toStdString();
    EXPECT_EQ(stream_entry(files[0].path, "v", "nb_read_frames", true).toLongLong(), flags.size());
    EXPECT_GT(testing::probe_duration(files[1].path), 4.0);
    EXPECT_EQ(stream_entry(files[1].path, "v", "codec_name"), "h264");
  }
}

TEST_F(CameraKinds, MjpegOverHttpFilesHoldTheTimeTheyCover) {
  // 10 pictures a second without timestamps: counted at ffmpeg's 25, a 10 s file held 4 s. They
  // come three at a time, as from a camera on a busy network: stamped on arrival, the three
  // share a moment.
  ServiceRecording how;
  how.segment_seconds = 10;
  how.whole_files = 2;
  how.camera.codec = CameraCodec::mjpeg;
  how.camera.mjpeg_bunch = 3;
  const auto files = testing::record_with_service(root, how);
  ASSERT_GE(files.size(), 3u);
  // Every file but the first (cut at the first boundary) and the last (cut by the stop).
  for (std::size_t i = 1; i + 1 < files.size(); ++i) {
    const double wall_length = wall::seconds_between(files[i].start, files[i + 1].start);
    const double media = testing::probe_duration(files[i].path);
    // A file's name gives its start in whole seconds, when its first picture came: on a busy
    // machine a name can be a second late, which moves that second to the file before it.
    EXPECT_NEAR(media, wall_length, 0.05 * wall_length + 1.0) << files[i].path.toStdString();
  }
  EXPECT_EQ(stream_entry(files[1].path, "v", "codec_name"), "mjpeg");
  // Pictures that arrive together still keep strictly increasing presentation times (the block
  // times Matroska stores): a repeated one is refused by muxers the files are exported with.
  for (const auto& file : files) {
    auto r = process::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts", "-of",
                           "csv=p=0", file.path.toStdString()},
                          30);
    long long last = -1;
    for (const QString& pts : QString::fromStdString(r.out).split('\n', Qt::SkipEmptyParts)) {
      EXPECT_GT(pts.toLongLong(), last) << file.path.toStdString();
      last = pts.toLongLong();
    }
  }
}

}  // namespace
}  // namespace korvessa::recorder::test
