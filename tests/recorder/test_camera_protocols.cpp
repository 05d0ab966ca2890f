// The service's camera-protocol duties against loopback fakes: the clock pass sets a camera whose
// clock runs hours ahead, and sets aside one that refuses the account until the service restarts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <stop_token>
#include <thread>

#include "core/devices/camtime.h"
#include "fixture.h"
#include "core/ipc/outages.h"
#include "support/fake_onvif.h"
#include "support/loopback.h"
#include "support/private_network.h"

namespace korvessa::recorder::test {
namespace {

class CameraClockPass : public RecorderTest {
 protected:
  std::unique_ptr<Recorder> rec = make();

  std::shared_ptr<config::Camera> onvif_camera(int n, const testing::FakeOnvif& dev) {
    auto cam = camera(n, "rtsp://127.0.0.1:1/x");
    cam->host = "127.0.0.1";
    cam->onvif_port = dev.port();
    cam->username = "admin";
    return cam;  // no stored password: the fake takes the empty one
  }
  static size_t requests(testing::FakeOnvif& dev) {
    std::lock_guard lock(dev.mutex);
    return dev.bodies.size();
  }
};

TEST_F(CameraClockPass, SetsACameraAheadAndSetsAsideOneThatRefusesTheAccount) {
  testing::FakeOnvif ahead, refusing;
  {
    std::scoped_lock lock(ahead.mutex, refusing.mutex);
    ahead.password.clear();
    ahead.tz = camtime::format_tz(camtime::pc_offset_minutes(), "GMT+00:00").toStdString();
    refusing.mode = testing::OnvifMode::status_401;
  }
  auto cfg = std::make_shared<config::Config>(base_config());
  cfg->settings.cam_time_sync = true;
  cfg->cameras = {onvif_camera(1, ahead), onvif_camera(2, refusing)};
  inside(rec).cfg = cfg;
  clk.advance(60);
  rec->check_health();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(ahead.mutex);
    return std::abs(ahead.clock_offset_seconds) < 2;
  }, 20)) << log_text().toStdString() << requests(ahead) << " " << requests(refusing);
  ASSERT_TRUE(eventually([&] { return log_text().contains("→ đồng bộ = "); }));
  const QString zone = QRegularExpression::escape(QString::fromStdString(ahead.tz));
  EXPECT_TRUE(QRegularExpression("CAM01: giờ camera lệch \\+(2 giờ 5\\d phút( \\d+ giây)?|3 giờ( \\d+ phút)?( \\d+ giây)?), múi giờ " + zone +
                                 ", chế độ thủ công → "
                                 "đồng bộ = \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d \\(múi giờ " + zone + "\\)")
                  .match(log_text())
                  .hasMatch())
      << log_text().toStdString();
  // Asked without the account, then (on its 401) with it, then once more with HTTP Digest as its
  // challenge asks (libcurl first sends that POST without its body to fetch the challenge): four
  // requests, then set aside.
  ASSERT_TRUE(eventually([&] { return requests(refusing) == 4; })) << requests(refusing);

  // The next pass reads the first camera again and leaves the refusing one alone. A pass starts
  // only once the previous one (the disk-health check included) has ended.
  ASSERT_TRUE(eventually([&] { return !inside(rec).health_thread->alive(); }, 30));
  const size_t before = requests(ahead);
  clk.advance(TIME_SYNC_INTERVAL);
  rec->check_health();
  ASSERT_TRUE(eventually([&] { return requests(ahead) > before; }, 20));
  ASSERT_TRUE(eventually([&] { return !inside(rec).health_thread->alive(); }));
  EXPECT_EQ(requests(refusing), 4u);
}

// A camera that answers a byte every half second, for ever: each read gets its byte in time.
class TricklingCamera {
 public:
  TricklingCamera() {
    listen_ = korvessa::testing::listen_on_loopback(8, port_, "trickling camera");
    thread_ = std::jthread([this](std::stop_token st) { serve(st); });
  }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  // Closes every connection: the client's call ends.
  void stop() { thread_ = {}; }

