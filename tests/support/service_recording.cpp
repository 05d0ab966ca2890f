#include "support/service_recording.h"

#include <signal.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/model/config.h"
#include "support/eventually.h"
#include "support/service_config.h"
#include "support/temp_home.h"
#include "support/test_camera.h"

namespace korvessa::testing {

namespace {

// Whether every one of `keys` reads "recording" in the service's status file.
bool all_recording(const QString& status_path, const QStringList& keys) {
  QFile f(status_path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  for (const QString& key : keys) {
    const bool on = std::any_of(lines.begin(), lines.end(), [&](const QString& l) {
      return l.section(' ', 0, 0) == key && l.section(' ', 1, 1) == "recording";
    });
    if (!on) return false;
  }
  return true;
}

// One try: false when the test camera died before every camera recorded (the GStreamer server
// behind it can abort while several clients set up at once), which is worth another try.
bool try_recording(const QString& root, const ServiceRecording& how) {
  const int cameras = how.kinds.empty() ? how.cameras : static_cast<int>(how.kinds.size());
  const int segment_seconds = how.segment_seconds;
  const int whole_files = how.whole_files;
  std::vector<std::unique_ptr<TestCamera>> peers;
  if (how.kinds.empty()) {
    TestCameraOptions streams = how.camera;
    streams.cameras = cameras;
    peers.push_back(std::make_unique<TestCamera>(streams));
  } else {
    for (const TestCameraOptions& kind : how.kinds) peers.push_back(std::make_unique<TestCamera>(kind));
  }
  const auto peers_running = [&] {
    return std::all_of(peers.begin(), peers.end(), [](const auto& p) { return p->running(); });
  };
  config::Config cfg = service_config(root);
  QStringList keys;
  for (int n = 1; n <= cameras; ++n) {
    auto c = std::make_shared<config::Camera>(n);
    const TestCamera& camera = how.kinds.empty() ? *peers.front() : *peers[n - 1];
    const QString prefix = how.kinds.empty() ? QStringLiteral("/cam%1").arg(n) : QString();
    c->conn = config::CONN_CUSTOM;
    c->host = camera.host();
    c->main_url = camera.url(prefix + QStringLiteral("/main"));
    c->sub_url = camera.url(prefix + QStringLiteral("/sub"));
    c->motion_events = false;
    c->username.clear();
    cfg.cameras.push_back(c);
    keys << QString::number(n);
  }
  cfg.save();

  process::Options opts;
  opts.env_set = {{"KORVESSA_SEGMENT_SECONDS", std::to_string(segment_seconds)}};
  opts.stdout_mode = process::Output::discard;
  opts.stderr_mode = process::Output::discard;
  const QString status = paths::base_dir() + "/recorder.status";
  QFile::remove(status);  // an earlier try's
  process::Child service =
      process::Child::spawn({(test_bin_dir() + "/korvessa").toStdString(), "--recorder"}, opts);
  eventually([&] { return !peers_running() || all_recording(status, keys); }, 90);
  const bool recording = peers_running() && all_recording(status, keys);
  // The first file is cut short at the first clock boundary: one more to have `whole_files`.
  if (recording)
    std::this_thread::sleep_for(std::chrono::seconds((whole_files + 1) * segment_seconds + 2));
  const bool camera_died = !peers_running();
  service.send_signal(SIGTERM);
  const auto stopped = service.wait_for(20);
  if (!stopped) throw std::runtime_error("the recording service did not stop");
  // A clean stop exits 0; anything else (a sanitizer's report, a crash on the way out) is a fault
  // of the service the recordings came from.
  if (!stopped->success())
    throw std::runtime_error("the recording service ended with " + process::describe(*stopped));
  if (camera_died) return false;
  if (!recording) throw std::runtime_error("the recording service never recorded");
  return true;
}

}  // namespace

std::vector<recordings::FileInfo> record_with_service(const QString& root, int cameras,
                                                      int segment_seconds, int whole_files) {
  return record_with_service(root, ServiceRecording{cameras, segment_seconds, whole_files, {}});
}

std::vector<recordings::FileInfo> record_with_service(const QString& root, const ServiceRecording& how) {
  for (int attempt = 0;; ++attempt) {
    // A try cut short leaves files behind: each try records into a fresh tree.
    QDir(root).removeRecursively();
    if (try_recording(root, how)) break;
    if (attempt == 2) throw std::runtime_error("the test camera died in three tries");
  }
  std::vector<recordings::FileInfo> files = recordings::all_files(root);
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.start != b.start ? a.start < b.start : a.camera < b.camera;
  });
  return files;
}

}  // namespace korvessa::testing
