// The software motion watcher with a fake ffmpeg first on PATH (a shell script that writes raw
// frames and error lines as the real decoder does): how each end of a run is told apart and
// paced, what a run leaves in the event files, stalls, stops and unexpected failures.
#include <gtest/gtest.h>
#include <signal.h>

#include <dirent.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/process.h"
#include "core/events/event_store.h"
#include "core/events/motion.h"
#include "core/events/onvif_watcher.h"
#include "support/eventually.h"
#include "support/not_regular.h"
#include "support/planted.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"
#include "support/test_camera.h"

namespace korvessa::events {
namespace {

using testing::SimClock;
using testing::TempHome;

const QDate DAY(2026, 10, 8);
const QString URL = QStringLiteral("rtsp://127.0.0.1:9/sub");
const QString WATCHING = QStringLiteral("phần mềm: đang theo dõi");
const QString LOST = QStringLiteral("phần mềm: mất kết nối – đang thử lại");
const QString REFUSED = QStringLiteral("phần mềm: sai mật khẩu – thử lại sau 30 phút");

bool eventually(const std::function<bool()>& done, double seconds = 15) {
  return testing::eventually(done, seconds, 10);
}

bool process_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// Our children that are decoders (ffmpeg writing raw frames), as /proc shows them.
int decoder_children() {
  int n = 0;
  DIR* proc = ::opendir("/proc");
  while (dirent* e = proc ? ::readdir(proc) : nullptr) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (rest.size() < 2 || rest[1].toInt() != ::getpid()) continue;
    const auto argv = process::command_line(pid);
    if (std::find(argv.begin(), argv.end(), "rawvideo") != argv.end()) ++n;
  }
  if (proc) ::closedir(proc);
  return n;
}

// Waits are recorded and move the simulated clock (when there is one) instead of passing; from
// the `hold_after`-th wait on, the watcher waits for real until it is stopped.
class TestWatcher : public SoftMotionWatcher {
 public:
  TestWatcher(std::shared_ptr<const config::Camera> cam, QString url, QString snapshot, Clock& clock,
              SimClock* sim, std::size_t hold_after)
      : SoftMotionWatcher(std::move(cam), std::move(url), std::move(snapshot), 6, false, clock),
        sim_(sim), hold_after_(hold_after) {}
  std::vector<double> waits() const {
    std::lock_guard g(m_);
    return waits_;
  }

 protected:
  bool wait_stop(double seconds) override {
    std::size_t n;
    {
      std::lock_guard g(m_);
      waits_.push_back(seconds);
      n = waits_.size();
    }
    if (n >= hold_after_) return SoftMotionWatcher::wait_stop(3600);
    if (sim_ && !stop_requested()) sim_->advance(seconds);
    return stop_requested();
  }

 private:
  SimClock* sim_;
  std::size_t hold_after_;
  mutable std::mutex m_;
  std::vector<double> waits_;
};

// Shell pieces of the fake decoder: `still` writes a flat grey frame, `moving` one with 300
// bright pixels (motion against the flat one at every sensitivity); each start of the fake is
// recorded in `starts` with its pid.
std::string fake(const QString& dir, const std::string& body) {
  return "#!/bin/sh\n"
         "echo $$ >> '" + dir.toStdString() + "/starts'\n"
         "still() { head -c 5184 /dev/zero | tr '\\0' '\\144'; }\n"
         "moving() { head -c 300 /dev/zero | tr '\\0' '\\310'; head -c 4884 /dev/zero | tr '\\0' '\\144'; }\n" +
         body;
}

class SoftWatcher : public ::testing::Test {
 protected:
  TempHome home;
  QTemporaryDir bin;
  testing::PathPrepend path{bin.path()};
  SimClock sim{QDateTime(DAY, QTime(10, 0, 0))};

  SoftWatcher() { log::detail::reset_sink(); }
  ~SoftWatcher() override { log::detail::reset_sink(); }

