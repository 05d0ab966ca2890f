// WS-Discovery and re-finding on a private network (see support/private_network.h): answers like
// real devices give, a hardware text at two addresses, a same-model decoy and two cameras that
// swapped addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "core/devices/discovery.h"
#include "core/devices/ipfinder.h"
#include "core/devices/onvif.h"
#include "core/media/probe.h"
#include "support/fake_http.h"
#include "support/fake_onvif.h"
#include "support/private_network.h"
#include "support/test_camera.h"

namespace korvessa {
namespace {

using testing::probe_match;

std::shared_ptr<const config::Camera> cam(int n, const char* host, const char* id, const char* mac) {
  auto c = std::make_shared<config::Camera>(n);
  c->host = host;
  c->device_id = id;
  c->mac = mac;
  return c;
}

void run_inside() {
  PRIVATE_NETWORK_OR_SKIP({
      {"10.9.0.50", "AA:00:00:00:00:01"},  // camera 1, moved (found by its hardware text)
      {"10.9.0.51", "aa:00:00:00:00:02"},  // camera 2, moved (found by its MAC)
      {"10.9.0.30", "aa:00:00:00:00:05"},  // cameras 4 and 5 swapped addresses
      {"10.9.0.31", "aa:00:00:00:00:04"},
      {"10.9.0.70", "ff:00:00:00:00:00"},  // a decoy of camera 6's model
  }, {"10.9.0.50", "10.9.0.60", "10.9.0.61", "10.9.0.70"});
  testing::FakePing ping;
  testing::ProbeResponder responder({
      {probe_match("http://[fe80::1]/onvif/device_service http://10.9.0.50:8899/onvif/device_service",
                   "HW-A%20SN1", "Cam%20A"), "10.9.0.50"},
      {probe_match("http://10.9.0.60/onvif/device_service", "IPC-X"), "10.9.0.60"},  // one hardware text at two addresses
      {probe_match("http://10.9.0.61/onvif/device_service", "IPC-X"), "10.9.0.61"},
      {probe_match("http://10.9.0.70/onvif/device_service", "HW-B"), "10.9.0.70"},
      probe_match("http://[fe80::9]/onvif/device_service", "IPv6-only"),
      "<d:ProbeMatches><d:ProbeMatch><d:Scopes></d:Scopes></d:ProbeMatch></d:ProbeMatches>",  // no address
      // A LAN peer forging camera 2's move: it names an address that is not its own.
      probe_match("http://10.9.0.51/onvif/device_service", "HW-A%20SN1"),
  });

  const auto devices = discovery::discover(1.0);
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].host, "10.9.0.50");
  EXPECT_EQ(devices[0].port, 8899);
  EXPECT_EQ(devices[0].name, "Cam A");
  EXPECT_EQ(devices[0].hardware, "HW-A SN1");

  const ipfinder::Cameras cams = {
      cam(1, "10.9.0.20", "HW-A SN1", ""),          cam(2, "10.9.0.21", "", "aa:00:00:00:00:02"),
      cam(3, "10.9.0.22", "IPC-X", ""),             cam(4, "10.9.0.30", "", "aa:00:00:00:00:04"),
      cam(5, "10.9.0.31", "", "aa:00:00:00:00:05"), cam(6, "10.9.0.23", "HW-B", "aa:00:00:00:00:06"),
  };
  const ipfinder::Located want = {{1, "10.9.0.50"}, {2, "10.9.0.51"}};
  EXPECT_EQ(ipfinder::locate(cams, {1, 2, 3, 4, 5, 6}), want);
  const auto swept = ping.pinged();
  ASSERT_EQ(swept.size(), 254u);
  EXPECT_EQ(std::count(swept.begin(), swept.end(), "10.9.0.1") + std::count(swept.begin(), swept.end(), "10.9.0.254"), 2);

  ipfinder::ping_sweep("10.8.0.5");  // no interface in that network: nothing is pinged
  EXPECT_EQ(ping.pinged().size(), 254u);

