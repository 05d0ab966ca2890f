// The exporter's checks, grouping, runner and cancel, with fake ffmpeg/ffprobe first on PATH
// where the behaviour of the tool itself is the point (failures, hangs).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "core/media/exporter.h"
#include "support/temp_home.h"

namespace ex = korvessa::exporting;
namespace wall = korvessa::wall;
using korvessa::Tier;
using korvessa::testing::PathPrepend;
using korvessa::testing::write_script;
using wall::LocalTime;
using namespace std::chrono_literals;

namespace {

const QDate DAY(2026, 12, 16);
constexpr std::int64_t GIB = 1073741824;

LocalTime at(int h, int m, int s) { return wall::local_time(DAY, h, m, s); }

ex::Piece piece(LocalTime start, double seconds, std::int64_t size = 1000, Tier tier = Tier::main) {
  return ex::Piece{"/rec/" + QString::number(wall::to_epoch(start)) + ".mkv", tier, start, 0,
                   seconds, size};
}

ex::DestinationFs fs(const QString& type = "ext4", std::int64_t free = std::int64_t{1} << 40) {
  ex::DestinationFs f;
  f.fs_type = [type](const QString&) { return type; };
  f.free_bytes = [free](const QString&) { return free; };
  return f;
}

QStringList temp_folders(const QString& dir) {
  return QDir(dir).entryList({".korvessa-xuat-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Fake tools: ffprobe reports 320x240 H.264; ffmpeg runs `body` (after logging that it ran).
struct FakeTools {
  QTemporaryDir dir;
  QString ran = dir.path() + "/ffmpeg-ran";
  PathPrepend path{dir.path()};
  explicit FakeTools(const std::string& body) {
    write_script(dir.path(), "ffprobe", "#!/bin/sh\nprintf 'codec_name=h264\\nwidth=320\\nheight=240\\n'\n");
    write_script(dir.path(), "ffmpeg", "#!/bin/sh\necho run >> '" + ran.toStdString() + "'\n" + body);
  }
  int runs() const {
    QFile f(ran);
    return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
  }
};

// An ffmpeg that writes its output file (the last argument) and succeeds.
const std::string WRITES_OUTPUT = "for a; do last=$a; done\n: > \"$last\"\n";

}  // namespace

TEST(Exporter, GroupsByKeyAndSizeLimit) {
  using Sizes = std::vector<std::int64_t>;
  const auto size = [](const std::int64_t& v) { return v; };
  const struct {
    Sizes items;
    std::int64_t limit;
    std::vector<Sizes> groups;
  } cases[] = {
      {{3, 3, 3}, 7, {{3, 3}, {3}}},
      {{3, 3, 3}, 6, {{3, 3}, {3}}},
      {{3, 3, 3}, 5, {{3}, {3}, {3}}},
      {{1, 9, 1}, 7, {{1}, {9}, {1}}},
      {{5, 50, 500}, 0, {{5, 50, 500}}},
      {{}, 7, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ex::groups<std::int64_t>(c.items, size, c.limit), c.groups);
  }
  const std::vector<ex::Piece> tiers = {piece(at(1, 0, 0), 1), piece(at(1, 0, 1), 1),
                                        piece(at(1, 0, 2), 1, 1000, Tier::sub), piece(at(1, 0, 3), 1)};
  const auto g = ex::groups<ex::Piece>(
      tiers, [](const ex::Piece& p) { return p.size; }, 0,
      [](const ex::Piece& p) { return p.tier == Tier::main ? QString("m") : QString("s"); });
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].size(), 2u);
  EXPECT_EQ(g[1][0].tier, Tier::sub);
}

TEST(Exporter, JoinListQuotesPathsAndWritesStretches) {
  EXPECT_EQ(ex::join_list({{"/media/u/it's/a.mkv", 0.0, 12.5}, {"/b.mp4", std::nullopt, std::nullopt}}),
            "file 'file:/media/u/it'\\''s/a.mkv'\noption format_whitelist matroska\ninpoint 0.000\noutpoint "
            "12.500\nfile 'file:/b.mp4'\noption format_whitelist mp4\n");
}

TEST(Exporter, ProgressLinesAndFailureMessages) {
  EXPECT_EQ(ex::progress_seconds("out_time_us=5000000\n"), 5.0);
  EXPECT_EQ(ex::progress_seconds("out_time_us= 2500000 "), 2.5);
  EXPECT_EQ(ex::progress_seconds("out_time_us=N/A"), std::nullopt);
  EXPECT_EQ(ex::progress_seconds("out_time_ms=5000000"), std::nullopt);
  EXPECT_EQ(ex::progress_seconds("progress=end"), std::nullopt);

  EXPECT_EQ(ex::failure_message({}, 1), "ffmpeg lỗi (mã 1)");
  EXPECT_EQ(ex::failure_message({" \n"}, -9), "ffmpeg lỗi (mã -9)");
  std::vector<std::string> seven;
  for (int i = 1; i <= 7; ++i) seven.push_back("line " + std::to_string(i) + "\n");
  EXPECT_EQ(ex::failure_message(seven, 1), "line 3\nline 4\nline 5\nline 6\nline 7");

  // An input that ends on an error, as ffmpeg says it; a picture it could not decode is no end.
  const std::vector<std::string> inputs{"/t/CAM01.txt"};
  EXPECT_TRUE(ex::input_failed("/t/CAM01.txt: Invalid data found when processing input\n", inputs));
  EXPECT_TRUE(ex::input_failed("[in#0/concat @ 0x5] Error during demuxing: I/O error\n", inputs));
  EXPECT_FALSE(ex::input_failed("Error while decoding stream #0:0: Invalid data found when processing input\n", inputs));
  EXPECT_FALSE(ex::input_failed("[matroska,webm @ 0x5] 0x00 at pos 151477 (0x24fb5) invalid as first byte\n", inputs));
}

TEST(Exporter, ProgressStaysWithinTheRunsStretch) {
  // ffmpeg's first report before any packet, a cut stretch's start just below zero, halfway, and
  // past the end: reports 0, 0, 50 and 100 of a 10-second run.
  QTemporaryDir tmp;
  FakeTools tools("printf 'out_time_us=-9223372036854775807\\nout_time_us=-79938\\n"
                  "out_time_us=5000000\\nout_time_us=20000000\\n'\n" +
                  WRITES_OUTPUT);
  std::vector<double> reports;
  ex::Exporter e({piece(at(1, 0, 0), 10)}, "CAM01", at(1, 0, 0), at(2, 0, 0), tmp.path(), false,
                 fs(), [&](double pct, const QString&) { reports.push_back(pct); });
  e.run();
  EXPECT_EQ(reports, (std::vector<double>{0, 0, 50, 100}));
}

TEST(Exporter, DrawtextFollowsTheHeight) {
  EXPECT_EQ(ex::drawtext(1741158307, 1080),
            "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
            ":text='%{pts\\:localtime\\:1741158307\\:%d/%m/%Y %H\\\\\\:%M\\\\\\:%S}'"
            ":x=20:y=20:fontsize=41:fontcolor=white:box=1:boxcolor=black@0.55:boxborderw=6");
  EXPECT_TRUE(ex::drawtext(0, 360).contains(":x=8:y=8:fontsize=16:"));
  EXPECT_TRUE(ex::drawtext(0, 720).contains(":fontsize=27:"));
}

TEST(Exporter, SizeLimitFollowsTheDestinationFileSystem) {
  for (const char* type : {"vfat", "msdos"}) {
    EXPECT_EQ(ex::Exporter({}, "CAM01", at(1, 0, 0), at(2, 0, 0), "/x", false, fs(type)).limit(),
              ex::FAT_LIMIT);
  }
  for (const char* type : {"ext4", "exfat", "ntfs", ""}) {
    EXPECT_EQ(ex::Exporter({}, "CAM01", at(1, 0, 0), at(2, 0, 0), "/x", false, fs(type)).limit(), 0);
  }
}

TEST(Exporter, RefusalsComeBeforeAnythingIsWritten) {
  QTemporaryDir tmp;
  // The exporter asks ffprobe what the (absent) files show: the fake sees a picture in each.
  FakeTools tools(WRITES_OUTPUT);
  const QString dest = tmp.path() + "/out";
  try {
    ex::Exporter({}, "CAM01", at(1, 0, 0), at(2, 0, 0), dest, false, fs()).run();
    FAIL() << "no error";
  } catch (const ex::ExportError& e) {
    EXPECT_EQ(e.message(), "Không có bản ghi trong khoảng thời gian này");
  }
  EXPECT_FALSE(QDir(dest).exists());

  // 8 GiB of pieces on 10 GiB free: a copy fits, with the time drawn in (x1.3) it does not.
  const std::vector<ex::Piece> big = {piece(at(1, 0, 0), 60, 4 * GIB), piece(at(1, 1, 0), 60, 4 * GIB)};
  try {
    ex::Exporter(big, "CAM01", at(1, 0, 0), at(2, 0, 0), dest, true, fs("ext4", 10 * GIB)).run();
    FAIL() << "no error";
  } catch (const ex::ExportError& e) {
    EXPECT_EQ(e.message(), "Không đủ chỗ: cần khoảng 10.4 GB, còn trống 10.0 GB");
  }
  EXPECT_TRUE(QDir(dest).isEmpty());

  ex::Exporter copy(big, "CAM01", at(1, 0, 0), at(2, 0, 0), dest, false, fs("ext4", 10 * GIB));
  EXPECT_EQ(copy.run().size(), 1);
}

TEST(Exporter, HolesOfMoreThanTwoSecondsAreNoted) {
  QTemporaryDir tmp;
  FakeTools tools(WRITES_OUTPUT);
  const std::vector<ex::Piece> pieces = {
      piece(at(10, 0, 0), 1800), piece(at(10, 30, 2), 1798),  // 2 s: no hole
      piece(at(11, 0, 3), 10),                                // 3 s: a hole
      piece(at(11, 0, 10), 10, 1000, Tier::sub),              // overlap, tier change: none
  };
  ex::Exporter e(pieces, "CAM07", at(10, 0, 0), at(12, 0, 0), tmp.path(), false, fs());
  e.run();
  EXPECT_EQ(e.notes().first(),
            "CAM07: có 1 chỗ không có hình (ngắt ghi / mất kết nối) – video được nối liền");
}

// Holes told by cause: a damaged file's wherever it stands, a recording break between two
// written stretches only; each counted once it passes two seconds.
TEST(Exporter, HolesAreToldByTheirCause) {
  const LocalTime t0 = at(9, 0, 0);
  auto p = [&](const char* name, double from, double seconds) {
    return ex::Piece{QString("/rec/") + name, Tier::main, t0 + std::chrono::milliseconds(int(from * 1000)), 0,
                     seconds, 1000};
  };
  const auto A = p("a", 0, 10), B = p("b", 10, 10), C = p("c", 20, 10), late_c = p("c", 40, 10);
  const struct {
    const char* what;
    std::vector<ex::Piece> planned, kept;
    std::set<QString> damaged;
    ex::Holes holes;
  } cases[] = {
      {"a gap between recordings", {A, late_c}, {A, late_c}, {}, {1, 0}},
      {"a gap of two seconds", {A, p("c", 12, 10)}, {A, p("c", 12, 10)}, {}, {0, 0}},
      {"a damaged file in the middle", {A, B, C}, {A, C}, {"/rec/b"}, {0, 1}},
      {"a damaged first file", {A, B, C}, {B, C}, {"/rec/a"}, {0, 1}},
      {"a last file read to its middle", {A, B, C}, {A, B, p("c", 20, 5)}, {"/rec/c"}, {0, 1}},
      {"a file cut short before a gap", {A, B, late_c}, {A, p("b", 10, 3), late_c}, {"/rec/b"}, {1, 1}},
      {"a damaged file losing under two seconds", {A, B, C}, {A, p("b", 10, 8.5), C}, {"/rec/b"}, {0, 0}},
      {"nothing readable", {A, B}, {}, {"/rec/a", "/rec/b"}, {0, 1}},
      // The pictures before a connection's first key frame: a break between two stretches, none
      // at the start of the export.
      {"a late first key frame inside", {A, B}, {A, p("b", 13, 7)}, {}, {1, 0}},
      {"a late first key frame at the start", {A, B}, {p("a", 3, 7), B}, {}, {0, 0}},
  };
  for (const auto& c : cases) {
    const ex::Holes h = ex::count_holes(c.planned, c.kept, c.damaged);
    EXPECT_EQ(h, c.holes) << c.what << ": " << h.breaks << " breaks, " << h.damaged << " damaged";
  }
}

// A run that exits 0 having written clearly less than asked stopped in the piece that time falls
// in: the export goes on from the piece after it, and the runs' parts are joined into the output.
TEST(Exporter, ARunThatWritesTooLittleGoesOnFromTheNextPiece) {
  QTemporaryDir tmp;
  const QString lists = tmp.path() + "/lists";
  // The first run stops 3 s into the second of three 10-s pieces.
  FakeTools tools("for a; do [ \"$prev\" = -i ] && list=${a#file:}; prev=$a; done\n"
                  "sed -n 's/^file //p' \"$list\" >> '" + lists.toStdString() + "'; echo -- >> '" +
                  lists.toStdString() + "'\n"
                  "if [ $(wc -l < \"$(dirname \"$0\")/ffmpeg-ran\") = 1 ]; then echo out_time_us=13000000; "
                  "else echo out_time_us=60000000; fi\n" +
                  WRITES_OUTPUT);
  const auto a = piece(at(1, 0, 0), 10), b = piece(at(1, 0, 10), 10), c = piece(at(1, 0, 20), 10);
  ex::Exporter e({a, b, c}, "CAM01", at(1, 0, 0), at(1, 0, 30), tmp.path() + "/out", false, fs());
  ASSERT_EQ(e.run().size(), 1);
  QFile f(lists);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QStringList runs = QString::fromUtf8(f.readAll()).split("--\n", Qt::SkipEmptyParts);
  ASSERT_EQ(runs.size(), 3) << runs.join("|").toStdString();
  EXPECT_EQ(runs[0], "'file:" + a.path + "'\n'file:" + b.path + "'\n'file:" + c.path + "'\n");
  EXPECT_EQ(runs[1], "'file:" + c.path + "'\n");
  EXPECT_EQ(runs[2].count(".mp4'"), 2) << runs[2].toStdString();
  EXPECT_EQ(e.holes(), 1);
  EXPECT_TRUE(e.notes().contains("CAM01: có 1 chỗ không có hình (tệp hỏng) – video được nối liền"))
      << e.notes().join("\n").toStdString();
  EXPECT_NEAR(e.written_seconds(), 23, 0.01);
  EXPECT_TRUE(temp_folders(tmp.path() + "/out").isEmpty());
}

TEST(Exporter, FailedFfmpegGivesItsMessageAndLeavesNoTemporaryFolder) {
  // The operator reads a sentence of ours; ffmpeg's own lines (English) go to the log only.
  const struct {
    std::string body;
    QString message;
  } cases[] = {
      {"exit 1\n", "ffmpeg không ghi được file xuất (mã 1) – chi tiết trong nhật ký"},
      {"for i in 1 2 3 4 5 6 7; do echo \"Could not find tag $i\" >&2; done\nexit 1\n",
       "ffmpeg không ghi được file xuất (mã 1) – chi tiết trong nhật ký"},
      {"kill -9 $$\n", "ffmpeg không ghi được file xuất (mã -9) – chi tiết trong nhật ký"},
  };
  for (const auto& c : cases) {
    QTemporaryDir tmp;
    FakeTools tools(c.body);
    ex::Exporter e({piece(at(1, 0, 0), 10)}, "CAM01", at(1, 0, 0), at(2, 0, 0), tmp.path(), false, fs());
    try {
      e.run();
      ADD_FAILURE() << "no error";
    } catch (const ex::Cancelled&) {
      ADD_FAILURE() << "reported as a cancel";
    } catch (const ex::ExportError& err) {
      EXPECT_EQ(err.message(), c.message);
    }
    EXPECT_TRUE(e.outputs().isEmpty());
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  }
}

TEST(Exporter, CancelBeforeRunStartsNoFfmpegAndAfterRunChangesNothing) {
  QTemporaryDir tmp;
  FakeTools tools(WRITES_OUTPUT);
  ex::Exporter early({piece(at(1, 0, 0), 10)}, "CAM01", at(1, 0, 0), at(2, 0, 0), tmp.path(), false, fs());
  early.cancel();
  EXPECT_THROW(early.run(), ex::Cancelled);
  EXPECT_EQ(tools.runs(), 0);
  EXPECT_TRUE(temp_folders(tmp.path()).isEmpty());

  ex::Exporter late({piece(at(1, 0, 0), 10)}, "CAM01", at(1, 0, 0), at(2, 0, 0), tmp.path(), false, fs());
  const QStringList outs = late.run();
  late.cancel();
  ASSERT_EQ(outs.size(), 1);
  EXPECT_TRUE(QFile::exists(outs[0]));
}

TEST(Exporter, CancelFromAnotherThreadEndsARunningFfmpeg) {
  // One ffmpeg that ends on SIGTERM, one that ignores it and is killed after the grace.
  for (const std::string trap : {"", "trap '' TERM\n"}) {
    QTemporaryDir tmp;
    FakeTools tools(trap + "echo out_time_us=1000000\nwhile :; do sleep 0.1; done\n");
    std::atomic<bool> started{false};
    ex::Exporter e({piece(at(1, 0, 0), 10)}, "CAM01", at(1, 0, 0), at(2, 0, 0), tmp.path(), false,
                   fs(), [&](double pct, const QString&) {
                     EXPECT_DOUBLE_EQ(pct, 10.0);
                     started = true;
                   });
    std::thread canceller([&] {
      const auto give_up = std::chrono::steady_clock::now() + 20s;
      while (!started && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
      e.cancel();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(e.run(), ex::Cancelled);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
    EXPECT_TRUE(temp_folders(tmp.path()).isEmpty());
  }
}
