// Exports of recording files that real ffmpeg wrote (segment muxer from lavfi), checked with
// ffprobe and by reading frames back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <tuple>

#include "core/base/process.h"
#include "core/media/export_plan.h"
#include "core/media/exporter.h"
#include "core/media/mkv_tracks.h"
#include "core/media/recordings.h"
#include "support/ffprobe.h"
#include "support/not_regular.h"
#include "support/planted.h"
#include "support/recording_fixture.h"

namespace ex = korvessa::exporting;
namespace wall = korvessa::wall;
namespace proc = korvessa::process;
using korvessa::Tier;
using korvessa::testing::ClipShape;
using korvessa::testing::probe_duration;
using korvessa::testing::write_recordings;
using wall::LocalTime;
using namespace std::chrono_literals;

namespace {

const QDate DAY(2026, 3, 14);

LocalTime at(QDate day, int h, int m, int s) { return wall::local_time(day, h, m, s); }

// A local destination with no size limit and plenty of room.
ex::DestinationFs local_fs(const QString& type = QStringLiteral("ext4"),
                           std::int64_t fat_limit = ex::FAT_LIMIT) {
  ex::DestinationFs fs;
  fs.fs_type = [type](const QString&) { return type; };
  fs.free_bytes = [](const QString&) { return std::int64_t{1} << 40; };
  fs.fat_limit = fat_limit;
  return fs;
}

std::string probe(const QString& path, const std::string& select, const std::string& entries) {
  return proc::run({"ffprobe", "-v", "error", "-select_streams", select, "-show_entries", entries,
                    "-of", "csv=p=0", path.toStdString()},
                   30)
      .out;
}

QString trimmed(const std::string& s) { return QString::fromStdString(s).trimmed(); }

// Names of the leftover temporary folders in `dir`.
QStringList temp_folders(const QString& dir) {
  return QDir(dir).entryList({".korvessa-xuat-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

QString name_of(const QString& path) { return QFileInfo(path).fileName(); }

bool have_ffmpeg() { return !proc::find_executable("ffmpeg").empty(); }

bool have_encoder(const char* name) {
  const auto r = proc::run({"ffmpeg", "-hide_banner", "-encoders"}, 30);
  return r.out.find(name) != std::string::npos;
}

// Main files around midnight with the first main file of the new day missing, so that the sub
// recording fills that stretch: main 23:59:30..00:00:00 and 00:00:10..00:00:30, sub throughout.
struct MidnightTree {
  QTemporaryDir tmp;
  QString root = tmp.path() + "/rec";
  QString dest = tmp.path() + "/out";
  MidnightTree() {
    write_recordings(root, 1, Tier::main, at(DAY, 23, 59, 30), 6, 10);
    write_recordings(root, 1, Tier::sub, at(DAY, 23, 59, 30), 6, 10, ClipShape{160, 120});
    QFile::remove(root + "/" + DAY.addDays(1).toString(Qt::ISODate) + "/CAM01/" +
                  DAY.addDays(1).toString("yyyy-MM-dd") + "-00-00-00-01.mkv");
  }
};

}  // namespace

TEST(ExportFfmpeg, StreamCopyAcrossMidnightSplitsAtEachTierChange) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  MidnightTree tree;
  const LocalTime from = at(DAY, 23, 59, 35), to = at(DAY.addDays(1), 0, 0, 25);
  const auto pieces = ex::plan({tree.root}, 1, from, to);
  ASSERT_FALSE(pieces.empty());
  EXPECT_NEAR(ex::covered_seconds(pieces), 50.0, 0.01);

  std::vector<double> reported;
  ex::Exporter e(pieces, "CAM01", from, to, tree.dest, false, local_fs(),
                 [&](double pct, const QString&) { reported.push_back(pct); });
  const QStringList outs = e.run();

  const QString d1 = "14-03-2026", d2 = "15-03-2026";
  ASSERT_EQ(outs, (QStringList{
                      tree.dest + "/CAM01_" + d1 + "_23-59-35_den_" + d2 + "_00-00-00_phan1.mp4",
                      tree.dest + "/CAM01_" + d2 + "_00-00-00_den_00-00-10_phan2.mp4",
                      tree.dest + "/CAM01_" + d2 + "_00-00-10_den_00-00-25_phan3.mp4"}));
  const double expected[] = {25, 10, 15};
  const char* sizes[] = {"320,240", "160,120", "320,240"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(name_of(outs[i]).toStdString());
    // Key frames every second: a cut lands within one GOP of what was asked.
    EXPECT_NEAR(probe_duration(outs[i]), expected[i], 1.0);
    EXPECT_EQ(trimmed(probe(outs[i], "v:0", "stream=width,height")), sizes[i]);
    EXPECT_EQ(trimmed(probe(outs[i], "a", "stream=codec_type")), "audio");
  }
  EXPECT_TRUE(e.notes().contains("CAM01: một phần chỉ còn bản nhẹ → tách thành file riêng"));
  EXPECT_EQ(e.notes().size(), 1) << e.notes().join("\n").toStdString();
  EXPECT_TRUE(temp_folders(tree.dest).isEmpty());
  ASSERT_FALSE(reported.empty());
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  EXPECT_NEAR(reported.back(), 100.0, 0.01);
}

// An output takes its name by a rename from the export's own temporary folder: a link to a file
// elsewhere, a FIFO or an empty folder under that name is replaced, never written through; a
// folder with entries is named to the operator. Both ways of writing.
TEST(ExportFfmpeg, WhatStandsInAnOutputsNameIsReplacedNeverWrittenThrough) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/rec", dest = tmp.path() + "/out", outside = tmp.path() + "/outside.txt";
  write_recordings(root, 1, Tier::main, at(DAY, 10, 0, 0), 2, 5);
  const LocalTime from = at(DAY, 10, 0, 0), to = at(DAY, 10, 0, 10);
  const QString out = dest + "/" + ex::output_name("CAM01", from, to, 0, 1);
  ASSERT_TRUE(QDir().mkpath(dest));
  for (const bool burn : {false, true}) {
    for (const korvessa::testing::Planted kind : korvessa::testing::ALL_PLANTED) {
      SCOPED_TRACE(std::string(burn ? "burned in, " : "copied, ") + korvessa::testing::name_of(kind));
      korvessa::testing::plant(out, kind, outside);
      ex::Exporter e(ex::plan({root}, 1, from, to), "CAM01", from, to, dest, burn, local_fs());
      if (kind == korvessa::testing::Planted::folder_with_entry) {
        try {
          e.run();
          ADD_FAILURE() << "exported into a folder";
        } catch (const ex::ExportError& err) {
          EXPECT_EQ(err.message(), "Không ghi được " + out +
                                       ": ở đó có một thư mục trùng tên – hãy xóa hoặc đổi tên thư mục ấy rồi xuất lại");
        }
        EXPECT_TRUE(QFile::exists(out + "/keep"));
      } else {
        EXPECT_EQ(e.run(), QStringList{out});
        EXPECT_TRUE(korvessa::testing::regular_file(out));
        EXPECT_NEAR(probe_duration(out), 10, 1.0);
      }
      if (kind == korvessa::testing::Planted::link_to_file) {
        EXPECT_TRUE(korvessa::testing::untouched(outside));
      }
      EXPECT_TRUE(temp_folders(dest).isEmpty());
      korvessa::testing::remove_any(out);
    }
  }
}

TEST(ExportFfmpeg, CancelDuringALaterOutputKeepsTheEarlierOnesAndRemovesTheTemporaryFolder) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  MidnightTree tree;
  const LocalTime from = at(DAY, 23, 59, 35), to = at(DAY.addDays(1), 0, 0, 25);
  ex::Exporter* self = nullptr;
  ex::Exporter e(ex::plan({tree.root}, 1, from, to), "CAM01", from, to, tree.dest, false,
                 local_fs(), [&](double, const QString& label) {
                   if (label.contains("phan2")) self->cancel();
                 });
  self = &e;
  EXPECT_THROW(e.run(), ex::Cancelled);
  ASSERT_EQ(e.outputs().size(), 1);
  EXPECT_TRUE(e.outputs()[0].endsWith("_phan1.mp4"));
  EXPECT_EQ(QDir(tree.dest).entryList(QDir::Files), QStringList{name_of(e.outputs()[0])});
  EXPECT_TRUE(temp_folders(tree.dest).isEmpty());
  EXPECT_NEAR(probe_duration(e.outputs()[0]), 25, 1.0);
}

