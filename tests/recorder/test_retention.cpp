// Retention cleaning on tiny temporary trees, with the simulated clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "core/base/local_time.h"
#include "core/base/paths.h"
#include "core/events/smart.h"
#include "recorder/duties.h"
#include "recorder/usage.h"
#include "access.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"

using namespace korvessa;
using namespace korvessa::recorder;
using recordings::FileInfo;
using korvessa::testing::SimClock;
using korvessa::testing::TempHome;

namespace {

const QDateTime NOW(QDate(2026, 5, 20), QTime(12, 0, 0));

wall::LocalTime at(const QDateTime& t) { return wall::to_local(t); }

FileInfo info(Tier tier, const QDateTime& start) {
  FileInfo f;
  f.camera = 1;
  f.tier = tier;
  f.start = at(start);
  return f;
}

struct Fixture {
  TempHome home;
  SimClock sim{NOW};
  QString root = home.root() + "/rec";
  Recorder rec{RecorderEnv{&sim}};

  explicit Fixture(std::int64_t limit = 0, config::Settings s = {}) {
    auto cfg = std::make_shared<config::Config>();
    cfg->settings = s;
    inside(rec).cfg = cfg;
    inside(rec).locations = {locations::Location{locations::MAIN_ID, "Ổ chính", root, limit}};
    inside(rec).segment_seconds = 900;
    // A run between whole listings judges by the disk's free space. On the /tmp the other tests
    // share, whatever they delete meanwhile gives space back and hides what a test wrote: the
    // disk holds only the fixture's tree (8 GiB, above the reserve).
    inside(rec).disk_usage = [tree = root](const QString&) {
      constexpr std::int64_t SIZE = std::int64_t{8} << 30;
      std::int64_t used = 0;
      for (QDirIterator it(tree, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        used += it.nextFileInfo().size();
      }
      return locations::DiskUsage{SIZE, SIZE - used, 0};
    };
  }
  // A file of `size` bytes in the catalogue's tree, begun `ago` seconds before NOW. Its bytes are
  // written, as a recorder writes them: they take the disk's free space.
  QString file(int cam, Tier tier, qint64 ago, qint64 size = 1000) {
    const QDateTime start = NOW.addSecs(-ago);
    const QString dir = recordings::day_dir(root, cam, start.date(), tier);
    QDir().mkpath(dir);
    const QString path = dir + "/" + recordings::segment_name(at(start), cam);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(static_cast<qsizetype>(size), 'r'));
    return path;
  }
};

bool exists(const QString& p) { return QFileInfo::exists(p); }

}  // namespace

TEST(RetentionRules, ExpiryTable) {
  struct Case {
    int retention, hd;
    bool record_sub, hd_cleanup;
    Tier tier;
    qint64 age;
    bool expired;
  };
  const qint64 D = 86400;
  const Case cases[] = {
      {0, 0, true, true, Tier::main, 400 * D, false},      // no age limit
      {7, 0, true, true, Tier::sub, 7 * D, false},         // exactly 7 days stays
      {7, 0, true, true, Tier::sub, 7 * D + 1, true},      // a second more goes
      {60, 3, true, true, Tier::main, 3 * D + 1, true},    // hd_days on main
      {60, 3, true, true, Tier::sub, 3 * D + 1, false},    // hd_days never on sub
      {60, 3, false, true, Tier::main, 10 * D, false},     // no sub recorded: main stays
      {60, 3, true, false, Tier::main, 10 * D, false},     // hd cleanup off
      {60, 0, true, true, Tier::main, 10 * D, false},      // hd_days 0
      {7, 0, true, true, Tier::main, -3600, false},        // start in the future
  };
  for (const Case& c : cases) {
    config::Settings s;
    s.retention_days = c.retention;
    s.hd_days = c.hd;
    s.record_sub = c.record_sub;
    s.hd_cleanup = c.hd_cleanup;
    EXPECT_EQ(duties::expired(info(c.tier, NOW.addSecs(-c.age)), s, at(NOW)), c.expired)
        << c.retention << "/" << c.hd << " age " << c.age;
  }
}

TEST(RetentionRules, EventKeepDays) {
  config::Settings s;
  s.retention_days = 0;
  EXPECT_EQ(duties::event_keep_days(s), 120);
  s.retention_days = 7;
  EXPECT_EQ(duties::event_keep_days(s), 30);
  s.retention_days = 45;
  EXPECT_EQ(duties::event_keep_days(s), 45);
}

