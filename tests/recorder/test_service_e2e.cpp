// The whole service against the RTSP test camera: the real `korvessa --recorder`, real ffmpeg,
// two cameras (one asking for a Digest account), short segments, an outage of one camera,
// and an orderly stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "core/base/local_time.h"
#include "core/base/process.h"
#include "core/media/recordings.h"
#include "core/model/config.h"
#include "support/eventually.h"
#include "support/ffprobe.h"
#include "support/service_config.h"
#include "support/temp_home.h"
#include "support/test_camera.h"

using namespace korvessa;
using korvessa::testing::CameraAuth;
using korvessa::testing::TempHome;
using korvessa::testing::TestCamera;

namespace {

using korvessa::testing::probe_duration;

using Clock = std::chrono::steady_clock;

bool eventually(const std::function<bool()>& done, double seconds) {
  return korvessa::testing::eventually(done, seconds, 250);
}

// Key -> whole line of the status file ("1" -> "1 recording ").
std::map<QString, QString> status_lines(const QString& data) {
  std::map<QString, QString> out;
  QFile f(data + "/recorder.status");
  if (!f.open(QIODevice::ReadOnly)) return out;
  for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
    const QString key = line.section(' ', 0, 0);
    out[key == "alert" ? line : key] = line;
  }
  return out;
}

bool states_are(const QString& data, const std::map<QString, QString>& want) {
  const auto lines = status_lines(data);
  for (const auto& [key, state] : want) {
    auto it = lines.find(key);
    if (it == lines.end() || it->second.section(' ', 1, 1) != state) return false;
  }
  return true;
}

std::shared_ptr<config::Camera> camera(int n, const TestCamera& cam, bool account) {
  auto c = std::make_shared<config::Camera>(n);
  c->conn = config::CONN_CUSTOM;
  c->host = cam.host();
  c->main_url = cam.url("/main", false);
  c->sub_url = cam.url("/sub", false);
  c->motion_events = false;
  if (account) {
    c->username = QString::fromStdString(cam.options().user);
    c->set_password(QString::fromStdString(cam.options().password));
  } else {
    c->username.clear();
  }
  return c;
}

// Recording ffmpeg processes still alive that write below `root`.
int ffmpeg_left(const QString& root) {
  int n = 0;
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
    QFile f("/proc/" + pid + "/cmdline");
    if (!pid.toInt() || !f.open(QIODevice::ReadOnly)) continue;
    const QByteArray cmd = f.readAll();
    if (cmd.contains("ffmpeg") && cmd.contains(root.toUtf8())) ++n;
  }
  return n;
}

// File length given to the service: short, so that several whole files exist within a minute.
constexpr int SEGMENT_SECONDS = 20;

struct Stream {
  int camera;
  Tier tier;
};

}  // namespace