  void decoder(const std::string& body) { testing::write_script(bin.path(), "ffmpeg", fake(bin.path(), body)); }
  std::vector<pid_t> starts() const {
    std::vector<pid_t> pids;
    QFile f(bin.path() + "/starts");
    if (f.open(QIODevice::ReadOnly))
      for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty()) pids.push_back(line.toInt());
    return pids;
  }
  std::shared_ptr<TestWatcher> watch(std::size_t hold_after, bool real_clock = false, const QString& snapshot = {}) {
    auto cam = std::make_shared<config::Camera>(5);
    auto w = std::make_shared<TestWatcher>(cam, URL, snapshot, real_clock ? system_clock() : static_cast<Clock&>(sim),
                                           real_clock ? nullptr : &sim, hold_after);
    w->start();
    return w;
  }
  void finish(const std::shared_ptr<TestWatcher>& w) {
    w->stop();
    w->stop();  // a second stop is harmless
    ASSERT_TRUE(w->wait_ended(20));
  }
  std::string read(const QString& rel) const {
    const QString p = home.data() + "/events/" + rel;
    return QFileInfo::exists(p) ? fileio::read_all(p) : std::string();
  }
  bool no_event_files() const {
    const QDir dir(home.data() + "/events");
    return dir.entryList({"*.jsonl"}, QDir::Files).isEmpty() &&
           QDir(home.data() + "/events/watch").entryList({"*.jsonl"}, QDir::Files).isEmpty();
  }
};

