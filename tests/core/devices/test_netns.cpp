// WS-Discovery and re-finding on a private network: the test re-runs itself inside a new user and
// network namespace (unshare -Urn), builds a veth pair there, fills the neighbour table and answers
// the multicast Probe from a responder that speaks for several devices.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "core/base/process.h"
#include "core/devices/discovery.h"
#include "core/devices/ipfinder.h"

namespace korvessa {
namespace {

constexpr const char* INSIDE = "KORVESSA_IN_NETNS";

void ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options o;
  o.merge_stderr = true;
  const auto r = process::run(argv, 10, o);
  ASSERT_TRUE(r.status.success()) << r.out;
}

std::string probe_match(const std::string& xaddrs, const std::string& hardware, const std::string& name = "x") {
  return "<d:ProbeMatches><d:ProbeMatch><d:Scopes>onvif://www.onvif.org/type/video_encoder "
         "onvif://www.onvif.org/name/" + name + " onvif://www.onvif.org/hardware/" + hardware +
         "</d:Scopes><d:XAddrs>" + xaddrs + "</d:XAddrs></d:ProbeMatch></d:ProbeMatches>";
}

// Answers every Probe on 239.255.255.250:3702 with each of `answers`, by unicast to the sender.
class Responder {
 public:
  explicit Responder(std::vector<std::string> answers) : answers_(std::move(answers)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(3702);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind 3702");
    ip_mreq group{};
    ::inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
    ::inet_pton(AF_INET, "10.9.0.1", &group.imr_interface);
    if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0)
      throw std::runtime_error("join group");
    const timeval wait{0, 100000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    thread_ = std::thread([this] { run(); });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int probes() const { return probes_; }

 private:
  void run() {
    char buf[4096];
    while (!stop_) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      if (::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) <= 0) continue;
      ++probes_;
      for (const auto& a : answers_) ::sendto(fd_, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  std::vector<std::string> answers_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> probes_{0};
  std::thread thread_;
};

std::shared_ptr<const config::Camera> cam(int n, const char* host, const char* id, const char* mac) {
  auto c = std::make_shared<config::Camera>(n);
  c->host = host;
  c->device_id = id;
  c->mac = mac;
  return c;
}

void run_inside_namespace() {
  ip({"link", "set", "lo", "up"});
  ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
  ip({"addr", "add", "10.9.0.1/24", "dev", "v0"});
  ip({"link", "set", "v0", "up"});
  ip({"link", "set", "v1", "up"});
  ip({"route", "add", "224.0.0.0/4", "dev", "v0"});
  const std::pair<const char*, const char*> neighbours[] = {
      {"10.9.0.50", "AA:00:00:00:00:01"},  // camera 1, moved (found by its hardware text)
      {"10.9.0.51", "aa:00:00:00:00:02"},  // camera 2, moved (found by its MAC)
      {"10.9.0.30", "aa:00:00:00:00:05"},  // cameras 4 and 5 swapped addresses
      {"10.9.0.31", "aa:00:00:00:00:04"},
      {"10.9.0.70", "ff:00:00:00:00:00"},  // a decoy of camera 6's model
  };
  for (const auto& [addr, mac] : neighbours) ip({"neigh", "add", addr, "lladdr", mac, "dev", "v0"});

  // ping: a recorded fake that notes each address it is given.
  QTemporaryDir bin;
  const QString log = bin.filePath("pings");
  QFile script(bin.filePath("ping"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(("#!/bin/sh\neval last=\\${$#}\necho \"$last\" >> '" + log + "'\n").toUtf8());
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  setenv("PATH", (bin.path() + ":" + qEnvironmentVariable("PATH")).toUtf8().constData(), 1);

  Responder responder({
      probe_match("http://[fe80::1]/onvif/device_service http://10.9.0.50:8899/onvif/device_service",
                  "HW-A%20SN1", "Cam%20A"),
      probe_match("http://10.9.0.60/onvif/device_service", "IPC-X"),  // one hardware text at two addresses
      probe_match("http://10.9.0.61/onvif/device_service", "IPC-X"),
      probe_match("http://10.9.0.70/onvif/device_service", "HW-B"),
      probe_match("http://[fe80::9]/onvif/device_service", "IPv6-only"),
      "<d:ProbeMatches><d:ProbeMatch><d:Scopes></d:Scopes></d:ProbeMatch></d:ProbeMatches>",  // no address
  });

  const auto devices = discovery::discover(1.0);
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].host, "10.9.0.50");
  EXPECT_EQ(devices[0].port, 8899);
  EXPECT_EQ(devices[0].name, "Cam A");
  EXPECT_EQ(devices[0].hardware, "HW-A SN1");

  const ipfinder::Cameras cams = {
      cam(1, "10.9.0.20", "HW-A SN1", ""),
      cam(2, "10.9.0.21", "", "aa:00:00:00:00:02"),
      cam(3, "10.9.0.22", "IPC-X", ""),
      cam(4, "10.9.0.30", "", "aa:00:00:00:00:04"),
      cam(5, "10.9.0.31", "", "aa:00:00:00:00:05"),
      cam(6, "10.9.0.23", "HW-B", "aa:00:00:00:00:06"),
  };
  const ipfinder::Located want = {{1, "10.9.0.50"}, {2, "10.9.0.51"}};
  EXPECT_EQ(ipfinder::locate(cams), want);
  QFile pings(log);
  ASSERT_TRUE(pings.open(QIODevice::ReadOnly));
  const QStringList swept = QString::fromUtf8(pings.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(swept.size(), 254);
  EXPECT_TRUE(swept.contains("10.9.0.1") && swept.contains("10.9.0.254") && !swept.contains("10.9.0.0"));
  pings.close();

  ipfinder::ping_sweep("10.8.0.5");  // no interface in that network: nothing is pinged
  ASSERT_TRUE(pings.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(pings.readAll()).count('\n'), 254);

  const auto learned = ipfinder::learn({cam(1, "10.9.0.50", "", "")});
  ASSERT_TRUE(learned.contains(1));
  EXPECT_EQ(learned.at(1).at("device_id"), "HW-A SN1");
  EXPECT_EQ(learned.at(1).at("mac"), "aa:00:00:00:00:01");
  EXPECT_GE(responder.probes(), 2);
}

TEST(NetNamespace, DiscoveryAndRefindingOnAPrivateNetwork) {
  if (qEnvironmentVariableIsSet(INSIDE)) {
    run_inside_namespace();
    return;
  }
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  process::Options o;
  o.env_set = {{INSIDE, "1"}};
  o.merge_stderr = true;
  const auto r = process::run({"unshare", "-Urn", self, "--gtest_filter=NetNamespace.*"}, 120, o);
  if (r.not_found) GTEST_SKIP() << "unshare is not installed: network namespace tests cannot run";
  if (!r.status.success() && r.out.find("[ RUN") == std::string::npos)
    GTEST_SKIP() << "network namespaces are not allowed here: " << r.out;
  EXPECT_TRUE(r.status.success()) << r.out;
}

}  // namespace
}  // namespace korvessa
