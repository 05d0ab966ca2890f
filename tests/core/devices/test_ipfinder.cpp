#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/devices/discovery.h"
#include "core/devices/ipfinder.h"

namespace korvessa {
namespace {

std::string answer(const std::string& xaddrs, const std::string& scopes) {
  return "<d:ProbeMatches><d:ProbeMatch><d:Scopes>" + scopes + "</d:Scopes><d:XAddrs>" + xaddrs +
         "</d:XAddrs></d:ProbeMatch></d:ProbeMatches>";
}

TEST(Discovery, AnswersFromALoopbackResponder) {
  // A responder that answers each Probe it gets, as devices do, by unicast to the sender.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::vector<std::string> answers = {
      answer("http://[fe80::1]/onvif/device_service http://192.168.1.10:8899/onvif/device_service",
             "onvif://www.onvif.org/name/Cam%20One onvif://www.onvif.org/hardware/IPC-1 x"),
      answer("http://[fe80::2]/onvif/device_service", ""),
      answer("http://192.168.1.9/onvif/device_service", "onvif://www.onvif.org/hardware/IPC-2"),
      answer("http://cam.local/onvif/device_service", ""),
      answer("http://10.0.0.5:0/onvif", "")};
  std::atomic<bool> probe_ok{false};
  std::thread responder([&] {
    char buf[2048];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    probe_ok = n == 590 && std::string(buf, size_t(n)).find("dn:NetworkVideoTransmitter") != std::string::npos;
    for (const auto& a : answers) ::sendto(fd, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
  });
  const auto devices = discovery::discover_at("127.0.0.1", ntohs(addr.sin_port), 1.0);
  responder.join();
  ::close(fd);
  EXPECT_TRUE(probe_ok);
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].host, "cam.local");
  EXPECT_EQ(devices[1].host, "10.0.0.5");
  EXPECT_EQ(devices[1].port, 80);
  EXPECT_EQ(devices[2].host, "192.168.1.9");
  EXPECT_EQ(devices[2].hardware, "IPC-2");
  EXPECT_EQ(devices[3].port, 8899);
  EXPECT_EQ(devices[3].name, "Cam One");
  EXPECT_EQ(devices[3].hardware, "IPC-1");
}

TEST(IpFinder, NeighbourTable) {
  const auto t = ipfinder::parse_neighbours(
      "192.168.1.5 dev eth0 lladdr AA:BB:CC:DD:EE:01 STALE\n"
      "192.168.1.6 dev eth0 lladdr aa:bb:cc:dd:ee:02 FAILED\n"
      "192.168.1.7 dev eth0  INCOMPLETE\n"
      "192.168.1.8 dev eth0 FAILED\n"
      "192.168.1.5 dev eth0 lladdr aa:bb:cc:dd:ee:03 REACHABLE\n");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].second, "aa:bb:cc:dd:ee:03");
  EXPECT_EQ(ipfinder::network24("192.168.1.77"), QStringLiteral("192.168.1."));
  EXPECT_EQ(ipfinder::network24("cam.local"), std::nullopt);
  EXPECT_EQ(ipfinder::network24("fe80::1"), std::nullopt);
  // No interface lies in this network: the sweep starts nothing (no ping is even looked up).
  EXPECT_NO_THROW(ipfinder::ping_sweep("203.0.113.7"));
}

std::shared_ptr<const config::Camera> cam(int n, const char* host, const char* id, const char* mac) {
  auto c = std::make_shared<config::Camera>(n);
  c->host = host;
  c->device_id = id;
  c->mac = mac;
  return c;
}

TEST(IpFinder, LocateKeepsCamerasOffOthersAddressesAndTrustsTheMac) {
  const ipfinder::Cameras cams = {
      cam(1, "10.0.0.2", "HW-1", ""),                    // found by device id
      cam(2, "10.0.0.3", "HW-2", "aa:00:00:00:00:02"),   // id says .50 but the MAC is at .51
      cam(3, "10.0.0.4", "", "aa:00:00:00:00:03"),       // by MAC
      cam(4, "10.0.0.5", "HW-4", "aa:00:00:00:00:04"),   // swapped with camera 5
      cam(5, "10.0.0.6", "HW-5", "aa:00:00:00:00:05"),
      cam(6, "10.0.0.7", "HW-6", "aa:00:00:00:00:06"),   // decoy of the same model at .60, wrong MAC
  };
  const ipfinder::Table ids = {{"HW-1", "10.0.0.40"}, {"HW-2", "10.0.0.50"}, {"HW-4", "10.0.0.6"},
                               {"HW-5", "10.0.0.5"}, {"HW-6", "10.0.0.60"}};
  const ipfinder::Table arp = {{"10.0.0.51", "aa:00:00:00:00:02"}, {"10.0.0.52", "aa:00:00:00:00:03"},
                               {"10.0.0.6", "aa:00:00:00:00:04"},  {"10.0.0.5", "aa:00:00:00:00:05"},
                               {"10.0.0.60", "ff:00:00:00:00:00"}};
  const auto found = ipfinder::locate_in(cams, ids, arp);
  const ipfinder::Located want = {{1, "10.0.0.40"}, {2, "10.0.0.51"}, {3, "10.0.0.52"}};
  EXPECT_EQ(found, want);
}

TEST(IpFinder, LearnKeepsAStoredMacUnlessTheDeviceIdAgrees) {
  const ipfinder::Cameras cams = {cam(1, "10.0.0.2", "", ""), cam(2, "10.0.0.3", "HW-2", "aa:00:00:00:00:02"),
                                  cam(3, "10.0.0.4", "HW-3", "aa:00:00:00:00:03"), cam(4, "", "", "")};
  const ipfinder::Table ids = {{"HW-1", "10.0.0.2"}, {"HW-3", "10.0.0.4"}};
  const ipfinder::Table arp = {{"10.0.0.2", "aa:00:00:00:00:01"}, {"10.0.0.3", "bb:00:00:00:00:00"},
                               {"10.0.0.4", "cc:00:00:00:00:00"}};
  const auto learned = ipfinder::learn(cams, ids, arp);
  ASSERT_EQ(learned.size(), 2u);
  EXPECT_EQ(learned.at(1).at("device_id"), "HW-1");
  EXPECT_EQ(learned.at(1).at("mac"), "aa:00:00:00:00:01");
  EXPECT_FALSE(learned.contains(2));  // another device answers at camera 2's address
  EXPECT_EQ(learned.at(3).at("mac"), "cc:00:00:00:00:00");
}

}  // namespace
}  // namespace korvessa
