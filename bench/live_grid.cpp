// CPU and memory of the live grid: the application's LiveView showing 16 test-camera sub streams
// in a 4x4 grid, against a bare program that plays the same 16 streams with libmpv and the same
// options in 16 native windows, one after the other in the same run. Needs an X display:
//
//   xvfb-run -a -s "-screen 0 1366x768x24" build/bench/bench_live_grid [--seconds S]
//   xvfb-run -a -s "-screen 0 1366x768x24" build/bench/bench_live_grid --stalls [16|36]
//
// The bare program runs twice: without any overlay (what libmpv itself costs), and with the
// tiles' text overlay (camera name and clock, sent as the same osd-overlay command once a second,
// as a playing tile does), so the grid is set against each: the first ratio is the whole cost of
// the tiles, the second what the tile machinery adds beyond drawing the same text.
// Each side runs as a child process (this program with --grid, --bare or --bare-overlay); after
// 10 s of warm-up its CPU time (all threads: decoding and drawing included) is measured over S
// seconds (default 60) and its memory read at the end: RSS, PSS and anonymous memory (RSS counts
// the shared library pages each program maps in full; the anonymous part is its own). Prints all
// and the ratios; the target is a grid CPU of at most 1.1 x the bare program's with the overlay.
// Traffic stays on 127.0.0.1.
#include <mpv/client.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QGridLayout>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bare_mpv.h"
#include "bench_camera.h"
#include "proc_stats.h"
#include "core/base/process.h"
#include "core/media/hwdec.h"
#include "core/model/config.h"
#include "gui/live/live_view.h"
#include "gui/live/mpv_player.h"
#include "gui/live/overlay.h"

using namespace korvessa;

namespace {

constexpr int STREAMS = 16;
constexpr double WARM_UP = 10;

QString sub_url(int port, int k) { return QStringLiteral("rtsp://127.0.0.1:%1/cam%2/sub").arg(port).arg(k); }

// --grid: the application's live grid, 16 tiles a page, cameras 1..16.
int run_grid(int argc, char** argv, int port) {
  QApplication app(argc, argv);
  setlocale(LC_NUMERIC, "C");
  config::Config config;
  config.settings.layout = 16;
  korvessa::bench::add_sub_cameras(config, STREAMS, port);
  gui::live::LiveView grid(config);
  grid.setGeometry(0, 0, 1366, 768);
  grid.show();
  return app.exec();
}

// --stalls N: the application's grid starting N tiles (16 or 36) in this process, with a 5 ms
// timer on the GUI thread that notes the longest gap between its runs (the GUI thread's longest
// stall: a call that waited on a player, a decode, a walk) over the first `seconds`, the tiles'
// reopenings (starts beyond each tile's first: an opening judged failed), and the longest stall
// while the grid lets its players go (shutdown, then 2 s) beside the time until every player has
// ended (they end in parallel, each on its own thread). Then, in the same run, bare libmpv
// beside it: N cores made, initialised and started in one go on the GUI thread into N native
// windows, and their ends, each timed whole (what a program that makes its players on the GUI
// thread holds it for). Prints all with the load average.
struct StallWatch {
  using clock = std::chrono::steady_clock;
  clock::time_point last = clock::now();
  double longest = 0;
  QTimer timer;
  StallWatch() {
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const auto now = clock::now();
      longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    });
    timer.start();
  }
  void restart() {
    last = clock::now();
    longest = 0;
  }
};

