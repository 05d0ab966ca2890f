// The start of the main window: how long from a process's start until its window is on screen,
// the longest the GUI thread is held in that time, and how long until every tile of a 16-tile
// page plays, against a bare Qt window with the same style sheet and against bare libmpv that
// starts the same 16 streams with the tiles' spacing (START_GAP) into 16 native windows. Needs an
// X display:
//
//   xvfb-run -a -s "-screen 0 1366x768x24" build/bench/bench_window_start [--runs N]
//
// Each side is a fresh child process (this program with --app, --bare-window or --bare-mpv), so
// every start pays Qt's and the libraries' own start-up; times are counted from the moment the
// child was spawned (CLOCK_MONOTONIC is the machine's). "Shown" is the first moment the window is
// exposed; the stall is the longest gap between two runs of a 5 ms timer on the GUI thread from the
// application object until 1 s after shown, taken as the whole time before the first run when the
// loop had not yet turned (a window built before the loop runs holds the GUI thread all along).
// The application's side runs the real MainWindow on a configuration of 16 cameras in a home of
// its own (HOME, KORVESSA_HOME), the recording service off. Prints medians over N runs (default
// 5) with the load average; the goal is the 16-tile start within 1.1 x bare libmpv's.
#include <mpv/client.h>
#include <poll.h>
#include <time.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <set>
#include <cstdio>
#include <string>
#include <vector>

#include "bare_mpv.h"
#include "bench_camera.h"
#include "proc_stats.h"
#include "core/base/process.h"
#include "core/media/hwdec.h"
#include "core/model/config.h"
#include "gui/common/branding.h"
#include "gui/live/constants.h"
#include "gui/live/mpv_player.h"
#include "gui/shell/app.h"
#include "gui/shell/main_window.h"

using namespace korvessa;

namespace {

constexpr int STREAMS = 16;
constexpr double LIMIT = 30;  // seconds a side may take before it is reported as not done

double mono_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

QString sub_url(int port, int k) { return QStringLiteral("rtsp://127.0.0.1:%1/cam%2/sub").arg(port).arg(k); }

// Notes when the window is first exposed, the longest GUI-thread gap until 1 s after that, and
// when `all_playing` first holds; prints "shown S stall T playing P" (monotonic ms) and quits.
struct Watch {
  double made = mono_ms(), last = made, longest = 0, shown = 0, playing = 0;
  QTimer timer;
  Watch(QWidget* window, std::function<bool()> all_playing) {
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this, window, all_playing] {
      const double now = mono_ms();
      if (shown == 0 || now < shown + 1000) longest = std::max(longest, now - last);
      last = now;
      if (shown == 0 && window->windowHandle() && window->windowHandle()->isExposed()) shown = now;
      if (playing == 0 && all_playing && all_playing()) playing = now;
      if ((shown != 0 && (!all_playing || playing != 0) && now > shown + 1000) || now - made > LIMIT * 1000) {
        std::printf("shown %.1f stall %.1f playing %.1f\n", shown, longest, playing);
        std::fflush(stdout);
        std::_Exit(0);  // the numbers are out; no orderly end is measured here
      }
    });
    timer.start();
  }
};

config::Config grid_config(int port) {
  config::Config cfg;
  cfg.settings.layout = STREAMS;
  cfg.settings.auto_record = false;
  cfg.settings.start_fullscreen = false;
  korvessa::bench::add_sub_cameras(cfg, STREAMS, port);
  return cfg;
}

// Counts the style's polish of widgets (a style sheet's rules matched against a widget) during
// the start; written to stderr as "polished N times, M widgets" beside the numbers.
struct PolishCount : QObject {
  long polished = 0;
  std::set<QObject*> widgets;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Polish && o->isWidgetType()) {
      ++polished;
      widgets.insert(o);
    }
    return false;
  }
};

// --app PORT: the start's order of the application (theme, then the window built and shown
// maximised, then its start-up step), on the saved 16-camera configuration.
int run_app(int argc, char** argv) {
  QApplication app(argc, argv);
  setlocale(LC_NUMERIC, "C");
  gui::load_theme(app, QStringLiteral("modern"));
  PolishCount polish;
  app.installEventFilter(&polish);
  auto cfg = std::make_shared<config::Config>(config::Config::load());
  const double made = mono_ms();  // the build holds the GUI thread: it counts as a stall
  auto window = std::make_unique<gui::MainWindow>(cfg);
  gui::MainWindow* w = window.get();
  window->showMaximized();
  window->startup();
  Watch real(w, [w] {
    for (gui::live::VideoTile* t : w->live->tiles)
      if (t->camera() && !t->is_playing()) return false;
    return true;
  });
  real.made = real.last = made;
  QTimer::singleShot(3000, [&polish] {
    std::fprintf(stderr, "polished %ld times, %zu widgets\n", polish.polished, polish.widgets.size());
  });
  return app.exec();
}

// --bare-window: a main window with one label under the same style sheet.
int run_bare_window(int argc, char** argv) {
  QApplication app(argc, argv);
  gui::load_theme(app, QStringLiteral("modern"));
  const double made = mono_ms();
  QMainWindow w;
  w.setCentralWidget(new QLabel(QStringLiteral("Korvessa")));
  w.showMaximized();
  Watch watch(&w, {});
  watch.made = watch.last = made;
  return app.exec();
}

