#include "support/test_camera.h"

#include <poll.h>

#include <QUrl>
#include <chrono>
#include <stdexcept>

#include "support/temp_home.h"

namespace korvessa::testing {

TestCamera::TestCamera(TestCameraOptions opts) : opts_(std::move(opts)), port_(opts_.port) {
  start();
}

TestCamera::~TestCamera() {
  if (child_.running()) child_.kill();
}

QString TestCamera::url(const QString& path, bool with_credentials) const {
  QString p = path.startsWith('/') ? path : "/" + path;
  if (opts_.codec == CameraCodec::mjpeg) return "http://" + host() + ":" + QString::number(port_) + "/video.mjpg";
  QString account;
  if (with_credentials && opts_.auth != CameraAuth::none) {
    account = QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(opts_.user))) + ":" +
              QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(opts_.password))) +
              "@";
  }
  return "rtsp://" + account + host() + ":" + QString::number(port_) + p;
}

void TestCamera::start() {
  if (child_.running()) return;
  std::vector<std::string> argv;
  if (opts_.codec == CameraCodec::mjpeg) {
    argv = {(test_peers_dir() + "/korvessa-test-mjpeg-camera").toStdString(), "--port", std::to_string(port_)};
    if (opts_.mjpeg_bunch > 1) argv.insert(argv.end(), {"--bunch", std::to_string(opts_.mjpeg_bunch)});
  } else {
    argv = {(test_peers_dir() + "/korvessa-test-camera").toStdString(), "--port", std::to_string(port_)};
    if (opts_.cameras > 0) argv.insert(argv.end(), {"--cameras", std::to_string(opts_.cameras)});
    if (opts_.audio) {
      argv.insert(argv.end(), {"--audio", opts_.sound == CameraSound::pcma   ? "pcma"
                                          : opts_.sound == CameraSound::pcmu ? "pcmu"
                                                                             : "aac"});
    }
    if (opts_.codec == CameraCodec::h265) argv.insert(argv.end(), {"--codec", "h265"});
    if (opts_.bframes > 0) argv.insert(argv.end(), {"--bframes", std::to_string(opts_.bframes)});
    if (opts_.pyramid) argv.push_back("--pyramid");
    if (opts_.udp_only) argv.push_back("--udp-only");
    if (opts_.picture == CameraPicture::still) argv.insert(argv.end(), {"--picture", "still"});
    if (opts_.auth != CameraAuth::none) {
      argv.insert(argv.end(), {"--auth", opts_.auth == CameraAuth::digest ? "digest" : "basic",
                               "--user", opts_.user, "--password", opts_.password});
    }
  }
  process::Options o;
  o.stderr_mode = process::Output::inherit;  // GStreamer's complaints belong in the test log
  o.die_with_parent = true;
  pending_.clear();
  child_ = process::Child::spawn(argv, o);
  std::string ready = wait_line("READY ", opts_.ready_timeout_seconds);
  port_ = std::stoi(ready.substr(6));
}

void TestCamera::stop() {
  if (!child_.running()) return;
  child_.send_signal(SIGTERM);
  if (!child_.wait_for(5)) child_.kill();
}

void TestCamera::freeze() {
  child_.send_signal(SIGUSR1);
  wait_line("FROZEN", 5);
}

void TestCamera::resume() {
  child_.send_signal(SIGUSR2);
  wait_line("RESUMED", 5);
}

int TestCamera::refused_logins() {
  if (child_.pipe_open(process::Pipe::out)) child_.read_available(process::Pipe::out, pending_);
  std::size_t nl;
  while ((nl = pending_.find('\n')) != std::string::npos) {
    if (pending_.compare(0, nl, "REFUSED") == 0) ++refused_;
    pending_.erase(0, nl + 1);
  }
  return refused_;
}

// Reads the camera's output until a line that starts with `prefix`; returns that line.
std::string TestCamera::wait_line(const std::string& prefix, double seconds) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  while (true) {
    std::size_t nl;
    while ((nl = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      if (line == "REFUSED") ++refused_;
      if (line.rfind(prefix, 0) == 0) return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0 || !child_.pipe_open(process::Pipe::out)) break;
    pollfd pfd{child_.stdout_fd(), POLLIN, 0};
    ::poll(&pfd, 1, static_cast<int>(left.count()));
    child_.read_available(process::Pipe::out, pending_);
  }
  if (child_.running()) child_.kill();
  throw std::runtime_error("test camera did not say \"" + prefix + "\" in time");
}

}  // namespace korvessa::testing
