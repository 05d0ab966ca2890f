// The real `korvessa --recorder` beside a DNS server that never answers (a shop's router that is
// down), with one camera entered by host name: the service writes its status at once, records
// the camera on this PC no later than the network wait allows, and stops within two seconds
// while lookups of that name hang (the network wait's, a motion watcher's, ffmpeg's).
#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <thread>

#include "core/base/process.h"
#include "core/model/config.h"
#include "recorder/pacing.h"
#include "support/eventually.h"
#include "support/silent_dns.h"
#include "support/temp_home.h"
#include "support/test_camera.h"

using namespace korvessa;
using korvessa::testing::TempHome;
using korvessa::testing::TestCamera;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

QString read_text(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString state_of(const QString& data, const QString& key) {
  for (const QString& line : read_text(data + "/recorder.status").split('\n', Qt::SkipEmptyParts))
    if (line.section(' ', 0, 0) == key) return line.section(' ', 1, 1);
  return {};
}

QString updated_line(const QString& data) {
  for (const QString& line : read_text(data + "/recorder.status").split('\n', Qt::SkipEmptyParts))
    if (line.startsWith("updated ")) return line;
  return {};
}

process::Child start_service() {
  process::Options opts;
  opts.stdout_mode = process::Output::discard;
  opts.stderr_mode = process::Output::discard;
  return process::Child::spawn({(korvessa::testing::test_bin_dir() + "/korvessa").toStdString(), "--recorder"},
                               opts);
}

// SIGTERM, and the seconds until the service has ended (a large number when it does not). A stop
// that ends with anything but a clean exit (a sanitizer's report, a crash on the way out) fails.
double stop_seconds(process::Child& service) {
  const auto t0 = Clock::now();
  service.send_signal(SIGTERM);
  const auto status = service.wait_for(30);
  if (!status) {
    service.kill();
    return 1e9;
  }
  EXPECT_TRUE(status->success()) << "the service ended with " << process::describe(*status);
  return since(t0);
}

}  // namespace

TEST(SilentDns, AServiceWithAHostNameCameraIsNeverHeldByItsLookups) {
  if (!korvessa::testing::in_silent_dns()) {
    RERUN_WITH_SILENT_DNS("SilentDns.*");
    return;
  }
  if (process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed";
  TempHome home;
  TestCamera local;
  config::Config cfg;
  cfg.settings.recordings_dir = home.root() + "/rec";
  cfg.settings.motion_events = true;
  cfg.settings.auto_find_ip = false;
  cfg.settings.auto_backup = false;
  cfg.settings.record_sub = false;
  auto named = std::make_shared<config::Camera>(1);
  named->conn = config::CONN_CUSTOM;
  named->host = korvessa::testing::SILENT_NAME;
  named->main_url = QStringLiteral("rtsp://%1:554/main").arg(korvessa::testing::SILENT_NAME);
  named->motion_events = true;  // an ONVIF event watcher that looks the name up
  named->username = "admin";
  named->set_password("secret");
  auto here = std::make_shared<config::Camera>(2);
  here->conn = config::CONN_CUSTOM;
  here->host = local.host();
  here->main_url = local.url("/main", false);
  here->motion_events = false;
  here->username.clear();
  cfg.cameras = {named, here};
  cfg.save();
  const QString data = home.data();

  // A stop during the network wait.
  {
    process::Child service = start_service();
    const auto t0 = Clock::now();
    ASSERT_TRUE(korvessa::testing::eventually([&] { return !updated_line(data).isEmpty(); }, 3))
        << "no status file within 3 s";
    EXPECT_LT(since(t0), 3.0);
    // Rewritten about once a second while it waits.
    const QString first = updated_line(data);
    EXPECT_TRUE(korvessa::testing::eventually([&] { return updated_line(data) != first; }, 2.5));
    EXPECT_LT(stop_seconds(service), 2.0) << "the stop waited for a lookup";
    QFile::remove(data + "/recorder.status");
  }

  // A whole run: the camera on this PC records once the wait's limit is reached (not a lookup
  // later), and the stop comes while the watcher and ffmpeg look the name up.
  process::Child service = start_service();
  const auto t0 = Clock::now();
  ASSERT_TRUE(korvessa::testing::eventually([&] { return state_of(data, "2") == "recording"; },
                                            recorder::NETWORK_WAIT + 30))
      << read_text(data + "/recorder.status").toStdString();
  EXPECT_LT(since(t0), recorder::NETWORK_WAIT + 10.0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(state_of(data, "2"), "recording");
  // About two seconds; the recording camera's ffmpeg closes its file meanwhile, which took up to
  // 5 s with the whole suite starting beside it. A stop that waited for a lookup takes 15 s or
  // more (the stop in the network wait, without ffmpeg, is held to 2 s above).
  EXPECT_LT(stop_seconds(service), 8.0) << "the stop waited for a lookup";
  EXPECT_TRUE(QFile::exists(data + "/recorder.clean"));
}
