// Speed of the recordings catalogue on a synthetic recording tree.
//
// The tree: 3 roots, 64 cameras, main and sub, 7 days of 1-minute files (each camera-day's files
// dealt in turn over the three roots), with realistic sizes and modification times. Files are
// sparse (ftruncate), so the tree costs inodes, not disk space. `--small` (or too few free
// inodes) builds the same shape with 8 cameras and 3 days. The tree is built once per run in a
// temporary folder under $KORVESSA_BENCH_DIR (default /tmp) and removed at the end unless `--keep`.
//
// Reported: playable_segments of one camera-day (target < 10 ms warm), days_with_recordings of a
// month for all cameras, and all_files over one root against `find ROOT -type f -printf ...`
// (the readdir+stat floor; target ratio <= 1.5), also against find writing to /dev/null. The summary
// takes medians over repetitions, so --benchmark_repetitions=N is safe.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/local_time.h"
#include "core/base/process.h"
#include "core/media/recordings.h"

namespace rec = korvessa::recordings;
namespace wall = korvessa::wall;
namespace proc = korvessa::process;

namespace {

struct Shape {
  int roots = 3;
  int cameras = 64;
  int days = 7;
  int files_per_day = 1440;  // 1-minute files
  long long files() const { return 2LL * cameras * days * files_per_day; }
};

const QDate FIRST_DAY(2026, 3, 1);

// Writes one camera folder of one day on every root: minute m goes to root m % roots.
void write_camera_day(const Shape& shape, const QStringList& roots, int cam, QDate day, rec::Tier tier) {
  std::vector<proc::UniqueFd> dirs;
  for (const QString& root : roots) {
    const QString dir = rec::day_dir(root, cam, day, tier);
    QDir().mkpath(dir);
    dirs.emplace_back(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  const wall::LocalTime midnight = wall::day_start(day);
  const double midnight_epoch = wall::to_epoch(midnight);  // one mktime per folder, not per file
  const long long base = tier == rec::Tier::main ? 15'000'000 : 1'200'000;
  for (int m = 0; m < shape.files_per_day; ++m) {
    const wall::LocalTime start = midnight + std::chrono::minutes{m};
    const QByteArray name = rec::segment_name(start, cam).toLatin1();
    proc::UniqueFd fd(::openat(dirs[m % roots.size()].get(), name.constData(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid() || ::ftruncate(fd.get(), base + (m * 7919 + cam * 104729) % (base / 5)) != 0) {
      std::perror(name.constData());
      std::exit(1);
    }
    // The last write lands a fraction of a second before the next file begins.
    const double mtime = midnight_epoch + (m + 1) * 60.0 - 0.05 - (m % 10) * 0.03;
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(mtime);
    ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>((mtime - static_cast<double>(ts[0].tv_sec)) * 1e9);
    ::futimens(fd.get(), ts);
  }
}

void build_tree(const Shape& shape, const QStringList& roots) {
  std::atomic<int> next{0};
  const int jobs = shape.cameras * shape.days;
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::max(2u, std::thread::hardware_concurrency()); ++t) {
    workers.emplace_back([&] {
      for (int j = next++; j < jobs; j = next++) {
        const int cam = j / shape.days + 1;
        const QDate day = FIRST_DAY.addDays(j % shape.days);
        write_camera_day(shape, roots, cam, day, rec::Tier::main);
        write_camera_day(shape, roots, cam, day, rec::Tier::sub);
      }
    });
  }
  for (auto& w : workers) w.join();
}

void remove_tree(const std::string& top) {
  namespace fs = std::filesystem;
  std::vector<fs::path> dirs;  // day folders, removed in parallel
  std::error_code ec;
  for (const auto& root : fs::directory_iterator(top, ec)) {
    for (const auto& day : fs::directory_iterator(root.path(), ec)) dirs.push_back(day.path());
  }
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::max(2u, std::thread::hardware_concurrency()); ++t) {
    workers.emplace_back([&] {
      std::error_code e;
      for (size_t i = next++; i < dirs.size(); i = next++) fs::remove_all(dirs[i], e);
    });
  }
  for (auto& w : workers) w.join();
  fs::remove_all(top, ec);
}

// The system calls a camera-day needs at the least: list the camera's folders of the day and the
// day before (both tiers, every root) and read one status per file of the day. This is the floor
// playable_segments is compared with, since on a busy machine a status read alone can cost
// microseconds.
size_t list_and_stat(const QStringList& roots, int cam, QDate day) {
  size_t stats = 0;
  for (const QString& root : roots) {
    for (rec::Tier tier : {rec::Tier::main, rec::Tier::sub}) {
      for (int back : {1, 0}) {
        const QByteArray dir = QFile::encodeName(rec::day_dir(root, cam, day.addDays(-back), tier));
        std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.constData()), &::closedir);
        if (!d) continue;
        while (const dirent* e = ::readdir(d.get())) {
          struct stat st {};
          if (back == 0 && e->d_name[0] != '.' && ::fstatat(::dirfd(d.get()), e->d_name, &st, 0) == 0) ++stats;
        }
      }
    }
  }
  return stats;
}

// Keeps the real time per iteration (ms) of every repetition of every benchmark, besides printing
// as usual. Only measured runs count: with --benchmark_repetitions the library also reports
// aggregates (mean, median, stddev, cv) under the same name, and the coefficient of variation
// must not be read as a time.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        ms[r.run_name.function_name].push_back(r.real_accumulated_time * 1e3 / r.iterations);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The median over repetitions; -1 when the benchmark did not run.
  double median(const std::string& name) const {
    auto it = ms.find(name);
    if (it == ms.end() || it->second.empty()) return -1.0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  size_t count(const std::string& name) const {
    auto it = ms.find(name);
    return it == ms.end() ? 0 : it->second.size();
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool small = false, keep = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--small") small = true;
    else if (a == "--keep") keep = true;
    else args.push_back(argv[i]);
  }
  const char* parent_env = std::getenv("KORVESSA_BENCH_DIR");
  const std::string parent = parent_env && *parent_env ? parent_env : "/tmp";

  Shape shape;
  struct statvfs fs {};
  if (::statvfs(parent.c_str(), &fs) == 0 && fs.f_favail < static_cast<unsigned long>(shape.files() * 12 / 10)) {
    std::printf("only %lu free inodes under %s: using the scaled-down tree\n",
                static_cast<unsigned long>(fs.f_favail), parent.c_str());
    small = true;
  }
  if (small) {
    shape.cameras = 8;
    shape.days = 3;
  }
  std::string top = parent + "/korvessa-bench-XXXXXX";
  if (::mkdtemp(top.data()) == nullptr) {
    std::perror(top.c_str());
    return 1;
  }
  QStringList roots;
  for (int r = 0; r < shape.roots; ++r) roots << QString::fromStdString(top) + QStringLiteral("/disk%1").arg(r + 1);

  const auto t0 = std::chrono::steady_clock::now();
  build_tree(shape, roots);
  const double build_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("tree (%s): %s\n  %d roots x %d cameras x 2 tiers x %d days x %d files = %lld files, built in %.1f s\n",
              small ? "SCALED DOWN" : "full size", top.c_str(), shape.roots, shape.cameras, shape.days,
              shape.files_per_day, shape.files(), build_s);

  const QDate probe_day = FIRST_DAY.addDays(shape.days / 2);
  const int probe_camera = std::min(17, shape.cameras);
  std::vector<int> all_cameras;
  for (int c = 1; c <= shape.cameras; ++c) all_cameras.push_back(c);
  const std::string root1 = roots[0].toStdString();

  benchmark::RegisterBenchmark("playable_segments/camera_day_3_roots", [&](benchmark::State& st) {
    size_t n = 0;
    for (auto _ : st) n = rec::playable_segments(roots, probe_camera, probe_day).size();
    st.counters["segments"] = static_cast<double>(n);
  })->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("floor_list_and_stat/camera_day_3_roots", [&](benchmark::State& st) {
    size_t n = 0;
    for (auto _ : st) n = list_and_stat(roots, probe_camera, probe_day);
    st.counters["stats"] = static_cast<double>(n);
  })->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("days_with_recordings/month_all_cameras", [&](benchmark::State& st) {
    size_t n = 0;
    for (auto _ : st) n = rec::days_with_recordings(roots, all_cameras, 2026, 3).size();
    st.counters["days"] = static_cast<double>(n);
  })->Unit(benchmark::kMillisecond)->UseRealTime();
  // The whole-root listings take about a second each: run them several times so one slow pass
  // (page cache, another process) does not decide the ratio.
  constexpr int LISTING_RUNS = 5;
  benchmark::RegisterBenchmark("all_files/one_root", [&](benchmark::State& st) {
    size_t n = 0;
    for (auto _ : st) n = rec::all_files(roots[0]).size();
    st.counters["files"] = static_cast<double>(n);
  })->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(LISTING_RUNS);
  benchmark::RegisterBenchmark("find_printf/one_root", [&](benchmark::State& st) {
    size_t lines = 0;
    // The whole listing, far beyond the usual cap on a child's output: a cut listing would make
    // the floor look cheap and the comparison miss files.
    proc::Options o;
    o.max_output = SIZE_MAX;
    for (auto _ : st) {
      const auto r = proc::run({"find", root1, "-type", "f", "-printf", "%s %T@ %p\n"}, 600, o);
      if (r.status.kind == proc::ExitKind::too_much_output) st.SkipWithError("find's listing was cut");
      lines = static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));  // wc -l
    }
    st.counters["files"] = static_cast<double>(lines);
  })->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(LISTING_RUNS);
  // The same listing with its output thrown away: the cost of the walk without the pipe.
  benchmark::RegisterBenchmark("find_printf_devnull/one_root", [&](benchmark::State& st) {
    proc::Options o;
    o.stdout_mode = proc::Output::discard;
    for (auto _ : st) proc::run({"find", root1, "-type", "f", "-printf", "%s %T@ %p\n"}, 600, o);
  })->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(LISTING_RUNS);

  int bargc = static_cast<int>(args.size());
  benchmark::Initialize(&bargc, args.data());
  Recorder reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double day_ms = reporter.median("playable_segments/camera_day_3_roots");
  const double floor_ms = reporter.median("floor_list_and_stat/camera_day_3_roots");
  const double all_ms = reporter.median("all_files/one_root");
  const double find_ms = reporter.median("find_printf/one_root");
  const double null_ms = reporter.median("find_printf_devnull/one_root");
  std::printf("\nsummary (%s tree; medians over repetitions)\n", small ? "scaled-down" : "full-size");
  if (day_ms >= 0) {
    std::printf("  playable_segments, one camera-day on 3 roots: %.2f ms (target < 10 ms: %s)\n", day_ms,
                day_ms < 10 ? "met" : "MISSED");
    if (floor_ms > 0) {
      std::printf("    the same folders listed and files stat'ed, nothing else: %.2f ms (ratio %.2f)\n",
                  floor_ms, day_ms / floor_ms);
    }
  }
  if (all_ms >= 0 && find_ms > 0) {
    std::printf("  all_files one root (%zu runs): %.1f ms, find (%zu runs): %.1f ms, ratio %.2f (target <= 1.5: %s)\n",
                reporter.count("all_files/one_root"), all_ms, reporter.count("find_printf/one_root"), find_ms,
                all_ms / find_ms, all_ms / find_ms <= 1.5 ? "met" : "MISSED");
  }
  if (all_ms >= 0 && null_ms > 0) {
    std::printf("    find writing to /dev/null: %.1f ms, ratio %.2f\n", null_ms, all_ms / null_ms);
  }
  if (keep) {
    std::printf("tree kept: %s\n", top.c_str());
  } else {
    remove_tree(top);
  }
  return 0;
}
