// Name lookups behind a DNS server that never answers: every lookup of a camera's host ends at
// its own deadline or at the caller's stop, whoever asks (the resolver, the HTTP client, the
// ONVIF client's own-host check, an event watcher).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/mount.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <future>
#include <thread>

#include "core/devices/device_error.h"
#include "core/devices/http.h"
#include "core/devices/onvif.h"
#include "core/devices/resolver.h"
#include "core/events/onvif_watcher.h"
#include "support/silent_dns.h"
#include "support/temp_home.h"

namespace korvessa {
namespace {

using Clock = std::chrono::steady_clock;
using testing::SILENT_NAME;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Requests a stop `after` seconds from now, on a thread of its own.
struct StopLater {
  std::stop_source source;
  std::jthread thread;
  explicit StopLater(double after)
      : thread([this, after](std::stop_token own) {
          const auto until = Clock::now() + std::chrono::milliseconds(static_cast<int>(after * 1000));
          while (!own.stop_requested() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          source.request_stop();
        }) {}
};

TEST(SilentDns, LookupsEndAtTheirDeadlineOrAtTheStop) {
  if (!testing::in_silent_dns()) {
    RERUN_WITH_SILENT_DNS("SilentDns.LookupsEndAtTheirDeadlineOrAtTheStop");
    return;
  }
  // The set-up holds: glibc itself does not answer within seconds.
  {
    auto raw = std::async(std::launch::async, [] {
      addrinfo* list = nullptr;
      const int rc = ::getaddrinfo(SILENT_NAME, nullptr, nullptr, &list);
      if (rc == 0) ::freeaddrinfo(list);
      return rc;
    });
    ASSERT_EQ(raw.wait_for(std::chrono::seconds(3)), std::future_status::timeout) << "the name was answered";
    std::thread([r = std::move(raw)]() mutable { r.wait(); }).detach();  // left to end on its own
  }

  // A numeric address needs no server.
  auto t0 = Clock::now();
  auto a = resolver::lookup("127.0.0.1", resolver::Family::ipv4, 2.0);
  EXPECT_EQ(a.outcome, resolver::Outcome::resolved);
  ASSERT_EQ(a.addresses.size(), 1u);
  EXPECT_LT(since(t0), 0.1);

  // The caller's own wait, then the resolver's deadline, then the stop.
  t0 = Clock::now();
  a = resolver::lookup(SILENT_NAME, resolver::Family::any, 1.0);
  EXPECT_EQ(a.outcome, resolver::Outcome::failed);
  EXPECT_GE(since(t0), 0.9);
  EXPECT_LT(since(t0), 1.5);
  t0 = Clock::now();
  a = resolver::lookup("kho-2.lan", resolver::Family::any, 60.0);
  EXPECT_EQ(a.outcome, resolver::Outcome::failed);
  EXPECT_LT(since(t0), resolver::LOOKUP_SECONDS + 0.5);
  {
    StopLater stop(0.3);
    t0 = Clock::now();
    a = resolver::lookup("kho-3.lan", resolver::Family::any, resolver::LOOKUP_SECONDS, stop.source.get_token());
    EXPECT_TRUE(a.stopped);
    EXPECT_LT(since(t0), 0.8);
  }

  // The HTTP client (curl's own resolver) is cut by the stop, also at its clean-up.
  {
    StopLater stop(0.5);
    http::Request r;
    r.url = std::string("http://") + SILENT_NAME + ":8080/onvif/device_service";
    r.timeout_seconds = 30;
    r.stop = stop.source.get_token();
    t0 = Clock::now();
    EXPECT_THROW(http::perform(r), http::Cancelled);
    EXPECT_LT(since(t0), 2.0);
  }
  // Its connect time-out covers the lookup; the operator is told of the name, not of a camera
  // that does not answer.
  {
    http::Request r;
    r.url = std::string("http://kho-4.lan:8080/");
    r.timeout_seconds = 2;
    t0 = Clock::now();
    try {
      http::perform(r);
      ADD_FAILURE() << "a name without an answer was reached";
    } catch (const http::NetworkError& e) {
      EXPECT_EQ(e.failure(), http::Failure::unresolved) << e.what();
      EXPECT_TRUE(devices::error_text(std::current_exception()).contains("tìm thấy tên camera trên mạng (DNS)"));
    }
    EXPECT_LT(since(t0), 4.0);
  }

  // The ONVIF client's own-host check and its call.
  testing::TempHome home;
  {
    StopLater stop(0.5);
    onvif::Client client(SILENT_NAME, 8080, "admin", "secret", 30);
    client.set_stop(stop.source.get_token());
    t0 = Clock::now();
    EXPECT_ANY_THROW(client.stream_uris());
    EXPECT_LT(since(t0), 2.0);
  }

  // An event watcher resolving the camera's name stops within its time.
  auto cam = std::make_shared<config::Camera>(4);
  cam->conn = config::CONN_ONVIF;
  cam->host = "kho-5.lan";
  cam->onvif_port = 8080;
  cam->username = "admin";
  cam->set_password("secret");
  auto watcher = std::make_shared<events::OnvifEventWatcher>(cam);
  watcher->start();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  t0 = Clock::now();
  watcher->stop();
  EXPECT_TRUE(watcher->wait_ended(2.0)) << "the watcher's thread is still in a lookup";
  EXPECT_LT(since(t0), 2.0);
  watcher->join();
}

// Cameras entered by names no server answers hold lookups stuck for a minute each (a few per
// name as they are asked again): a name in the hosts file and a numeric address are still
// answered at once, and another camera's name still gets a lookup of its own.
TEST(SilentDns, SilentNamesNeverStarveOtherLookups) {
  if (!testing::in_silent_dns()) {
    RERUN_WITH_SILENT_DNS("SilentDns.SilentNamesNeverStarveOtherLookups");
    return;
  }
  // As many stuck lookups as thirty cameras and their retries come to.
  for (int i = 0; i < 90; ++i) resolver::lookup(QStringLiteral("kamera-%1.lan").arg(i), resolver::Family::any, 0);

  for (const QString& host : {QStringLiteral("localhost"), QStringLiteral("LocalHost"), QStringLiteral("127.0.0.1")}) {
    const auto t0 = Clock::now();
    const auto a = resolver::lookup(host, resolver::Family::ipv4, 1.0);
    EXPECT_EQ(a.outcome, resolver::Outcome::resolved) << host.toStdString();
    ASSERT_FALSE(a.addresses.empty()) << host.toStdString();
    EXPECT_EQ(a.addresses.front(), QByteArray("\x7f\0\0\x01", 4)) << host.toStdString();
    EXPECT_LT(since(t0), 0.5) << host.toStdString();
  }
  // Failing at once would mean no lookup was started for it.
  auto t0 = Clock::now();
  auto a = resolver::lookup("kamera-moi.lan", resolver::Family::any, 1.0);
  EXPECT_EQ(a.outcome, resolver::Outcome::failed);
  EXPECT_FALSE(a.stopped);
  EXPECT_GE(since(t0), 0.9);

  // A camera the shop lists in its hosts file, which is read again when it changes.
  QTemporaryDir dir;
  const QString hosts = dir.path() + "/hosts";
  {
    QFile f(hosts);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# the shop's cameras\n10.1.2.3\tkamera-kho-2.lan kho2 # the store room\n");
  }
  ASSERT_EQ(::mount(hosts.toLocal8Bit().constData(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
  for (const char* address : {"10.1.2.3", "10.1.2.44"}) {
    if (std::string(address) != "10.1.2.3") {
      QFile f("/etc/hosts");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(QByteArray(address) + " KAMERA-KHO-2.LAN\n");
    }
    t0 = Clock::now();
    a = resolver::lookup("kamera-kho-2.lan", resolver::Family::ipv4, 1.0);
    EXPECT_EQ(a.outcome, resolver::Outcome::resolved) << address;
    in_addr want{};
    ::inet_pton(AF_INET, address, &want);
    EXPECT_EQ(a.addresses, std::vector<QByteArray>{QByteArray(reinterpret_cast<const char*>(&want), 4)}) << address;
    EXPECT_LT(since(t0), 0.5) << address;
  }
}

}  // namespace
}  // namespace korvessa
