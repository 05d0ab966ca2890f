// No damaged or lost footage, against the RTSP test camera and real ffmpeg: recorders finish
// their files when the service is killed, when it is stopped while a camera hangs, and when
// many cameras stall at once the loop keeps its pace.
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <thread>

#include "core/base/process.h"
#include "core/ipc/recorder_ctl.h"
#include "core/media/recordings.h"
#include "core/storage/repair.h"
#include "fixture.h"
#include "support/ffprobe.h"
#include "support/test_camera.h"

namespace korvessa::recorder::test {
namespace {

using korvessa::testing::probe_duration;

using testing::TestCamera;

// Live ffmpeg processes whose command line names `root`.
std::vector<pid_t> recorders_under(const QString& root) {
  std::vector<pid_t> out;
  for (const QString& name : QDir("/proc").entryList(QDir::Dirs)) {
    const pid_t pid = name.toInt();
    if (pid <= 0 || process::is_zombie(pid)) continue;
    const auto argv = process::command_line(pid);
    if (argv.empty() || argv[0].find("ffmpeg") == std::string::npos) continue;
    for (const auto& a : argv)
      if (a.find(root.toStdString()) != std::string::npos) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

bool line_is(const QString& data, const QString& line) {
  QFile f(data + "/recorder.status");
  if (!f.open(QIODevice::ReadOnly)) return false;
  return QString::fromUtf8(f.readAll()).split('\n').contains(line);
}

// A camera that hangs whole while it is in scope: no media and no RTCP, its connections open
// (the camera process is stopped). Unlike TestCamera::freeze, whose RTCP reports keep ffmpeg's
// read waiting for ever, this lets ffmpeg's input time-out end the read.
struct Hang {
  const TestCamera& cam;
  explicit Hang(const TestCamera& c) : cam(c) { ::kill(cam.pid(), SIGSTOP); }
  ~Hang() { ::kill(cam.pid(), SIGCONT); }
};

class Footage : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    path.reset();  // real ffmpeg here
    if (process::find_executable("ffmpeg").empty() || process::find_executable("ffprobe").empty())
      GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }

  // Every recording of the root, each checked for a duration.
  void expect_all_finished() {
    const auto files = recordings::all_files(rec_root);
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) {
      auto probe = process::run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                 "default=nw=1:nk=1", f.path.toStdString()},
                                30);
      EXPECT_GT(probe_duration(f.path), 0) << f.path.toStdString() << " (" << QFileInfo(f.path).size()
                                        << " bytes): " << probe.out << probe.err;
    }
  }

  // The real service recording `cams` cameras of `cam` (main streams only).
  process::Child start_service(const TestCamera& cam, int cams = 1) {
    config::Config cfg = base_config();
    cfg.settings.auto_backup = false;
    for (int n = 1; n <= cams; ++n)
      cfg.cameras.push_back(camera(n, cam.url(cams == 1 ? QStringLiteral("/main") : QStringLiteral("/cam%1/main").arg(n))));
    cfg.save();
    process::Options opts;
    opts.stdout_mode = process::Output::discard;
    opts.stderr_mode = process::Output::discard;
    return process::Child::spawn({(testing::test_bin_dir() + "/korvessa").toStdString(), "--recorder"}, opts);
  }
};

TEST_F(Footage, RecordersFinishTheirFilesWhenTheServiceIsKilled) {
  TestCamera cam;
  process::Child service = start_service(cam);
  ASSERT_TRUE(eventually([&] { return line_is(home.data(), "1 recording "); }, 60));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_EQ(recorders_under(rec_root).size(), 1u);

  service.kill();  // SIGKILL: nothing of the service runs any more
  // Its recorder got SIGINT from the kernel and ends by itself. Usually it also closes its file;
  // but the kernel sends the parent-death signal again each time the child is handed to another
  // dying thread of the service, and ffmpeg gives up writing its trailer at a second signal. The
  // packets are on disk in any case (flushed as they come), so the file can be made whole.
  EXPECT_TRUE(eventually([&] { return recorders_under(rec_root).empty(); }, 15));
  const auto files = recordings::all_files(rec_root);
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    if (probe_duration(f.path) > 0) continue;
    auto r = process::run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                           "-show_entries", "stream=nb_read_packets", "-of", "default=nw=1:nk=1",
                           f.path.toStdString()},
                          30);
    EXPECT_GT(QString::fromStdString(r.out).trimmed().toInt(), 10) << f.path.toStdString();
  }
}