TEST(SoftMotionCommand, DecoderCommandLines) {
  const std::vector<std::string> tail{"-an", "-vf", "fps=3,scale=96:54,format=gray", "-f", "rawvideo", "pipe:1"};
  struct Case {
    QString url;
    bool realtime;
    std::vector<std::string> head;  // before "-threads 1 -i"
  } cases[] = {
      {"rtsp://a:b@10.0.0.2/sub", false, {"ffmpeg", "-nostdin", "-loglevel", "error", "-filter_threads", "1", "-rtsp_transport", "tcp"}},
      {"rtsp://10.0.0.2/sub", true, {"ffmpeg", "-nostdin", "-loglevel", "error", "-filter_threads", "1", "-rtsp_transport", "tcp", "-re"}},
      {"http://10.0.0.2:8090/video.mjpg", false, {"ffmpeg", "-nostdin", "-loglevel", "error", "-filter_threads", "1"}},
      {"RTSP://10.0.0.2/sub", false, {"ffmpeg", "-nostdin", "-loglevel", "error", "-filter_threads", "1"}},
      {"https://10.0.0.2/live", true, {"ffmpeg", "-nostdin", "-loglevel", "error", "-filter_threads", "1", "-re"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    std::vector<std::string> want = c.head;
    want.insert(want.end(), {"-threads", "1", "-i", c.url.toStdString()});
    want.insert(want.end(), tail.begin(), tail.end());
    const SoftMotionWatcher w(std::make_shared<config::Camera>(5), c.url, QString(), 6, c.realtime);
    EXPECT_EQ(w.cmd(), want);
  }
}

TEST_F(SoftWatcher, RunsThatEndAtOnceAreToldApartByTheCamerasReply) {
  struct Case {
    const char* name;
    std::string error_line;
    QString status;
    std::vector<double> waits;
  } cases[] = {
      {"RTSP 401 reply", "[rtsp @ 0x5581] method DESCRIBE failed: 401 Unauthorized", REFUSED, {1800}},
      {"HTTP 401 reply", "[http @ 0x5581] HTTP error 401 Unauthorized", REFUSED, {1800}},
      {"401 in the path", "rtsp://127.0.0.1:554/Streaming/Channels/401: Connection refused", LOST,
       {10, 20, 40, 80, 160, 300, 300}},
      {"a port beginning with 401", "Connection to tcp://127.0.0.1:4010 failed: Connection refused", LOST,
       {10, 20, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The error comes last and the decoder exits at once, as ffmpeg does.
    decoder("echo '" + c.error_line + "' >&2\nexit 1\n");
    auto w = watch(c.waits.size());
    ASSERT_TRUE(eventually([&] { return w->waits().size() == c.waits.size(); }));
    EXPECT_EQ(w->status(), c.status);
    finish(w);
    EXPECT_EQ(w->waits(), c.waits);
    EXPECT_EQ(starts().size(), c.waits.size());
    EXPECT_TRUE(no_event_files());
    QFile::remove(bin.path() + "/starts");
  }
}

TEST_F(SoftWatcher, MissingDecoderIsRetriedEveryMinuteWithoutCoverage) {
  QTemporaryDir empty;
  const QByteArray old_path = qgetenv("PATH");
  qputenv("PATH", empty.path().toLocal8Bit());
  auto w = watch(3);
  ASSERT_TRUE(eventually([&] { return w->waits().size() == 3; }));
  qputenv("PATH", old_path);
  finish(w);
  EXPECT_EQ(w->status(), QStringLiteral("phần mềm: lỗi ffmpeg (%1)").arg(QString::fromUtf8(std::strerror(ENOENT))));
  EXPECT_EQ(w->waits(), (std::vector<double>{60, 60, 60}));
  EXPECT_TRUE(no_event_files());
}

TEST_F(SoftWatcher, RunThatLostItsStreamWritesItsCoverageAndEventThenPausesTenSeconds) {
  // Frames a second apart on the real clock; motion from the third frame on; a cut-off last frame.
  decoder("still; moving; moving; sleep 1.2; moving; still; head -c 100 /dev/zero\n"
          "echo 'Connection reset by peer' >&2\nexit 1\n");
  auto w = watch(1, true);
  ASSERT_TRUE(eventually([&] { return w->waits().size() == 1; }));
  EXPECT_EQ(w->status(), LOST);
  EXPECT_FALSE(w->active_since());
  finish(w);
  EXPECT_EQ(w->waits(), std::vector<double>{10});
  const QDate today = QDate::currentDate();
  const auto evs = load(today);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].src, SRC_SOFTWARE);
  EXPECT_EQ(evs[0].cam, 5);
  EXPECT_GE(evs[0].seconds(), 1);
  const auto cov = load_watch(today, 5, SRC_SOFTWARE);
  ASSERT_EQ(cov.size(), 1u);
  EXPECT_GE(wall::seconds_between(cov[0].first, cov[0].second), 1);
  EXPECT_LE(cov[0].first, evs[0].start);
}

TEST_F(SoftWatcher, StalledStreamIsEndedAndRetried) {
  // One frame, then the decoder hangs with its pipes open.
  decoder("still; exec sleep 100\n");
  auto w = watch(1);
  ASSERT_TRUE(eventually([&] { return w->status() == WATCHING; }));
  ASSERT_EQ(starts().size(), 1u);
  sim.advance(SoftMotionWatcher::STALL_SECONDS - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(w->status(), WATCHING);  // not yet
  EXPECT_TRUE(w->waits().empty());
  sim.advance(1);
  ASSERT_TRUE(eventually([&] { return w->waits().size() == 1; }));
  EXPECT_EQ(w->status(), LOST);
  EXPECT_TRUE(process_gone(starts()[0]));
  finish(w);
  EXPECT_EQ(w->waits(), std::vector<double>{10});
}

TEST_F(SoftWatcher, BackOffStartsAgainAfterARunThatDeliveredFrames) {
  // The first two runs fail at once; every later one delivers a frame before it loses the stream.
  decoder("if [ $(wc -l < '" + bin.path().toStdString() + "/starts') -le 2 ]; then\n"
          "  echo 'Connection refused' >&2; exit 1\nfi\nstill\necho 'Connection reset by peer' >&2\nexit 1\n");
  auto w = watch(4);
  ASSERT_TRUE(eventually([&] { return w->waits().size() == 4; }));
  finish(w);
  EXPECT_EQ(w->waits(), (std::vector<double>{10, 20, 10, 10}));
}

TEST_F(SoftWatcher, StopDuringARunEndsTheDecoderEvenIfItIgnoresSigterm) {
  // A watcher that never started stops without harm, twice.
  auto never = std::make_shared<SoftMotionWatcher>(std::make_shared<config::Camera>(6), URL);
  never->stop();
  never->stop();
  EXPECT_TRUE(never->wait_ended(0));
  EXPECT_EQ(never->status(), QStringLiteral("phần mềm: đang kết nối"));

  decoder("still; sleep 1.1; moving; moving\ntrap '' TERM\nexec sleep 100\n");
  auto w = watch(1, true);
  ASSERT_TRUE(eventually([&] { return w->active_since().has_value(); }));
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(w->decoder_pid(), starts()[0]);
  finish(w);
  EXPECT_TRUE(process_gone(starts()[0]));
  EXPECT_EQ(w->decoder_pid(), 0);
  EXPECT_TRUE(w->waits().empty());
  EXPECT_EQ(w->status(), WATCHING);
  // The open event and the coverage were written at the stop.
  const QDate today = QDate::currentDate();
  ASSERT_EQ(load(today).size(), 1u);
  ASSERT_EQ(load_watch(today, 5, SRC_SOFTWARE).size(), 1u);
}

TEST_F(SoftWatcher, UnexpectedFailureEndsTheDecoderShowsItAndTheWatcherRecovers) {
  // The thumbnails' folder cannot be made (a file stands in its place): the first motion fails.
  // The next run asks for no thumbnail (the last attempt is under 30 s old) and goes on.
  QDir().mkpath(home.data() + "/events");
  testing::write_file(home.data() + "/events/thumbs", "");
  decoder("still; moving; moving; moving\nexec sleep 100\n");
  auto w = watch(2, false, "rtsp://127.0.0.1:9/none");
  ASSERT_TRUE(eventually([&] { return w->waits().size() == 1; }));
  ASSERT_TRUE(eventually([&] { return starts().size() == 2 && w->active_since().has_value(); }));
  EXPECT_EQ(w->status(), WATCHING);
  EXPECT_TRUE(process_gone(starts()[0]));
  finish(w);
  EXPECT_EQ(w->waits(), std::vector<double>{10});
  EXPECT_TRUE(process_gone(starts()[1]));
  const QString log = QString::fromStdString(fileio::read_all(home.data() + "/logs/events.log"));
  EXPECT_TRUE(log.contains("CAM05: phát hiện chuyển động gặp lỗi: ")) << log.toStdString();
  // The motion of the first run is kept without a picture; the second run's event was written
  // at the stop.
  const auto evs = load(DAY);
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].thumb, "");
}

TEST_F(SoftWatcher, AddressOfAnotherSchemeNeverReachesTheDecoder) {
  decoder("still\n");
  auto cam = std::make_shared<config::Camera>(5);
  auto w = std::make_shared<TestWatcher>(cam, "file:///etc/passwd", QString(), sim, &sim, 1);
  w->start();
  ASSERT_TRUE(eventually([&] { return w->waits().size() == 1; }));
  finish(w);
  EXPECT_TRUE(starts().empty());
  EXPECT_EQ(w->status(), QStringLiteral("phần mềm: địa chỉ luồng không dùng được"));
}

// ---- against the RTSP test camera with the real ffmpeg ----

class SoftMotionCamera : public ::testing::Test {
 protected:
  TempHome home;
  void SetUp() override {
    if (process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed";
    log::detail::reset_sink();
  }
  void TearDown() override { log::detail::reset_sink(); }
};

TEST_F(SoftMotionCamera, MovingPictureGivesEventsWithThumbnailsNamedByTheirStart) {
  testing::TestCamera camera;
  auto cam = std::make_shared<config::Camera>(5);
  auto w = std::make_shared<SoftMotionWatcher>(cam, camera.url("/sub"), camera.url("/sub"));
  w->start();
  ASSERT_TRUE(eventually([&] { return w->active_since().has_value(); }, 40)) << w->status().toStdString();
  EXPECT_EQ(w->status(), QStringLiteral("phần mềm: đang theo dõi"));
  const wall::LocalTime since = *w->active_since();
  const QString rel = "thumbs/" + wall::date_of(since).toString(Qt::ISODate) + "/CAM05-" +
                      iso_seconds(since).mid(11).remove(':') + ".jpg";
  const QString thumb = home.data() + "/events/" + rel;
  ASSERT_TRUE(eventually([&] { return QFileInfo(thumb).size() > 0; }, 30)) << rel.toStdString();
  const pid_t decoder = w->decoder_pid();
  EXPECT_GT(decoder, 0);
  EXPECT_EQ(decoder_children(), 1);

  w->stop();
  ASSERT_TRUE(w->wait_ended(15));
  EXPECT_TRUE(process_gone(decoder));
  EXPECT_EQ(decoder_children(), 0);
  const auto evs = load(wall::date_of(since), std::vector<int>{5});
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(iso_seconds(evs[0].start), iso_seconds(since));
  EXPECT_EQ(evs[0].thumb, rel);
  EXPECT_EQ(evs[0].src, SRC_SOFTWARE);
  EXPECT_FALSE(load_watch(wall::date_of(since), 5, SRC_SOFTWARE).empty());
  const auto probe = process::run({"ffprobe", "-v", "error", "-show_entries", "stream=width", "-of",
                                   "default=nw=1:nk=1", thumb.toStdString()},
                                  30);
  EXPECT_EQ(QString::fromStdString(probe.out).trimmed(), "320");
}

// A thumbnail is grabbed into a file made afresh and renamed into place: a link to a file
// elsewhere, a FIFO or an empty folder under its name is replaced, never written through; a
// folder with entries keeps the picture out and is left as it was.
TEST_F(SoftMotionCamera, AThumbnailReplacesWhatStandsInItsNameNeverWritesThroughIt) {
  testing::TestCamera camera;
  const QString dir = home.data() + "/events/thumbs/2026-12-27";
  ASSERT_TRUE(QDir().mkpath(dir));
  const QString out = dir + "/CAM05-100000.jpg", outside = home.root() + "/outside.txt";
  for (const testing::Planted kind : testing::ALL_PLANTED) {
    SCOPED_TRACE(testing::name_of(kind));
    testing::plant(out, kind, outside);
    const bool stays = kind == testing::Planted::folder_with_entry;
    EXPECT_EQ(OnvifEventWatcher::grab_thumb(camera.url("/sub"), out), !stays);
    if (kind == testing::Planted::link_to_file) {
      EXPECT_TRUE(testing::untouched(outside));
    }
    if (stays) {
      EXPECT_TRUE(QFile::exists(out + "/keep"));
    } else {
      EXPECT_TRUE(testing::regular_file(out));
      const auto probe = process::run({"ffprobe", "-v", "error", "-show_entries", "stream=width", "-of",
                                       "default=nw=1:nk=1", out.toStdString()},
                                      30);
      EXPECT_EQ(QString::fromStdString(probe.out).trimmed(), "320");
    }
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"CAM05-100000.jpg"});  // no temporary file left
    testing::remove_any(out);
  }
}

