#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/model/config.h"
#include "access.h"
#include "support/eventually.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"

namespace korvessa::recorder::test {

// A stand-in for ffmpeg, first on PATH. It writes its arguments to $FAKE_FFMPEG_DIR/args.<pid>
// and then behaves as $FAKE_FFMPEG says: "record" reports progress until SIGINT; "stall_after"
// reports twice, then nothing; "stubborn" ignores SIGINT (and says so with ignoring.<pid>); "exit1", "auth" and "path401" fail at
// once with the error line of a refused connection, a refused account, and a path holding 401.
inline const char* FAKE_FFMPEG = R"(#!/bin/sh
printf '%s\n' "$@" > "$FAKE_FFMPEG_DIR/args.$$"
case "${FAKE_FFMPEG:-record}" in
  exit1) echo "Connection refused" >&2; exit 1 ;;
  auth) echo "[rtsp @ 0x55d0] method DESCRIBE failed: 401 Unauthorized" >&2; exit 1 ;;
  path401) echo "rtsp://10.0.0.9:554/Streaming/Channels/401: Connection timed out" >&2; exit 1 ;;
  stubborn) trap '' INT; : > "$FAKE_FFMPEG_DIR/ignoring.$$"; while :; do sleep 0.05; done ;;
  stall_after) trap 'exit 0' INT; echo "out_time_us=1000000"; echo "out_time_us=2000000"
               while :; do sleep 0.05; done ;;
  record) trap 'echo progress=end; exit 0' INT; n=0
          while :; do n=$((n+1)); echo "out_time_us=${n}000000"; echo "progress=continue"; sleep 0.05; done ;;
esac
)";

class RecorderTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::SimClock clk{QDateTime(QDate(2025, 3, 14), QTime(8, 0, 0))};
  QString bin = home.root() + "/bin";
  QString rec_root = home.root() + "/rec";
  std::unique_ptr<testing::PathPrepend> path;

  void SetUp() override {
    log::detail::reset_sink();
    testing::write_script(bin, "ffmpeg", FAKE_FFMPEG);
    path = std::make_unique<testing::PathPrepend>(bin);
    qputenv("FAKE_FFMPEG_DIR", bin.toUtf8());
    mode("record");
    qunsetenv("KORVESSA_SEGMENT_SECONDS");
  }
  void TearDown() override {
    log::detail::reset_sink();
    qunsetenv("FAKE_FFMPEG");
    qunsetenv("KORVESSA_SEGMENT_SECONDS");
  }

  void mode(const char* m) { qputenv("FAKE_FFMPEG", m); }

  std::unique_ptr<Recorder> make() {
    RecorderEnv env;
    env.clock = &clk;
    env.proc_root = home.root() + "/proc";  // empty: no leftovers unless a test puts some there
    return std::make_unique<Recorder>(env);
  }

  QString log_text() const {
    QFile f(home.data() + "/logs/events.log");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
  }

  // A custom camera whose addresses are stored whole (no brand table, no account).
 public:
  static std::shared_ptr<config::Camera> camera(int n, const QString& main,
                                                 const QString& sub = {}) {
    auto cam = std::make_shared<config::Camera>(n);
    cam->conn = config::CONN_CUSTOM;
    cam->host = "127.0.0.1";
    cam->username.clear();
    cam->main_url = main;
    cam->sub_url = sub;
    cam->motion_events = false;
    return cam;
  }

 protected:

  config::Config base_config() const {
    config::Config cfg;
    cfg.settings.recordings_dir = rec_root;
    cfg.settings.motion_events = false;
    cfg.settings.auto_find_ip = false;
    return cfg;
  }

  // Saves `cfg` and gives config.json the modification time `stamp` (seconds), so that every
  // save is seen as a change however fast the test runs.
  void save(const config::Config& cfg, long stamp) {
    cfg.save();
    set_mtime(stamp);
  }
  void set_mtime(long stamp) {
    const QByteArray file = (home.data() + "/config.json").toLocal8Bit();
    struct utimbuf t {stamp, stamp};
    ::utime(file.constData(), &t);
  }

  // Waits (real time, bounded) until `done` holds.
  static bool eventually(const std::function<bool()>& done, double seconds = 5.0) {
    return testing::eventually(done, seconds, 20);
  }
};

}  // namespace korvessa::recorder::test
