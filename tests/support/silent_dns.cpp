#include "support/silent_dns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "core/base/fd.h"
#include "core/base/process.h"

namespace korvessa::testing {

namespace {

constexpr const char* INSIDE = "KORVESSA_SILENT_DNS";

// Binds UDP port 53 on a free loopback address of 127.53.0.0/16 and never answers; the kernel
// queues what comes and drops it once the buffer is full, and sends no "port unreachable".
UniqueFd silent_server(std::string& address) {
  std::mt19937 pick(std::random_device{}());
  for (int attempt = 0; attempt < 50; ++attempt) {
    address = "127.53." + std::to_string(pick() % 250 + 1) + "." + std::to_string(pick() % 250 + 1);
    UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (s.valid() && ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  }
  throw std::runtime_error("no free loopback address for the silent DNS server");
}

}  // namespace

bool in_silent_dns() {
  const char* conf = std::getenv(INSIDE);
  if (!conf) return false;
  static const bool mounted = [&] {
    if (::mount(conf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      perror("bind-mount the silent resolv.conf");
      std::abort();
    }
    return true;
  }();
  return mounted;
}

RerunResult rerun_with_silent_dns(const std::string& gtest_filter) {
  if (::geteuid() != 0) return {true, false, "needs root for a mount namespace"};
  std::string address;
  UniqueFd server;
  try {
    server = silent_server(address);
  } catch (const std::exception& e) {
    return {true, false, e.what()};
  }
  QTemporaryDir dir;
  const QString conf = dir.path() + "/resolv.conf";
  QFile f(conf);
  if (!f.open(QIODevice::WriteOnly)) return {true, false, "cannot write resolv.conf"};
  // Two tries of 30 s: glibc waits a minute for a name, longer than any test here.
  f.write(("nameserver " + address + "\noptions timeout:30 attempts:2\n").c_str());
  f.close();
  return rerun_self({"unshare", "-m", "--propagation", "private"}, gtest_filter, {{INSIDE, conf.toStdString()}}, 300);
}

}  // namespace korvessa::testing