TEST(ExportFfmpeg, CodecOrSizeChangeMidRangeGivesSeparatePlayableOutputs) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const bool hevc = have_encoder("libx265");
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/rec", dest = tmp.path() + "/out";
  write_recordings(root, 2, Tier::main, at(DAY, 10, 0, 0), 2, 10);
  write_recordings(root, 2, Tier::main, at(DAY, 10, 0, 20), 2, 10, ClipShape{352, 288});
  if (hevc) {
    ClipShape h{352, 288, "libx265"};
    write_recordings(root, 2, Tier::main, at(DAY, 10, 0, 40), 2, 10, h);
  }
  const LocalTime from = at(DAY, 10, 0, 0), to = at(DAY, 10, 1, 0);
  ex::Exporter e(ex::plan({root}, 2, from, to), "CAM02", from, to, dest, false, local_fs());
  const QStringList outs = e.run();
  ASSERT_EQ(outs.size(), hevc ? 3 : 2);
  const char* sizes[] = {"320,240", "352,288", "352,288"};
  for (int i = 0; i < outs.size(); ++i) {
    SCOPED_TRACE(name_of(outs[i]).toStdString());
    EXPECT_NEAR(probe_duration(outs[i]), 20, 1.0);
    EXPECT_EQ(trimmed(probe(outs[i], "v:0", "stream=width,height")), sizes[i]);
    // Every frame decodes: a broken join shows as decoder errors.
    const auto check = proc::run({"ffmpeg", "-v", "error", "-i", outs[i].toStdString(), "-f", "null", "-"}, 60);
    EXPECT_TRUE(check.status.success());
    // A muxer remark about a repeated time stamp at a file boundary is no decoding error.
    for (const QString& line : QString::fromStdString(check.err).split('\n', Qt::SkipEmptyParts)) {
      EXPECT_TRUE(line.contains("non monotonically increasing dts")) << line.toStdString();
    }
  }
  EXPECT_EQ(trimmed(probe(outs[0], "v:0", "stream=codec_tag_string")), "avc1");
  if (hevc) {
    EXPECT_EQ(trimmed(probe(outs[2], "v:0", "stream=codec_tag_string")), "hvc1");
  }
  EXPECT_TRUE(e.notes().contains(
      "CAM02: chuẩn nén hoặc độ phân giải của camera đổi giữa chừng → tách thành file riêng"));
}

