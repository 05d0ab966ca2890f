// Load of the recording service: the real `korvessa --recorder` against the RTSP test camera with
// N cameras (main and sub streams each), for a while, measuring the service process itself.
//
//   bench_recorder_load [--seconds S] [--archive] [N ...]      (default: 300 s, N = 16 and 64)
//
// Reports per N and leg: the service's own CPU time per camera (ffmpeg children excluded; over the
// whole leg and in its steady window, which opens after the first minute once the start-up repair
// of the archive's newest files has ended and lasts S less one minute), its
// memory (RSS, which counts every shared library page the one executable maps, the GUI's
// included; PSS; and its anonymous memory, heap and stacks, the part the service adds: steady is
// the median of samples in the steady window, peak VmHWM for RSS and the largest sample for
// anonymous memory), its passes (as the service itself times them and tells them in its log at
// its stop: median and longest, every pass after its first, which carries the start-up work) and the longest gap between consecutive files
// of one stream (next file's start minus the previous file's last modification).
// Without --archive there is one leg, on an empty recordings folder. With --archive each N runs
// twice: on an empty folder, then on a pre-made archive of the default retention's shape over
// three locations (see make_archive), and the second leg is set against the first.
// Targets (CPU in the steady window): empty folder: CPU under 0.05 % of one core per camera,
// anonymous memory under 64 MB at 64 cameras, no pass over 200 ms; archive: CPU under 0.01 % per
// camera and within 1.5x of the empty leg, anonymous memory under 32 MB, no pass over 50 ms;
// both: no gap over 2 s. A leg whose service recorded
// nothing fails the run without figures, and its service log is kept. Needs ffmpeg and the build
// tree's test camera; no network but loopback.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "bench_camera.h"
#include "proc_stats.h"
#include "core/base/local_time.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/media/recordings.h"
#include "core/model/config.h"
#include "core/storage/repair.h"

using namespace korvessa;
using Steady = std::chrono::steady_clock;
using wall::LocalTime;