TEST_F(SoftMotionCamera, StillPictureGivesNoEvent) {
  testing::TestCamera camera({.picture = testing::CameraPicture::still});
  auto cam = std::make_shared<config::Camera>(5);
  auto w = std::make_shared<SoftMotionWatcher>(cam, camera.url("/sub"), camera.url("/sub"));
  w->start();
  ASSERT_TRUE(eventually([&] { return w->status() == WATCHING; }, 40)) << w->status().toStdString();
  // Six seconds: eighteen frames, where two would be enough to tell motion.
  EXPECT_FALSE(eventually([&] { return w->active_since().has_value(); }, 6));
  w->stop();
  ASSERT_TRUE(w->wait_ended(15));
  EXPECT_EQ(decoder_children(), 0);
  const QDate today = QDate::currentDate();
  EXPECT_TRUE(load(today).empty());
  EXPECT_FALSE(load_watch(today, 5, SRC_SOFTWARE).empty());
}

TEST_F(SoftMotionCamera, WrongPasswordWaitsHalfAnHourWithoutCoverage) {
  testing::TestCamera camera({.auth = testing::CameraAuth::digest});
  auto cam = std::make_shared<config::Camera>(5);
  const QString url = QStringLiteral("rtsp://admin:wrong@127.0.0.1:%1/sub").arg(camera.port());
  auto w = std::make_shared<TestWatcher>(cam, url, QString(), system_clock(), nullptr, 1);
  w->start();
  ASSERT_TRUE(eventually([&] { return !w->waits().empty(); }, 40)) << w->status().toStdString();
  EXPECT_EQ(w->status(), REFUSED);
  EXPECT_EQ(w->waits(), std::vector<double>{1800});
  w->stop();
  ASSERT_TRUE(w->wait_ended(15));
  EXPECT_EQ(decoder_children(), 0);
  EXPECT_TRUE(load_watch(QDate::currentDate(), 5).empty());
  EXPECT_TRUE(load(QDate::currentDate()).empty());
}

}  // namespace
}  // namespace korvessa::events