TEST(ExportFfmpeg, FatDestinationSplitsIntoNumberedPartsUnderTheLimit) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/rec", dest = tmp.path() + "/out";
  write_recordings(root, 3, Tier::main, at(DAY, 8, 0, 0), 6, 10);
  const LocalTime from = at(DAY, 8, 0, 0), to = at(DAY, 8, 1, 0);
  const auto pieces = ex::plan({root}, 3, from, to);
  ASSERT_EQ(pieces.size(), 6u);
  std::int64_t biggest = 0;
  for (const auto& p : pieces) biggest = std::max(biggest, p.size);
  // Room for two pieces per file, never three.
  const std::int64_t limit = 2 * biggest + biggest / 2;

  ex::Exporter fat(pieces, "CAM03", from, to, dest, false, local_fs("vfat", limit));
  EXPECT_EQ(fat.limit(), limit);
  const QStringList outs = fat.run();
  ASSERT_EQ(outs.size(), 3);
  double total = 0;
  for (int i = 0; i < outs.size(); ++i) {
    EXPECT_TRUE(name_of(outs[i]).endsWith(QString("_phan%1.mp4").arg(i + 1)));
    total += probe_duration(outs[i]);
  }
  EXPECT_NEAR(total, 60, 1.5);

  // The same export on any other file system makes one file.
  ex::Exporter plain(pieces, "CAM03", from, to, tmp.path() + "/out2", false, local_fs("exfat", limit));
  EXPECT_EQ(plain.limit(), 0);
  EXPECT_EQ(plain.run(), QStringList{tmp.path() + "/out2/CAM03_14-03-2026_08-00-00_den_08-01-00.mp4"});
}

// ---- Time drawn in ----------------------------------------------------------------------------

namespace {

// The top-left strip of a frame as grey bytes: where the time is drawn.
constexpr int STRIP_W = 240, STRIP_H = 40;
const std::string CROP = "crop=" + std::to_string(STRIP_W) + ":" + std::to_string(STRIP_H) + ":0:0";

std::string strip_of_export(const QString& path, double at_seconds) {
  return proc::run({"ffmpeg", "-v", "error", "-ss", std::to_string(at_seconds), "-i",
                    path.toStdString(), "-frames:v", "1", "-vf", CROP, "-f", "rawvideo",
                    "-pix_fmt", "gray", "-"},
                   60)
      .out;
}

// The same strip of a flat grey picture with `epoch` drawn the way the export draws it.
std::string strip_drawn(std::int64_t epoch) {
  return proc::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                    "color=c=0x808080:size=320x240:rate=10", "-frames:v", "1", "-vf",
                    ex::drawtext(epoch, 240).toStdString() + ",format=yuv420p," + CROP, "-f",
                    "rawvideo", "-pix_fmt", "gray", "-"},
                   60)
      .out;
}

// Pixels that differ clearly (a glyph stroke, not coding noise).
int differing(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 1 << 30;
  int n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::abs(int(static_cast<unsigned char>(a[i])) - int(static_cast<unsigned char>(b[i]))) > 60) ++n;
  }
  return n;
}