// Runs the events for `seconds` in a loop of its own: QCoreApplication::quit would close every
// window (Qt 6 ends the application's windows first), destroying the tiles' native windows under
// their playing players.
void pump(QApplication&, double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

int run_stalls(int argc, char** argv, int port, double seconds, int tiles) {
  QApplication app(argc, argv);
  setlocale(LC_NUMERIC, "C");
  const std::string load0 = korvessa::bench::load_average();
  config::Config config;
  config.settings.layout = tiles;
  korvessa::bench::add_sub_cameras(config, tiles, port);
  double start_ms = 0, end_ms = 0, ended_ms = 0;
  int playing = 0, reopened = 0;
  {
    auto grid = std::make_unique<gui::live::LiveView>(config);
    grid->setGeometry(0, 0, 1366, 768);
    grid->show();
    StallWatch watch;
    pump(app, seconds);
    start_ms = watch.longest;
    for (int i = 0; i < tiles; ++i) {
      playing += grid->tiles[static_cast<std::size_t>(i)]->is_playing();
      reopened += std::max(0, grid->tiles[static_cast<std::size_t>(i)]->state().play_gen - 1);
    }
    watch.restart();
    const auto ending = std::chrono::steady_clock::now();
    grid->shutdown();
    // The players end on their own threads; the grid's windows live on until they all have.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (ended_ms == 0 && !grid->players_ending())
        ended_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ending).count();
    });
    poll.start();
    pump(app, 2);
    end_ms = watch.longest;
  }

  std::fprintf(stderr, "bare libmpv from here\n");  // tells which side an X error came from
  QWidget top;
  const std::vector<QWidget*> surfaces = korvessa::bench::native_surfaces(top, tiles, tiles > 16 ? 6 : 4);
  for (QWidget* w : surfaces) w->winId();
  pump(app, 1);
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  std::vector<mpv_handle*> players;
  for (int k = 0; k < tiles; ++k) {
    mpv_handle* h = korvessa::bench::bare_player(static_cast<unsigned long long>(surfaces[k]->winId()),
                                                 sub_url(port, k + 1), true);
    players.push_back(h);
  }
  const double bare_start_ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
  pump(app, seconds);
  const auto t1 = clock::now();
  for (mpv_handle* h : players) mpv_terminate_destroy(h);
  const double bare_end_ms = std::chrono::duration<double, std::milli>(clock::now() - t1).count();
  std::printf("%d-tile start, first %.0f s, load average %s at the start, %s at the end\n"
              "  live grid:   longest GUI-thread stall %.0f ms while starting (%d tiles playing, %d reopenings), "
              "%.0f ms while ending its players (all ended after %.0f ms)\n"
              "  bare libmpv: making and starting %d cores on the GUI thread %.0f ms, ending them %.0f ms\n",
              tiles, seconds, load0.c_str(), korvessa::bench::load_average().c_str(), start_ms, playing, reopened,
              end_ms, ended_ms, tiles, bare_start_ms, bare_end_ms);
  return 0;
}

// --bare: 16 native windows in a 4x4 grid, one libmpv core each with the same option table,
// no state machine or timers; with `overlay`, one timer sends every player the tile's text
// overlay once a second.
int run_bare(int argc, char** argv, int port, bool overlay) {
  QApplication app(argc, argv);
  setlocale(LC_NUMERIC, "C");
  QWidget top;
  const std::vector<QWidget*> surfaces = korvessa::bench::native_surfaces(top, STREAMS, 4, 2);
  std::vector<mpv_handle*> players;
  for (int k = 0; k < STREAMS; ++k) {
    mpv_handle* h = korvessa::bench::bare_player(static_cast<unsigned long long>(surfaces[k]->winId()),
                                                 sub_url(port, k + 1), false);
    players.push_back(h);
  }
  QTimer tick;
  if (overlay) {
    QObject::connect(&tick, &QTimer::timeout, [&] {
      for (int k = 0; k < STREAMS; ++k) {
        const QStringList cmd = gui::live::overlay_command(QStringLiteral("CAM%1").arg(k + 1, 2, 10, QChar('0')),
                                                           config::Settings{}.show_time,
                                                           QDateTime::currentDateTime(), surfaces[k]->size());
        std::vector<QByteArray> bytes;
        for (const QString& part : cmd) bytes.push_back(part.toUtf8());
        std::vector<const char*> args;
        for (const QByteArray& b : bytes) args.push_back(b.constData());
        args.push_back(nullptr);
        mpv_command(players[k], args.data());
      }
    });
    tick.start(1000);
  }
  int rc = app.exec();
  for (mpv_handle* h : players) mpv_terminate_destroy(h);
  return rc;
}