TEST(RetentionRules, RoomTable) {
  const std::int64_t G = 1073741824;
  struct Case {
    std::int64_t used, free, limit, cap;
    bool crowded;
  };
  const Case cases[] = {
      {98 * G, 900 * G, 100 * G, 100 * G, false},   // the location's limit caps a large disk
      {500 * G, 1 * G, 0, 499 * G, false},          // recordings fill the disk
      {1 * G + G / 2, G / 4, 0, G - G / 4, true},   // other data: room down to half the reserve
      {G / 4, G / 8, 0, -(5 * G / 8), true},        // not even that: nothing to gain
      // Just over the reserve left by other data: half the reserve stays for recordings, not a
      // room of a few bytes that would empty the archive.
      {G, G + G / 64, 0, G, false},
      {G / 2, 2 * G + G / 4, 0, G, false},
      {G, 3 * G, G / 4, G / 4, false},              // the location's own limit still holds
  };
  for (const Case& c : cases) {
    const duties::Room r = duties::room(c.used, c.free, c.limit);
    EXPECT_EQ(r.cap, c.cap) << c.used << " " << c.free;
    EXPECT_EQ(r.crowded, c.crowded) << c.used << " " << c.free;
  }
}

TEST(RetentionClean, AgePassKeepsProtectedAndRemovesEmptyFolders) {
  config::Settings s;
  s.retention_days = 7;
  s.hd_days = 2;
  Fixture fx(0, s);
  const qint64 D = 86400;
  const QString old_sub = fx.file(1, Tier::sub, 8 * D);
  const QString old_main = fx.file(1, Tier::main, 3 * D);
  const QString fresh_main = fx.file(1, Tier::main, 1 * D);
  const QString fresh_sub = fx.file(1, Tier::sub, 3 * D);
  fx.rec.clean();
  EXPECT_FALSE(exists(old_sub));
  EXPECT_FALSE(exists(old_main));
  EXPECT_TRUE(exists(fresh_main));
  EXPECT_TRUE(exists(fresh_sub));
  // The 8-day-old sub file was alone in its day: camera and day folders are gone, the root stays.
  EXPECT_FALSE(exists(QFileInfo(old_sub).absolutePath()));
  EXPECT_FALSE(exists(QFileInfo(QFileInfo(old_sub).absolutePath()).absolutePath()));
  EXPECT_TRUE(exists(fx.root));
}

TEST(RetentionClean, FillPassOrderAndProtectionWindow) {
  config::Settings s;
  s.retention_days = 0;
  // Room 10,000 bytes: 97 % is 9,700, cleaning goes down to 9,200.
  Fixture fx(10000, s);
  const qint64 H = 3600;
  const QString main_2d = fx.file(1, Tier::main, 48 * H, 2000);
  const QString sub_3d = fx.file(1, Tier::sub, 72 * H, 2000);
  const QString main_10h = fx.file(1, Tier::main, 10 * H, 2000);
  const QString sub_5h = fx.file(1, Tier::sub, 5 * H, 2000);
  const QString recent = fx.file(1, Tier::main, 60, 3000);  // inside two segment lengths
  fx.rec.clean();
  // 11,000 used: the old main file goes first (9,000 left), nothing more.
  EXPECT_FALSE(exists(main_2d));
  EXPECT_TRUE(exists(sub_3d));
  EXPECT_TRUE(exists(main_10h));
  EXPECT_TRUE(exists(recent));

  // 4,000 more: then the sub file of 3 days goes before the main file of 10 hours.
  fx.file(2, Tier::sub, 2 * H, 4000);
  fx.sim.advance(61);
  fx.rec.clean();
  EXPECT_FALSE(exists(sub_3d));
  EXPECT_FALSE(exists(main_10h));
  EXPECT_TRUE(exists(sub_5h));
  EXPECT_TRUE(exists(recent));
}

