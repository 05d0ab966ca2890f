// CPU and memory of the live grid: the application's LiveView showing 16 test-camera sub streams
// in a 4x4 grid, against a bare program that plays the same 16 streams with libmpv and the same
// options in 16 native windows, one after the other in the same run. Needs an X display:
//
//   xvfb-run -a -s "-screen 0 1366x768x24" build/bench/bench_live_grid [--seconds S]
//
// Each side runs as a child process (this program with --grid or --bare); after 10 s of warm-up
// its CPU time (all threads: decoding and drawing included) is measured over S seconds (default
// 60) and its resident memory read at the end. Prints both and the ratio; the target is a grid
// CPU of at most 1.1 x the bare program's. Traffic stays on 127.0.0.1.
#include <mpv/client.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "proc_stats.h"
#include "core/base/process.h"
#include "core/media/hwdec.h"
#include "core/model/config.h"
#include "gui/live/live_view.h"
#include "gui/live/mpv_player.h"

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
  for (int k = 1; k <= STREAMS; ++k) {
    auto c = std::make_shared<config::Camera>(k);
    c->conn = config::CONN_CUSTOM;
    c->username.clear();
    c->main_url = sub_url(port, k);
    c->sub_url = sub_url(port, k);
    config.cameras.push_back(c);
  }
  gui::live::LiveView grid(config);
  grid.setGeometry(0, 0, 1366, 768);
  grid.show();
  return app.exec();
}

// --bare: 16 native windows in a 4x4 grid, one libmpv core each with the same option table,
// no state machine, overlay or timers.
int run_bare(int argc, char** argv, int port) {
  QApplication app(argc, argv);
  setlocale(LC_NUMERIC, "C");
  QWidget top;
  auto* grid = new QGridLayout(&top);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(2);
  std::vector<QWidget*> surfaces;
  for (int k = 0; k < STREAMS; ++k) {
    auto* w = new QWidget(&top);
    w->setAttribute(Qt::WA_NativeWindow);
    w->setAttribute(Qt::WA_DontCreateNativeAncestors);
    grid->addWidget(w, k / 4, k % 4);
    surfaces.push_back(w);
  }
  top.setGeometry(0, 0, 1366, 768);
  top.show();
  std::vector<mpv_handle*> players;
  const bool gpu = !hwdec::gpus().empty();
  for (int k = 0; k < STREAMS; ++k) {
    mpv_handle* h = mpv_create();
    auto options = gui::live::player_options(static_cast<unsigned long long>(surfaces[k]->winId()),
                                             gui::live::PlayerMode::live, hwdec::choose(), gpu);
    for (const auto& [name, value] : options) {
      if (name == "profile") {
        for (const QString& p : value.split(','))
          mpv_set_option_string(h, "profile", p.toUtf8().constData());
      } else {
        mpv_set_option_string(h, name.toUtf8().constData(), value.toUtf8().constData());
      }
    }
    mpv_initialize(h);
    const QByteArray url = sub_url(port, k + 1).toUtf8();
    const char* cmd[] = {"loadfile", url.constData(), "replace", nullptr};
    mpv_command(h, cmd);
    players.push_back(h);
  }
  int rc = app.exec();
  for (mpv_handle* h : players) mpv_terminate_destroy(h);
  return rc;
}

struct Measure {
  double cpu_percent = 0;  // of one core
  double rss = 0;          // MB
};

Measure measure(const std::string& self, const std::string& mode, int port, double seconds,
                const std::string& home) {
  process::Options o;
  o.die_with_parent = true;
  o.stdout_mode = process::Output::discard;
  o.stderr_mode = process::Output::discard;
  o.env_set = {{"KORVESSA_HOME", home}};  // the grid's log goes there, not to the user's folder
  process::Child child = process::Child::spawn({self, mode, std::to_string(port)}, o);
  std::this_thread::sleep_for(std::chrono::duration<double>(WARM_UP));
  const double c0 = korvessa::bench::own_cpu_seconds(child.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  Measure m;
  m.cpu_percent = (korvessa::bench::own_cpu_seconds(child.pid()) - c0) / seconds * 100.0;
  m.rss = korvessa::bench::status_mb(child.pid(), "VmRSS:");
  child.send_signal(SIGTERM);
  if (!child.wait_for(5)) child.kill();
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--grid") return run_grid(argc, argv, std::atoi(argv[2]));
  if (argc >= 3 && std::string(argv[1]) == "--bare") return run_bare(argc, argv, std::atoi(argv[2]));
  double seconds = 60;
  if (argc >= 3 && std::string(argv[1]) == "--seconds") seconds = std::atof(argv[2]);
  if (qEnvironmentVariable("DISPLAY").isEmpty()) {
    std::fprintf(stderr, "needs an X display: run it under xvfb-run\n");
    return 2;
  }
  const std::string self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().toStdString();
  const std::string camera =
      QFileInfo(QString::fromStdString(self)).dir().filePath("../tests/peers-bin/korvessa-test-camera").toStdString();
  QTemporaryDir home;
  process::Options o;
  o.die_with_parent = true;
  o.stderr_mode = process::Output::inherit;
  process::Child cam = process::Child::spawn({camera, "--port", "0", "--cameras", std::to_string(STREAMS)}, o);
  std::string out;
  int port = 0;
  for (int i = 0; i < 200 && port == 0; ++i) {
    pollfd pfd{cam.stdout_fd(), POLLIN, 0};
    ::poll(&pfd, 1, 100);
    cam.read_available(process::Pipe::out, out);
    auto at = out.find("READY ");
    if (at != std::string::npos && out.find('\n', at) != std::string::npos) port = std::stoi(out.substr(at + 6));
  }
  if (port == 0) {
    std::fprintf(stderr, "the test camera did not start (%s)\n", camera.c_str());
    return 2;
  }
  const Measure grid = measure(self, "--grid", port, seconds, home.path().toStdString());
  const Measure bare = measure(self, "--bare", port, seconds, home.path().toStdString());
  cam.kill();
  const double ratio = bare.cpu_percent > 0 ? grid.cpu_percent / bare.cpu_percent : 0;
  std::printf("16 sub streams, 4x4, %.0f s after %.0f s warm-up\n", seconds, WARM_UP);
  std::printf("  live grid:   CPU %6.1f %% of one core, RSS %6.1f MB\n", grid.cpu_percent, grid.rss);
  std::printf("  bare libmpv: CPU %6.1f %% of one core, RSS %6.1f MB\n", bare.cpu_percent, bare.rss);
  std::printf("  CPU ratio %.2f (target <= 1.10), RSS ratio %.2f\n", ratio, bare.rss > 0 ? grid.rss / bare.rss : 0);
  return ratio <= 1.10 ? 0 : 1;
}
