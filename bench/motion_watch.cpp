// CPU and memory of the software motion watchers against the floor of decoding the same streams:
// N watchers (SoftMotionWatcher, each with its ffmpeg child decoding a sub stream of the RTSP test
// camera into small grey frames) against N bare `ffmpeg -threads 1 -i <sub> -an -f null -`, and,
// for reference, N children running the watcher's own command line without its thread options
// (ffmpeg's automatic threading), one after the other in the same run, against one camera process:
//
//   build/bench/bench_motion_watch [--seconds S] [N]      (default: 30 s, N = 16)
//
// Each side runs as a child process of this program (--side ...), which holds the watchers or
// starts the bare decoders; after 10 s of warm-up the CPU time of that process and every process
// below it is taken over S seconds, and at the end the memory of the decoders (RSS, PSS and
// anonymous memory: RSS counts the shared libav* pages in full in every decoder) and of the
// holding process alone. The target: the watchers' CPU at most 1.2 x the floor's. Needs ffmpeg;
// traffic stays on 127.0.0.1.
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_camera.h"
#include "core/base/process.h"
#include "core/events/motion.h"
#include "core/model/config.h"
#include "proc_stats.h"

using namespace korvessa;

namespace {

constexpr double WARM_UP = 10;

QString sub_url(int port, int k) { return QStringLiteral("rtsp://127.0.0.1:%1/cam%2/sub").arg(port).arg(k); }

volatile sig_atomic_t stop_requested = 0;
void on_term(int) { stop_requested = 1; }

void wait_for_term() {
  ::signal(SIGTERM, on_term);
  while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The watcher's command without its thread options: what ffmpeg chooses by itself.
std::vector<std::string> auto_threads(std::vector<std::string> argv) {
  for (const char* option : {"-threads", "-filter_threads"}) {
    auto at = std::find(argv.begin(), argv.end(), option);
    if (at != argv.end()) argv.erase(at, at + 2);
  }
  return argv;
}

// --side watchers|floor|auto PORT N: holds the side's processes until SIGTERM.
int run_side(const std::string& side, int port, int n) {
  std::vector<std::shared_ptr<events::SoftMotionWatcher>> watchers;
  std::vector<process::Child> children;
  process::Options o;
  o.die_with_parent = true;
  o.stdout_mode = process::Output::discard;
  o.stderr_mode = process::Output::discard;
  for (int k = 1; k <= n; ++k) {
    auto cam = std::make_shared<config::Camera>(k);
    if (side == "watchers") {
      watchers.push_back(std::make_shared<events::SoftMotionWatcher>(cam, sub_url(port, k)));
      watchers.back()->start();
    } else if (side == "floor") {
      children.push_back(process::Child::spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp",
                                                "-threads", "1", "-i", sub_url(port, k).toStdString(), "-an", "-f",
                                                "null", "-"},
                                               o));
    } else {
      const events::SoftMotionWatcher w(cam, sub_url(port, k));
      children.push_back(process::Child::spawn(auto_threads(w.cmd()), o));
    }
  }
  wait_for_term();
  for (auto& w : watchers) w->stop();
  for (auto& w : watchers) w->wait_ended(10);
  watchers.clear();
  for (auto& c : children) c.kill();
  return 0;
}

struct Measure {
  double cpu_percent = 0;        // of one core, the holder and everything below it
  double holder_cpu_percent = 0;  // the holder alone (the watchers' threads and detectors)
  korvessa::bench::Memory decoders;
  korvessa::bench::Memory holder;
  int processes = 0;             // decoders alive at the end
};

Measure measure(const korvessa::bench::Bench& bench, const std::string& side, int n, double seconds) {
  // The watchers' events and log go to the benchmark's home.
  process::Child child = korvessa::bench::spawn_side(bench, {"--side", side, std::to_string(bench.port), std::to_string(n)},
                                                     process::Output::discard, process::Output::inherit);
  std::this_thread::sleep_for(std::chrono::duration<double>(WARM_UP));
  const double c0 = korvessa::bench::tree_cpu_seconds(child.pid());
  const double h0 = korvessa::bench::own_cpu_seconds(child.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  Measure m;
  m.cpu_percent = (korvessa::bench::tree_cpu_seconds(child.pid()) - c0) / seconds * 100.0;
  m.holder_cpu_percent = (korvessa::bench::own_cpu_seconds(child.pid()) - h0) / seconds * 100.0;
  m.decoders = korvessa::bench::descendants_memory(child.pid(), &m.processes);
  m.holder = korvessa::bench::memory_of(child.pid());
  child.send_signal(SIGTERM);
  if (!child.wait_for(15)) child.kill();
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--side") {
    QCoreApplication app(argc, argv);
    return run_side(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  }
  double seconds = 30;
  int n = 16;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else n = std::max(1, std::atoi(argv[i]));
  }
  auto bench = korvessa::bench::set_up(n, {korvessa::bench::Need::ffmpeg});
  if (!bench) return 2;
  const std::string load0 = korvessa::bench::load_average();
  const Measure watchers = measure(*bench, "watchers", n, seconds);
  const Measure floor = measure(*bench, "floor", n, seconds);
  const Measure automatic = measure(*bench, "auto", n, seconds);
  const std::string load1 = korvessa::bench::load_average();
  bench->camera.kill();
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
  std::printf("%d sub streams (320x180, 10 fps), %.0f s after %.0f s warm-up each, load average %s at the start, "
              "%s at the end\n",
              n, seconds, WARM_UP, load0.c_str(), load1.c_str());
  std::printf("  %-40s %7s %11s %10s %10s %10s %9s %12s\n", "", "CPU %", "holder CPU", "dec. RSS", "dec. PSS",
              "dec. anon", "decoders", "holder anon");
  const auto row = [](const char* name, const Measure& m) {
    std::printf("  %-40s %7.1f %11.1f %10.1f %10.1f %10.1f %9d %12.1f\n", name, m.cpu_percent, m.holder_cpu_percent,
                m.decoders.rss, m.decoders.pss, m.decoders.anon, m.processes, m.holder.anon);
  };
  row("watchers", watchers);
  row("floor: ffmpeg -threads 1 ... -f null -", floor);
  row("watcher's command, automatic threads", automatic);
  const double cpu_ratio = ratio(watchers.cpu_percent, floor.cpu_percent);
  std::printf("  watchers / floor: CPU %.2f (target <= 1.20), decoders' PSS %.2f, anonymous %.2f\n", cpu_ratio,
              ratio(watchers.decoders.pss, floor.decoders.pss), ratio(watchers.decoders.anon, floor.decoders.anon));
  std::printf("  automatic threads / floor: CPU %.2f, decoders' PSS %.2f\n",
              ratio(automatic.cpu_percent, floor.cpu_percent), ratio(automatic.decoders.pss, floor.decoders.pss));
  const bool all_alive = watchers.processes == n && floor.processes == n;
  if (!all_alive) std::printf("  MISSED: not every decoder was running at the end\n");
  return cpu_ratio <= 1.2 && all_alive ? 0 : 1;
}