TEST(ServiceEndToEnd, RecordsFollowsAnOutageAndStopsCleanly) {
  if (process::find_executable("ffmpeg").empty() || process::find_executable("ffprobe").empty())
    GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  TempHome home;
  const QString root = home.root() + "/rec";
  TestCamera cam1({.auth = CameraAuth::digest});
  TestCamera cam2;

  config::Config cfg = korvessa::testing::service_config(root);
  cfg.settings.record_sub = true;
  cfg.cameras = {camera(1, cam1, true), camera(2, cam2, false)};
  cfg.save();

  process::Options opts;
  opts.env_set = {{"KORVESSA_SEGMENT_SECONDS", std::to_string(SEGMENT_SECONDS)}};
  opts.stdout_mode = process::Output::discard;
  opts.stderr_mode = process::Output::discard;
  process::Child service = process::Child::spawn(
      {(korvessa::testing::test_bin_dir() + "/korvessa").toStdString(), "--recorder"}, opts);
  const QString data = home.data();

  // Every stream records.
  const std::map<QString, QString> all_recording{
      {"1", "recording"}, {"1-sub", "recording"}, {"2", "recording"}, {"2-sub", "recording"}};
  ASSERT_TRUE(eventually([&] { return states_are(data, all_recording); }, 60))
      << QFile(data + "/recorder.status").exists();
  // Two segment boundaries at least, so that whole segments exist: three files of every stream.
  auto files_of = [&](const Stream& s) {
    int n = 0;
    for (const auto& f : recordings::all_files(root)) n += f.camera == s.camera && f.tier == s.tier;
    return n;
  };
  ASSERT_TRUE(eventually(
      [&] {
        for (const Stream s : {Stream{1, Tier::main}, Stream{1, Tier::sub}, Stream{2, Tier::main},
                               Stream{2, Tier::sub}})
          if (files_of(s) < 3) return false;
        return true;
      },
      3 * SEGMENT_SECONDS + 30));

  // Camera 2 goes away: its streams wait, camera 1 goes on and nothing is alerted.
  const double outage_at = QDateTime::currentMSecsSinceEpoch() / 1000.0;
  cam2.stop();
  ASSERT_TRUE(eventually([&] { return states_are(data, {{"2", "waiting"}, {"2-sub", "waiting"}}); }, 30));
  for (int i = 0; i < 8; ++i) {
    const auto lines = status_lines(data);
    EXPECT_TRUE(states_are(data, {{"1", "recording"}, {"1-sub", "recording"}}));
    for (const auto& [key, line] : lines) EXPECT_FALSE(line.startsWith("alert ")) << line.toStdString();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // It comes back: recording resumes within the back-off (5 + 10 + 20 s at most here).
  cam2.start();
  EXPECT_TRUE(eventually([&] { return states_are(data, all_recording); }, 60));

  // SIGTERM: an orderly stop within 10 s, the clean-stop marker, no ffmpeg left.
  const auto stop_at = Clock::now();
  service.send_signal(SIGTERM);
  auto status = service.wait_for(10);
  ASSERT_TRUE(status.has_value()) << "the service did not stop within 10 s";
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - stop_at).count(), 10.0);
  EXPECT_TRUE(status->success());
  EXPECT_TRUE(QFile::exists(data + "/recorder.clean"));
  EXPECT_FALSE(QFile::exists(data + "/recorder.pid"));
  EXPECT_EQ(ffmpeg_left(root), 0);
  // The passes it made, with their median and longest time, are told at the stop (the first,
  // with the start-up work, on its own).
  QFile log(data + "/logs/events.log");
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString told = QString::fromUtf8(log.readAll());
  EXPECT_TRUE(QRegularExpression("vòng ghi hình đầu tiên: [0-9.]+ ms").match(told).hasMatch());
  EXPECT_TRUE(QRegularExpression("vòng ghi hình: [1-9][0-9]* vòng, trung vị [0-9.]+ ms, dài nhất [0-9.]+ ms")
                  .match(told)
                  .hasMatch());

  // Files of every stream, clock-aligned, playable, without gaps within an unbroken run.
  const std::vector<recordings::FileInfo> files = recordings::all_files(root);
  for (const Stream s : {Stream{1, Tier::main}, Stream{1, Tier::sub},
                         Stream{2, Tier::main}, Stream{2, Tier::sub}}) {
    std::vector<recordings::FileInfo> mine;
    for (const auto& f : files)
      if (f.camera == s.camera && f.tier == s.tier) mine.push_back(f);
    std::sort(mine.begin(), mine.end(), [](auto& a, auto& b) { return a.start < b.start; });
    const std::string name = "CAM" + std::to_string(s.camera) + (s.tier == Tier::sub ? "-SUB" : "");
    ASSERT_GE(mine.size(), 3u) << name;
    double prev_end = 0;
    bool resumed = false;  // camera 2's first file after its outage begins a new run
    for (std::size_t i = 0; i < mine.size(); ++i) {
      const double dur = probe_duration(mine[i].path);
      EXPECT_GT(dur, 0) << mine[i].path.toStdString();
      const double start = wall::to_epoch(mine[i].start);
      bool continues = i > 0;
      if (s.camera == 2 && !resumed && start >= outage_at) continues = !(resumed = true);
      if (continues) {
        EXPECT_LE(start - prev_end, 2.0) << "gap before " << mine[i].path.toStdString();
        // A file that continues a run begins at a segment boundary of the clock (or at the key
        // frame after it).
        const int sec = wall::to_qdatetime(mine[i].start).time().second() % SEGMENT_SECONDS;
        EXPECT_TRUE(sec <= 2 || sec >= SEGMENT_SECONDS - 2) << mine[i].path.toStdString();
      }
      prev_end = start + std::max(dur, 0.0);
    }
  }
}

namespace {

// Starts `korvessa --recorder` through `launcher` (argv), with a private data folder.
process::Child start_service(const std::vector<std::string>& argv,
                             const std::vector<std::pair<std::string, std::string>>& env = {}) {
  process::Options opts;
  opts.env_set = env;
  opts.stdout_mode = process::Output::discard;
  opts.stderr_mode = process::Output::discard;
  return process::Child::spawn(argv, opts);
}

std::string korvessa_exe() { return (korvessa::testing::test_bin_dir() + "/korvessa").toStdString(); }

QString read_text(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

TEST(ServiceProcess, RefusesWithoutFfmpegBeforeWritingItsPidFile) {
  TempHome home;
  process::Child svc = start_service({korvessa_exe(), "--recorder"}, {{"PATH", home.root().toStdString()}});
  auto st = svc.wait_for(10);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 1);
  EXPECT_FALSE(QFile::exists(home.data() + "/recorder.pid"));
  EXPECT_TRUE(read_text(home.data() + "/logs/events.log").contains("chưa cài ffmpeg"));
}

TEST(ServiceProcess, StalePidFileNamingItselfDoesNotStopItButALiveServiceDoes) {
  if (process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed";
  TempHome home;
  const QString pid_path = home.data() + "/recorder.pid";
  // The pid file already names the new process (as after a reboot that reused the number).
  const QString launcher = korvessa::testing::write_script(
      home.root(), "launch", "#!/bin/sh\nprintf %s $$ > \"$KORVESSA_HOME/recorder.pid\"\nexec \"$@\"\n");
  process::Child first = start_service({launcher.toStdString(), korvessa_exe(), "--recorder"});
  ASSERT_TRUE(eventually([&] { return QFile::exists(home.data() + "/recorder.status"); }, 20));
  EXPECT_EQ(read_text(pid_path), QString::number(first.pid()));

  // A second service finds the first one running and leaves everything as it is.
  process::Child second = start_service({korvessa_exe(), "--recorder"});
  auto st = second.wait_for(10);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
  EXPECT_EQ(read_text(pid_path), QString::number(first.pid()));
  EXPECT_TRUE(read_text(home.data() + "/logs/events.log").contains("dịch vụ ghi hình đã chạy rồi – thoát"));

  first.send_signal(SIGINT);
  auto done = first.wait_for(10);
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->success());
  EXPECT_FALSE(QFile::exists(pid_path));
  EXPECT_TRUE(QFile::exists(home.data() + "/recorder.clean"));
}
