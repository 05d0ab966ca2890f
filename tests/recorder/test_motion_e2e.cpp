// The real `korvessa --recorder` watching a camera's ONVIF motion events (the fake event camera)
// while recording the RTSP test camera: events with thumbnails from the stream, the status line,
// and the coverage written at an orderly stop. And a camera set to software motion detection,
// watched from its sub stream although it is not recorded.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/base/fileio.h"
#include "core/base/process.h"
#include "core/events/event_store.h"
#include "core/model/config.h"
#include "support/eventually.h"
#include "support/fake_http.h"
#include "support/fake_onvif_events.h"
#include "support/temp_home.h"
#include "support/test_camera.h"

namespace korvessa {
namespace {

using testing::FakeOnvifEvents;
using testing::TempHome;
using testing::TestCamera;

bool eventually(const std::function<bool()>& done, double seconds) {
  return testing::eventually(done, seconds, 200);
}

QString motion_line(const QString& data) {
  QFile f(data + "/recorder.status");
  if (!f.open(QIODevice::ReadOnly)) return {};
  for (const QString& line : QString::fromUtf8(f.readAll()).split('\n'))
    if (line.startsWith("1-motion ")) return line;
  return {};
}

// The settings of a service that watches for motion and looks for nothing else.
config::Config watching_config(const TempHome& home) {
  config::Config cfg;
  cfg.settings.recordings_dir = home.root() + "/rec";
  cfg.settings.auto_find_ip = false;
  cfg.settings.auto_backup = false;
  cfg.settings.motion_events = true;
  return cfg;
}

process::Child start_service() {
  process::Options opts;
  opts.stdout_mode = process::Output::discard;
  opts.stderr_mode = process::Output::discard;
  return process::Child::spawn({(testing::test_bin_dir() + "/korvessa").toStdString(), "--recorder"}, opts);
}

TEST(MotionEndToEnd, OnvifMotionOfARecordedCameraGivesEventsThumbnailsAndCoverage) {
  if (process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed";
  TempHome home;
  TestCamera stream;
  FakeOnvifEvents device;
  {
    std::lock_guard lock(device.mutex);  // its server thread reads it
    device.idle_hold_ms = 500;
  }

  config::Config cfg = watching_config(home);
  auto cam = std::make_shared<config::Camera>(1);
  cam->conn = config::CONN_CUSTOM;
  cam->host = "127.0.0.1";
  cam->main_url = stream.url("/main", false);
  cam->sub_url = stream.url("/sub", false);
  cam->onvif_port = device.port();
  cam->username = "admin";
  cam->set_password(QString::fromStdString(device.password));
  cam->motion_events = true;
  cam->motion_source = "onvif";
  cfg.cameras = {cam};
  cfg.save();

  process::Child service = start_service();
  const QString data = home.data();

  ASSERT_TRUE(eventually([&] { return motion_line(data) == "1-motion idle camera báo: đang nhận sự kiện"; }, 60))
      << motion_line(data).toStdString();
  device.script({true});
  EXPECT_TRUE(eventually([&] { return motion_line(data).startsWith("1-motion active "); }, 20));
  device.script({false});
  // Written MERGE_GAP seconds after the motion ended, with the thumbnail named by its start.
  std::vector<events::Event> evs;
  ASSERT_TRUE(eventually([&] {
    evs = events::load(QDate::currentDate());
    return !evs.empty();
  }, 40));
  ASSERT_EQ(evs.size(), 1u);
  const auto thumb = evs[0].thumb_path();
  ASSERT_TRUE(thumb.has_value());
  EXPECT_TRUE(QFileInfo(*thumb).fileName().startsWith("CAM01-"));
  EXPECT_TRUE(eventually([&] { return QFileInfo(*thumb).size() > 0; }, 20));
  EXPECT_TRUE(eventually([&] { return motion_line(data).startsWith("1-motion idle "); }, 10));

  service.send_signal(SIGTERM);
  const auto status = service.wait_for(15);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
  // The stop let the watcher write its coverage and end its subscription.
  EXPECT_FALSE(events::load_watch(QDate::currentDate(), 1, events::SRC_ONVIF).empty());
  std::lock_guard g(device.mutex);
  EXPECT_EQ(device.unsubscribes, 1);
  EXPECT_EQ(device.refused, 0);
}

// SIGTERM while the motion watcher waits on a camera that accepts and never answers: the service
// ends its stop promptly (the pass in progress, its pause, the call cancelled), not at the call's
// time-out, and leaves the clean-stop marker behind.
TEST(MotionEndToEnd, AStopDuringACallToASilentCameraEndsTheServiceWithinFiveSeconds) {
  if (process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed";
  TempHome home;
  std::atomic<int> requests{0};
  testing::FakeHttpServer silent([&](const testing::HttpRequest&) {
    ++requests;
    return testing::HttpReply::silence();
  });
  config::Config cfg = watching_config(home);
  auto cam = std::make_shared<config::Camera>(1);
  cam->conn = config::CONN_CUSTOM;
  cam->host = "127.0.0.1";
  cam->main_url = "rtsp://127.0.0.1:1/main";
  cam->onvif_port = silent.port();
  cam->username = "admin";
  cam->set_password("x");
  cam->record = false;
  cam->motion_events = true;
  cam->motion_source = "onvif";
  cfg.cameras = {cam};
  cfg.save();

  process::Child service = start_service();
  ASSERT_TRUE(eventually([&] { return requests >= 1; }, 60));
  const auto at = std::chrono::steady_clock::now();
  service.send_signal(SIGTERM);
  const auto status = service.wait_for(30);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
  EXPECT_LT(took, 5.0);
  EXPECT_TRUE(QFileInfo::exists(home.data() + "/recorder.clean"));
  EXPECT_FALSE(QFileInfo::exists(home.data() + "/recorder.pid"));
}

// Processes anywhere that decode `url` into raw frames.
int decoders_of(const QString& url) {
  int n = 0;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    const pid_t pid = entry.toInt();
    if (pid <= 0) continue;
    const auto argv = process::command_line(pid);
    if (std::find(argv.begin(), argv.end(), "rawvideo") != argv.end() &&
        std::find(argv.begin(), argv.end(), url.toStdString()) != argv.end()) {
      ++n;
    }
  }
  return n;
}

TEST(MotionEndToEnd, SoftwareMotionOfAnUnrecordedCameraGivesEventsAndCoverage) {
  if (process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed";
  TempHome home;
  TestCamera stream;

  config::Config cfg = watching_config(home);
  auto cam = std::make_shared<config::Camera>(1);
  cam->conn = config::CONN_CUSTOM;
  cam->host = "127.0.0.1";
  cam->username = "";
  cam->main_url = stream.url("/main", false);
  cam->sub_url = stream.url("/sub", false);
  cam->record = false;
  cam->motion_events = true;
  cam->motion_source = "software";
  cfg.cameras = {cam};
  cfg.save();

  process::Child service = start_service();
  const QString data = home.data();

  // The test camera's ball never stops: motion is seen within moments of the first frames.
  ASSERT_TRUE(eventually([&] { return motion_line(data).startsWith("1-motion active phần mềm: đang theo dõi"); }, 60))
      << motion_line(data).toStdString();
  EXPECT_EQ(decoders_of(cam->sub_url), 1);

  service.send_signal(SIGTERM);
  const auto status = service.wait_for(15);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
  // The stop ended the decoder and let the watcher write its event and coverage.
  EXPECT_EQ(decoders_of(cam->sub_url), 0);
  const auto evs = events::load(QDate::currentDate());
  ASSERT_FALSE(evs.empty());
  EXPECT_EQ(evs[0].src, events::SRC_SOFTWARE);
  EXPECT_TRUE(QFileInfo(*evs[0].thumb_path()).fileName().startsWith("CAM01-"));
  EXPECT_FALSE(events::load_watch(QDate::currentDate(), 1, events::SRC_SOFTWARE).empty());
}

}  // namespace
}  // namespace korvessa