  const auto learned = ipfinder::learn({cam(1, "10.9.0.50", "", "")});
  ASSERT_TRUE(learned.contains(1));
  EXPECT_EQ(learned.at(1).at("device_id"), "HW-A SN1");
  EXPECT_EQ(learned.at(1).at("mac"), "aa:00:00:00:00:01");
  EXPECT_GE(responder.probes(), 2);
}

// Discovery to stream: the answer names the fake ONVIF device, whose stream address points at the
// RTSP test camera, and ffprobe reads that stream.
void discovery_to_stream() {
  PRIVATE_NETWORK_OR_SKIP({});
  testing::TestCamera camera;
  testing::FakeOnvif dev;
  {
    std::lock_guard lock(dev.mutex);
    dev.profiles = {{"main", "Main", camera.url("/main", false).toStdString()},
                    {"sub", "Sub", camera.url("/sub", false).toStdString()}};
  }
  testing::ProbeResponder responder(
      {testing::ProbeAnswer(probe_match("http://[fe80::5]/onvif/device_service " + dev.base() + "/onvif/device_service",
                                        "FAKE%201"),
                            "127.0.0.1")});
  const auto devices = discovery::discover(1.0);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].hardware, "FAKE 1");
  std::string password;
  {
    std::lock_guard lock(dev.mutex);
    password = dev.password;
  }
  onvif::Client client(devices[0].host, devices[0].port, "admin", QString::fromStdString(password));
  const auto uris = client.stream_uris();
  ASSERT_EQ(uris.size(), 2u);
  const auto probe = probe::probe(uris[1].second);
  EXPECT_TRUE(probe.ok) << probe.message.toStdString();
  EXPECT_EQ(probe.width, 320);
}

// A camera on the LAN whose device names its services and streams on 127.0.0.1 (or 0.0.0.0)
// means itself: the media service is asked at the camera, with the account, its streams are
// addresses of the camera, and this PC's own loopback is never called.
void loopback_services_of_a_lan_camera() {
  PRIVATE_NETWORK_OR_SKIP({}, {"10.9.0.60"});
  std::atomic<int> pc_calls{0};
  testing::FakeHttpServer pc([&](const testing::HttpRequest&) {
    ++pc_calls;
    return testing::HttpReply(500, "");
  });
  testing::FakeOnvif dev("10.9.0.60");
  std::string password;
  {
    std::lock_guard lock(dev.mutex);
    dev.profiles = {{"p1", "Main", "rtsp://127.0.0.1:8554/main"}, {"p2", "Sub", "rtsp://0.0.0.0/sub"}};
    dev.service_base = pc.base();
    password = dev.password;
  }
  onvif::Client client("10.9.0.60", dev.port(), "admin", QString::fromStdString(password));
  try {
    const auto uris = client.stream_uris();
    ASSERT_EQ(uris.size(), 2u);
    EXPECT_EQ(uris[0].second, "rtsp://10.9.0.60:8554/main");
    EXPECT_EQ(uris[1].second, "rtsp://10.9.0.60/sub");
  } catch (const onvif::OnvifError& e) {
    ADD_FAILURE() << e.message().toStdString();
  }
  EXPECT_EQ(pc_calls, 0);
  std::lock_guard lock(dev.mutex);
  EXPECT_EQ(dev.refused, 0);
  EXPECT_EQ(dev.paths.back(), "/onvif/media");
}

TEST(NetNamespace, LoopbackServicesOfALanCamera) {
  if (!testing::in_private_network()) {
    RERUN_IN_PRIVATE_NETWORK("NetNamespace.LoopbackServicesOfALanCamera");
    return;
  }
  loopback_services_of_a_lan_camera();
}

TEST(NetNamespace, DiscoveryToStream) {
  if (!testing::in_private_network()) {
    RERUN_IN_PRIVATE_NETWORK("NetNamespace.DiscoveryToStream");
    return;
  }
  discovery_to_stream();
}

TEST(NetNamespace, DiscoveryAndRefindingOnAPrivateNetwork) {
  if (!testing::in_private_network()) {
    RERUN_IN_PRIVATE_NETWORK("NetNamespace.DiscoveryAndRefindingOnAPrivateNetwork");
    return;
  }
  run_inside();
}

}  // namespace
}  // namespace korvessa