// The drawn time in the frame at `at_seconds` of `path` is `epoch`: the frame is closer to the
// picture of that time than to the pictures of the seconds around it.
void expect_time_drawn(const QString& path, double at_seconds, std::int64_t epoch) {
  const std::string frame = strip_of_export(path, at_seconds);
  ASSERT_EQ(frame.size(), std::size_t(STRIP_W * STRIP_H));
  const int right = differing(frame, strip_drawn(epoch));
  for (std::int64_t other : {epoch - 1, epoch + 1, epoch + 60}) {
    EXPECT_LT(right * 3, differing(frame, strip_drawn(other)))
        << "frame at " << at_seconds << " s should show " << epoch << ", not " << other;
  }
}

}  // namespace

TEST(ExportFfmpeg, TimeDrawnInIsTheFileNameTimePlusTheOffsetAndHolesDoNotShiftIt) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/rec", dest = tmp.path() + "/out";
  ClipShape flat;
  flat.source = "color=c=0x808080";
  write_recordings(root, 4, Tier::main, at(DAY, 14, 5, 0), 1, 10, flat);
  // After a 20-second hole, a file without sound.
  flat.audio = false;
  write_recordings(root, 4, Tier::main, at(DAY, 14, 5, 30), 1, 10, flat);
  qputenv("KORVESSA_HWDEC", "no");

  const LocalTime from = at(DAY, 14, 5, 3), to = at(DAY, 14, 5, 40);
  const auto pieces = ex::plan({root}, 4, from, to);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_DOUBLE_EQ(pieces[0].offset, 3.0);
  std::vector<QString> labels;
  ex::Exporter e(pieces, "CAM04", from, to, dest, true, local_fs(),
                 [&](double, const QString& l) { if (labels.empty() || labels.back() != l) labels.push_back(l); });
  const QStringList outs = e.run();
  ASSERT_EQ(outs, QStringList{dest + "/CAM04_14-03-2026_14-05-03_den_14-05-40.mp4"});
  EXPECT_NEAR(probe_duration(outs[0]), 17, 0.5);
  EXPECT_EQ(trimmed(probe(outs[0], "a", "stream=codec_type")), "");
  EXPECT_EQ(trimmed(probe(outs[0], "v:0", "stream=codec_name,width,height")), "h264,320,240");

  const auto epoch_of = [](LocalTime t) { return static_cast<std::int64_t>(wall::to_epoch(t)); };
  // 2 s into the first piece, which begins 3 s into its file: 14:05:05.
  expect_time_drawn(outs[0], 2.05, epoch_of(at(DAY, 14, 5, 5)));
  // 2 s into the second piece (7 s into the output): 14:05:32, the hole left out.
  expect_time_drawn(outs[0], 9.05, epoch_of(at(DAY, 14, 5, 32)));

  EXPECT_TRUE(e.notes().contains("CAM04: có đoạn không có tiếng → file xuất không kèm âm thanh"));
  EXPECT_TRUE(e.notes().contains(
      "CAM04: có 1 chỗ không có hình (ngắt ghi / mất kết nối) – video được nối liền"));
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels.front(), "CAM04: đang chèn giờ (1/2) – 14:05:03");
  EXPECT_TRUE(temp_folders(dest).isEmpty());
}

// Recordings copied onto another disk carry the copy's time as their modification time, so each
// seems to run on to the next file; with a file removed from among them, the plan still counts
// only what the files hold, from each file's own recorded length.
TEST(ExportPlanOnRecordings, AFileRemovedAmongCopiedOnesLeavesAHoleNotAPromise) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/rec";
  const QStringList files = write_recordings(root, 7, Tier::main, at(DAY, 11, 0, 0), 3, 10);
  ASSERT_EQ(files.size(), 3);
  for (const QString& f : files) {
    const auto recorded = korvessa::mkv::duration_seconds(f);
    ASSERT_TRUE(recorded.has_value()) << f.toStdString();
    EXPECT_NEAR(*recorded, 10.0, 0.2);
  }
  EXPECT_FALSE(korvessa::mkv::duration_seconds(tmp.path() + "/nothing.mkv").has_value());
  // As a copy leaves them: every file last written now, long after its recording ended.
  for (const QString& f : files) ::utimensat(AT_FDCWD, f.toLocal8Bit().constData(), nullptr, 0);
  const LocalTime from = at(DAY, 11, 0, 0), to = at(DAY, 11, 0, 30);
  EXPECT_NEAR(ex::covered_seconds(ex::plan({root}, 7, from, to)), 30.0, 0.5);
  ASSERT_TRUE(QFile::remove(files[1]));
  const auto pieces = ex::plan({root}, 7, from, to);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_NEAR(pieces[0].duration, 10.0, 0.5);
  EXPECT_NEAR(ex::covered_seconds(pieces), 20.0, 0.5);
}

