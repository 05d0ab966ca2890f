#include <gtest/gtest.h>

#include <functional>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <string>

#include "core/base/fileio.h"
#include "core/base/local_time.h"
#include "core/base/process.h"
#include "core/media/recordings.h"
#include "core/storage/repair.h"
#include "support/not_regular.h"
#include "support/planted.h"
#include "support/temp_home.h"

namespace korvessa {
namespace {

using recordings::FileInfo;
using testing::PathPrepend;
using testing::TempHome;
using testing::write_script;

// A 20-second Matroska recording written the way a live recording is: to a stream that cannot
// seek back, so it carries neither duration nor index; and a finished copy that has both.
struct Samples {
  QTemporaryDir dir;
  QString live, finished;
  Samples() {
    live = dir.path() + "/live.mkv";
    finished = dir.path() + "/finished.mkv";
    const std::vector<std::string> src = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "testsrc=size=160x120:rate=10:duration=20",
                                          "-c:v", "mpeg4", "-g", "10"};
    auto out = src;
    out.insert(out.end(), {"-f", "matroska", "-live", "1", live.toStdString()});
    if (!process::run(out, 60).status.success()) throw std::runtime_error("ffmpeg live");
    out = src;
    out.push_back(finished.toStdString());
    if (!process::run(out, 60).status.success()) throw std::runtime_error("ffmpeg finished");
  }
};

const Samples& samples() {
  static Samples s;
  return s;
}

// The repairs' temporary files left beside a recording.
QStringList repair_leftovers(const QString& path) {
  return QDir(QFileInfo(path).path()).entryList({"*.repair.mkv"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

struct Stamp {
  timespec atime, mtime;
};

Stamp stamp_of(const QString& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
  return {st.st_atim, st.st_mtim};
}

void set_times(const QString& path, double atime, double mtime) {
  const timespec ts[2] = {{static_cast<time_t>(atime), static_cast<long>((atime - static_cast<time_t>(atime)) * 1e9)},
                          {static_cast<time_t>(mtime), static_cast<long>((mtime - static_cast<time_t>(mtime)) * 1e9)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.toLocal8Bit().constData(), ts, 0), 0);
}

class Repair : public ::testing::Test {
 protected:
  TempHome home;
  QString root = home.root() + "/rec";
  // Two hours ago, whole seconds: every recording here is long finished.
  QDateTime base = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 7200);

  // Places the first `bytes` of `sample` (all of it when 0) as a recording of camera 7 that began
  // `start_offset` seconds after `base` and was last written `span` seconds after its start.
  FileInfo place(const QString& sample, qint64 bytes, int start_offset, double span,
                 Tier tier = Tier::main) {
    const QDateTime start = base.addSecs(start_offset);
    const auto local = wall::to_local(start);
    const QString dir = root + "/" + start.toString("yyyy-MM-dd") + "/" +
                        recordings::camera_folder(7, tier);
    QDir().mkpath(dir);
    const QString path = dir + "/" + recordings::segment_name(local, 7);
    std::string data = fileio::read_all(sample);
    if (bytes > 0) data.resize(static_cast<std::size_t>(bytes));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data.data(), static_cast<qint64>(data.size()));
    f.close();
    const double mtime = static_cast<double>(start.toSecsSinceEpoch()) + span;
    set_times(path, mtime - 1000.5, mtime + 0.25);
    return {7, tier, local, path, static_cast<std::int64_t>(data.size()), mtime + 0.25};
  }

  static qint64 cut_point() { return QFileInfo(samples().live).size() * 6 / 10; }
};

TEST_F(Repair, CutOffRecordingIsRepackedInPlaceWithItsTimes) {
  // 60 % of 20 s of evenly sized frames: about 12 s survive the cut.
  const FileInfo f = place(samples().live, cut_point(), 0, 11.0);
  const Stamp before = stamp_of(f.path);

  EXPECT_EQ(repair::repair_last_files({f}), 1);
  const Stamp after = stamp_of(f.path);  // before any probe reads it again

  EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
  EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
  EXPECT_EQ(after.atime.tv_sec, before.atime.tv_sec);
  EXPECT_EQ(after.atime.tv_nsec, before.atime.tv_nsec);
  EXPECT_FALSE(repair::incomplete(f.path));
  EXPECT_NEAR(*repair::probe_duration(f.path), 12.0, 1.5);
  EXPECT_TRUE(repair_leftovers(f.path).isEmpty());
}

// The temporary file is made here under a name of its own: a link, FIFO or folder someone put
// beside the recording under the name a repair's file once had is never written through but
// cleared (a folder with entries stays), and the repair goes on.
TEST_F(Repair, NothingIsWrittenThroughANamePutBesideTheRecording) {
  int slot = 0;
  for (const testing::Planted kind : testing::ALL_PLANTED) {
    SCOPED_TRACE(testing::name_of(kind));
    const FileInfo f = place(samples().live, cut_point(), slot += 60, 11.0);
    const QString planted = QFileInfo(f.path).path() + "/" + QFileInfo(f.path).completeBaseName() + ".repair.mkv";
    const QString outside = home.root() + "/outside.txt";
    testing::plant(planted, kind, outside);
    EXPECT_EQ(repair::repair_last_files({f}), 1);
    EXPECT_FALSE(repair::incomplete(f.path));
    if (kind == testing::Planted::link_to_file) {
      EXPECT_TRUE(testing::untouched(outside));
    }
    const bool stays = kind == testing::Planted::folder_with_entry;
    EXPECT_EQ(repair_leftovers(f.path), stays ? QStringList{QFileInfo(planted).fileName()} : QStringList{});
    testing::remove_any(planted);
  }
}

TEST_F(Repair, OnlyTheNewestFileOfEachCameraAndTierIsRepaired) {
  const FileInfo first = place(samples().live, cut_point(), 0, 11.0);
  ASSERT_TRUE(repair::incomplete(first.path));  // the sample really is cut off
  QFile::remove(first.path);
  const FileInfo old_main = place(samples().live, cut_point(), 0, 11.0);
  const FileInfo new_main = place(samples().live, cut_point(), 600, 11.0);
  const FileInfo sub = place(samples().live, cut_point(), 0, 11.0, Tier::sub);
  const FileInfo complete = place(samples().finished, 0, 900, 20.0);
  FileInfo complete8 = complete;
  complete8.camera = 8;
  const std::string complete_bytes = fileio::read_all(complete.path);

  EXPECT_EQ(repair::repair_last_files({old_main, sub, new_main, complete8}), 2);
  EXPECT_TRUE(repair::incomplete(old_main.path));
  EXPECT_FALSE(repair::incomplete(new_main.path));
  EXPECT_FALSE(repair::incomplete(sub.path));
  EXPECT_EQ(fileio::read_all(complete.path), complete_bytes);  // probed, not rewritten
  EXPECT_EQ(repair::repair_last_files({}), 0);
}

TEST_F(Repair, RecordingIsKeptWhenTheRepairWouldShortenIt) {
  // The recording ran two minutes, the repaired copy would hold 12 s: keep the original.
  const FileInfo f = place(samples().live, cut_point(), 0, 120.0);
  const std::string bytes = fileio::read_all(f.path);
  EXPECT_FALSE(repair::repair(f));
  EXPECT_EQ(fileio::read_all(f.path), bytes);
  EXPECT_TRUE(repair_leftovers(f.path).isEmpty());

  // A power cut: the modification time says 50 s, the data on disk holds 12 s (the rest was
  // still in the page cache). The copy holds all there is, so it replaces the original.
  const FileInfo cut = place(samples().live, cut_point(), 300, 50.0);
  EXPECT_TRUE(repair::repair(cut));
  EXPECT_FALSE(repair::incomplete(cut.path));

  FileInfo gone = place(samples().live, cut_point(), 0, 11.0);
  QFile::remove(gone.path);
  EXPECT_FALSE(repair::repair(gone));
}

namespace {

// Real wall time, with sleeps that only move it (and may run something at the moment of waiting).
class WaitingClock final : public Clock {
 public:
  std::function<void()> on_sleep;
  double slept = 0;
  QDateTime now() const override { return QDateTime::currentDateTime().addMSecs(slept * 1000); }
  double time() const override { return system_clock().time() + slept; }
  double monotonic() const override { return system_clock().monotonic() + slept; }
  void sleep(double seconds) override {
    if (on_sleep) on_sleep();
    slept += seconds;
  }
};

}  // namespace

TEST_F(Repair, RecentFileIsRepairedOnlyAfterAQuietMinute) {
  // The service crashed (its ffmpeg died with it) and systemd started it again 5 s later: the
  // newest file was last written seconds ago. The repair waits until it has been quiet for a
  // minute, then repairs it.
  samples();  // made first: building them takes a few seconds of real time
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const int recent = static_cast<int>(now - 20 - base.toSecsSinceEpoch());
  const FileInfo f = place(samples().live, cut_point(), recent, 11.0);
  WaitingClock clock;
  EXPECT_EQ(repair::repair_last_files({f}, nullptr, clock), 1);
  EXPECT_NEAR(clock.slept, repair::RECENT_SECONDS - 8.75, 2.0);  // written 8.75 s ago
  EXPECT_FALSE(repair::incomplete(f.path));

  // A file that something still writes while the repair waits is left alone.
  const FileInfo busy = place(samples().live, cut_point(), recent, 11.0);
  const QByteArray before = [&] {
    QFile in(busy.path);
    in.open(QIODevice::ReadOnly);
    return in.readAll();
  }();
  WaitingClock writing;
  writing.on_sleep = [&] {
    QFile out(busy.path);
    ASSERT_TRUE(out.open(QIODevice::Append));
    out.write("more");
  };
  EXPECT_FALSE(repair::repair(busy, nullptr, writing));
  QFile in(busy.path);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  EXPECT_EQ(in.readAll(), before + "more");
}

// A clock whose wall time is fixed (settle never sleeps).
struct FixedClock : Clock {
  double at = 0;
  QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(at * 1000)); }
  double time() const override { return at; }
  double monotonic() const override { return at; }
  void sleep(double) override { ADD_FAILURE() << "settle never waits"; }
};