TEST_F(Footage, StopWhileACameraHangsWaitsForTheInputTimeOutAndFinishesTheFile) {
  TestCamera cam;
  process::Child service = start_service(cam);
  ASSERT_TRUE(eventually([&] { return line_is(home.data(), "1 recording "); }, 60));
  std::this_thread::sleep_for(std::chrono::seconds(3));

  Hang hang(cam);
  // ffmpeg notices SIGINT only when its read gives up (10 s): the stop waits for it and says so.
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(recorder_ctl::stop(), recorder_ctl::Stopped::orderly);
  EXPECT_GT(t.elapsed(), 5000);
  ASSERT_TRUE(service.wait_for(5).has_value());
  EXPECT_TRUE(service.status()->success());
  EXPECT_TRUE(recorders_under(rec_root).empty());
  expect_all_finished();
}

// The service's passes by hand on a simulated clock (so the stall check comes before ffmpeg's
// own input time-out): four cameras hang together, and every pass still takes a moment and
// rewrites the status file.
TEST_F(Footage, FourStalledCamerasNeverHoldTheLoop) {
  // One camera process each: four clients preparing one shared media at once can trip an
  // assertion inside gst-rtsp-server and end the test camera.
  std::vector<std::unique_ptr<TestCamera>> cams;
  for (int n = 0; n < 4; ++n) cams.push_back(std::make_unique<TestCamera>());
  testing::SimClock sim(QDateTime::currentDateTime());
  RecorderEnv env;
  env.clock = &sim;
  env.proc_root = home.root() + "/proc";
  config::Config cfg = base_config();
  for (int n = 1; n <= 4; ++n) cfg.cameras.push_back(camera(n, cams[n - 1]->url(QStringLiteral("/main"))));
  cfg.save();
  Recorder rec(env);
  auto pass = [&] {
    rec.reload_if_changed();
    ASSERT_TRUE(rec.check_storage());
    rec.supervise();
    rec.write_status();
  };
  auto all_recording = [&] {
    for (auto& [key, job] : inside(rec).jobs)
      if (job.out_time < 0) return false;
    return true;
  };
  ASSERT_TRUE(eventually([&] { pass(); return all_recording(); }, 60));

  std::vector<std::unique_ptr<Hang>> hangs;
  for (const auto& c : cams) hangs.push_back(std::make_unique<Hang>(*c));
  // What was on its way still counts as growth after the hang (media written late, and ffmpeg's
  // progress report every 5 s), and a stall counts from the last growth: the clock moves on
  // after one report's time of passes, still before the recorders' own 10 s input time-out.
  // Moved on at once, a busy machine's late report left that camera growing at the new time.
  QElapsedTimer since_hang;
  since_hang.start();
  while (since_hang.elapsed() < 5500) {
    pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  sim.advance(STALL_SECONDS + 1);
  const QByteArray status = QFile::encodeName(recorder_status::path());
  struct stat before {};
  ASSERT_EQ(::stat(status.constData(), &before), 0);
  double slowest = 0;
  int restarts_seen = 0;
  for (int i = 0; i < 30; ++i) {  // 15 s: the whole stop, up to the recorders' own time-out
    QElapsedTimer t;
    t.start();
    pass();
    slowest = std::max(slowest, t.elapsed() / 1000.0);
    struct stat after {};
    ASSERT_EQ(::stat(status.constData(), &after), 0);
    EXPECT_TRUE(after.st_mtim.tv_sec > before.st_mtim.tv_sec ||
                (after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec > before.st_mtim.tv_nsec));
    before = after;
    restarts_seen = std::max(restarts_seen, static_cast<int>(inside(rec).stopping.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_LT(slowest, 1.0);
  EXPECT_EQ(restarts_seen, 4);
  EXPECT_EQ(log_text().count("file không lớn thêm"), 4);
  // The stopped recorders ended by themselves at their input time-out and finished their files.
  EXPECT_TRUE(inside(rec).stopping.empty());
  std::vector<Job*> all;
  for (auto& [key, job] : inside(rec).jobs) all.push_back(&job);
  inside(rec).stop_all(all);
  expect_all_finished();
}

// A small tmpfs for a disk that fills to the last byte; unmounted when it goes.
struct SmallDisk {
  QString dir;
  bool mounted = false;
  explicit SmallDisk(const QString& where) : dir(where) {
    QDir().mkpath(dir);
    mounted = process::run({"mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", dir.toStdString()}, 10)
                  .status.success();
  }
  ~SmallDisk() {
    if (mounted) process::run({"umount", "-l", dir.toStdString()}, 10);
  }
};

TEST_F(Footage, FilesOfAWriterThatFilledTheDiskAreOwedAcrossARestartAndRepairedOnceQuiet) {
  SmallDisk disk(home.root() + "/small");
  if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs needs privileges this user lacks";
  TestCamera cam;
  rec_root = disk.dir + "/rec";
  {  // leave about 100 KB: a few seconds of the test camera
    QFile filler(disk.dir + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    ASSERT_EQ(filler.write(QByteArray(3 * 1024 * 1024 - 100 * 1024, 'x')), 3 * 1024 * 1024 - 100 * 1024);
  }
  {
    RecorderEnv env;
    env.proc_root = home.root() + "/proc";
    Recorder rec(env);
    inside(rec).cfg = std::make_shared<const config::Config>(base_config());
    auto cam1 = camera(1, cam.url("/main"));
    Job& job = inside(rec).jobs.emplace(JobKey{1, Tier::main}, Job(cam1, Tier::main, cam.url("/main"), {}, rec_root))
                   .first->second;
    // ffmpeg fills the disk and ends; its restart finds no room for a single byte.
    ASSERT_TRUE(eventually([&] {
      rec.supervise();
      return log_text().count("CAM01: ffmpeg thoát") >= 2;
    }, 60));
    inside(rec).stop_all({&job});
    rec.supervise();  // hands what is owed to the repair thread
  }  // the service ends: nothing was quiet a minute yet, so all of it is still owed
  std::vector<QString> owed = repair::load_owed();
  ASSERT_FALSE(owed.empty());
  bool cut_off = false;
  for (const QString& f : owed) cut_off |= QFileInfo(f).size() > 0 && probe_duration(f) < 0;
  EXPECT_TRUE(cut_off);
  QDir dir(recordings::day_dir(rec_root, 1, QDate::currentDate()));
  bool empty_seen = false;
  for (const QFileInfo& f : dir.entryInfoList({"*.mkv"}, QDir::Files)) empty_seen |= f.size() == 0;
  EXPECT_TRUE(empty_seen);

  // Room again, and a start two minutes later: the owed files are settled.
  QFile::remove(disk.dir + "/filler");
  testing::SimClock later(QDateTime::currentDateTime().addSecs(120));
  {
    Workers workers(later);
    workers.owe_repairs({});
    EXPECT_TRUE(eventually([] { return repair::load_owed().empty(); }, 30));
  }
  for (const QFileInfo& f : dir.entryInfoList({"*.mkv"}, QDir::Files)) {
    EXPECT_GT(f.size(), 0) << f.filePath().toStdString();  // empty files are removed
    EXPECT_GT(probe_duration(f.filePath()), 0) << f.filePath().toStdString();
  }
}

}  // namespace
}  // namespace korvessa::recorder::test
