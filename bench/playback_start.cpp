// Start of playback: from choosing a day on the playback screen to the first frame of 4 cameras
// that each hold a whole day of files, against a bare libmpv core (same file-mode options, one
// native window) starting the first of those files, in the same run. Needs an X display:
//
//   xvfb-run -a -s "-screen 0 1366x768x24" build/bench/bench_playback_start [--runs N]
//
// The day of each camera is 1440 one-minute files in the recording tree: the first is a real
// H.264 file that ffmpeg writes once, the rest are sparse files of the same size whose
// modification times end their minute, so the catalogue lists a full day while the disk holds
// one real file per camera. Each side runs N times (default 5) in this process; the median is
// reported. Targets: under 1 s, and at most 2x the bare start.
#include <mpv/client.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/fileio.h"
#include "core/base/process.h"
#include "core/media/hwdec.h"
#include "core/media/recordings.h"
#include "core/model/config.h"
#include "gui/live/mpv_player.h"
#include "gui/playback/playback_view.h"

using namespace korvessa;

namespace {

constexpr int CAMERAS = 4;
constexpr int FILES_PER_DAY = 1440;
const QDate DAY(2025, 3, 14);

// Yesterday's date for the screen to start on, so that picking DAY is a change of day.
class FixedClock final : public Clock {
 public:
  QDateTime now() const override { return QDateTime(DAY.addDays(1), QTime(12, 0)); }
  double time() const override { return now().toSecsSinceEpoch(); }
  double monotonic() const override { return system_clock().monotonic(); }
  void sleep(double s) override { QThread::msleep(static_cast<unsigned long>(s * 1000)); }
};

bool pump_until(const std::function<bool()>& done, double seconds) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > seconds * 1000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(500);
  }
  return true;
}

// Writes the day of camera `cam`; returns its first (real) file.
QString write_day(const QString& root, int cam) {
  const QString dir = recordings::day_dir(root, cam, DAY);
  fileio::make_folders(dir, "bench");
  const auto day_start = wall::day_start(DAY);
  const QString first = dir + "/" + recordings::segment_name(day_start, cam);
  auto r = process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc=size=1280x720:rate=25", "-t", "60", "-c:v", "libx264", "-preset",
                         "ultrafast", "-pix_fmt", "yuv420p", fileio::path_bytes(first)},
                        300);
  if (r.status.kind != process::ExitKind::normal) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", r.err.c_str());
    std::exit(2);
  }
  struct stat st {};
  ::stat(fileio::path_bytes(first).c_str(), &st);
  for (int i = 0; i < FILES_PER_DAY; ++i) {
    const auto start = day_start + std::chrono::minutes(i);
    const QString path = dir + "/" + recordings::segment_name(start, cam);
    if (i > 0) {
      QFile f(path);
      f.open(QIODevice::WriteOnly);
      f.resize(st.st_size);
    }
    const double end = wall::to_epoch(start) + 60;
    struct utimbuf times{time_t(end), time_t(end)};
    ::utime(QFile::encodeName(path).constData(), &times);
  }
  return first;
}

// Seconds from choosing the day to a decoded frame in all four tiles.
double screen_start(config::Config& config) {
  FixedClock clock;
  gui::playback::PlaybackEnv env;
  env.clock = &clock;
  gui::playback::PlaybackView view(config, env);
  view.setGeometry(0, 0, 1366, 768);
  view.show();
  view.activate();
  pump_until([&] { return view.camera_list()->count() == CAMERAS; }, 10);
  pump_until([] { return false; }, 0.5);  // the first reload of the empty day settles
  QElapsedTimer t;
  t.start();
  view.calendar()->setSelectedDate(DAY);
  const bool ok = pump_until([&] {
    return std::all_of(view.tiles().begin(), view.tiles().begin() + CAMERAS,
                       [](gui::playback::PlaybackTile* tile) { return tile->showing_video(); });
  }, 20);
  const double seconds = t.nsecsElapsed() / 1e9;
  view.shutdown();
  return ok ? seconds : -1;
}