TEST_F(Repair, SettleRemovesEmptyFilesRepairsCutOffOnesAndWaitsForQuiet) {
  struct Case {
    const char* what;
    std::function<FileInfo()> make;
    double quiet_for;  // seconds between the last write and the settling
    repair::Settled want;
    bool exists_after;
  };
  int slot = 0;
  auto at = [&] { return (slot += 120); };  // each case its own start
  const std::vector<Case> cases{
      {"empty", [&] {
         FileInfo f = place(samples().live, 0, at(), 0.0);
         QFile(f.path).resize(0);
         return f;
       }, 600, repair::Settled::removed, false},
      {"header only", [&] { return place(samples().live, 300, at(), 1.0); }, 600, repair::Settled::removed, false},
      {"cut off", [&] { return place(samples().live, cut_point(), at(), 11.0); }, 600, repair::Settled::repaired, true},
      {"finished", [&] { return place(samples().finished, 0, at(), 20.0); }, 600, repair::Settled::complete, true},
      {"still written", [&] { return place(samples().live, cut_point(), at(), 11.0); }, 20, repair::Settled::busy, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FileInfo f = c.make();
    struct stat st {};
    ASSERT_EQ(::stat(f.path.toLocal8Bit().constData(), &st), 0);
    FixedClock clock;
    clock.at = static_cast<double>(st.st_mtim.tv_sec) + c.quiet_for;
    EXPECT_EQ(repair::settle(f.path, nullptr, clock), c.want);
    EXPECT_EQ(QFile::exists(f.path), c.exists_after);
    if (c.want == repair::Settled::repaired) {
      EXPECT_FALSE(repair::incomplete(f.path));
    }
    if (c.want == repair::Settled::busy) {
      EXPECT_TRUE(repair::incomplete(f.path));
    }
  }
  EXPECT_EQ(repair::settle(root + "/gone/2025-01-01-00-00-00-07.mkv"), repair::Settled::missing);
}

TEST_F(Repair, OwedListIsKeptWholeInTheDataFolder) {
  EXPECT_TRUE(repair::load_owed().empty());
  const std::vector<QString> owed{root + "/a b/2025-01-01-00-00-00-07.mkv", root + "/\"quoted\".mkv"};
  repair::save_owed(owed);
  EXPECT_EQ(repair::load_owed(), owed);
  struct stat st {};
  ASSERT_EQ(::stat(repair::owed_path().toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  repair::save_owed({});
  EXPECT_TRUE(repair::load_owed().empty());
}

// Fake tools: ffprobe finds every recording cut off and every repaired copy complete; ffmpeg
// writes as many bytes as FAKE_OUT_BYTES says (none: no file) and exits with FAKE_RC.
class RepairRules : public Repair {
 protected:
  QString bin = home.root() + "/bin";
  PathPrepend path{bin};

  // Stand-in recording bytes: the fake tools never read them.
  QString dummy = home.root() + "/dummy.mkv";

  void SetUp() override {
    QFile f(dummy);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1000, 'x'));
    f.close();
    write_script(bin, "ffprobe",
                 "#!/bin/sh\nfor a; do last=$a; done\n"
                 "case $last in *.repair.mkv) echo 12.0;; *) echo N/A;; esac\n");
    write_script(bin, "ffmpeg",
                 "#!/bin/sh\nfor a; do last=$a; done\n"
                 "[ -n \"$FAKE_OUT_BYTES\" ] && head -c \"$FAKE_OUT_BYTES\" /dev/zero > \"$last\"\n"
                 "echo 'boom: damaged cluster' >&2\nexit ${FAKE_RC:-0}\n");
  }
  void TearDown() override {
    qunsetenv("FAKE_OUT_BYTES");
    qunsetenv("FAKE_RC");
  }
};

TEST_F(RepairRules, ConversionIsAcceptedFromHalfTheInputSize) {
  struct Case {
    const char* out_bytes;  // nullptr: no output file
    const char* rc;
    bool accepted;
  };
  const Case cases[] = {
      {"500", "0", true},     // exactly half
      {"499", "0", false},    // one byte less
      {nullptr, "0", false},  // success without a file
      {"1000", "1", false},   // failed conversion
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.out_bytes ? c.out_bytes : "none") + "/" + c.rc);
    const FileInfo f = place(dummy, 0, 0, 11.0);
    if (c.out_bytes) qputenv("FAKE_OUT_BYTES", c.out_bytes); else qunsetenv("FAKE_OUT_BYTES");
    qputenv("FAKE_RC", c.rc);
    EXPECT_EQ(repair::repair(f), c.accepted);
    EXPECT_EQ(QFileInfo(f.path).size(), c.accepted ? std::atoi(c.out_bytes) : 1000);
    EXPECT_TRUE(repair_leftovers(f.path).isEmpty());
  }
}

TEST_F(RepairRules, MissingToolIsLoggedPerFileAndTheRestGoOn) {
  QFile::remove(bin + "/ffprobe");
  const QByteArray old_path = qgetenv("PATH");
  qputenv("PATH", bin.toLocal8Bit());  // no ffprobe anywhere
  const FileInfo f = place(dummy, 0, 0, 11.0);
  EXPECT_THROW(repair::repair(f), repair::ToolError);
  EXPECT_EQ(repair::repair_last_files({f}), 0);
  qputenv("PATH", old_path);
}

}  // namespace
}  // namespace korvessa