TEST(RetentionClean, RunsBetweenWholeListingsStillDeleteByAgeAndByFill) {
  config::Settings s;
  s.retention_days = 3;
  // Room 20,000 bytes: 97 % is 19,400, cleaning goes down to 18,400.
  Fixture fx(20000, s);
  const qint64 H = 3600;
  const QString old_main = fx.file(1, Tier::main, 30 * H, 3000);        // yesterday
  const QString young_main = fx.file(1, Tier::main, 5 * H, 3000);       // today
  const QString expiring = fx.file(1, Tier::sub, 3 * 86400 - 30, 1000);  // just inside 3 days
  fx.rec.clean();
  EXPECT_TRUE(exists(expiring));

  // A minute later the file has passed its age, whatever the run lists.
  fx.sim.advance(61);
  fx.rec.clean();
  EXPECT_FALSE(exists(expiring));
  EXPECT_TRUE(exists(old_main));

  // Today's folders, which only a whole listing reads, fill the room: the oldest main file goes.
  fx.sim.advance(61);
  const QString today_a = fx.file(2, Tier::main, H, 7000);
  fx.sim.advance(61);
  fx.rec.clean();
  EXPECT_TRUE(exists(old_main));  // 13,000 of 20,000: nothing to do
  const QString today_b = fx.file(2, Tier::main, H - 900, 7000);
  fx.sim.advance(61);
  fx.rec.clean();
  EXPECT_FALSE(exists(old_main));  // 20,000: down to 17,000
  EXPECT_TRUE(exists(young_main));
  EXPECT_TRUE(exists(today_a));
  EXPECT_TRUE(exists(today_b));

  // Past midnight yesterday's folders are read whole again; the age rule still reaches them.
  fx.sim.advance(3 * 86400);
  fx.rec.clean();
  EXPECT_FALSE(exists(young_main));
  EXPECT_FALSE(exists(today_a));
}

TEST(RetentionClean, NeverDeletesTheFileARunningJobWrites) {
  config::Settings s;
  s.retention_days = 1;
  Fixture fx(0, s);
  // A schedule block of two days makes a file far older than the protection window.
  const QString writing = fx.file(1, Tier::main, 2 * 86400 + 600);
  const QString older = fx.file(1, Tier::main, 3 * 86400);
  auto cam = std::make_shared<config::Camera>(1);
  Job job(cam, Tier::main, "rtsp://x/main", "", fx.root);
  job.proc = process::Child::spawn({"sleep", "30"});
  inside(fx.rec).jobs.emplace(job.key(), std::move(job));
  fx.rec.clean();
  EXPECT_TRUE(exists(writing));
  EXPECT_FALSE(exists(older));
}

TEST(RetentionClean, IntervalAndForcedRuns) {
  config::Settings s;
  s.retention_days = 1;
  Fixture fx(0, s);
  fx.rec.clean();
  const QString f1 = fx.file(1, Tier::main, 2 * 86400);
  fx.sim.advance(10);
  fx.rec.clean();  // unforced, 10 s later: nothing
  EXPECT_TRUE(exists(f1));
  fx.rec.clean(true);  // forced: runs
  EXPECT_FALSE(exists(f1));
  const QString f2 = fx.file(1, Tier::sub, 2 * 86400);
  fx.sim.advance(59);
  fx.rec.clean();  // 59 s after the forced run: still waits
  EXPECT_TRUE(exists(f2));
  fx.sim.advance(1);
  fx.rec.clean();
  EXPECT_FALSE(exists(f2));
}

TEST(RetentionClean, SkipsLocationsWithAProblemUnlessNearlyFull) {
  config::Settings s;
  s.retention_days = 1;
  Fixture fx(0, s);
  const QString f = fx.file(1, Tier::main, 2 * 86400);
  inside(fx.rec).storage_errors[fx.root] = {StorageKind::not_mounted, "Ổ chính: Ổ " + fx.root + " chưa được gắn"};
  fx.rec.clean(true);
  EXPECT_TRUE(exists(f));
  inside(fx.rec).storage_errors[fx.root] = {StorageKind::nearly_full, "Ổ chính: Ổ " + fx.root + " gần đầy"};
  fx.rec.clean(true);
  EXPECT_FALSE(exists(f));
}

TEST(RetentionClean, SmartStateKeepsAtLeastSevenDays) {
  TempHome home;
  SimClock sim(NOW);
  const QString dir = paths::base_dir() + "/smart";
  QDir().mkpath(dir);
  auto touch = [&](const QString& name) {
    QFile f(dir + "/" + name);
    f.open(QIODevice::WriteOnly);
    return dir + "/" + name;
  };
  const QString d8 = touch(NOW.date().addDays(-8).toString("yyyy-MM-dd") + ".json");
  const QString d7 = touch(NOW.date().addDays(-7).toString("yyyy-MM-dd") + ".json");
  const QString other = touch("notes.json");
  smart::cleanup_state(3, sim);
  EXPECT_FALSE(exists(d8));
  EXPECT_TRUE(exists(d7));
  EXPECT_TRUE(exists(other));
}