// A header that claims a length far past any clock (a damaged or forged file) is no shortfall:
// the file counts for the time its listing gives, as one with no length in its header does.
TEST(ExportPlanOnRecordings, AHeaderClaimingAnEndlessLengthCountsAsItsListing) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/rec";
  const QStringList files = write_recordings(root, 7, Tier::main, at(DAY, 11, 0, 0), 1, 10);
  ASSERT_EQ(files.size(), 1);
  QFile f(files[0]);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  QByteArray bytes = f.readAll();
  const QByteArray duration("\x44\x89\x88", 3);  // Duration, an 8-byte float
  const int at_duration = bytes.indexOf(duration);
  ASSERT_GE(at_duration, 0);
  const double endless = 1e300;
  std::uint64_t raw = 0;
  std::memcpy(&raw, &endless, sizeof raw);
  for (int i = 0; i < 8; ++i) bytes[at_duration + 3 + i] = static_cast<char>((raw >> (56 - 8 * i)) & 0xFF);
  ASSERT_TRUE(f.seek(0));
  ASSERT_EQ(f.write(bytes), bytes.size());
  f.close();
  const auto claimed = korvessa::mkv::duration_seconds(files[0]);
  ASSERT_TRUE(claimed && *claimed > 1e200);
  // Its modification time as a recorder leaves it: at the end of its 10 s.
  const auto end = static_cast<std::int64_t>(wall::to_epoch(at(DAY, 11, 0, 10)));
  const timespec times[2] = {{end, 0}, {end, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, files[0].toLocal8Bit().constData(), times, 0), 0);
  const auto pieces = ex::plan({root}, 7, at(DAY, 11, 0, 0), at(DAY, 11, 0, 30));
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_NEAR(pieces[0].duration, 10.0, 0.5);
}

// A camera that records no sound at all: its export is silent as its files are, and no note
// tells of a stretch "without sound" that is no loss.
TEST(ExportFfmpeg, TimeDrawnInForACameraWithoutSoundHasNoMissingSoundNote) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/rec", dest = tmp.path() + "/out";
  ClipShape silent;
  silent.audio = false;
  write_recordings(root, 6, Tier::main, at(DAY, 10, 0, 0), 2, 5, silent);
  qputenv("KORVESSA_HWDEC", "no");
  const LocalTime from = at(DAY, 10, 0, 0), to = at(DAY, 10, 0, 10);
  const auto pieces = ex::plan({root}, 6, from, to);
  ASSERT_EQ(pieces.size(), 2u);
  ex::Exporter e(pieces, "CAM06", from, to, dest, true, local_fs(), [](double, const QString&) {});
  const QStringList outs = e.run();
  ASSERT_EQ(outs.size(), 1);
  EXPECT_EQ(trimmed(probe(outs[0], "a", "stream=codec_type")), "");
  for (const QString& n : e.notes()) EXPECT_FALSE(n.contains("tiếng")) << n.toStdString();
}

TEST(ExportFfmpeg, TimeDrawnInKeepsSoundAndScalesSubPiecesToTheMainSize) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/rec", dest = tmp.path() + "/out";
  write_recordings(root, 5, Tier::main, at(DAY, 9, 0, 0), 1, 10);
  write_recordings(root, 5, Tier::sub, at(DAY, 9, 0, 0), 2, 10, ClipShape{160, 120});
  qputenv("KORVESSA_HWDEC", "no");
  const LocalTime from = at(DAY, 9, 0, 0), to = at(DAY, 9, 0, 20);
  const auto pieces = ex::plan({root}, 5, from, to);
  ASSERT_EQ(pieces.size(), 2u);
  ASSERT_EQ(pieces[1].tier, Tier::sub);
  ex::Exporter e(pieces, "CAM05", from, to, dest, true, local_fs());
  const QStringList outs = e.run();
  ASSERT_EQ(outs.size(), 1);
  EXPECT_NEAR(probe_duration(outs[0]), 20, 0.5);
  EXPECT_EQ(trimmed(probe(outs[0], "v:0", "stream=width,height")), "320,240");
  EXPECT_EQ(trimmed(probe(outs[0], "a:0", "stream=codec_name,sample_rate,channels")), "aac,16000,1");
  EXPECT_TRUE(e.notes().isEmpty()) << e.notes().join("\n").toStdString();
}

TEST(ExportFfmpeg, TimeDrawnInOnFatSplitsByTheEncodedSizes) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/rec", dest = tmp.path() + "/out";
  write_recordings(root, 6, Tier::main, at(DAY, 6, 0, 0), 3, 4);
  qputenv("KORVESSA_HWDEC", "no");
  const LocalTime from = at(DAY, 6, 0, 0), to = at(DAY, 6, 0, 12);
  // The planned sizes would all fit in one file; the encoded parts, each far above one byte, not.
  ex::Exporter e(ex::plan({root}, 6, from, to), "CAM06", from, to, dest, true, local_fs("vfat", 1));
  const QStringList outs = e.run();
  ASSERT_EQ(outs, (QStringList{dest + "/CAM06_14-03-2026_06-00-00_den_06-00-04_phan1.mp4",
                               dest + "/CAM06_14-03-2026_06-00-04_den_06-00-08_phan2.mp4",
                               dest + "/CAM06_14-03-2026_06-00-08_den_06-00-12_phan3.mp4"}));
  for (const QString& out : outs) EXPECT_NEAR(probe_duration(out), 4, 0.5);
  EXPECT_TRUE(temp_folders(dest).isEmpty());
}

