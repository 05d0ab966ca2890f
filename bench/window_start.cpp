// The start of the main window: how long from a process's start until its window is on screen,
// the longest the GUI thread is held in that time, and how long until every tile of a 16-tile
// page plays, against a bare Qt window with the same style sheet and against bare libmpv that
// starts the same 16 streams with the tiles' spacing (START_GAP) into 16 native windows. Needs an
// X display:
//
//   xvfb-run -a -s "-screen 0 1366x768x24 -noreset" build/bench/bench_window_start [--runs N]
//
// (-noreset: the second part opens its own X connection just as the first part's last client
// leaves, which a resetting server would drop.)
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
//
// Then the real program (build/bin/korvessa, started as the desktop starts it) twice in a row: a
// first copy shows its 16 tiles (camera 1 accepts and never answers its probe), is asked to close
// as the window's close button asks, and the new copy is spawned as soon as the old window has
// gone; the time from that spawn until the new copy's main window is viewable on the X server is
// set against the same start with nothing closing. The goal is at most 1 s.
#include <mpv/client.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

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
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bare_mpv.h"
#include "bench_camera.h"
#include "proc_stats.h"
#include "support/loopback.h"
#include "core/base/fd.h"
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

// Notes when the window is first exposed, the longest GUI-thread gap until 1 s after that, when
// `all_playing` first holds and when `all_visible` does (every picture on screen; without it, as
// soon as they play); prints "shown S stall T playing P visible V" (monotonic ms) and quits.
struct Watch {
  double made = mono_ms(), last = made, longest = 0, shown = 0, playing = 0, visible = 0;
  QTimer timer;
  Watch(QWidget* window, std::function<bool()> all_playing, std::function<bool()> all_visible = {}) {
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [this, window, all_playing, all_visible] {
      const double now = mono_ms();
      if (shown == 0 || now < shown + 1000) longest = std::max(longest, now - last);
      last = now;
      if (shown == 0 && window->windowHandle() && window->windowHandle()->isExposed()) shown = now;
      if (playing == 0 && all_playing && all_playing()) playing = now;
      if (visible == 0 && playing != 0 && (!all_visible || all_visible())) visible = now;
      if ((shown != 0 && (!all_playing || visible != 0) && now > shown + 1000) || now - made > LIMIT * 1000) {
        std::printf("shown %.1f stall %.1f playing %.1f visible %.1f\n", shown, longest, playing, visible);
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

// --app PORT: the start's order of the application (the window built, the theme, the window shown
// maximised, then its start-up step), on the saved 16-camera configuration.
int run_app(int argc, char** argv) {
  QApplication app(argc, argv);
  setlocale(LC_NUMERIC, "C");
  PolishCount polish;
  app.installEventFilter(&polish);
  auto cfg = std::make_shared<config::Config>(config::Config::load());
  const double made = mono_ms();  // the build holds the GUI thread: it counts as a stall
  auto window = std::make_unique<gui::MainWindow>(cfg);
  gui::MainWindow* w = window.get();
  gui::load_theme(app, QStringLiteral("modern"));
  window->showMaximized();
  window->startup();
  Watch real(
      w,
      [w] {
        for (gui::live::VideoTile* t : w->live->tiles)
          if (t->camera() && !t->is_playing()) return false;
        return true;
      },
      [w] {
        // The surface, not the status text, is what the tile shows.
        for (gui::live::VideoTile* t : w->live->tiles)
          if (t->camera() && !(t->is_playing() && t->surface()->isVisible())) return false;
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
  double shown = 0, stall = 0, playing = 0, visible = 0;  // ms after the spawn; 0: not reached
};

Start one_start(const korvessa::bench::Bench& bench, const std::string& mode) {
  const double spawned = mono_ms();
  process::Child child = korvessa::bench::spawn_side(bench, {mode, std::to_string(bench.port)}, process::Output::pipe,
                                                     process::Output::discard);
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
  double shown = 0, stall = 0, playing = 0, visible = 0;
  if (std::sscanf(out.c_str(), "shown %lf stall %lf playing %lf visible %lf", &shown, &stall, &playing, &visible) == 4) {
    s.shown = shown > 0 ? shown - spawned : 0;
    s.stall = stall;
    s.playing = playing > 0 ? playing - spawned : 0;
    s.visible = visible > 0 ? visible - spawned : 0;
  }
  return s;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}


// A camera that takes every connection and never says a word, but for the first, which it closes
// at once: the first copy's tile fails its first opening and goes on to probe the camera, and
// that probe (ffprobe with its own time-out) waits on a connection that stays silent.
class SilentCamera {
 public:
  SilentCamera() : listener_(korvessa::testing::listen_on_loopback(64, port_, "silent camera")) {
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentCamera() {
    stop_ = true;
    thread_.join();
  }
  QString url() const { return QStringLiteral("rtsp://127.0.0.1:%1/silent").arg(port_); }

 private:
  void serve() {
    bool first = true;
    while (!stop_) {
      pollfd p{listener_.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      UniqueFd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c.valid() || std::exchange(first, false)) continue;  // the first goes at once
      held_.push_back(std::move(c));
    }
  }

  int port_ = 0;
  UniqueFd listener_;
  std::vector<UniqueFd> held_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

pid_t parent_of(pid_t pid) {
  const QList<QByteArray> rest = korvessa::bench::detail::stat_fields(pid);
  return rest.size() > 1 ? static_cast<pid_t>(rest[1].toLong()) : 0;
}

bool descends_from(pid_t pid, pid_t ancestor) {
  for (int depth = 0; pid > 1 && depth < 16; ++depth, pid = parent_of(pid))
    if (pid == ancestor) return true;
  return false;
}

// The real program's windows as the X server shows them. With no window manager (Xvfb) a
// top-level window is a child of the root.
class XDisplay {
 public:
  XDisplay() : c_(xcb_connect(nullptr, nullptr)) {
    // A connection made while the server resets (an Xvfb without -noreset whose last other
    // client just left) is broken from the start and answers nothing.
    if (broken()) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    pid_atom_ = atom("_NET_WM_PID");
    protocols_ = atom("WM_PROTOCOLS");
    delete_ = atom("WM_DELETE_WINDOW");
  }
  ~XDisplay() { xcb_disconnect(c_); }
  XDisplay(const XDisplay&) = delete;
  // The connection has failed (xcb_connection_has_error): nothing it says can be trusted, and
  // every window looked for is "not there".
  bool broken() const { return xcb_connection_has_error(c_) != 0; }
  int error() const { return xcb_connection_has_error(c_); }
  XDisplay& operator=(const XDisplay&) = delete;

  // A viewable top-level window at least 900 pixels wide (a main window, not a box) of a process
  // of the tree under `ancestor`; 0 when there is none.
  xcb_window_t main_window_of(pid_t ancestor) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (!tree) return 0;
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    const int n = xcb_query_tree_children_length(tree);
    std::vector<xcb_get_window_attributes_cookie_t> attrs;
    std::vector<xcb_get_geometry_cookie_t> geometry;
    std::vector<xcb_get_property_cookie_t> pids;
    for (int i = 0; i < n; ++i) {
      attrs.push_back(xcb_get_window_attributes(c_, kids[i]));
      geometry.push_back(xcb_get_geometry(c_, kids[i]));
      pids.push_back(xcb_get_property(c_, 0, kids[i], pid_atom_, XCB_ATOM_CARDINAL, 0, 1));
    }
    xcb_window_t found = 0;
    for (int i = 0; i < n; ++i) {
      xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c_, attrs[i], nullptr);
      xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, geometry[i], nullptr);
      xcb_get_property_reply_t* p = xcb_get_property_reply(c_, pids[i], nullptr);
      const bool shown = a && g && a->map_state == XCB_MAP_STATE_VIEWABLE && g->width >= 900;
      if (!found && shown && p && xcb_get_property_value_length(p) == 4 &&
          descends_from(static_cast<pid_t>(*static_cast<uint32_t*>(xcb_get_property_value(p))), ancestor))
        found = kids[i];
      std::free(a);
      std::free(g);
      std::free(p);
    }
    std::free(tree);
    return found;
  }

  bool viewable(xcb_window_t w) {
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
    const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return shown;
  }

  // What the window's close button sends.
  void ask_to_close(xcb_window_t w) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = protocols_;
    ev.data.data32[0] = delete_;
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
  }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
  }

  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
  xcb_atom_t pid_atom_ = 0, protocols_ = 0, delete_ = 0;
};

// The real program started as the desktop starts it (the watchdog's choice left to the file).
process::Child start_real(const std::string& home) {
  process::Options o;
  o.die_with_parent = true;
  o.stdout_mode = process::Output::discard;
  o.stderr_mode = process::Output::discard;
  o.env_set = {{"KORVESSA_HOME", home}, {"HOME", home}};
  return process::Child::spawn({(korvessa::bench::build_dir() + "/bin/korvessa").toStdString()}, o);
}

// Ms from `spawned` until the main window of the tree under `copy` is viewable (stored in
// `window`); 0 when it is not within LIMIT.
double shown_after(XDisplay& x, const process::Child& copy, double spawned, xcb_window_t& window) {
  window = 0;
  while (mono_ms() < spawned + LIMIT * 1000 && !x.broken()) {
    if ((window = x.main_window_of(copy.pid()))) return mono_ms() - spawned;
    ::usleep(5000);
  }
  return 0;
}

// Whatever is left of a copy's tree after `seconds` is killed, descendants first.
void end_real(process::Child& copy, double seconds) {
  if (copy.wait_for(seconds)) return;
  std::vector<pid_t> tree{copy.pid()};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (pid_t c : korvessa::bench::children_of(tree[i])) tree.push_back(c);
  for (std::size_t i = tree.size(); i-- > 1;) ::kill(tree[i], SIGKILL);
  copy.kill();
}

// Closes the copy's window and waits for its end (the players', then background work's time).
void close_real(XDisplay& x, process::Child& copy, xcb_window_t window) {
  x.ask_to_close(window);
  end_real(copy, 20);
}

// Says so when the bench's own X connection has broken (`when` names the step); true then.
bool said_broken(const XDisplay& x, const char* when) {
  if (!x.broken()) return false;
  std::printf("close then start: the bench's own X connection is broken (xcb error %d) %s; nothing "
              "measured. Run the X server with -noreset (xvfb-run -s \"... -noreset\"): an Xvfb "
              "without it resets when its last other client leaves and drops connections made then\n",
              x.error(), when);
  return true;
}

// The new copy's start right after the old one's close, against the same start with nothing
// closing; prints both and returns the median of the first (ms, 0 when a run failed).
double close_then_start(const korvessa::bench::Bench& bench, int runs) {
  QTemporaryDir home;
  const std::string own = home.path().toStdString();
  XDisplay x;
  if (said_broken(x, "at its opening")) return 0;
  std::vector<double> after, alone;
  const std::string load0 = korvessa::bench::load_average();
  for (int i = 0; i < runs; ++i) {
    SilentCamera silent;
    config::Config cfg = grid_config(bench.port);
    cfg.cameras.front()->main_url = cfg.cameras.front()->sub_url = silent.url();
    qputenv("KORVESSA_HOME", QFile::encodeName(home.path()));
    cfg.save();
    xcb_window_t old_window = 0, new_window = 0;
    const double old_spawned = mono_ms();
    process::Child old_copy = start_real(own);
    if (!shown_after(x, old_copy, old_spawned, old_window)) {
      if (!said_broken(x, "while the first copy's window was looked for"))
        std::printf("close then start, run %d: the first copy's window did not show\n", i + 1);
      end_real(old_copy, 0);
      return 0;
    }
    ::usleep(4000 * 1000);  // every tile's play command sent, the silent camera's probe under way
    x.ask_to_close(old_window);
    while (x.viewable(old_window) && old_copy.running()) ::usleep(2000);
    const double spawned = mono_ms();
    process::Child new_copy = start_real(own);
    after.push_back(shown_after(x, new_copy, spawned, new_window));
    const double old_end_start = mono_ms();
    end_real(old_copy, 20);
    const double old_took = mono_ms() - old_end_start;
    if (new_window) close_real(x, new_copy, new_window);
    else end_real(new_copy, 0);
    const double lone_spawned = mono_ms();
    process::Child lone = start_real(own);
    alone.push_back(shown_after(x, lone, lone_spawned, new_window));
    if (new_window) close_real(x, lone, new_window);
    else end_real(lone, 0);
    if (said_broken(x, "during the run")) return 0;
    std::printf("close then start, run %d: new copy shown %.0f ms after its spawn (old copy ended %.1f s later) "
                "| nothing closing: shown %.0f ms\n",
                i + 1, after.back(), old_took / 1000, alone.back());
  }
  const bool all = std::find(after.begin(), after.end(), 0.0) == after.end();
  std::printf("medians of %d runs, load average %s at the start, %s at the end\n"
              "  real program, window shown: right after a close %.0f ms (goal <= 1000), nothing closing %.0f ms\n",
              runs, load0.c_str(), korvessa::bench::load_average().c_str(), median(after), median(alone));
  return all ? median(after) : 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--app") return run_app(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "--bare-window") return run_bare_window(argc, argv);
  if (argc >= 3 && std::string(argv[1]) == "--bare-mpv") return run_bare_mpv(argc, argv, std::atoi(argv[2]));
  int runs = 5;
  if (argc >= 3 && std::string(argv[1]) == "--runs") runs = std::max(1, std::atoi(argv[2]));
  auto bench = korvessa::bench::set_up(STREAMS, {korvessa::bench::Need::x_display});
  if (!bench) return 2;
  // The application's configuration, saved where its child reads it.
  qputenv("KORVESSA_HOME", QFile::encodeName(bench->home.path()));
  qputenv("HOME", QFile::encodeName(bench->home.path()));
  grid_config(bench->port).save();
  const std::string load0 = korvessa::bench::load_average();
  std::vector<double> app_shown, app_stall, app_playing, app_visible, bare_shown, bare_stall, mpv_playing;
  for (int i = 0; i < runs; ++i) {
    const Start a = one_start(*bench, "--app");
    const Start b = one_start(*bench, "--bare-window");
    const Start m = one_start(*bench, "--bare-mpv");
    std::printf("run %d: app shown %.0f ms, stall %.0f ms, 16 playing %.0f ms, 16 visible %.0f ms | bare window "
                "shown %.0f ms, stall %.0f ms | bare libmpv 16 playing %.0f ms\n",
                i + 1, a.shown, a.stall, a.playing, a.visible, b.shown, b.stall, m.playing);
    app_shown.push_back(a.shown);
    app_stall.push_back(a.stall);
    app_playing.push_back(a.playing);
    app_visible.push_back(a.visible);
    bare_shown.push_back(b.shown);
    bare_stall.push_back(b.stall);
    mpv_playing.push_back(m.playing);
  }
  const double ratio = median(mpv_playing) > 0 ? median(app_playing) / median(mpv_playing) : 0;
  // Bare libmpv draws straight into shown windows: its pictures are on screen once they play.
  const double visible_ratio = median(mpv_playing) > 0 ? median(app_visible) / median(mpv_playing) : 0;
  std::printf("medians of %d runs, load average %s at the start, %s at the end\n"
              "  window shown: application %.0f ms, bare window %.0f ms\n"
              "  longest GUI-thread stall until 1 s after shown: application %.0f ms, bare window %.0f ms\n"
              "  16 tiles playing: application %.0f ms, bare libmpv (spaced %.1f s) %.0f ms, ratio %.2f (goal <= 1.10)\n"
              "  16 pictures on screen: application %.0f ms, ratio %.2f to bare libmpv playing (goal <= 1.10)\n",
              runs, load0.c_str(), korvessa::bench::load_average().c_str(), median(app_shown), median(bare_shown),
              median(app_stall), median(bare_stall), median(app_playing), gui::live::START_GAP,
              median(mpv_playing), ratio, median(app_visible), visible_ratio);
  const double after_close = close_then_start(*bench, runs);
  bench->camera.kill();
  return ratio > 0 && ratio <= 1.10 && visible_ratio > 0 && visible_ratio <= 1.10 && after_close > 0 &&
                 after_close <= 1000
             ? 0
             : 1;
}