bool has_frame(mpv_handle* h) {
  mpv_node node;
  if (mpv_get_property(h, "video-params", MPV_FORMAT_NODE, &node) < 0) return false;
  const bool present = node.format == MPV_FORMAT_NODE_MAP && node.u.list && node.u.list->num > 0;
  mpv_free_node_contents(&node);
  return present;
}

// Seconds from creating bare cores (one per file, each in its own native window) to a decoded
// frame in every one of them.
double bare_start(const std::vector<QString>& files) {
  std::vector<std::unique_ptr<QWidget>> surfaces;
  for (std::size_t i = 0; i < files.size(); ++i) {
    surfaces.push_back(std::make_unique<QWidget>());
    surfaces.back()->setAttribute(Qt::WA_NativeWindow);
    surfaces.back()->setGeometry(int(i % 2) * 683, int(i / 2) * 384, 683, 384);
    surfaces.back()->show();
  }
  pump_until([] { return false; }, 0.3);
  QElapsedTimer t;
  t.start();
  std::vector<mpv_handle*> cores;
  for (std::size_t i = 0; i < files.size(); ++i) {
    mpv_handle* h = mpv_create();
    const auto options = gui::live::player_options(
        static_cast<unsigned long long>(surfaces[i]->winId()), gui::live::PlayerMode::file,
        hwdec::choose(), !hwdec::gpus().empty());
    for (const auto& [name, value] : options)
      mpv_set_option_string(h, name.toUtf8().constData(), value.toUtf8().constData());
    mpv_initialize(h);
    const QByteArray path = files[i].toUtf8();
    const char* cmd[] = {"loadfile", path.constData(), "replace", nullptr};
    mpv_command(h, cmd);
    cores.push_back(h);
  }
  const bool ok = pump_until([&] { return std::all_of(cores.begin(), cores.end(), has_frame); }, 20);
  const double seconds = t.nsecsElapsed() / 1e9;
  for (mpv_handle* h : cores) mpv_terminate_destroy(h);
  return ok ? seconds : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariable("DISPLAY").isEmpty()) {
    std::fprintf(stderr, "needs an X display: run it under xvfb-run\n");
    return 2;
  }
  int runs = 5;
  if (argc >= 3 && std::string(argv[1]) == "--runs") runs = std::max(1, std::atoi(argv[2]));
  QTemporaryDir home;
  qputenv("KORVESSA_HOME", home.filePath("data").toUtf8());
  QApplication app(argc, argv);
  setlocale(LC_NUMERIC, "C");
  config::Config config;
  config.settings.recordings_dir = home.filePath("rec");
  std::vector<QString> firsts;
  for (int k = 1; k <= CAMERAS; ++k) {
    config.cameras.push_back(std::make_shared<config::Camera>(k));
    firsts.push_back(write_day(config.settings.recordings_dir, k));
  }
  std::vector<double> screen, bare, bare4;
  for (int i = 0; i < runs; ++i) {
    screen.push_back(screen_start(config));
    bare.push_back(bare_start({firsts.front()}));
    bare4.push_back(bare_start(firsts));
  }
  const double s = median(screen), b = median(bare);
  std::printf("%d cameras x %d files, 1280x720 H.264, median of %d runs\n", CAMERAS, FILES_PER_DAY, runs);
  std::printf("  playback screen, day chosen to 4 first frames: %6.3f s\n", s);
  std::printf("  bare libmpv, first file to first frame:        %6.3f s\n", b);
  std::printf("  bare libmpv, 4 cores to 4 first frames:        %6.3f s\n", median(bare4));
  std::printf("  ratio %.2f (target <= 2.0), absolute target < 1 s\n", b > 0 ? s / b : 0);
  return s > 0 && s < 1.0 && b > 0 && s <= 2 * b ? 0 : 1;
}