TEST(ExportFfmpeg, MatroskaHeaderGivesTheCodecAndSizeFfprobeGives) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  QTemporaryDir tmp;
  std::vector<ClipShape> shapes = {ClipShape{320, 240}, ClipShape{176, 144, "libx264", false}};
  if (have_encoder("libx265")) shapes.push_back(ClipShape{352, 288, "libx265"});
  int cam = 1;
  for (const ClipShape& shape : shapes) {
    const QString f = write_recordings(tmp.path(), cam++, Tier::main, at(DAY, 7, 0, 0), 1, 2, shape)[0];
    const QString ffprobe_says = trimmed(probe(f, "v:0", "stream=codec_name,width,height"));
    const ex::VideoInfo v = ex::probe_video(f);
    EXPECT_EQ(QString("%1,%2,%3").arg(v.codec).arg(v.width).arg(v.height), ffprobe_says);
    EXPECT_EQ(ex::codec(f), v.codec);
    // The sound as the header names it, and no sound as none.
    EXPECT_EQ(ex::audio_codec(f), trimmed(probe(f, "a:0", "stream=codec_name")));
    EXPECT_EQ(korvessa::mkv::first_audio_codec(f), std::optional<std::string>(shape.audio ? "A_AAC" : ""));
    // A recording begins on a key frame, as ffprobe's first packet says.
    const auto block = korvessa::mkv::first_video_block(f);
    ASSERT_TRUE(block);
    EXPECT_TRUE(block->key);
    EXPECT_EQ(trimmed(probe(f, "v:0", "packet=pts_time,flags")).section('\n', 0, 0),
              QString("%1,K_").arg(block->seconds, 0, 'f', 6));
    // A file cut off inside its header, and no media at all, answer nothing rather than garbage.
    QFile whole(f);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray head = whole.read(60);
    EXPECT_FALSE(korvessa::mkv::first_video_track(std::string_view(head.constData(), head.size())));
    // Cut off anywhere in its first pages, a file answers nothing or what the whole file answers.
    const QByteArray pages = head + whole.read(8192 - 60);
    const auto full = korvessa::mkv::first_video_track(f);
    for (qsizetype n = 0; n <= pages.size(); ++n) {
      const auto got = korvessa::mkv::first_video_track(std::string_view(pages.constData(), n));
      if (got) {
        ASSERT_TRUE(full);
        EXPECT_EQ(std::tie(got->codec_id, got->width, got->height),
                  std::tie(full->codec_id, full->width, full->height))
            << "cut at " << n;
      }
    }
  }
  EXPECT_FALSE(korvessa::mkv::first_video_track(std::string_view("not a matroska file")));
  EXPECT_FALSE(korvessa::mkv::first_video_track(tmp.path() + "/missing.mkv"));
}

namespace {

// The first file of a connection as the recorder writes it from an H.265 camera: the camera's
// pictures from the middle of a two-second key frame interval, G.711 sound, its one key frame at
// 1 s; the segment after it begins on the next key frame. Returns the files in order.
QStringList first_files_of_a_connection(const QString& dir) {
  const std::string src = (dir + "/camera.mkv").toStdString();
  const auto made = proc::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=15",
                               "-f", "lavfi", "-i", "sine=r=8000", "-t", "8", "-c:v", "libx265", "-x265-params",
                               "keyint=30:min-keyint=30:bframes=0:log-level=0", "-c:a", "pcm_mulaw", src},
                              120);
  if (!made.status.success()) return {};
  // Joined at 1 s after a key frame, the non-key pictures before the next one kept.
  const auto cut = proc::run({"ffmpeg", "-v", "error", "-y", "-i", src, "-ss", "1", "-copyinkf", "-c", "copy",
                              "-f", "segment", "-segment_time", "1.5", "-reset_timestamps", "1",
                              "-segment_format", "matroska", "-segment_format_options", "flush_packets=1",
                              (dir + "/part%d.mkv").toStdString()},
                             120);
  if (!cut.status.success()) return {};
  return {dir + "/part0.mkv", dir + "/part1.mkv"};
}

}  // namespace