namespace {

using korvessa::bench::own_cpu_seconds;
using korvessa::bench::load_average;
using korvessa::bench::status_mb;

struct Leg {
  std::string name;  // "empty" or "archive"
  int cameras = 0;
  double cpu_percent_per_camera = 0;  // from the first status file on
  double steady_cpu_percent_per_camera = 0;  // in the steady window (start-up work done)
  double steady_from_s = 0;                  // when the steady window opened, from the first status file
  double steady_rss_mb = 0;
  double peak_rss_mb = 0;
  double steady_pss_mb = 0;   // shared pages divided among the processes that map them
  double steady_anon_mb = 0;  // the service's own memory (heap, stacks): what the targets are on
  double peak_anon_mb = 0;
  double median_pass_ms = 0;
  double longest_pass_ms = 0;
  double longest_gap_s = 0;
  int passes = 0;
  int files = 0;        // written by the service during the leg
  int archive_files = 0;
  std::string load;     // load average at the start and at the end
  bool ok = false;
  bool recorded = false;
  std::string note;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Local time is put at about 20:00 (a zone of the whole-hour offset that gives it), so today's
// folders already hold most of a day when the archive leg runs, whatever the hour of the run.
void evening_time_zone() {
  const time_t now = ::time(nullptr);
  tm utc{};
  ::gmtime_r(&now, &utc);
  const int east = (20 - utc.tm_hour + 24) % 24;
  const std::string tz = "BENCH-" + std::to_string(east);
  ::setenv("TZ", tz.c_str(), 1);
  ::tzset();
}

// One sparse recording with the modification time of its end.
bool make_recording(const QString& dir, int cam, LocalTime start, int seconds, int size) {
  const QByteArray path = QFile::encodeName(dir + "/" + recordings::segment_name(start, cam));
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, size) == 0;
  ::close(fd);
  const double end = wall::to_epoch(start + std::chrono::seconds(seconds));
  timespec t{static_cast<time_t>(end), 0};
  const timespec times[2] = {t, t};
  ::utimensat(AT_FDCWD, path.constData(), times, 0);
  return ok;
}

// Gives a folder the modification time it would have in a real archive.
void set_time(const QString& path, LocalTime t) {
  const timespec ts{static_cast<time_t>(wall::to_epoch(t)), 0};
  const timespec times[2] = {ts, ts};
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// The archive the default settings leave after two months (sub stream kept 60 days, main 14,
// each from just inside its limit so the oldest files expire as the run goes on): 30-minute files
// up to the day before yesterday, one-minute files yesterday and today up to two minutes ago.
// Camera k records on roots[(k - 1) % 3]. Files and folders carry the times a recorder would have
// left. Files are sparse (8 KB main, 4 KB sub), so the archive
// costs inodes, not disk, and stays far below the fill mark. Returns the number of files.
int make_archive(const QStringList& roots, int cameras) {
  const LocalTime now = wall::to_local(QDateTime::currentDateTime());
  const LocalTime yesterday = wall::day_start(wall::date_of(now).addDays(-1));
  const LocalTime until = now - std::chrono::minutes(2);
  std::atomic<int> made{0};
  auto one_stream = [&](int cam, Tier tier) {
    const QString& root = roots[(cam - 1) % roots.size()];
    const int keep_days = tier == Tier::sub ? 60 : 14;
    const int size = tier == Tier::sub ? 4096 : 8192;
    // The first file: the next half hour at least ten minutes inside the limit.
    const LocalTime first = now - std::chrono::days(keep_days) + std::chrono::minutes(10);
    const LocalTime midnight = wall::day_start(wall::date_of(first));
    const auto minutes = std::chrono::ceil<std::chrono::minutes>(first - midnight).count();
    LocalTime t = midnight + std::chrono::minutes((minutes + 29) / 30 * 30);
    QString dir;
    QDate dir_day;
    LocalTime last_change;
    while (t < until) {
      const int seconds = t < yesterday ? 1800 : 60;
      if (wall::date_of(t) != dir_day) {
        if (!dir.isEmpty()) set_time(dir, last_change);
        dir_day = wall::date_of(t);
        dir = recordings::day_dir(root, cam, dir_day, tier);
        QDir().mkpath(dir);
      }
      if (make_recording(dir, cam, t, seconds, size)) ++made;
      last_change = t;  // a folder changes when a recorder opens its next file
      t += std::chrono::seconds(seconds);
    }
    if (!dir.isEmpty()) set_time(dir, last_change);
  };
  std::vector<std::thread> workers;
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int w = 0; w < threads; ++w) {
    workers.emplace_back([&, w] {
      for (int cam = 1 + w; cam <= cameras; cam += threads) {
        one_stream(cam, Tier::main);
        one_stream(cam, Tier::sub);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  for (const QString& root : roots) {
    for (const QString& day : recordings::day_folders(root)) {
      const LocalTime end = wall::day_start(QDate::fromString(day, Qt::ISODate).addDays(1));
      set_time(root + "/" + day, std::min(end, until));
    }
  }
  return made;
}

config::Config bench_config(const QStringList& roots, int n, int port) {
  config::Config cfg;
  cfg.settings.recordings_dir = roots.front();
  cfg.settings.motion_events = false;
  cfg.settings.auto_find_ip = false;
  cfg.settings.auto_backup = false;
  static const char* ids[] = {"", "b", "c"};
  for (int i = 1; i < roots.size(); ++i) {
    cfg.settings.extra_storages.push_back(
        {{"id", ids[i]}, {"name", std::string("Ổ ") + ids[i]}, {"path", roots[i].toStdString()}});
  }
  for (int k = 1; k <= n; ++k) {
    auto c = std::make_shared<config::Camera>(k);
    c->conn = config::CONN_CUSTOM;
    c->host = "127.0.0.1";
    c->username.clear();
    c->motion_events = false;
    c->storage_id = ids[(k - 1) % roots.size()];
    c->main_url = QStringLiteral("rtsp://127.0.0.1:%1/cam%2/main").arg(port).arg(k);
    c->sub_url = QStringLiteral("rtsp://127.0.0.1:%1/cam%2/sub").arg(port).arg(k);
    cfg.cameras.push_back(c);
  }
  return cfg;
}

// Files begun since `since` (epoch seconds) per stream, sorted by start: what the service wrote.
std::map<std::pair<int, int>, std::vector<recordings::FileInfo>> written(const QStringList& roots, double since) {
  std::map<std::pair<int, int>, std::vector<recordings::FileInfo>> streams;
  for (const QString& root : roots) {
    recordings::walk_files(root, [&](const recordings::FileInfo& f) {
      if (wall::to_epoch(f.start) >= since) streams[{f.camera, static_cast<int>(f.tier)}].push_back(f);
      return recordings::Walk::go_on;
    });
  }
  for (auto& [key, list] : streams)
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.start < b.start; });
  return streams;
}

// Copies the service's log folder next to the bench's temporary folders; returns where.
std::string keep_logs(const QString& data, const QString& keep_base, const Leg& leg) {
  const QString target = QStringLiteral("%1/recorder_load-logs-%2-%3-%4")
                             .arg(keep_base).arg(leg.cameras).arg(QString::fromStdString(leg.name)).arg(::getpid());
  QDir().mkpath(target);
  for (const QFileInfo& f : QDir(data + "/logs").entryInfoList(QDir::Files))
    QFile::copy(f.absoluteFilePath(), target + "/" + f.fileName());
  return target.toStdString();
}

// The start-up repair of each stream's newest file is over: its owed list has been written and
// holds nothing. An empty folder has nothing to repair.
bool startup_repair_over(bool archive) {
  if (!archive) return true;
  return QFile::exists(repair::owed_path()) && repair::load_owed().empty();
}

// Follows the service from its first status file: the steady window opens once the first minute
// is over and the start-up repair has ended (over an archive it runs ffprobe and ffmpeg on each
// stream's newest file, minutes into the leg), at most STEADY_WAIT later, and lasts `seconds`
// less that first minute, so both legs measure windows of one length.
constexpr double STEADY_WAIT = 600;
void measure(Leg& r, process::Child& service, const QString& status, double seconds, bool archive) {
  const auto warm_end = Steady::now() + std::chrono::seconds(120);
  while (Steady::now() < warm_end && !QFile::exists(status) && !service.poll())
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double cpu0 = own_cpu_seconds(service.pid());
  const auto t0 = Steady::now();
  const double window = std::max(30.0, seconds - 60);
  std::vector<double> rss, pss, anon;
  auto next_sample = t0 + std::chrono::seconds(60);
  double cpu_steady0 = -1;
  Steady::time_point t_steady;
  const auto since = [](Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); };
  while ((cpu_steady0 < 0 || since(t_steady) < window) && service.running() && !service.poll()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Steady::now() >= next_sample) {
      if (cpu_steady0 < 0) {
        const double waited = since(t0);
        if (!startup_repair_over(archive) && waited < 60 + STEADY_WAIT) {
          next_sample += std::chrono::seconds(1);
          continue;
        }
        if (!startup_repair_over(archive)) r.note = "the start-up repair had not ended";
        cpu_steady0 = own_cpu_seconds(service.pid());
        t_steady = Steady::now();
        r.steady_from_s = waited;
      }
      rss.push_back(status_mb(service.pid(), "VmRSS:"));
      const korvessa::bench::Memory m = korvessa::bench::memory_of(service.pid());
      pss.push_back(m.pss);
      anon.push_back(m.anon);
      next_sample += std::chrono::seconds(1);
    }
  }
  const double wall_s = std::chrono::duration<double>(Steady::now() - t0).count();
  const double cpu1 = own_cpu_seconds(service.pid());
  r.cpu_percent_per_camera = (cpu1 - cpu0) / wall_s * 100.0 / r.cameras;
  const double steady_s = std::chrono::duration<double>(Steady::now() - t_steady).count();
  r.steady_cpu_percent_per_camera =
      cpu_steady0 < 0 || steady_s <= 0 ? r.cpu_percent_per_camera : (cpu1 - cpu_steady0) / steady_s * 100.0 / r.cameras;
  r.peak_rss_mb = status_mb(service.pid(), "VmHWM:");
  r.steady_rss_mb = rss.empty() ? status_mb(service.pid(), "VmRSS:") : median(rss);
  const korvessa::bench::Memory end = korvessa::bench::memory_of(service.pid());
  r.steady_pss_mb = pss.empty() ? end.pss : median(pss);
  r.steady_anon_mb = anon.empty() ? end.anon : median(anon);
  anon.push_back(end.anon);
  r.peak_anon_mb = *std::max_element(anon.begin(), anon.end());
}

// The passes after the first as the service tells them in its log (every half hour and at its
// stop: how many, the median and the longest). Over more than one such line the median is the median of the lines'
// medians, each counted as often as its passes.
void read_passes(Leg& r, const QString& log_path) {
  QFile f(log_path);
  if (!f.open(QIODevice::ReadOnly)) return;
  static const QRegularExpression told(
      QStringLiteral("vòng ghi hình: (\\d+) vòng, trung vị ([0-9.]+) ms, dài nhất ([0-9.]+) ms"));
  std::vector<std::pair<double, int>> medians;
  for (auto it = told.globalMatch(QString::fromUtf8(f.readAll())); it.hasNext();) {
    const auto m = it.next();
    const int n = m.captured(1).toInt();
    r.passes += n;
    medians.push_back({m.captured(2).toDouble(), n});
    r.longest_pass_ms = std::max(r.longest_pass_ms, m.captured(3).toDouble());
  }
  std::sort(medians.begin(), medians.end());
  int seen = 0;
  for (const auto& [ms, n] : medians) {
    seen += n;
    if (2 * seen >= r.passes) {
      r.median_pass_ms = ms;
      break;
    }
  }
}

Leg run_leg(int n, double seconds, bool archive, const QString& bin) {
  Leg r;
  r.cameras = n;
  r.name = archive ? "archive" : "empty";
  const QString base = qEnvironmentVariable("KORVESSA_BENCH_DIR", QStringLiteral("/tmp"));
  QTemporaryDir tmp(base + "/recorder_load-XXXXXX");
  const QString home = tmp.path();
  const QString data = home + "/data";
  QStringList roots{home + "/rec"};
  if (archive) roots << home + "/rec-b" << home + "/rec-c";
  for (const QString& root : roots) QDir().mkpath(root);
  qputenv("KORVESSA_HOME", data.toUtf8());
  if (archive) r.archive_files = make_archive(roots, n);

  int port = 0;
  process::Child camera = korvessa::bench::start_test_camera(n, port);
  bench_config(roots, n, port).save();
  process::Options o;
  o.env_set = {{"KORVESSA_SEGMENT_SECONDS", "60"}, {"HOME", home.toStdString()}};
  if (const char* tz = std::getenv("TZ")) o.env_set.emplace_back("TZ", tz);
  o.stdout_mode = process::Output::discard;
  o.stderr_mode = process::Output::discard;
  const double began = static_cast<double>(::time(nullptr));
  r.load = load_average();
  process::Child service = process::Child::spawn({(bin + "/korvessa").toStdString(), "--recorder"}, o);
  measure(r, service, data + "/recorder.status", seconds, archive);
  r.load += "/" + load_average();

  service.send_signal(SIGTERM);
  if (!service.wait_for(20)) {
    r.note = "the service did not stop within 20 s";
    service.kill();
  }
  camera.send_signal(SIGTERM);
  camera.wait_for(5);
  read_passes(r, data + "/logs/events.log");

  const auto streams = written(roots, began);
  for (const auto& [key, list] : streams) {
    r.files += static_cast<int>(list.size());
    for (std::size_t i = 1; i < list.size(); ++i)
      r.longest_gap_s = std::max(r.longest_gap_s, wall::to_epoch(list[i].start) - list[i - 1].mtime);
  }
  r.recorded = r.files > 0;
  if (static_cast<int>(streams.size()) != 2 * n) r.note += " only " + std::to_string(streams.size()) + " streams wrote files";
  if (!r.recorded || !r.note.empty()) r.note += " (service log kept in " + keep_logs(data, base, r) + ")";
  std::error_code ec;
  std::filesystem::remove_all(home.toStdString(), ec);  // the archive is large; QTemporaryDir too slow
  return r;
}

bool meets(const Leg& r, const Leg* empty) {
  bool ok = r.recorded && r.note.empty() && r.longest_gap_s <= 2;
  if (!empty) {
    return ok && r.cpu_percent_per_camera < 0.05 && (r.cameras < 64 || r.peak_anon_mb < 64) &&
           r.longest_pass_ms <= 200;
  }
  return ok && r.steady_cpu_percent_per_camera < 0.01 &&
         r.steady_cpu_percent_per_camera <= 1.5 * empty->steady_cpu_percent_per_camera && r.peak_anon_mb < 32 &&
         r.longest_pass_ms <= 50;
}

std::string ratio(double value, double against) {
  if (against <= 0) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, " (%.2fx)", value / against);
  return buf;
}

