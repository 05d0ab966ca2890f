// The address watch and the health duties: when they start their workers, with the simulated
// clock (the workers themselves are the camera-protocol and disk-health modules' business).
#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include "fixture.h"
#include "support/fake_http.h"

namespace korvessa::recorder::test {
namespace {

class Periodic : public RecorderTest {
 protected:
  std::unique_ptr<Recorder> rec = make();

  // The workers these tests start read PATH and KORVESSA_HOME: they end before the fixture puts
  // the environment back (a service lets a late worker go; a test must not).
  ~Periodic() override {
    for (auto* t : {&inside(rec).ip_thread, &inside(rec).health_thread})
      if (*t) (*t)->join();
  }

  Job& add_job(int number, Tier tier, const QString& mac = {}) {
    auto cam = camera(number, "rtsp://127.0.0.1:1/x");
    cam->mac = mac;
    auto cfg = std::make_shared<config::Config>(*inside(rec).cfg);
    cfg->settings.auto_find_ip = true;
    if (!cfg->camera(number)) cfg->cameras.push_back(cam);
    inside(rec).cfg = cfg;
    auto [it, ok] = inside(rec).jobs.emplace(JobKey{number, tier}, Job(cam, tier, "rtsp://x", "u", rec_root));
    return it->second;
  }
};

TEST_F(Periodic, LocateStartsOnlyForLostCamerasThatCanBeRecognised) {
  Job& lost = add_job(1, Tier::sub, "aa:bb:cc:dd:ee:ff");  // a failing sub stream is enough
  add_job(2, Tier::main);                                  // no device id, no MAC
  inside(rec).jobs.at(JobKey{2, Tier::main}).fail_since = clk.monotonic() - 500;
  lost.fail_since = clk.monotonic() - LOST_BEFORE_SCAN;  // exactly 120 s: not lost yet
  inside(rec).last_locate = clk.monotonic() - 1000;
  inside(rec).last_learn = clk.monotonic();
  rec->watch_ips();
  EXPECT_FALSE(inside(rec).ip_thread);  // camera 2 is lost but cannot be recognised
  EXPECT_EQ(inside(rec).last_locate, clk.monotonic());
  clk.advance(LOCATE_INTERVAL);  // exactly 300 s later: not yet
  rec->watch_ips();
  EXPECT_FALSE(inside(rec).ip_thread);
  clk.advance(1);
  rec->watch_ips();
  ASSERT_TRUE(inside(rec).ip_thread);
  EXPECT_TRUE(log_text().contains("camera mất kết nối: CAM01 – quét mạng tìm IP mới"));
}

TEST_F(Periodic, FirstLearningPassComesSixtySecondsAfterStart) {
  add_job(1, Tier::main);
  rec->watch_ips();
  EXPECT_FALSE(inside(rec).ip_thread);
  clk.advance(61);
  rec->watch_ips();
  EXPECT_TRUE(inside(rec).ip_thread);
  EXPECT_EQ(inside(rec).last_learn, clk.monotonic());
}

TEST_F(Periodic, HealthPassAfterSixtySecondsStartsClockSyncWhenOn) {
  auto cfg = std::make_shared<config::Config>(base_config());
  cfg->settings.cam_time_sync = true;
  inside(rec).cfg = cfg;
  clk.advance(59);
  rec->check_health();
  EXPECT_FALSE(inside(rec).health_thread);
  clk.advance(1);
  rec->check_health();
  ASSERT_TRUE(inside(rec).health_thread);
  EXPECT_EQ(inside(rec).last_health, clk.monotonic());
  EXPECT_EQ(inside(rec).last_timesync, clk.monotonic());
  ASSERT_TRUE(eventually([&] { return !inside(rec).health_thread->alive(); }));
  // The next pass is CHECK_INTERVAL later; clock sync waits for its own, longer interval.
  clk.advance(CHECK_INTERVAL);
  rec->check_health();
  EXPECT_EQ(inside(rec).last_health, clk.monotonic());
  EXPECT_LT(inside(rec).last_timesync, clk.monotonic());
}

// The clock pass meets a camera that accepts and never answers, and the service stops: the
// reading in flight ends within 2 s, and the camera is not left out of later passes as one that
// failed (the stop said nothing about it).
TEST_F(Periodic, AStopEndsTheClockPassOnASilentCameraAtOnce) {
  std::atomic<int> requests{0};
  testing::FakeHttpServer silent([&](const testing::HttpRequest&) {
    ++requests;
    return testing::HttpReply::silence();
  });
  auto cam = camera(1, "rtsp://127.0.0.1:1/x");
  cam->onvif_port = silent.port();
  SkipSet skip;
  std::stop_source stop;
  std::thread pass([&] { RecorderTestAccess::sync_camera_times({cam, cam}, skip, stop.get_token()); });
  ASSERT_TRUE(eventually([&] { return requests >= 1; }));
  const auto at = std::chrono::steady_clock::now();
  stop.request_stop();
  pass.join();
  EXPECT_LT(std::chrono::steady_clock::now() - at, std::chrono::seconds(2));
  EXPECT_EQ(requests, 1);  // the second camera of the run was not asked
  EXPECT_FALSE(skip.contains(1));
}

}  // namespace
}  // namespace korvessa::recorder::test