TEST(ExportFfmpeg, AFileBegunBetweenKeyFramesIsCopiedFromItsFirstKeyFrame) {
  // The join cannot start such a file before its key frame: it failed the camera's whole export.
  if (!have_ffmpeg() || !have_encoder("libx265")) GTEST_SKIP() << "ffmpeg with libx265 is not installed";
  QTemporaryDir tmp;
  const QStringList files = first_files_of_a_connection(tmp.path());
  ASSERT_EQ(files.size(), 2);
  const auto block = korvessa::mkv::first_video_block(files[0]);
  ASSERT_TRUE(block);
  EXPECT_FALSE(block->key);
  const auto key = ex::first_keyframe(files[0]);
  ASSERT_TRUE(key);
  EXPECT_NEAR(*key, 1.0, 0.001);
  EXPECT_EQ(ex::first_keyframe(files[1]), std::optional<double>(0.0));

  const LocalTime t0 = at(DAY, 7, 0, 0);
  auto piece = [&](int file, double offset, double duration) {
    const LocalTime start = t0 + std::chrono::milliseconds(static_cast<int>(1000 * (3 * file + offset)));
    return ex::Piece{files[file], Tier::main, start, offset, duration, 100000};
  };
  // What an estimate counts of a file begun 1 s before its key frame: the 2 s that can be shown.
  EXPECT_NEAR(ex::covered_seconds(ex::readable_pieces({piece(0, 0, 3)})), 2.0, 0.01);
  const struct {
    const char* what;
    std::vector<ex::Piece> pieces;
    double seconds;  // the output's length
  } cases[] = {
      {"from the file's start", {piece(0, 0, 3)}, 2},
      {"from before its key frame", {piece(0, 0.5, 2.5)}, 2},
      {"wholly before its key frame, then the next file", {piece(0, 0, 0.8), piece(1, 0, 2)}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString dest = tmp.path() + "/out";
    QDir(dest).removeRecursively();
    const LocalTime from = c.pieces.front().start, to = c.pieces.back().end();
    ex::Exporter e(c.pieces, "CAM01", from, to, dest, false, local_fs());
    QStringList outs;
    ASSERT_NO_THROW(outs = e.run());
    ASSERT_EQ(outs.size(), 1);
    EXPECT_NEAR(probe_duration(outs[0]), c.seconds, 0.2);
    // It opens on a picture that can be shown, and its sound is in MP4's own codec.
    EXPECT_TRUE(trimmed(probe(outs[0], "v:0", "packet=flags")).startsWith("K"));
    EXPECT_EQ(trimmed(probe(outs[0], "a:0", "stream=codec_name")), "aac");
  }
  // Nothing but pictures before the key frame: nothing to export.
  ex::Exporter none({piece(0, 0, 0.8)}, "CAM01", t0, t0 + 1s, tmp.path() + "/none", false, local_fs());
  try {
    none.run();
    ADD_FAILURE() << "exported a stretch without a picture";
  } catch (const ex::ExportError& err) {
    EXPECT_EQ(err.message(), ex::NO_RECORDINGS);
  }
}

namespace {

// Replaces a file by as many random bytes: a recording overwritten, whose header no longer reads.
void randomize(const QString& path) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  QByteArray noise(static_cast<int>(f.size()), '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  ASSERT_EQ(f.write(noise), noise.size());
}

// Keeps `share` of a file's bytes, its modification time unchanged: a copy broken off.
void cut(const QString& path, double share) {
  struct stat st {};
  ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
  ASSERT_EQ(::truncate(path.toLocal8Bit().constData(), static_cast<off_t>(static_cast<double>(st.st_size) * share)), 0);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.toLocal8Bit().constData(), times, 0), 0);
}

}  // namespace

TEST(ExportFfmpeg, PicturesEndOfWholeAndCutFiles) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  QTemporaryDir tmp;
  const QStringList files = write_recordings(tmp.path() + "/rec", 1, Tier::main, at(DAY, 9, 0, 0), 4, 4);
  ASSERT_EQ(files.size(), 4);
  cut(files[1], 0.5);
  {  // the header and the first cluster's beginning, no whole picture
    QFile f(files[2]);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const qsizetype cluster = f.read(1 << 20).indexOf(QByteArray("\x1F\x43\xB6\x75", 4));
    ASSERT_GT(cluster, 0);
    cut(files[2], static_cast<double>(cluster + 24) / static_cast<double>(f.size()));
  }
  randomize(files[3]);
  const auto whole = korvessa::mkv::pictures_end(files[0]);
  ASSERT_TRUE(whole);
  EXPECT_NEAR(*whole, 4.0, 0.15);
  // Half the bytes hold about half the pictures; the end falls on a picture of its own.
  const auto half = korvessa::mkv::pictures_end(files[1]);
  ASSERT_TRUE(half);
  EXPECT_GT(*half, 1.0);
  EXPECT_LT(*half, 3.0);
  EXPECT_EQ(korvessa::mkv::pictures_end(files[2]), std::optional<double>(0.0));
  EXPECT_FALSE(korvessa::mkv::pictures_end(files[3]));
  EXPECT_FALSE(ex::readable(files[3]).pictures);
  EXPECT_TRUE(ex::readable(files[1]).pictures);
  // A recording that holds sound alone has no picture to draw the time on.
  const QString sound = tmp.path() + "/sound.mkv";
  ASSERT_TRUE(proc::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=sample_rate=16000", "-t", "2",
                         "-c:a", "aac", sound.toStdString()},
                        60)
                  .status.success());
  EXPECT_FALSE(ex::readable(sound).pictures);
}

