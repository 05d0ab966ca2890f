/*
 * Lets a test program run a copy of itself in a network namespace of its own and fills that
 * network with made-up devices. rerun_in_private_network() starts the copy with INSIDE set, which
 * in_private_network() then sees. In the copy, build_private_network() must come before a
 * ProbeResponder, which binds to the addresses made there. The responder answers discovery probes
 * from a thread of its own, while FakePing stands in for ping and records the addresses it was
 * given.
 */
#include "support/private_network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <stdexcept>

#include "core/base/process.h"

namespace korvessa::testing {

namespace {

constexpr const char* INSIDE = "KORVESSA_IN_NETNS";

void ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  process::Options o;
  // With both streams merged, the exception below carries the error text of ip.
  o.merge_stderr = true;
  const auto r = process::run(argv, 10, o);
  if (!r.status.success()) throw std::runtime_error("ip failed: " + r.out);
}

}  // namespace

bool in_private_network() { return std::getenv(INSIDE) != nullptr; }

RerunResult rerun_self(const std::vector<std::string>& launcher, const std::string& gtest_filter,
                       const std::vector<std::pair<std::string, std::string>>& env, double timeout_seconds) {
  char self[4096] = {};
  // readlink writes no terminating zero; the spare last byte of the zeroed buffer provides it.
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return {true, false, "no /proc/self/exe"};
  process::Options o;
  o.env_set = env;
  o.merge_stderr = true;
  std::vector<std::string> argv = launcher;
  argv.push_back(self);
  argv.push_back("--gtest_filter=" + gtest_filter);
  const auto r = process::run(argv, timeout_seconds, o);
  RerunResult out;
  out.output = r.out;
  if (r.not_found) {
    out.skipped = true;
    out.output = launcher.front() + " is not installed";
  } else if (!r.status.success() && r.out.find("[ RUN") == std::string::npos) {
    // Without a "[ RUN" line gtest started no test, so the launcher itself failed, for example
    // because user namespaces are forbidden. Once a test has started, a failure counts as a
    // failure and not as a skip.
    out.skipped = true;
  }
  out.passed = r.status.success();
  return out;
}

RerunResult rerun_in_private_network(const std::string& gtest_filter) {
  // The copy gets a new user namespace in which it is root (-U, -r), which allows it to configure
  // the new, empty network namespace (-n).
  return rerun_self({"unshare", "-Urn"}, gtest_filter, {{INSIDE, "1"}}, 180);
}

void build_private_network(const std::vector<std::pair<std::string, std::string>>& neighbours,
                           const std::vector<std::string>& devices) {
  ip({"link", "set", "lo", "up"});
  ip({"link", "add", "v0", "type", "veth", "peer", "name", "v1"});
  ip({"addr", "add", "10.9.0.1/24", "dev", "v0"});
  for (const auto& d : devices) ip({"addr", "add", d + "/24", "dev", "v0"});
  ip({"link", "set", "v0", "up"});
  // A veth end has a carrier only while its peer is up too, so v1 is raised although it gets no
  // address.
  ip({"link", "set", "v1", "up"});
  // There is no default route in here, so multicast needs this one to leave through v0.
  ip({"route", "add", "224.0.0.0/4", "dev", "v0"});
  for (const auto& [addr, mac] : neighbours) ip({"neigh", "add", addr, "lladdr", mac, "dev", "v0"});
}

// The script's folder goes first on PATH, so a ping looked up by name finds the script until the
// destructor puts the old PATH back.
FakePing::FakePing() {
  char tmpl[] = "/tmp/korvessa-ping-XXXXXX";
  dir_ = ::mkdtemp(tmpl);
  log_ = dir_ + "/pinged";
  QFile script(QString::fromStdString(dir_ + "/ping"));
  if (!script.open(QIODevice::WriteOnly)) throw std::runtime_error("fake ping");
  script.write(("#!/bin/sh\neval last=\\${$#}\necho \"$last\" >> '" + log_ + "'\n").c_str());
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
}

FakePing::~FakePing() {
  ::setenv("PATH", old_path_.c_str(), 1);
  QDir(QString::fromStdString(dir_)).removeRecursively();
}

std::vector<std::string> FakePing::pinged() const {
  QFile f(QString::fromStdString(log_));
  std::vector<std::string> out;
  if (!f.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (!line.isEmpty()) out.push_back(line.toStdString());
  return out;
}

ProbeResponder::ProbeResponder(std::initializer_list<ProbeAnswer> answers) : answers_(answers) {
  // One socket per answer, bound to that device's address, makes the replies come from different
  // hosts. senders_ keeps the order of answers_, as run() pairs them by index.
  for (const auto& a : answers_) {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, a.from.empty() ? "10.9.0.1" : a.from.c_str(), &from.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
      throw std::runtime_error("bind a device address " + a.from);
    senders_.push_back(s);
  }
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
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
    throw std::runtime_error("join the discovery group");
  // The 100 ms receive timeout lets run() look at stop_ regularly; without it the destructor could
  // wait in join() for a probe that never comes.
  const timeval wait{0, 100000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  thread_ = std::thread([this] { run(); });
}

ProbeResponder::~ProbeResponder() {
  // The thread must have ended before the sockets it uses are closed.
  stop_ = true;
  thread_.join();
  ::close(fd_);
  for (int s : senders_) ::close(s);
}

void ProbeResponder::run() {
  char buf[4096];
  while (!stop_) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) continue;
    ++probes_;
    const std::string probe(buf, size_t(n));
    // The id lies between "MessageID>" (10 characters) and the next '<'. In
    // <a:MessageID>uuid:7</a:MessageID> the match is at 3 and the '<' at 19, so 19 - 3 - 10 = 6
    // characters are taken. Without a match the id stays empty and the answers still go out.
    const size_t at = probe.find("MessageID>");
    const std::string id = at == std::string::npos ? "" : probe.substr(at + 10, probe.find('<', at) - at - 10);
    for (size_t i = 0; i < answers_.size(); ++i) {
      std::string text = answers_[i].text;
      if (const size_t p = text.find("{RelatesTo}"); p != std::string::npos) text.replace(p, 11, id);
      ::sendto(senders_[i], text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
}

// {RelatesTo} is left for run() to replace with the id of the probe being answered. The arguments
// go in unescaped, so they must be valid XML text, and a space in `name` or `hardware` would split
// the scope.
std::string probe_match(const std::string& xaddrs, const std::string& hardware, const std::string& name) {
  return "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
         "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><e:Header><w:RelatesTo>{RelatesTo}"
         "</w:RelatesTo></e:Header><e:Body><d:ProbeMatches><d:ProbeMatch><d:Scopes>"
         "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/" + name +
         " onvif://www.onvif.org/hardware/" + hardware + "</d:Scopes><d:XAddrs>" + xaddrs +
         "</d:XAddrs></d:ProbeMatch></d:ProbeMatches></e:Body></e:Envelope>";
}

}  // namespace korvessa::testing