// --bare-mpv PORT: 16 native windows in a 4x4 grid, then one libmpv core each, made and started
// START_GAP apart as the tiles space their play commands.
int run_bare_mpv(int argc, char** argv, int port) {
  QApplication app(argc, argv);
  setlocale(LC_NUMERIC, "C");
  const double made = mono_ms();
  QWidget top;
  const std::vector<QWidget*> surfaces = korvessa::bench::native_surfaces(top, STREAMS, 4);
  std::vector<mpv_handle*> players;
  QTimer starter;
  QObject::connect(&starter, &QTimer::timeout, [&] {
    const int k = static_cast<int>(players.size());
    if (k >= STREAMS) return starter.stop();
    mpv_handle* h = korvessa::bench::bare_player(static_cast<unsigned long long>(surfaces[k]->winId()),
                                                 sub_url(port, k + 1), true);
    players.push_back(h);
  });
  starter.start(static_cast<int>(gui::live::START_GAP * 1000));
  Watch watch(&top, [&] {
    if (players.size() < STREAMS) return false;
    for (mpv_handle* h : players) {
      double t = -1;
      if (mpv_get_property(h, "time-pos", MPV_FORMAT_DOUBLE, &t) < 0 || t < 0) return false;
    }
    return true;
  });
  watch.made = watch.last = made;
  return app.exec();
}

struct Start {
  double shown = 0, stall = 0, playing = 0;  // ms after the spawn; 0: not reached
};

Start one_start(const std::string& self, const std::string& mode, int port, const std::string& home) {
  process::Options o;
  o.die_with_parent = true;
  o.stdout_mode = process::Output::pipe;
  o.stderr_mode = process::Output::discard;
  o.env_set = {{"KORVESSA_HOME", home}, {"HOME", home}};
  const double spawned = mono_ms();
  process::Child child = process::Child::spawn({self, mode, std::to_string(port)}, o);
  std::string out;
  const double end = spawned + (LIMIT + 10) * 1000;
  while (mono_ms() < end && out.find('\n') == std::string::npos) {
    pollfd p{child.stdout_fd(), POLLIN, 0};
    ::poll(&p, 1, 200);
    child.read_available(process::Pipe::out, out, 4096);
    if (!child.pipe_open(process::Pipe::out)) break;
  }
  child.kill();
  Start s;
  double shown = 0, stall = 0, playing = 0;
  if (std::sscanf(out.c_str(), "shown %lf stall %lf playing %lf", &shown, &stall, &playing) == 3) {
    s.shown = shown > 0 ? shown - spawned : 0;
    s.stall = stall;
    s.playing = playing > 0 ? playing - spawned : 0;
  }
  return s;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--app") return run_app(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "--bare-window") return run_bare_window(argc, argv);
  if (argc >= 3 && std::string(argv[1]) == "--bare-mpv") return run_bare_mpv(argc, argv, std::atoi(argv[2]));
  int runs = 5;
  if (argc >= 3 && std::string(argv[1]) == "--runs") runs = std::max(1, std::atoi(argv[2]));
  if (qEnvironmentVariable("DISPLAY").isEmpty()) {
    std::fprintf(stderr, "needs an X display: run it under xvfb-run\n");
    return 2;
  }
  const std::string self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().toStdString();
  QTemporaryDir home;
  int port = 0;
  process::Child cam = korvessa::bench::test_camera_or_say(STREAMS, port);
  if (cam.empty()) return 2;
  // The application's configuration, saved where its child reads it.
  qputenv("KORVESSA_HOME", QFile::encodeName(home.path()));
  qputenv("HOME", QFile::encodeName(home.path()));
  grid_config(port).save();
  const std::string load0 = korvessa::bench::load_average();
  std::vector<double> app_shown, app_stall, app_playing, bare_shown, bare_stall, mpv_playing;
  for (int i = 0; i < runs; ++i) {
    const Start a = one_start(self, "--app", port, home.path().toStdString());
    const Start b = one_start(self, "--bare-window", port, home.path().toStdString());
    const Start m = one_start(self, "--bare-mpv", port, home.path().toStdString());
    std::printf("run %d: app shown %.0f ms, stall %.0f ms, 16 playing %.0f ms | bare window shown %.0f ms, "
                "stall %.0f ms | bare libmpv 16 playing %.0f ms\n",
                i + 1, a.shown, a.stall, a.playing, b.shown, b.stall, m.playing);
    app_shown.push_back(a.shown);
    app_stall.push_back(a.stall);
    app_playing.push_back(a.playing);
    bare_shown.push_back(b.shown);
    bare_stall.push_back(b.stall);
    mpv_playing.push_back(m.playing);
  }
  cam.kill();
  const double ratio = median(mpv_playing) > 0 ? median(app_playing) / median(mpv_playing) : 0;
  std::printf("medians of %d runs, load average %s at the start, %s at the end\n"
              "  window shown: application %.0f ms, bare window %.0f ms\n"
              "  longest GUI-thread stall until 1 s after shown: application %.0f ms, bare window %.0f ms\n"
              "  16 tiles playing: application %.0f ms, bare libmpv (spaced %.1f s) %.0f ms, ratio %.2f (goal <= 1.10)\n",
              runs, load0.c_str(), korvessa::bench::load_average().c_str(), median(app_shown), median(bare_shown),
              median(app_stall), median(bare_stall), median(app_playing), gui::live::START_GAP,
              median(mpv_playing), ratio);
  return ratio > 0 && ratio <= 1.10 ? 0 : 1;
}
