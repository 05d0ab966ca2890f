// Load of the recording service: the real `korvessa --recorder` against the RTSP test camera with
// N cameras (main and sub streams each), for a while, measuring the service process itself.
//
//   bench_recorder_load [--seconds S] [N ...]      (default: 300 s, N = 16 and 64)
//
// Reports per N: the service's own CPU time per camera (ffmpeg children excluded), its peak RSS,
// the longest pass (from the modification times of the status file, which the service rewrites
// at the end of every pass and then pauses 2 s), and the longest gap between consecutive files
// of one stream (next file's start minus the previous file's last modification).
// Targets: CPU under 0.05 % of one core per camera, RSS under 64 MB at 64 cameras, no pass over
// 200 ms, no gap over 2 s. Needs ffmpeg and the build tree's test camera; no network but loopback.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "core/base/local_time.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/media/recordings.h"
#include "core/model/config.h"

using namespace korvessa;
using Steady = std::chrono::steady_clock;

namespace {

constexpr double PASS_PAUSE = 2.0;

struct Result {
  int cameras = 0;
  double cpu_percent_per_camera = 0;
  double peak_rss_mb = 0;
  double longest_pass_ms = 0;
  double longest_gap_s = 0;
  int passes = 0;
  int files = 0;
  bool ok = false;
  std::string note;
};

// utime + stime of the process itself (fields 14 and 15 of /proc/<pid>/stat), in seconds.
double own_cpu_seconds(pid_t pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray s = f.readAll();
  const QList<QByteArray> rest = s.mid(s.lastIndexOf(')') + 2).split(' ');
  if (rest.size() < 13) return -1;
  return (rest[11].toDouble() + rest[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double peak_rss_mb(pid_t pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
  return -1;
}

double mtime_of(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9;
}

process::Child start_camera(const QString& peers, int cameras, int& port) {
  process::Options o;
  o.stderr_mode = process::Output::discard;
  o.die_with_parent = true;
  process::Child cam = process::Child::spawn(
      {(peers + "/korvessa-test-camera").toStdString(), "--port", "0", "--cameras", std::to_string(cameras)}, o);
  std::string out;
  const auto end = Steady::now() + std::chrono::seconds(30);
  while (Steady::now() < end && out.find('\n') == std::string::npos) {
    pollfd p{cam.stdout_fd(), POLLIN, 0};
    ::poll(&p, 1, 200);
    cam.read_available(process::Pipe::out, out);
  }
  const auto at = out.find("READY ");
  if (at == std::string::npos) throw std::runtime_error("the test camera did not start");
  port = std::stoi(out.substr(at + 6));
  return cam;
}

Result run_one(int n, double seconds, const QString& bin, const QString& peers) {
  Result r;
  r.cameras = n;
  QTemporaryDir tmp;
  const QString home = tmp.path();
  const QString data = home + "/data";
  const QString root = home + "/rec";
  qputenv("KORVESSA_HOME", data.toUtf8());

  int port = 0;
  process::Child camera = start_camera(peers, n, port);
  config::Config cfg;
  cfg.settings.recordings_dir = root;
  cfg.settings.motion_events = false;
  cfg.settings.auto_find_ip = false;
  cfg.settings.auto_backup = false;
  for (int k = 1; k <= n; ++k) {
    auto c = std::make_shared<config::Camera>(k);
    c->conn = config::CONN_CUSTOM;
    c->host = "127.0.0.1";
    c->username.clear();
    c->motion_events = false;
    c->main_url = QStringLiteral("rtsp://127.0.0.1:%1/cam%2/main").arg(port).arg(k);
    c->sub_url = QStringLiteral("rtsp://127.0.0.1:%1/cam%2/sub").arg(port).arg(k);
    cfg.cameras.push_back(c);
  }
  cfg.save();

  process::Options o;
  o.env_set = {{"KORVESSA_SEGMENT_SECONDS", "60"}, {"HOME", home.toStdString()}};
  o.stdout_mode = process::Output::discard;
  o.stderr_mode = process::Output::discard;
  process::Child service = process::Child::spawn({(bin + "/korvessa").toStdString(), "--recorder"}, o);

  // Warm-up: until the first status file, then measure from there.
  const QString status = data + "/recorder.status";
  const auto warm_end = Steady::now() + std::chrono::seconds(60);
  while (Steady::now() < warm_end && !QFile::exists(status)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double cpu0 = own_cpu_seconds(service.pid());
  const auto t0 = Steady::now();
  double last = mtime_of(status);
  while (std::chrono::duration<double>(Steady::now() - t0).count() < seconds && service.running() && !service.poll()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double m = mtime_of(status);
    if (m > last) {
      r.longest_pass_ms = std::max(r.longest_pass_ms, (m - last - PASS_PAUSE) * 1000.0);
      last = m;
      ++r.passes;
    }
  }
  const double wall = std::chrono::duration<double>(Steady::now() - t0).count();
  const double cpu1 = own_cpu_seconds(service.pid());
  r.peak_rss_mb = peak_rss_mb(service.pid());
  r.cpu_percent_per_camera = (cpu1 - cpu0) / wall * 100.0 / n;

  service.send_signal(SIGTERM);
  if (!service.wait_for(20)) {
    r.note = "the service did not stop within 20 s";
    service.kill();
  }
  camera.send_signal(SIGTERM);
  camera.wait_for(5);

  std::map<std::pair<int, int>, std::vector<recordings::FileInfo>> streams;
  for (const auto& f : recordings::all_files(root)) streams[{f.camera, static_cast<int>(f.tier)}].push_back(f);
  for (auto& [key, list] : streams) {
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.start < b.start; });
    r.files += static_cast<int>(list.size());
    for (std::size_t i = 1; i < list.size(); ++i)
      r.longest_gap_s = std::max(r.longest_gap_s, wall::to_epoch(list[i].start) - list[i - 1].mtime);
  }
  if (static_cast<int>(streams.size()) != 2 * n) r.note += " only " + std::to_string(streams.size()) + " streams wrote files";
  r.ok = r.cpu_percent_per_camera < 0.05 && (n < 64 || r.peak_rss_mb < 64) && r.longest_pass_ms <= 200 &&
         r.longest_gap_s <= 2 && r.note.empty();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 300;
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::stod(argv[++i]);
    else counts.push_back(std::stoi(a));
  }
  if (counts.empty()) counts = {16, 64};
  if (process::find_executable("ffmpeg").empty()) {
    std::fprintf(stderr, "ffmpeg is needed\n");
    return 2;
  }
  // The build tree: build/bench/<this>, build/bin/korvessa, build/tests/peers-bin/.
  const QString build = QFileInfo(paths::app_exe()).absoluteDir().absolutePath() + "/..";
  const QString bin = build + "/bin";
  const QString peers = build + "/tests/peers-bin";
  std::printf("recorder load: %.0f s per run, machine with %u cores\n", seconds, std::thread::hardware_concurrency());
  std::printf("%8s %16s %10s %14s %12s %7s %7s  %s\n", "cameras", "cpu%/camera", "rss MB", "longest pass", "longest gap",
              "passes", "files", "verdict");
  bool all_ok = true;
  for (int n : counts) {
    Result r;
    try {
      r = run_one(n, seconds, bin, peers);
    } catch (const std::exception& e) {
      r.cameras = n;
      r.note = e.what();
    }
    all_ok = all_ok && r.ok;
    std::printf("%8d %16.4f %10.1f %11.0f ms %10.2f s %7d %7d  %s%s\n", r.cameras, r.cpu_percent_per_camera,
                r.peak_rss_mb, r.longest_pass_ms, r.longest_gap_s, r.passes, r.files, r.ok ? "ok" : "MISSED",
                r.note.empty() ? "" : ("  (" + r.note + ")").c_str());
    std::fflush(stdout);
  }
  return all_ok ? 0 : 1;
}
