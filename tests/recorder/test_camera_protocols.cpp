// The service's camera-protocol duties against loopback fakes: the clock pass sets a camera whose
// clock runs hours ahead, and sets aside one that refuses the account until the service restarts.
#include <QRegularExpression>

#include "core/devices/camtime.h"
#include "fixture.h"
#include "support/fake_onvif.h"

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
  EXPECT_TRUE(QRegularExpression("CAM01: giờ camera lệch \\+10[78]\\d\\d giây, múi giờ " + zone + ", chế độ Manual → "
                                 "đồng bộ = \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d \\(múi giờ " + zone + "\\)")
                  .match(log_text())
                  .hasMatch())
      << log_text().toStdString();
  ASSERT_TRUE(eventually([&] { return requests(refusing) == 1; }));

  // The next pass reads the first camera again and leaves the refusing one alone.
  const size_t before = requests(ahead);
  clk.advance(TIME_SYNC_INTERVAL);
  rec->check_health();
  ASSERT_TRUE(eventually([&] { return requests(ahead) > before; }, 20));
  ASSERT_TRUE(eventually([&] { return !inside(rec).health_thread->alive(); }));
  EXPECT_EQ(requests(refusing), 1u);
}

}  // namespace
}  // namespace korvessa::recorder::test
