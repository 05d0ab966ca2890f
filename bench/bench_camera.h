#pragma once

// The RTSP test camera of the build tree (tests/peers/camera), started for a benchmark.
#include <poll.h>

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "core/base/process.h"
#include "core/model/config.h"

namespace korvessa::bench {

// The build tree: build/bench/<this program>, build/bin/korvessa, build/tests/peers-bin/.
inline QString build_dir() {
  return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).dir().absolutePath() + "/..";
}

// Starts the test camera serving /camK/main and /camK/sub for K = 1..cameras on a free
// loopback port, which it stores in `port`. It dies with this process. Throws std::runtime_error
// when it does not report that it serves within 30 s.
inline process::Child start_test_camera(int cameras, int& port) {
  process::Options o;
  o.stderr_mode = process::Output::inherit;
  o.die_with_parent = true;
  const std::string exe = (build_dir() + "/tests/peers-bin/korvessa-test-camera").toStdString();
  process::Child cam = process::Child::spawn({exe, "--port", "0", "--cameras", std::to_string(cameras)}, o);
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end && out.find('\n') == std::string::npos) {
    pollfd p{cam.stdout_fd(), POLLIN, 0};
    ::poll(&p, 1, 200);
    cam.read_available(process::Pipe::out, out);
  }
  const auto at = out.find("READY ");
  if (at == std::string::npos) throw std::runtime_error("the test camera did not start (" + exe + ")");
  port = std::stoi(out.substr(at + 6));
  return cam;
}

// Cameras 1..n of `cfg`, each playing the test camera's /camK/sub on `port` as main and sub
// stream, without credentials.
inline void add_sub_cameras(config::Config& cfg, int n, int port) {
  for (int k = 1; k <= n; ++k) {
    auto c = std::make_shared<config::Camera>(k);
    c->conn = config::CONN_CUSTOM;
    c->username.clear();
    c->main_url = QStringLiteral("rtsp://127.0.0.1:%1/cam%2/sub").arg(port).arg(k);
    c->sub_url = c->main_url;
    cfg.cameras.push_back(c);
  }
}

// start_test_camera for a benchmark's main(): says why on stderr and gives an empty Child when
// the camera does not start (the benchmark then ends with status 2).
inline process::Child test_camera_or_say(int cameras, int& port) {
  try {
    return start_test_camera(cameras, port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return {};
  }
}

}  // namespace korvessa::bench