namespace {

void set_mtime(const QString& path, time_t when) {
  const timespec t{when, 0};
  const timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

std::int64_t bytes_on_disk(const QString& root) {
  std::int64_t sum = 0;
  for (const FileInfo& f : recordings::all_files(root)) sum += f.size;
  return sum;
}

}  // namespace

// The age rules reach no further than the day folder of their bound: that day is walked (part of
// it goes), later days are not read at all.
TEST(RetentionClean, AgeWalkStopsAfterTheLastDayTheRulesReach) {
  config::Settings s;
  s.retention_days = 7;
  Fixture fx(0, s);
  const qint64 D = 86400;
  const QString gone = fx.file(1, Tier::sub, 7 * D + 3600);  // 13 May 11:00, the bound's day
  const QString kept = fx.file(1, Tier::sub, 7 * D - 3600);  // 13 May 13:00
  const QDateTime old = NOW.addSecs(-8 * D);
  const QString later_day = recordings::day_dir(fx.root, 1, NOW.date().addDays(-6), Tier::sub);
  QDir().mkpath(later_day);
  const QString misplaced = later_day + "/" + recordings::segment_name(at(old), 1);
  QFile(misplaced).open(QIODevice::WriteOnly);
  fx.rec.clean();
  EXPECT_FALSE(exists(gone));
  EXPECT_TRUE(exists(kept));
  EXPECT_TRUE(exists(misplaced));
}

namespace {

// A recording of `size` bytes (sparse) at root/day/cam/name, last written at `mtime`.
QString put_recording(const QString& root, const QString& day, const QString& cam, const QString& name, qint64 size,
                      time_t mtime) {
  QDir().mkpath(root + "/" + day + "/" + cam);
  const QString path = root + "/" + day + "/" + cam + "/" + name;
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.resize(size);
  f.close();
  set_mtime(path, mtime);
  return path;
}

// Every day and camera folder of `root` given the time `when`, as folders left alone for a while.
void settle_folders(const QString& root, time_t when) {
  for (const QString& day : recordings::day_folders(root)) {
    for (const auto& cf : recordings::camera_folders(root + "/" + day)) set_mtime(cf.path, when);
    set_mtime(root + "/" + day, when);
  }
}

}  // namespace

// The tallies give what a full listing would, through everything that happens to a tree between
// runs: a recorder's next file, a file still growing, a file deleted or copied in by hand, a day
// folder removed, and the cleaning's own deletions.
TEST(RetentionUsage, TalliesFollowTheTree) {
  TempHome home;
  const QString root = home.root() + "/rec";
  const time_t now = ::time(nullptr);
  auto put = [&](const QString& day, const QString& cam, const QString& name, qint64 size, time_t mtime) {
    return put_recording(root, day, cam, name, size, mtime);
  };
  auto settle = [&] { settle_folders(root, now - 60); };
  const time_t hour_ago = now - 3600;
  put("2026-05-18", "CAM01", "2026-05-18-10-00-00-01.mkv", 1000, hour_ago);
  const QString middle = put("2026-05-19", "CAM01", "2026-05-19-10-00-00-01.mkv", 2000, hour_ago);
  put("2026-05-19", "CAM01", "2026-05-19-11-00-00-01.mkv", 3000, hour_ago);
  const QString growing = put("2026-05-20", "CAM01", "2026-05-20-10-00-00-01.mkv", 500, now);
  put("2026-05-20", "CAM01-SUB", "2026-05-20-10-00-00-01.mkv", 100, hour_ago);
  settle();
  Usage usage;
  EXPECT_EQ(usage.refresh(root), bytes_on_disk(root));
  EXPECT_EQ(usage.refresh(root), bytes_on_disk(root));  // nothing changed, nothing listed afresh

  QFile(growing).resize(900);  // the live file grows; its folder stays as it was
  EXPECT_EQ(usage.refresh(root), bytes_on_disk(root));
  put("2026-05-20", "CAM01", "2026-05-20-11-00-00-01.mkv", 70, now);  // the recorder's next file
  EXPECT_EQ(usage.refresh(root), bytes_on_disk(root));
  settle();
  QFile::remove(middle);  // deleted by hand, in the middle of a folder
  put("2026-05-20", "CAM01", "2026-05-20-09-00-00-01.mkv", 40, hour_ago);  // copied in, an earlier name
  EXPECT_EQ(usage.refresh(root), bytes_on_disk(root));
  std::filesystem::remove_all((root + "/2026-05-18").toStdString());
  EXPECT_EQ(usage.refresh(root), bytes_on_disk(root));
  EXPECT_EQ(usage.folders(root).begin()->first.first, "2026-05-19");

  // The cleaning's own deletion is taken off at once, without reading the tree.
  for (const FileInfo& file : recordings::all_files(root)) {
    if (!file.path.contains("2026-05-19-11")) continue;
    ASSERT_TRUE(QFile::remove(file.path));
    usage.removed(root, file, file.size);
  }
  EXPECT_EQ(usage.total(root), bytes_on_disk(root));
}

// Between whole refreshes a day before the open ones whose folder kept its time is not read: a
// file copied by hand into one of its camera folders counts from the next whole refresh. A new
// camera folder in such a day, a day not known yet and a file that grows are read at once.
TEST(RetentionUsage, ASettledRefreshReadsAnEarlierDayOnlyWhenItsFoldersChanged) {
  TempHome home;
  const QString root = home.root() + "/rec";
  const time_t now = ::time(nullptr);
  auto put = [&](const QString& day, const QString& cam, const QString& name, qint64 size, time_t mtime) {
    return put_recording(root, day, cam, name, size, mtime);
  };
  put("2026-05-10", "CAM01", "2026-05-10-10-00-00-01.mkv", 1000, now - 86400);
  const QString growing = put("2026-05-11", "CAM01", "2026-05-11-10-00-00-01.mkv", 300, now);
  put("2026-05-20", "CAM01", "2026-05-20-10-00-00-01.mkv", 2000, now - 3600);
  settle_folders(root, now - 60);
  Usage usage;
  ASSERT_EQ(usage.refresh(root), 3300);

  put("2026-05-10", "CAM01", "2026-05-10-11-00-00-01.mkv", 4000, now - 86400);  // copied in by hand
  QFile(growing).resize(700);
  put("2026-05-11", "CAM02", "2026-05-11-10-00-00-02.mkv", 60, now - 86400);  // a new camera folder
  put("2026-05-12", "CAM01", "2026-05-12-10-00-00-01.mkv", 50, now - 86400);  // a day not known yet
  EXPECT_EQ(usage.refresh_settled(root, "2026-05-19"), 1000 + 700 + 60 + 50 + 2000);
  EXPECT_EQ(usage.refresh(root), bytes_on_disk(root));
  EXPECT_EQ(usage.refresh_settled(root, "2026-05-19"), bytes_on_disk(root));
}

// In the service's loop the cleaning runs on a thread of its own, from a snapshot taken when it
// starts: the same files go and the file a running job writes stays.
TEST(RetentionClean, RunOnItsOwnThreadKeepsTheRules) {
  config::Settings s;
  s.retention_days = 1;
  Fixture fx(0, s);
  const QString writing = fx.file(1, Tier::main, 2 * 86400 + 600);
  const QString older = fx.file(1, Tier::main, 3 * 86400);
  const QString sub = fx.file(2, Tier::sub, 2 * 86400);
  auto cam = std::make_shared<config::Camera>(1);
  Job job(cam, Tier::main, "rtsp://x/main", "", fx.root);
  job.proc = process::Child::spawn({"sleep", "30"});
  inside(fx.rec).jobs.emplace(job.key(), std::move(job));
  inside(fx.rec).clean_in_background = true;
  fx.rec.clean();
  ASSERT_TRUE(inside(fx.rec).clean_thread.has_value());
  inside(fx.rec).clean_thread->join();
  EXPECT_TRUE(exists(writing));
  EXPECT_FALSE(exists(older));
  EXPECT_FALSE(exists(sub));
  // The next run waits for its interval as before.
  const QString next = fx.file(2, Tier::sub, 3 * 86400);
  fx.rec.clean();
  inside(fx.rec).clean_thread->join();
  EXPECT_TRUE(exists(next));
  fx.sim.advance(60);
  fx.rec.clean();
  inside(fx.rec).clean_thread->join();
  EXPECT_FALSE(exists(next));
}
