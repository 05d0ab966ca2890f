// Cameras as shops have them, recorded by the real service from the test cameras and exported by
// the real exporter: G.711 sound (A-law, mu-law), H.265, H.264 and H.265 with B-frames, and MJPEG
// over HTTP without timestamps.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <map>

#include "core/base/local_time.h"
#include "core/base/log.h"
#include "core/base/process.h"
#include "core/media/export_plan.h"
#include "core/media/exporter.h"
#include "core/events/onvif_watcher.h"
#include "core/events/smart.h"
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


// ffprobe's one-line answers for the video stream of `path`: one line per packet or per decoded
// frame ("packet=pts,flags", "frame=pts"), in the order ffprobe meets them.
QStringList video_listing(const QString& path, const char* entries) {
  auto r = process::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of", "csv=p=0",
                         path.toStdString()},
                        30);
  return QString::fromStdString(r.out).split('\n', Qt::SkipEmptyParts);
}

// What `ffmpeg -v error` says when it decodes the whole of `input` (more arguments before it).
std::string decode_errors(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"ffmpeg", "-nostdin", "-v", "error"});
  argv.insert(argv.end(), {"-f", "null", "-"});
  return process::run(argv, 60).err;
}

// Pictures that decode from `first` followed by `second` as one stream (the concat demuxer), so a
// picture of `second` that leans on the end of `first` counts.
long long decoded_in_sequence(const QString& dir, const QString& first, const QString& second) {
  const QString list = dir + "/pair.txt";
  QFile f(list);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return -1;
  f.write(("file '" + first + "'\nfile '" + second + "'\n").toUtf8());
  f.close();
  auto r = process::run({"ffprobe", "-v", "error", "-f", "concat", "-safe", "0", "-i", list.toStdString(),
                         "-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
                         "csv=p=0"},
                        60);
  return QString::fromStdString(r.out).trimmed().toLongLong();
}

TEST_F(CameraKinds, EveryPictureOfABFrameCameraKeepsItsOwnTimeAndDecodes) {
  // The connection's first file used to get its first picture group wrong (two B-frames at one
  // time, "non monotonically increasing dts" at every read); in a file begun at a cut, the H.265
  // B-frames that show before their key frame had no time at all and were lost.
  const struct Kind {
    CameraCodec codec;
    int bframes;
    bool pyramid;
    const char* name;
  } kinds[] = {
      {CameraCodec::h264, 0, false, "H.264"},          {CameraCodec::h264, 2, false, "H.264 2 B"},
      {CameraCodec::h264, 3, true, "H.264 3 B pyramid"}, {CameraCodec::h265, 0, false, "H.265"},
      {CameraCodec::h265, 2, false, "H.265 2 B"},      {CameraCodec::h265, 3, true, "H.265 3 B pyramid"},
  };
  ServiceRecording how;
  how.segment_seconds = 4;
  for (const Kind& k : kinds) how.kinds.push_back({.codec = k.codec, .bframes = k.bframes, .pyramid = k.pyramid});
  const auto all = testing::record_with_service(root, how);
  std::map<int, QStringList> by_camera;
  for (const auto& f : all) by_camera[f.camera].push_back(f.path);

  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    SCOPED_TRACE(kinds[i].name);
    const QStringList& files = by_camera[static_cast<int>(i) + 1];
    // The connection's first file, one begun at a cut, and the one the stop ended.
    ASSERT_GE(files.size(), 3);
    for (const QString& file : {files[0], files[1]}) {
      SCOPED_TRACE(file.toStdString());
      const QStringList packets = video_listing(file, "packet=pts,flags");
      ASSERT_GT(packets.size(), 10);
      EXPECT_TRUE(packets.front().section(',', 1).startsWith('K')) << packets.front().toStdString();
      std::vector<long long> stored;
      for (const QString& p : packets) {
        bool ok = false;
        stored.push_back(p.section(',', 0, 0).toLongLong(&ok));
        EXPECT_TRUE(ok) << "a packet without a time: " << p.toStdString();
      }
      std::sort(stored.begin(), stored.end());
      EXPECT_EQ(std::adjacent_find(stored.begin(), stored.end()), stored.end()) << "two pictures at one time";
      // Decoded, the pictures come in display order: their times strictly increase.
      const QStringList shown = video_listing(file, "frame=pts");
      for (qsizetype n = 1; n < shown.size(); ++n)
        EXPECT_GT(shown[n].toLongLong(), shown[n - 1].toLongLong()) << n;
      EXPECT_EQ(decode_errors({"-i", file.toStdString()}), "");
    }
    EXPECT_EQ(stream_entry(files[0], "v", "nb_read_frames", true).toLongLong(),
              video_listing(files[0], "packet=flags").size());
    // Every picture of the file begun at the cut decodes: on its own, or with the file before it
    // where it leans on that file's last pictures (an open picture group).
    EXPECT_EQ(decoded_in_sequence(home.root(), files[0], files[1]),
              video_listing(files[0], "packet=flags").size() + video_listing(files[1], "packet=flags").size());
  }

  // Smart recording cuts such a file like any other (a packet without a time stopped it).
  const QString begun_at_cut = by_camera[5][1];
  const QString piece = home.root() + "/piece.mkv";
  EXPECT_NO_THROW(smart::cut(begun_at_cut, piece, 0, 2.5));
  EXPECT_GT(stream_entry(piece, "v", "nb_read_frames", true).toLongLong(), 10);
  EXPECT_EQ(decode_errors({"-i", piece.toStdString()}), "");
}

// The spread of the brightest and darkest points of a picture file (0..255).
int brightness_spread(const QString& path) {
  auto r = process::run({"ffprobe", "-v", "error", "-f", "lavfi", "-i", "movie=" + path.toStdString() + ",signalstats",
                         "-show_entries", "frame_tags=lavfi.signalstats.YMIN,lavfi.signalstats.YMAX", "-of",
                         "csv=p=0"},
                        30);
  const QStringList v = QString::fromStdString(r.out).trimmed().split(',');
  return v.size() == 2 ? v[1].toInt() - v[0].toInt() : -1;
}

// The watcher's grab command, reached from outside.
struct ThumbGrab : events::OnvifEventWatcher {
  using OnvifEventWatcher::thumb_command;
};

TEST_F(CameraKinds, AnEventThumbnailOfAnH265BFrameCameraShowsThePicture) {
  // A grab joins the stream between two key frames (the recording holds it already): the
  // pictures before the first key frame used to be decoded against pictures never received,
  // a flat grey.
  testing::TestCamera cam({.codec = CameraCodec::h265, .bframes = 2});
  process::Options quiet;
  quiet.stdout_mode = process::Output::discard;
  quiet.stderr_mode = process::Output::discard;
  auto holder = process::Child::spawn({"ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
                                       cam.url().toStdString(), "-c", "copy", "-f", "null", "-"},
                                      quiet);
  for (int grab = 0; grab < 2; ++grab) {
    QThread::msleep(1300);  // into the camera's next picture group, away from its key frame
    const QString out = home.root() + QStringLiteral("/thumb%1.jpg").arg(grab);
    const auto r = process::run(ThumbGrab::thumb_command(cam.url(), out), 20);
    ASSERT_TRUE(r.status.success()) << r.err;
    EXPECT_GT(brightness_spread(out), 150) << grab;
  }
  holder.send_signal(SIGTERM);
  holder.wait_for(10);
}

}  // namespace
}  // namespace korvessa::recorder::test