// One file of a stretch overwritten by noise and one cut to half: both are holes like a gap
// between recordings, in both writing modes. The rest of the stretch is written and the result
// names the holes; the estimate counts only what can be shown; no frozen picture stands where a
// cut file's missing half was.
TEST(ExportFfmpeg, DamagedFilesInMidStretchAreHolesInBothModes) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/rec";
  const QStringList files = write_recordings(root, 1, Tier::main, at(DAY, 10, 0, 0), 5, 6);
  ASSERT_EQ(files.size(), 5);
  randomize(files[1]);
  cut(files[3], 0.5);
  const LocalTime from = at(DAY, 10, 0, 0), to = at(DAY, 10, 0, 30);
  const auto planned = ex::plan({root}, 1, from, to);
  const double cut_end = korvessa::mkv::pictures_end(files[3]).value_or(-1);
  ASSERT_GT(cut_end, 1.0);
  ASSERT_LT(cut_end, 4.0);  // the rest of its 6 s is a hole
  const double shown = 6 + 6 + (cut_end - ex::readable(files[3]).first_picture) + 6;
  EXPECT_NEAR(ex::covered_seconds(ex::readable_pieces(planned)), shown, 0.01);

  for (const bool burn : {false, true}) {
    SCOPED_TRACE(burn ? "time drawn in" : "stream copy");
    const QString dest = tmp.path() + (burn ? "/burn" : "/copy");
    ex::Exporter e(planned, "CAM01", from, to, dest, burn, local_fs());
    QStringList outs;
    ASSERT_NO_THROW(outs = e.run());
    ASSERT_EQ(outs.size(), 1);
    EXPECT_EQ(name_of(outs[0]), "CAM01_14-03-2026_10-00-00_den_10-00-30.mp4");
    EXPECT_NEAR(probe_duration(outs[0]), shown, 0.5);
    EXPECT_EQ(e.holes(), 2);
    EXPECT_TRUE(e.notes().contains("CAM01: có 2 chỗ không có hình (tệp hỏng) – video được nối liền"))
        << e.notes().join("\n").toStdString();
    EXPECT_FALSE(e.notes().join("\n").contains("ngắt ghi")) << e.notes().join("\n").toStdString();
    EXPECT_EQ(trimmed(probe(outs[0], "a", "stream=codec_type")), "audio");
    EXPECT_TRUE(temp_folders(dest).isEmpty());
  }

  // Nothing that can be shown: refused with its own reason.
  ex::Exporter none({planned[1]}, "CAM01", from, to, tmp.path() + "/none", false, local_fs());
  try {
    none.run();
    ADD_FAILURE() << "exported a file that holds no picture";
  } catch (const ex::ExportError& err) {
    EXPECT_EQ(err.message(), ex::NO_PICTURE);
  }
}

// A file named a second before its first picture holds a second less than its name and the next
// file's name say: the join follows what it holds, so no frozen second stands before the next.
TEST(ExportFfmpeg, AFileNamedBeforeItsFirstPictureJoinsByItsRealLength) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/rec";
  const QStringList files = write_recordings(root, 1, Tier::main, at(DAY, 12, 0, 0), 3, 4);
  ASSERT_EQ(files.size(), 3);
  const QString early = QFileInfo(files[1]).path() + "/" +
                        korvessa::recordings::segment_name(at(DAY, 12, 0, 3), 1);
  ASSERT_TRUE(QFile::rename(files[1], early));
  const LocalTime from = at(DAY, 12, 0, 0), to = at(DAY, 12, 0, 12);
  const auto planned = ex::plan({root}, 1, from, to);
  ASSERT_EQ(planned.size(), 3u);
  // 3 s of the first file (cut where the early name begins), then 4 + 4.
  EXPECT_NEAR(ex::covered_seconds(ex::readable_pieces(planned)), 11.0, 0.01);
  ex::Exporter e(planned, "CAM01", from, to, tmp.path() + "/out", false, local_fs());
  const QStringList outs = e.run();
  ASSERT_EQ(outs.size(), 1);
  EXPECT_NEAR(probe_duration(outs[0]), 11.0, 0.3);
  EXPECT_EQ(e.holes(), 0);
}