struct Measure {
  double cpu_percent = 0;  // of one core
  korvessa::bench::Memory memory;
};

Measure measure(const korvessa::bench::Bench& bench, const std::string& mode, double seconds) {
  process::Child child = korvessa::bench::spawn_side(bench, {mode, std::to_string(bench.port)},
                                                     process::Output::discard, process::Output::discard);
  std::this_thread::sleep_for(std::chrono::duration<double>(WARM_UP));
  const double c0 = korvessa::bench::own_cpu_seconds(child.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  Measure m;
  m.cpu_percent = (korvessa::bench::own_cpu_seconds(child.pid()) - c0) / seconds * 100.0;
  m.memory = korvessa::bench::memory_of(child.pid());
  child.send_signal(SIGTERM);
  if (!child.wait_for(5)) child.kill();
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--grid") return run_grid(argc, argv, std::atoi(argv[2]));
  if (argc >= 3 && std::string(argv[1]) == "--bare") return run_bare(argc, argv, std::atoi(argv[2]), false);
  if (argc >= 3 && std::string(argv[1]) == "--bare-overlay") return run_bare(argc, argv, std::atoi(argv[2]), true);
  double seconds = 60;
  if (argc >= 3 && std::string(argv[1]) == "--seconds") seconds = std::atof(argv[2]);
  const bool stalls = argc >= 2 && std::string(argv[1]) == "--stalls";
  const int stall_tiles = stalls && argc >= 3 ? std::atoi(argv[2]) : 16;
  if (stalls && stall_tiles != 16 && stall_tiles != 36) {
    std::fprintf(stderr, "--stalls takes 16 or 36 tiles\n");
    return 2;
  }
  auto bench = korvessa::bench::set_up(stalls ? stall_tiles : STREAMS, {korvessa::bench::Need::x_display});
  if (!bench) return 2;
  if (stalls) {
    // The grid runs in this process: its log, settings and caches go to a home of its own, never
    // to the user's folder.
    const QByteArray own = QFile::encodeName(bench->home.path());
    qputenv("HOME", own);
    qputenv("KORVESSA_HOME", own);
    for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) qunsetenv(xdg);
    const int rc = run_stalls(argc, argv, bench->port, 20, stall_tiles);
    bench->camera.kill();
    return rc;
  }
  const std::string load0 = korvessa::bench::load_average();
  const Measure grid = measure(*bench, "--grid", seconds);
  const Measure bare = measure(*bench, "--bare", seconds);
  const Measure text = measure(*bench, "--bare-overlay", seconds);
  const std::string load1 = korvessa::bench::load_average();
  bench->camera.kill();
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
  std::printf("16 sub streams, 4x4, %.0f s after %.0f s warm-up each, load average %s at the start, %s at the end\n",
              seconds, WARM_UP, load0.c_str(), load1.c_str());
  std::printf("  %-26s %8s %8s %8s %8s\n", "", "CPU %", "RSS MB", "PSS MB", "anon MB");
  const auto row = [](const char* name, const Measure& m) {
    std::printf("  %-26s %8.1f %8.1f %8.1f %8.1f\n", name, m.cpu_percent, m.memory.rss, m.memory.pss, m.memory.anon);
  };
  row("live grid", grid);
  row("bare libmpv", bare);
  row("bare libmpv + text overlay", text);
  std::printf("  grid / bare:              CPU %.2f, RSS %.2f, anon %.2f (the tiles' whole cost)\n",
              ratio(grid.cpu_percent, bare.cpu_percent), ratio(grid.memory.rss, bare.memory.rss),
              ratio(grid.memory.anon, bare.memory.anon));
  const double against_text = ratio(grid.cpu_percent, text.cpu_percent);
  std::printf("  grid / bare + overlay:    CPU %.2f (target <= 1.10), RSS %.2f, anon %.2f (the tile machinery "
              "beyond drawing the text)\n",
              against_text, ratio(grid.memory.rss, text.memory.rss), ratio(grid.memory.anon, text.memory.anon));
  return against_text <= 1.10 ? 0 : 1;
}