void print(const Leg& r, const Leg* empty) {
  if (!r.recorded) {
    std::printf("%8d %-8s FAILED: the service recorded nothing%s\n", r.cameras, r.name.c_str(), r.note.c_str());
    return;
  }
  std::printf("%8d %-8s %7.4f %7.4f%-8s %6.1f %6.1f %6.1f %6.1f %6.1f%-8s %5.0f %5.0f%-8s %6.2f %6d %7d %7d %6s  %s  steady from %.0f s%s\n",
              r.cameras, r.name.c_str(), r.cpu_percent_per_camera, r.steady_cpu_percent_per_camera,
              empty ? ratio(r.steady_cpu_percent_per_camera, empty->steady_cpu_percent_per_camera).c_str() : "",
              r.steady_rss_mb, r.peak_rss_mb, r.steady_pss_mb, r.steady_anon_mb, r.peak_anon_mb,
              empty ? ratio(r.peak_anon_mb, empty->peak_anon_mb).c_str() : "",
              r.median_pass_ms, r.longest_pass_ms,
              empty ? ratio(r.longest_pass_ms, std::max(1.0, empty->longest_pass_ms)).c_str() : "",
              r.longest_gap_s, r.passes, r.files, r.archive_files, r.load.c_str(),
              meets(r, empty) ? "ok" : "MISSED", r.steady_from_s, r.note.empty() ? "" : ("  (" + r.note + ")").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 300;
  bool archive = false;
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::stod(argv[++i]);
    else if (a == "--archive") archive = true;
    else counts.push_back(std::stoi(a));
  }
  if (counts.empty()) counts = {16, 64};
  if (process::find_executable("ffmpeg").empty()) {
    std::fprintf(stderr, "ffmpeg is needed\n");
    return 2;
  }
  if (archive) evening_time_zone();
  const QString bin = korvessa::bench::build_dir() + "/bin";
  std::printf("recorder load: %.0f s per leg, machine with %u cores%s\n", seconds, std::thread::hardware_concurrency(),
              archive ? ", empty folder then archive" : "");
  std::printf("%8s %-8s %23s %13s %20s %19s %6s %6s %7s %7s %6s  %s\n", "cameras", "leg", "cpu%/camera all/steady",
              "rss MB st/pk", "pss/anon MB st/pk", "pass ms med/max", "gap s", "passes", "files", "archive", "load",
              "verdict");
  bool all_ok = true;
  for (int n : counts) {
    std::vector<Leg> legs;
    for (bool with_archive : archive ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
      Leg r;
      try {
        r = run_leg(n, seconds, with_archive, bin);
      } catch (const std::exception& e) {
        r.cameras = n;
        r.name = with_archive ? "archive" : "empty";
        r.note = e.what();
      }
      legs.push_back(r);
      const Leg* against = with_archive && legs.front().recorded ? &legs.front() : nullptr;
      print(r, against);
      all_ok = all_ok && meets(r, against) && (!with_archive || against);
      std::fflush(stdout);
    }
  }
  return all_ok ? 0 : 1;
}
