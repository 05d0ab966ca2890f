#pragma once

// The RTSP test camera of the build tree (tests/peers/camera), started for a benchmark.
#include <poll.h>

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

// What a camera benchmark's main() sets up before its sides run: this program's own path (each
// side is a child running it again), a home of its own for the sides' logs, settings and caches,
// and the test camera, which dies with this process.
struct Bench {
  std::string self;
  QTemporaryDir home;
  int port = 0;
  process::Child camera;

  std::string home_path() const { return home.path().toStdString(); }
};

enum class Need { x_display, ffmpeg };

// The set-up with `cameras` test cameras; nullptr after saying on stderr what is missing (the
// benchmark then ends with status 2).
inline std::unique_ptr<Bench> set_up(int cameras, std::initializer_list<Need> needs) {
  for (const Need need : needs) {
    if (need == Need::x_display && qEnvironmentVariable("DISPLAY").isEmpty()) {
      std::fprintf(stderr, "needs an X display: run it under xvfb-run\n");
      return nullptr;
    }
    if (need == Need::ffmpeg && process::find_executable("ffmpeg").empty()) {
      std::fprintf(stderr, "ffmpeg is needed\n");
      return nullptr;
    }
  }
  auto bench = std::make_unique<Bench>();
  bench->self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().toStdString();
  bench->camera = test_camera_or_say(cameras, bench->port);
  if (bench->camera.empty()) return nullptr;
  return bench;
}

// One side of a benchmark: this program run again with `args`, dying with it, with HOME and
// KORVESSA_HOME in the benchmark's home (its log and settings never reach the user's folder).
inline process::Child spawn_side(const Bench& bench, const std::vector<std::string>& args, process::Output out,
                                 process::Output err) {
  process::Options o;
  o.die_with_parent = true;
  o.stdout_mode = out;
  o.stderr_mode = err;
  o.env_set = {{"KORVESSA_HOME", bench.home_path()}, {"HOME", bench.home_path()}};
  std::vector<std::string> argv{bench.self};
  argv.insert(argv.end(), args.begin(), args.end());
  return process::Child::spawn(argv, o);
}

}  // namespace korvessa::bench
