/*
 * Checks how daily byte rates, capacity and settings become the number of days that recordings can
 * be kept. The first tests pass made-up files and figures straight to measure, plan and human. The
 * fixture then builds a real folder tree in a temporary home and runs the whole report over it,
 * with file names carrying the start of a recording and modification times its end. Moments are
 * given as seconds relative to T0, which is also the time of the report's clock, so limits can be
 * tested to the second.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <cmath>
#include <limits>

#include "core/base/local_time.h"
#include "core/storage/locations.h"
#include "core/storage/storage.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"

namespace st = korvessa::storage;
namespace rec = korvessa::recordings;
namespace wall = korvessa::wall;
using korvessa::config::Camera;
using korvessa::config::Config;
using korvessa::config::Json;
using korvessa::config::Settings;
using korvessa::testing::SimClock;
using korvessa::testing::TempHome;
using rec::FileInfo;
using wall::LocalTime;
using rec::Tier;
using std::chrono::seconds;

namespace {

// An endless number of days stands for a place where nothing is being written.
constexpr double INF = std::numeric_limits<double>::infinity();
const QDateTime T0(QDate(2025, 3, 14), QTime(12, 0, 0));

// The service's report made of status lines ("1 recording").
st::CameraStates states(const std::vector<QString>& lines) {
  st::CameraStates s;
  for (const QString& l : lines) korvessa::recorder_status::read_line(s, l);
  return s;
}

LocalTime at(double offset_seconds) {
  // Fractions of a second are kept down to the microsecond, and negative offsets lie before T0.
  return wall::to_local(T0) + std::chrono::microseconds(std::llround(offset_seconds * 1e6));
}

FileInfo file(int cam, Tier tier, double start_offset, double duration, std::int64_t size) {
  LocalTime start = at(start_offset);
  // The last field is the end of the recording in epoch seconds, from which measure derives the
  // duration.
  return FileInfo{cam, tier, start, QString(), size, wall::to_epoch(start) + duration};
}

}  // namespace

TEST(StorageMeasure, SpecExample) {
  std::vector<FileInfo> files;
  // Three files of 1800 s and 900 MB give 2.7e9 bytes in 5400 s, or 500000 bytes a second, and
  // times 86400 that is 43.2e9 a day.
  for (int i = 1; i <= 3; ++i) files.push_back(file(3, Tier::main, -i * 3600.0, 1800, 900000000));
  auto m = st::measure(files, Tier::main, at(0));
  ASSERT_EQ(m.daily.count(3), 1u);
  EXPECT_DOUBLE_EQ(m.daily[3], 43200000000.0);
  EXPECT_EQ(m.cameras, std::set<int>{3});
  EXPECT_TRUE(st::measure(files, Tier::sub, at(0)).cameras.empty());
}

TEST(StorageMeasure, WindowAndDurationBounds) {
  // Each case: the files of camera 1 and whether its main rate counts as measured.
  struct Case {
    const char* what;
    std::vector<FileInfo> files;
    bool measured;
  };
  // A rate needs at least 1200 s of recording in total, from files of at most three hours begun
  // within the last 24 hours, both limits included. In the 5.5 s case, 1194.5 + 5.5 reaches
  // exactly 1200. The sizes do not matter here, since only the presence of a rate is checked.
  const std::vector<Case> cases = {
      {"1000 s in all", {file(1, Tier::main, -7200, 1000, 1000)}, false},
      {"exactly 1200 s", {file(1, Tier::main, -7200, 1200, 1000)}, true},
      {"5 s file ignored", {file(1, Tier::main, -7200, 1194.5, 1), file(1, Tier::main, -600, 5, 1)}, false},
      {"5.5 s file counts", {file(1, Tier::main, -7200, 1194.5, 1), file(1, Tier::main, -600, 5.5, 1)}, true},
      {"3 h file counts", {file(1, Tier::main, -20000, 10800, 1)}, true},
      {"longer than 3 h ignored", {file(1, Tier::main, -20000, 10800.5, 1)}, false},
      {"begun exactly 24 h ago", {file(1, Tier::main, -86400, 1200, 1)}, true},
      {"begun 24 h and 1 s ago", {file(1, Tier::main, -86401, 1200, 1)}, false},
      {"sub files do not count", {file(1, Tier::sub, -7200, 3000, 1)}, false},
      {"other camera", {file(2, Tier::main, -7200, 3000, 1)}, false},
  };
  for (const auto& c : cases) {
    auto m = st::measure(c.files, Tier::main, at(0));
    EXPECT_EQ(m.cameras.count(1), c.measured ? 1u : 0u) << c.what;
    EXPECT_EQ(m.daily.count(1), c.measured ? 1u : 0u) << c.what;
  }
  auto m = st::measure({file(1, Tier::main, -7200, 1200, 1000)}, Tier::main, at(0));
  // The rate divides by the seconds recorded, not by the 24-hour window: 1000 bytes in 1200 s make
  // 72000 a day.
  EXPECT_DOUBLE_EQ(m.daily[1], 1000.0 / 1200 * 86400);
}

TEST(StoragePlan, WorkedExamples) {
  // Capacity and the daily rates of main (dm) and sub (ds) share one unit, so small numbers serve
  // as well as bytes. The expected plan lists days, hd_days and days_full.
  struct Case {
    const char* what;
    int retention, hd;
    bool sub, cleanup;
    double capacity, dm, ds;
    st::Plan want;
  };
  // Main files are planned first, for hd_days, and sub files get the rest. With 200, main takes 14
  // * 10 = 140 and sub has 60 / 2 = 30 days. If main does not fit, both share the room at 12 a
  // day. With 700 and hd_days 0, main needs 600 for 60 days, and although the rest gives sub only
  // 50, the days stay at 60 because main covers them. days_full is the capacity divided by the
  // main rate alone. Without rates or a retention limit, 10000 days is the ceiling.
  const std::vector<Case> cases = {
      {"all targets met", 60, 14, true, true, 400, 10, 2, {60, 14, 40}},
      {"sub fills the rest", 60, 14, true, true, 200, 10, 2, {30, 14, 20}},
      {"main does not fit", 60, 14, true, true, 100, 10, 2, {100.0 / 12, 100.0 / 12, 10}},
      {"record_sub off", 60, 14, false, true, 400, 10, 2, {40, 40, 40}},
      {"hd_cleanup off", 60, 14, true, false, 400, 10, 2, {400.0 / 12, 400.0 / 12, 40}},
      {"no retention limit", 0, 14, true, true, 400, 10, 2, {130, 14, 40}},
      {"hd_days 0", 60, 0, true, true, 10000, 10, 2, {60, 60, 1000}},
      {"hd_days above retention", 60, 90, true, true, 10000, 10, 2, {60, 60, 1000}},
      {"hd_days 0, sub short of room", 60, 0, true, true, 700, 10, 2, {60, 60, 70}},
      {"no rates", 60, 14, true, true, 400, 0, 0, {60, 60, INF}},
      {"no rates, no limit", 0, 14, true, true, 400, 0, 0, {10000, 10000, INF}},
      {"no room", 60, 14, true, true, 0, 10, 2, {0, 0, 0}},
      {"no room, main only", 60, 14, false, true, 0, 10, 2, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    Settings s;
    s.retention_days = c.retention;
    s.hd_days = c.hd;
    s.record_sub = c.sub;
    s.hd_cleanup = c.cleanup;
    st::Plan p = st::plan(s, c.capacity, c.dm, c.ds);
    EXPECT_DOUBLE_EQ(p.days, c.want.days) << c.what;
    EXPECT_DOUBLE_EQ(p.hd_days, c.want.hd_days) << c.what;
    EXPECT_DOUBLE_EQ(p.days_full, c.want.days_full) << c.what;
  }
}

TEST(StoragePlan, CapacityDays) {
  st::LocationReport lr;
  lr.capacity = 100;
  lr.daily_main = 10;
  lr.daily_sub = 2;
  EXPECT_DOUBLE_EQ(lr.capacity_days(), 100.0 / 12);
  // A rate of zero must give infinity and not a division by zero.
  lr.daily_main = lr.daily_sub = 0;
  EXPECT_EQ(lr.capacity_days(), INF);
}

TEST(StorageHuman, Texts) {
  // The unit is chosen by magnitude before rounding, so 1048575 bytes become 1024 KB and not 1.0
  // MB. Bytes and KB have no decimals and round ties to even: 1536 is 1.5 KB and gives 2, and 2560
  // is 2.5 KB and gives 2 as well. TB is the largest unit, hence 1024.0 TB.
  const std::vector<std::pair<double, const char*>> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1023.6, "1024 B"},
      {1024, "1 KB"},
      {1536, "2 KB"},
      {2560, "2 KB"},
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {53687091200.0, "50.0 GB"},
      {17280000000.0, "16.1 GB"},
      {5.0 * 1099511627776.0, "5.0 TB"},
      {1125899906842624.0, "1024.0 TB"},
      {-2048, "-2 KB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(st::human(n), QString::fromUtf8(text)) << n;
  // The default rates equal 200000 bytes a second for main and 50000 for sub.
  EXPECT_DOUBLE_EQ(st::default_daily_bytes(Tier::main), 17280000000.0);
  EXPECT_DOUBLE_EQ(st::default_daily_bytes(Tier::sub), 4320000000.0);
}

// ---- the report over a real tree -------------------------------------------------------------

namespace {

// Google Test builds a new fixture object for each test, so the folder tree, clock and settings
// are not shared between tests.
class StorageReport : public ::testing::Test {
 protected:
  TempHome home;
  SimClock clock{T0};
  Config config;
  QString main_dir;

  void SetUp() override {
    main_dir = home.root() + "/DVR_Recordings";
    // The folder must exist for the main location to count as available.
    QDir().mkpath(main_dir);
    config.settings.recordings_dir = main_dir;
    config.settings.storage_limit_gb = 0;
    config.settings.extra_storages = Json::array();
  }

  // The pointer returned is the one stored in the config, so a test can still switch record or
  // enabled off before the report runs.
  std::shared_ptr<Camera> add_camera(int n, const QString& storage = {}) {
    auto cam = std::make_shared<Camera>(n);
    cam->conn = "agentdvr";  // has a sub stream without brand templates
    cam->storage_id = storage;
    config.cameras.push_back(cam);
    return cam;
  }

  // Stores the entry without creating the folder, so a test can describe a location that is gone.
  // A null limit leaves the key out, and the Json type allows a limit written as text.
  QString add_extra(const QString& id, const QString& path, Json limit = nullptr) {
    Json e = {{"id", id.toStdString()}, {"name", id.toStdString()}, {"path", path.toStdString()}};
    if (!limit.is_null()) e["limit_gb"] = limit;
    config.settings.extra_storages.push_back(e);
    return path;
  }

  // A recording file that began `start_offset` seconds from T0 and was last written `duration`
  // seconds later.
  void write(const QString& root, int cam, Tier tier, double start_offset, double duration,
             std::int64_t size) {
    LocalTime start = at(start_offset);
    QString dir = rec::day_dir(root, cam, wall::date_of(start), tier);
    QDir().mkpath(dir);
    QString path = dir + "/" + rec::segment_name(start, cam);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Resizing gives the file its length without writing any content.
    ASSERT_TRUE(f.resize(size));
    f.close();
    double mtime = wall::to_epoch(start) + duration;
    struct timespec times[2];
    // Rounding down keeps the nanoseconds between 0 and 1e9, as utimensat requires. Both the
    // access and the modification time are set, and only after the file is closed, so that no
    // later write changes them.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(std::floor(mtime));
    times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((mtime - std::floor(mtime)) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.toLocal8Bit().constData(), times, 0), 0);
  }

  // Without states there is no word from the service, and whether a camera is online depends on
  // its files alone.
  st::StorageReport run(std::optional<st::CameraStates> states = std::nullopt) {
    return st::report(config, states, clock);
  }
};

}  // namespace

TEST_F(StorageReport, NoFilesNoStates) {
  add_camera(1);
  add_camera(2);
  auto r = run();
  EXPECT_EQ(r.main_tier.files, 0);
  EXPECT_EQ(r.sub_tier.bytes_used, 0);
  EXPECT_FALSE(r.main_tier.oldest.has_value());
  EXPECT_TRUE(r.last_seen.empty());
  // With neither a file nor a live state, both cameras count as offline. None is then assigned to
  // the location, which leaves it without a rate and its plan infinite.
  EXPECT_EQ(r.offline, (std::vector<int>{1, 2}));
  ASSERT_EQ(r.locations.size(), 1u);
  EXPECT_TRUE(r.locations[0].cameras.empty());
  EXPECT_EQ(r.locations[0].plan_days, INF);
  EXPECT_EQ(r.locations[0].plan_hd_days, INF);
  EXPECT_EQ(r.days_full, INF);
  EXPECT_EQ(r.plan_days, INF);
  EXPECT_TRUE(r.plan_ok);
  EXPECT_FALSE(r.estimated);
  EXPECT_TRUE(r.locations[0].available);
  EXPECT_TRUE(r.locations[0].mounted);
  EXPECT_EQ(r.root, main_dir);
  EXPECT_GT(r.disk_total, 0);
  // The figures come from the real file system, so the test checks the relation between them: free
  // space less the reserve, never below zero.
  EXPECT_EQ(r.capacity, std::max<std::int64_t>(r.disk_free - st::RESERVE, 0));
  // A negative main limit is no limit, not a location without room.
  config.settings.storage_limit_gb = -1;
  r = run();
  EXPECT_EQ(r.capacity, std::max<std::int64_t>(r.disk_free - st::RESERVE, 0));
}

TEST_F(StorageReport, LiveStateCountsCameraAtDefaultRates) {
  add_camera(1);
  add_camera(2)->record = false;
  add_camera(3)->enabled = false;
  // Cameras 2 and 3 are reported as recording but are switched off in the config, which decides:
  // they are neither counted nor listed as offline.
  auto r = run(states({"1 recording", "2 recording",
                                "3 recording"}));
  EXPECT_TRUE(r.offline.empty());
  const auto& lr = r.locations[0];
  EXPECT_EQ(lr.cameras, std::vector<int>{1});
  EXPECT_DOUBLE_EQ(lr.daily_main, 17280000000.0);
  EXPECT_DOUBLE_EQ(lr.daily_sub, 4320000000.0);
  EXPECT_EQ(lr.cam_daily.at(1), std::make_pair(17280000000.0, 4320000000.0));
  EXPECT_TRUE(r.estimated);
  // days_full divides by the main rate alone, although the camera has a sub rate too.
  EXPECT_DOUBLE_EQ(r.days_full, double(lr.capacity) / 17280000000.0);

  // The sub stream's own line and a "waiting" main line do not count.
  r = run(states({"1 waiting x", "1-sub recording"}));
  EXPECT_EQ(r.offline, std::vector<int>{1});
}

TEST_F(StorageReport, OnlineByNewestMainFile) {
  add_camera(1);
  add_camera(2);
  add_camera(3);
  add_camera(4)->record = false;
  write(main_dir, 1, Tier::main, -3600, 60, 1000);       // last written 59 min ago
  // The age is taken from the last write, at -3700 + 100 = -3600 s. Exactly one hour is already
  // too old, so camera 2 is offline.
  write(main_dir, 2, Tier::main, -3700, 100, 1000);      // exactly one hour ago
  write(main_dir, 3, Tier::sub, -600, 300, 1000);        // sub files only
  write(main_dir, 4, Tier::main, -7200, 1800, 5000);     // not set to record
  write(main_dir, 9, Tier::main, -90000, 600, 7000);     // no longer configured, old
  auto r = run();
  EXPECT_EQ(r.offline, (std::vector<int>{2, 3}));
  EXPECT_EQ(r.locations[0].cameras, std::vector<int>{1});
  EXPECT_EQ(r.last_seen.size(), 4u);  // 1, 2, 4, 9: sub files never count
  EXPECT_EQ(r.last_seen.at(1), at(-3540));
  EXPECT_EQ(r.last_seen.count(3), 0u);
  EXPECT_EQ(r.main_tier.files, 4);
  EXPECT_EQ(r.main_tier.bytes_used, 14000);
  EXPECT_EQ(r.sub_tier.files, 1);
  EXPECT_EQ(r.main_tier.oldest, at(-90000));
  // Main files add up to 1000 + 1000 + 5000 + 7000 = 14000 bytes, and the sub file adds 1000.
  // Files of cameras that no longer record or exist still take up space.
  EXPECT_EQ(r.used, 15000);
  EXPECT_EQ(r.locations[0].oldest, at(-90000));
  // The oldest moment is a start, the newest a last write: the sub file begun at -600 s ends at
  // -300 s.
  EXPECT_EQ(r.locations[0].newest, at(-300));
  // Camera 4 is measured (1800 s) but counts nowhere: it does not record.
  EXPECT_EQ(r.main_tier.measured_cameras, std::set<int>{4});

  // A live "recording" state makes camera 2 count again.
  r = run(states({"2 recording"}));
  EXPECT_EQ(r.offline, std::vector<int>{3});
}

TEST_F(StorageReport, MeasuredRatesAndRetentionTolerance) {
  // Eight 3-hour files fill the last 24 hours exactly, so the measured daily rate equals the
  // bytes written in them.
  config.settings.retention_days = 10;
  config.settings.record_sub = false;
  QString disk = add_extra("aa", home.root() + "/disk1", 1);  // capacity: the 1 GiB limit
  add_camera(5, "aa");
  struct Case {
    std::int64_t daily;
    bool ok;
  };
  // 1 GiB / daily = 9.995 days (within 0.01 of 10) and 9.98 days (short).
  for (const Case& c : {Case{107428897, true}, Case{107589361, false}}) {
    // Files left from the first pass would add to the second and spoil its rate.
    QDir(disk).removeRecursively();
    // The first file begins exactly 24 hours ago and the last one ends at T0. The bytes left over
    // after dividing by 8 go one each to the first files, so the sum is exactly daily.
    for (int k = 0; k < 8; ++k)
      write(disk, 5, Tier::main, -86400 + k * 10800, 10800, c.daily / 8 + (k < c.daily % 8 ? 1 : 0));
    auto r = run();
    ASSERT_EQ(r.locations.size(), 2u);
    const auto& lr = r.locations[1];
    // The limit is the capacity as it stands; what the files already use is not taken off.
    EXPECT_EQ(lr.capacity, st::GB);
    EXPECT_EQ(lr.cameras, std::vector<int>{5});
    EXPECT_DOUBLE_EQ(lr.daily_main, double(c.daily));
    EXPECT_EQ(lr.daily_sub, 0.0);
    EXPECT_EQ(lr.cam_daily.at(5).second, 0.0);
    EXPECT_DOUBLE_EQ(lr.plan_days, double(st::GB) / double(c.daily));
    EXPECT_EQ(lr.ok, c.ok) << c.daily;
    EXPECT_EQ(r.plan_ok, c.ok);
    EXPECT_FALSE(r.estimated);  // record_sub off: the missing sub rate is not used
    // The empty main location does not lower the system's figures.
    EXPECT_EQ(r.plan_days, lr.plan_days);
    EXPECT_DOUBLE_EQ(r.days_full, double(st::GB) / double(c.daily));
    EXPECT_EQ(r.locations[0].plan_days, INF);
    EXPECT_TRUE(r.locations[0].ok);
  }
  // The files of the failing case are still there, but without a retention target no plan can fall
  // short.
  config.settings.retention_days = 0;
  EXPECT_TRUE(run().plan_ok);
}

TEST_F(StorageReport, LocationsCapacityAndAssignment) {
  QString a = add_extra("aa", home.root() + "/a");
  QDir().mkpath(a);
  QString gone = add_extra("bb", home.root() + "/gone/DVR");
  // The limit is stored as the text "1" and must still be read as 1 GiB, which the capacity below
  // confirms.
  add_extra("cc", home.root() + "/c", "1");
  QDir().mkpath(home.root() + "/c");
  add_camera(1, "aa");
  add_camera(2, "zz");  // names no location: counted on the main one
  add_camera(3, "bb");
  add_camera(4, "cc");
  write(a, 1, Tier::main, -60, 30, 4096);
  std::vector<QString> all;
  // The live states make all four cameras count, though only camera 1 has a file.
  for (int n = 1; n <= 4; ++n) all.push_back(QString::number(n) + " recording");
  auto r = run(states(all));
  ASSERT_EQ(r.locations.size(), 4u);
  EXPECT_EQ(r.locations[0].cameras, std::vector<int>{2});
  EXPECT_EQ(r.locations[1].cameras, std::vector<int>{1});
  EXPECT_EQ(r.locations[2].cameras, std::vector<int>{3});
  EXPECT_EQ(r.locations[3].cameras, std::vector<int>{4});
  // Same file system: each location counts the free space again.
  EXPECT_EQ(r.locations[1].capacity, r.locations[1].disk_free + 4096 - st::RESERVE);
  // These bytes are added back to the free space in the capacity above, because room already taken
  // by recordings still belongs to them.
  EXPECT_EQ(r.locations[1].used, 4096);
  // A removed folder: measured on its nearest existing ancestor, still planned.
  const auto& g = r.locations[2];
  EXPECT_FALSE(g.available);
  EXPECT_TRUE(g.mounted);
  EXPECT_EQ(g.used, 0);
  EXPECT_EQ(g.path, gone);
  EXPECT_GT(g.disk_free, 0);
  EXPECT_NE(g.plan_days, INF);
  EXPECT_EQ(r.locations[3].capacity, st::GB);
  std::int64_t sum = 0;
  for (const auto& lr : r.locations) sum += lr.capacity;
  EXPECT_EQ(r.capacity, sum);
  EXPECT_EQ(r.used, 4096);
  // Camera 1's single file covers 30 s, far below the 1200 s a measured rate needs, so all four
  // cameras use the default.
  EXPECT_DOUBLE_EQ(r.daily_main, 4 * 17280000000.0);
  double smallest = INF;
  for (const auto& lr : r.locations) smallest = std::min(smallest, lr.plan_days);
  // The system as a whole keeps recordings only as long as its shortest location does.
  EXPECT_EQ(r.plan_days, smallest);
}

TEST_F(StorageReport, UnmountedDiskFolder) {
  // Unlike the removed folder in the previous test, this path lies under /mnt on a disk that is
  // not there, so the location is not even mounted. The camera stays assigned to it and does not
  // move to the main one.
  add_extra("usb", "/mnt/korvessa-no-such-disk/DVR");
  add_camera(1, "usb");
  auto r = run(states({"1 recording"}));
  const auto& lr = r.locations[1];
  EXPECT_FALSE(lr.mounted);
  EXPECT_FALSE(lr.available);
  EXPECT_EQ(lr.cameras, std::vector<int>{1});
}
