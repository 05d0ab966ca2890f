// The settings dialog's retention estimate over an archive of about 100,000 files, beside one
// `find` walk of the same tree (the readdir+stat floor) and the former way of the estimate (the
// storage report, then one walk of the location per camera for its stream probe).
//
// The tree: one location, 13 cameras, main and sub, 14 days of 5-minute files (104,832 files),
// sparse (ftruncate: main 20 MB, sub 2 MB), in a fresh folder under $KORVESSA_BENCH_DIR (default
// /tmp), removed at the end. The probes run `true` in place of ffprobe, so the figures are the
// walk's and the child starts', not a decoder's. Each way runs warm, interleaved, 5 times; the
// medians are printed with the load average. Goal: estimate <= 1.5 x find.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

#include "core/base/local_time.h"
#include "core/base/process.h"
#include "core/media/recordings.h"
#include "core/storage/storage.h"
#include "gui/settings/estimate_texts.h"
#include "gui/settings/stream_probe.h"

namespace rec = korvessa::recordings;
namespace wall = korvessa::wall;
namespace proc = korvessa::process;
namespace cfgns = korvessa::config;
namespace storage = korvessa::storage;
namespace probe = korvessa::gui::stream_probe;

namespace {

constexpr int CAMERAS = 13, DAYS = 14, PER_DAY = 288, RUNS = 5;

void build(const QString& root, wall::LocalTime last_start) {
  const wall::LocalTime first = last_start - std::chrono::minutes(5LL * (DAYS * PER_DAY - 1));
  for (int cam = 1; cam <= CAMERAS; ++cam)
    for (const rec::Tier tier : {rec::Tier::main, rec::Tier::sub})
      for (int i = 0; i < DAYS * PER_DAY; ++i) {
        const wall::LocalTime start = first + std::chrono::minutes(5LL * i);
        const QString dir = rec::day_dir(root, cam, wall::date_of(start), tier);
        if (i == 0 || wall::date_of(start) != wall::date_of(start - std::chrono::minutes(5))) QDir().mkpath(dir);
        const QByteArray path = QFile::encodeName(dir + "/" + rec::segment_name(start, cam));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        (void)::ftruncate(fd, tier == rec::Tier::main ? 20'000'000 : 2'000'000);
        const double end = wall::to_epoch(start) + 299.5;
        const timespec t[2] = {{static_cast<time_t>(end), 500'000'000}, {static_cast<time_t>(end), 500'000'000}};
        ::futimens(fd, t);
        ::close(fd);
      }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class Fn>
double time_ms(Fn fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double load_average() {
  double l[1] = {0};
  return ::getloadavg(l, 1) == 1 ? l[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString base = qEnvironmentVariable("KORVESSA_BENCH_DIR", "/tmp");
  QTemporaryDir dir(base + "/korvessa-estimate-XXXXXX");
  if (!dir.isValid()) return 1;
  const QString root = dir.path() + "/rec";
  const wall::LocalTime now = std::chrono::floor<std::chrono::seconds>(wall::to_local(QDateTime::currentDateTime()));
  build(root, now - std::chrono::minutes(6));

  cfgns::Config cfg;
  cfg.settings.recordings_dir = root;
  cfg.settings.record_sub = true;
  for (int n = 1; n <= CAMERAS; ++n) {
    auto cam = std::make_shared<cfgns::Camera>(n);
    cam->host = "10.0.0.1";
    cfg.cameras.push_back(cam);
  }
  const QString program = QStringLiteral("true");
  std::size_t files = 0, probes = 0, walks = 0;
  auto estimate = [&] {
    walks = 0;
    const auto run = probe::estimate(cfg, std::nullopt, {}, program, [&](const QString& r) {
      ++walks;
      return rec::all_files(r);
    });
    files = static_cast<std::size_t>(run.report.main_tier.files + run.report.sub_tier.files);
    probes = run.probes.size();
  };
  auto former = [&] {
    const auto report = storage::report(cfg);
    std::map<int, std::pair<QString, QString>> out;
    for (const auto& [n, r] : korvessa::gui::estimate::connected_cameras(report))
      if (!out.count(n)) out[n] = probe::probe(n, r, program);
  };
  std::size_t find_lines = 0;
  auto find = [&] {
    proc::Options o;
    o.max_output = std::size_t(1) << 30;  // the whole listing, as the catalogue's own walk holds it
    const auto r = proc::run({"find", root.toStdString(), "-type", "f", "-printf", "%s %T@ %p\n"}, 600, o);
    find_lines = static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  };
  estimate();  // warm the caches once
  find();
  std::vector<double> e, f, o;
  const double load_before = load_average();
  for (int i = 0; i < RUNS; ++i) {
    e.push_back(time_ms(estimate));
    f.push_back(time_ms(find));
    o.push_back(time_ms(former));
  }
  const double load_after = load_average();
  const double em = median(e), fm = median(f), om = median(o);
  std::printf("tree: %zu files (find lists %zu), %d cameras; estimate listed %zu location(s), probed %zu cameras\n",
              files, find_lines, CAMERAS, walks, probes);
  std::printf("estimate (one walk):           %8.1f ms (median of %d)\n", em, RUNS);
  std::printf("find -printf (one walk):       %8.1f ms\n", fm);
  std::printf("former estimate (walk per cam): %7.1f ms\n", om);
  std::printf("ratio estimate / find: %.2f (goal <= 1.5: %s); former / find: %.2f\n", em / fm,
              em / fm <= 1.5 ? "met" : "MISSED", om / fm);
  std::printf("load average (1 min): %.1f before, %.1f after\n", load_before, load_after);
  return 0;
}
