#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "core/devices/discovery.h"
#include "core/devices/ipfinder.h"
#include "support/temp_home.h"

namespace korvessa {
namespace {

// A ProbeMatch as devices send it, answering the Probe `relates_to`.
std::string answer(const std::string& relates_to, const std::string& xaddrs, const std::string& scopes,
                   const std::string& prefix = "d") {
  return "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" xmlns:" + prefix +
         "=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><e:Header><w:RelatesTo>" + relates_to +
         "</w:RelatesTo></e:Header><e:Body><" + prefix + ":ProbeMatches><" + prefix + ":ProbeMatch><" + prefix +
         ":Scopes>" + scopes + "</" + prefix + ":Scopes><" + prefix + ":XAddrs>" + xaddrs + "</" + prefix +
         ":XAddrs></" + prefix + ":ProbeMatch></" + prefix + ":ProbeMatches></e:Body></e:Envelope>";
}

int udp_socket(const char* address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int port_of(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Answers from three loopback addresses; only answers to our Probe, from the address they name,
// count. The rest are what a LAN peer could forge.
TEST(Discovery, OnlyAnswersToOurProbeFromTheAddressTheyNameCount) {
  const int fd = udp_socket("127.0.0.1"), second = udp_socket("127.0.0.2"), third = udp_socket("127.0.0.3");
  ASSERT_GE(fd, 0);
  if (second < 0 || third < 0) GTEST_SKIP() << "no second loopback address here";
  std::atomic<bool> probe_ok{false};
  std::thread responder([&] {
    char buf[2048];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    const std::string probe(buf, size_t(std::max<ssize_t>(n, 0)));
    probe_ok = n == 590 && probe.find("dn:NetworkVideoTransmitter") != std::string::npos;
    const size_t id_at = probe.find("<w:MessageID>") + 13;
    const std::string id = probe.substr(id_at, probe.find('<', id_at) - id_at);
    const std::string p1 = std::to_string(port_of(fd));
    const std::vector<std::pair<int, std::string>> answers = {
        {fd, answer(id, "http://[fe80::1]/onvif/device_service http://127.0.0.1:8899/onvif/device_service",
                    "onvif://www.onvif.org/name/Cam%20One onvif://www.onvif.org/hardware/IPC-1 x")},
        // A second device on the same address, at another port: a device of its own.
        {fd, answer(id, "http://127.0.0.1:8000/onvif/device_service", "onvif://www.onvif.org/hardware/NVR-1")},
        {second, answer(" " + id + " ", "http://127.0.0.2/onvif/device_service",
                        "onvif://www.onvif.org/hardware/IPC-2", "other")},
        // Forged: another probe's answer, none, another host, a name, another scheme, a user part.
        {third, answer("uuid:00000000-0000-0000-0000-000000000000", "http://127.0.0.3/onvif/device_service", "")},
        {third, "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><ProbeMatch><XAddrs>"
                "http://127.0.0.3/</XAddrs></ProbeMatch></e:Body></e:Envelope>"},
        {third, answer(id, "http://192.168.1.10/onvif/device_service", "onvif://www.onvif.org/hardware/IPC-1")},
        {third, answer(id, "http://localhost/onvif/device_service http://cam.local/x", "")},
        {third, answer(id, "rtsp://127.0.0.3/onvif/device_service file:///etc/passwd", "")},
        {third, answer(id, "http://127.0.0.3@192.168.1.10/onvif/device_service", "")},
        {third, std::string(100000, '<')},
    };
    for (const auto& [sock, a] : answers) ::sendto(sock, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
  });
  const auto devices = discovery::discover_at("127.0.0.1", port_of(fd), 1.0);
  responder.join();
  for (int s : {fd, second, third}) ::close(s);
  EXPECT_TRUE(probe_ok);
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].host, "127.0.0.1");
  EXPECT_EQ(devices[0].port, 8000);
  EXPECT_EQ(devices[0].hardware, "NVR-1");
  EXPECT_EQ(devices[1].host, "127.0.0.1");
  EXPECT_EQ(devices[1].port, 8899);
  EXPECT_EQ(devices[1].name, "Cam One");
  EXPECT_EQ(devices[1].hardware, "IPC-1");
  EXPECT_EQ(devices[2].host, "127.0.0.2");
  EXPECT_EQ(devices[2].port, 80);
  EXPECT_EQ(devices[2].hardware, "IPC-2");
}

TEST(Discovery, AnAnswerIsReadOnlyFromANetworkOfThisPc) {
  const subnets::Subnets lan = {*subnets::parse("192.168.1.0/24")};
  const std::string text = answer("uuid:u1", "http://192.168.1.9/onvif/device_service", "");
  EXPECT_TRUE(discovery::accept_answer(text, "u1", "192.168.1.9", lan));
  EXPECT_FALSE(discovery::accept_answer(text, "u2", "192.168.1.9", lan));   // another probe
  EXPECT_FALSE(discovery::accept_answer(text, "u1", "192.168.1.9", {}));    // not our network
  EXPECT_FALSE(discovery::accept_answer(text, "u1", "192.168.1.8", lan));   // sent by another host
  EXPECT_FALSE(discovery::accept_answer(answer("uuid:u1", "http://192.168.001.9/", ""), "u1", "192.168.1.9", lan));
}

// The operator's LAN scan lists every answer to our Probe: a camera one router hop away, a
// recorder that answers from one interface and names another. The address shown is the one
// named; where the answer came from is kept beside it.
TEST(Discovery, TheLanScanListsEveryAnswerToOurProbe) {
  using discovery::Accept;
  const subnets::Subnets lan = {*subnets::parse("192.168.1.0/24")};
  struct Case {
    const char* what;
    std::string text;
    const char* source;
    const char* host;  // nullptr: not listed
    int port = 80;
  };
  const Case cases[] = {
      {"one router hop away", answer("uuid:u1", "http://192.168.5.20/onvif/device_service", ""), "192.168.5.20",
       "192.168.5.20"},
      {"answers from another interface than it names",
       answer("uuid:u1", "http://10.10.0.2:8000/onvif/device_service", ""), "192.168.1.30", "10.10.0.2", 8000},
      {"the address it came from is preferred among those named",
       answer("uuid:u1", "http://10.10.0.2/onvif/device_service http://192.168.1.30/onvif/device_service", ""),
       "192.168.1.30", "192.168.1.30"},
      // A device that names itself on loopback means itself, never this PC.
      {"names itself on loopback", answer("uuid:u1", "http://127.0.0.1:8080/onvif/device_service", ""), "10.66.1.2",
       "10.66.1.2", 8080},
      {"names localhost", answer("uuid:u1", "http://localhost/onvif/device_service", ""), "10.66.1.2", "10.66.1.2"},
      {"a loopback address comes after another it names",
       answer("uuid:u1", "http://127.0.0.1:8080/onvif/device_service http://10.10.0.2/onvif/device_service", ""),
       "10.66.1.2", "10.10.0.2"},
      {"another probe's answer", answer("uuid:u2", "http://192.168.1.30/onvif/device_service", ""), "192.168.1.30",
       nullptr},
      {"no device address", answer("uuid:u1", "rtsp://192.168.1.30/ file:///etc/passwd http://[fe80::1]/", ""),
       "192.168.1.30", nullptr},
  };
  for (const Case& c : cases) {
    const auto d = discovery::accept_answer(c.text, "u1", c.source, lan, Accept::listing);
    ASSERT_EQ(d.has_value(), c.host != nullptr) << c.what;
    if (d) {
      EXPECT_EQ(d->host, c.host) << c.what;
      EXPECT_EQ(d->port, c.port) << c.what;
      EXPECT_EQ(d->source, c.source) << c.what;
    }
    // The service's own moves keep the strict rule: only an answer from the address it names,
    // on a network of this PC.
    const bool strict = std::string(c.what) == "the address it came from is preferred among those named";
    EXPECT_EQ(discovery::accept_answer(c.text, "u1", c.source, lan).has_value(), strict) << c.what;
  }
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
  for (const char* text : {"192.168.1.5", "0.0.0.0", "255.255.255.255"}) EXPECT_TRUE(subnets::ipv4(text)) << text;
  for (const char* text : {"192.168.01.5", "192.168.1", "0x7f.0.0.1", "cam.local", "", " 1.2.3.4", "1.2.3.4.5"})
    EXPECT_FALSE(subnets::ipv4(text)) << text;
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
  const auto found = ipfinder::locate_in(cams, {1, 2, 3, 4, 5, 6}, ids, arp, {*subnets::parse("10.0.0.0/24")});
  const ipfinder::Located want = {{1, "10.0.0.40"}, {2, "10.0.0.51"}, {3, "10.0.0.52"}};
  EXPECT_EQ(found, want);
}

// What a LAN peer could forge (a hardware text, a neighbour entry) never moves a camera out of its
// network, onto a name, past its stored MAC, or while it works.
TEST(IpFinder, LocateMovesOnlyFailingCamerasWithinTheirNetwork) {
  const subnets::Subnets local = {*subnets::parse("10.0.0.0/24"), *subnets::parse("192.168.5.0/24")};
  struct Case {
    const char* what;
    std::shared_ptr<const config::Camera> camera;
    bool failing;
    ipfinder::Table ids, arp;
    std::optional<QString> moved_to;
  };
  const Case cases[] = {
      {"by id, same network", cam(1, "10.0.0.2", "HW", ""), true, {{"HW", "10.0.0.9"}}, {}, "10.0.0.9"},
      {"working camera", cam(1, "10.0.0.2", "HW", ""), false, {{"HW", "10.0.0.9"}}, {}, std::nullopt},
      {"another network of the PC", cam(1, "10.0.0.2", "HW", ""), true, {{"HW", "192.168.5.9"}}, {}, std::nullopt},
      {"a network not the PC's", cam(1, "172.16.0.2", "HW", ""), true, {{"HW", "172.16.0.9"}}, {}, std::nullopt},
      {"a host name", cam(1, "10.0.0.2", "HW", ""), true, {{"HW", "cam.example"}}, {}, std::nullopt},
      {"stored MAC not at the id's address", cam(1, "10.0.0.2", "HW", "aa:00:00:00:00:01"), true,
       {{"HW", "10.0.0.9"}}, {{"10.0.0.9", "ff:00:00:00:00:00"}}, std::nullopt},
      {"stored MAC at the id's address", cam(1, "10.0.0.2", "HW", "aa:00:00:00:00:01"), true,
       {{"HW", "10.0.0.9"}}, {{"10.0.0.9", "aa:00:00:00:00:01"}}, "10.0.0.9"},
      {"by MAC", cam(1, "10.0.0.2", "", "aa:00:00:00:00:01"), true, {}, {{"10.0.0.7", "aa:00:00:00:00:01"}}, "10.0.0.7"},
      {"by MAC, other network", cam(1, "10.0.0.2", "", "aa:00:00:00:00:01"), true, {},
       {{"192.168.5.7", "aa:00:00:00:00:01"}}, std::nullopt},
  };
  for (const Case& k : cases) {
    const auto found = ipfinder::locate_in({k.camera}, k.failing ? std::set<int>{1} : std::set<int>{}, k.ids, k.arp, local);
    EXPECT_EQ(found.contains(1) ? std::optional<QString>(found.at(1)) : std::nullopt, k.moved_to) << k.what;
  }
}

// A camera without device id whose unit was swapped: learning follows the new unit's MAC, and a
// search started for another, failing camera leaves the working one where it is even when the old
// unit answers elsewhere.
TEST(IpFinder, ASwappedUnitIsLearnedAndAWorkingCameraNeverFollowsTheOldOne) {
  const auto swapped = cam(1, "10.0.0.2", "", "aa:00:00:00:00:01");
  const ipfinder::Table arp = {{"10.0.0.2", "bb:00:00:00:00:02"}, {"10.0.0.30", "aa:00:00:00:00:01"}};
  const auto learned = ipfinder::learn({swapped}, ipfinder::Table{}, arp);
  ASSERT_TRUE(learned.contains(1));
  EXPECT_EQ(learned.at(1).at("mac"), "bb:00:00:00:00:02");
  const ipfinder::Cameras cams = {swapped, cam(2, "10.0.0.3", "", "cc:00:00:00:00:03")};
  EXPECT_TRUE(ipfinder::locate_in(cams, {2}, {}, arp, {*subnets::parse("10.0.0.0/24")}).empty());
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

// The neighbour table is read whole or not at all: one cut at the output cap is an error.
TEST(IpFinder, ANeighbourTablePastTheOutputCapIsAnError) {
  QTemporaryDir fakes;
  testing::write_script(fakes.path(), "ip",
                        "#!/bin/sh\nyes '192.168.1.20 dev eth0 lladdr 00:11:22:33:44:55 REACHABLE' | head -c 9000000\n");
  const testing::PathPrepend first(fakes.path());
  EXPECT_THROW(ipfinder::arp_table(), std::runtime_error);
  testing::write_script(fakes.path(), "ip", "#!/bin/sh\necho '192.168.1.20 dev eth0 lladdr 00:11:22:33:44:55 REACHABLE'\n");
  EXPECT_EQ(ipfinder::arp_table().size(), 1u);
}

}  // namespace korvessa