 private:
  void serve(std::stop_token st) {
    std::vector<UniqueFd> clients;
    while (!st.stop_requested()) {
      pollfd pfd{listen_.get(), POLLIN, 0};
      if (::poll(&pfd, 1, 500) > 0) {
        clients.emplace_back(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ++connections_;
        const char head[] = "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\nConnection: close\r\n\r\n<";
        [[maybe_unused]] auto n = ::send(clients.back().get(), head, sizeof head - 1, MSG_NOSIGNAL);
      }
      for (const UniqueFd& c : clients) [[maybe_unused]] auto n = ::send(c.get(), " ", 1, MSG_NOSIGNAL);
    }
  }
  UniqueFd listen_;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::jthread thread_;
};

TEST_F(CameraClockPass, AStopNeverWaitsForASlowCamera) {
  TricklingCamera slow;
  auto cam = camera(1, "rtsp://127.0.0.1:1/x");
  cam->onvif_port = slow.port();
  auto cfg = std::make_shared<config::Config>(base_config());
  cfg->settings.cam_time_sync = true;
  cfg->cameras = {cam};
  inside(rec).cfg = cfg;
  clk.advance(60);
  rec->check_health();
  ASSERT_EQ(inside(rec).timesync_threads.size(), 1u);
  WorkerThread& pass = inside(rec).timesync_threads.front();
  ASSERT_TRUE(eventually([&] { return slow.connections() == 1; }));  // the pass is inside its call

  // The stop cancels the call in flight: the pass ends and is joined, nothing is let go.
  QElapsedTimer t;
  t.start();
  EXPECT_TRUE(inside(rec).stop_everything());
  EXPECT_LT(t.elapsed(), WORKER_STOP_WAIT * 1000);
  EXPECT_FALSE(pass.alive());
  EXPECT_FALSE(log_text().contains("luồng camtime chưa dừng")) << log_text().toStdString();
}

class Refinding : public RecorderTest {
 protected:
  std::unique_ptr<Recorder> rec = make();
};

// On a private network (support/private_network.h): a camera whose DHCP lease moved it answers
// WS-Discovery at its new address; the address worker finds it and the service records it there.
TEST_F(Refinding, AMovedCameraIsFoundAndRecordedAtItsNewAddress) {
  if (!testing::in_private_network()) {
    RERUN_IN_PRIVATE_NETWORK("Refinding.*");
    return;
  }
  PRIVATE_NETWORK_OR_SKIP({{"10.9.0.50", "aa:00:00:00:00:01"}, {"10.9.0.51", "aa:00:00:00:00:02"}}, {"10.9.0.50"});
  testing::FakePing ping;
  testing::ProbeResponder responder({{testing::probe_match("http://10.9.0.50/onvif/device_service", "HW-A"), "10.9.0.50"}});
  config::Config cfg = base_config();
  auto moved = camera(1, "rtsp://10.9.0.20:554/live");
  moved->host = "10.9.0.20";
  moved->device_id = "HW-A";
  auto by_mac = camera(2, "rtsp://10.9.0.21:554/live");
  by_mac->host = "10.9.0.21";
  by_mac->mac = "aa:00:00:00:00:02";
  cfg.cameras = {moved, by_mac};
  save(cfg, 1700000000);
  inside(rec).start_ip_thread(AddressWork::locate, {moved, by_mac}, {1, 2});
  ASSERT_TRUE(eventually([&] { return !inside(rec).ip_thread->alive(); }, 30));
  const auto result = inside(rec).ip_result->take();
  ASSERT_TRUE(result);
  inside(rec).apply_ip_result(*result);
  const config::Config after = config::Config::load();
  EXPECT_EQ(after.camera(1)->host, "10.9.0.50");
  EXPECT_EQ(after.camera(1)->main_url, "rtsp://10.9.0.50:554/live");
  EXPECT_EQ(after.camera(2)->host, "10.9.0.51");
  EXPECT_TRUE(log_text().contains("CAM01: camera đổi IP 10.9.0.20 → 10.9.0.50 – tự cập nhật và ghi tiếp"));
  EXPECT_EQ(outages::load().size(), 2u);
  EXPECT_EQ(ping.pinged().size(), 254u);
}

}  // namespace
}  // namespace korvessa::recorder::test
