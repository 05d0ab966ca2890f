// The settings dialog's retention estimate over a small recording tree on two locations: one walk
// of each location serves the storage report and every camera's stream probe, and the results are
// those of the former way (the report, then a walk of the camera's location per probe).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <map>

#include "core/media/recordings.h"
#include "core/model/config.h"
#include "core/storage/locations.h"
#include "core/storage/storage.h"
#include "gui/settings/estimate_texts.h"
#include "gui/settings/stream_probe.h"
#include "support/temp_home.h"

namespace korvessa::gui {
namespace {

// A sparse file of `bytes` last changed at `mtime` (seconds since the epoch).
void put(const QString& path, std::int64_t bytes, double mtime) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_TRUE(f.resize(bytes));
  f.close();
  const timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

struct Tree {
  testing::TempHome home;
  config::Config cfg;
  QString ffprobe;

  Tree() {
    const QString main = home.root() + "/rec", extra = home.root() + "/extra";
    cfg.settings.recordings_dir = main;
    cfg.settings.record_sub = true;
    // Limits well below the free space, so the room does not move with other writers' files.
    cfg.settings.storage_limit_gb = 1;
    cfg.settings.extra_storages = config::Json::array(
        {{{"id", "x1"}, {"name", "Ổ 2"}, {"path", extra.toStdString()}, {"limit_gb", 1}}});
    for (int n = 1; n <= 4; ++n) {
      auto cam = std::make_shared<config::Camera>(n);
      cam->host = "10.0.0.1";
      if (n == 3) cam->storage_id = "x1";
      cfg.cameras.push_back(cam);
    }
    // Ten-minute files over the last hours and an older day; camera 4 has nothing.
    const wall::LocalTime now = std::chrono::floor<std::chrono::seconds>(wall::to_local(QDateTime::currentDateTime()));
    auto file = [&](const QString& root, int cam, Tier tier, int minutes_back, std::int64_t bytes,
                    int day_shift = 0) {
      const auto start = now - std::chrono::minutes(minutes_back);
      const QDate day = wall::to_qdatetime(start).date().addDays(day_shift);
      const QString path = recordings::day_dir(root, cam, day, tier) + "/" + recordings::segment_name(start, cam);
      put(path, bytes, wall::to_epoch(start) + 600);
    };
    for (int k = 1; k <= 8; ++k) {
      const int back = 10 * k + 5;
      file(main, 1, Tier::main, back, 40'000'000 + k);
      file(main, 1, Tier::sub, back, 4'000'000 + k);
      file(main, 2, Tier::main, back, k == 1 ? 900'000 : 30'000'000 + k);  // the newest is too small
      file(extra, 3, Tier::main, back, 20'000'000 + k);
    }
    file(main, 2, Tier::main, 3000, 25'000'000);
    // The same name in a second day folder: of equal starts the first met wins.
    file(extra, 3, Tier::main, 15, 21'000'000, 1);
    // Camera 3's files on the main location are not where the camera records now.
    file(main, 3, Tier::main, 5, 50'000'000);
    // The stand-in ffprobe answers with the probed file's size as its width.
    ffprobe = testing::write_script(home.root(), "ffprobe",
                                    "#!/bin/sh\nfor f; do :; done\nf=${f#file:}\n"
                                    "echo \"{\\\"streams\\\":[{\\\"width\\\":$(stat -c %s \"$f\"),"
                                    "\\\"height\\\":1,\\\"codec_name\\\":\\\"h264\\\"}]}\"\n");
  }
};

TEST(SettingsEstimate, OneWalkPerLocationGivesTheFormerResults) {
  Tree t;
  // The former way: the report, then a walk of the camera's location for each probe.
  const storage::StorageReport old_report = storage::report(t.cfg);
  std::map<int, std::pair<QString, QString>> old_probes;
  for (const auto& [n, root] : estimate::connected_cameras(old_report))
    if (!old_probes.count(n)) old_probes[n] = stream_probe::probe(n, root, t.ffprobe);
  ASSERT_EQ(old_probes.size(), 3u);
  EXPECT_EQ(old_probes[1].first, "40000001x1");
  EXPECT_EQ(old_probes[2].first, "30000002x1");  // its newest file is below the probe's size
  EXPECT_EQ(old_probes[3], (std::pair<QString, QString>{"20000001x1", "H.264"}));

  std::map<QString, int> walks;
  const storage::Lister counting = [&](const QString& root) {
    ++walks[root];
    return recordings::all_files(root);
  };
  auto run = stream_probe::estimate(t.cfg, std::nullopt, {}, t.ffprobe, counting);
  // The free space is read live and moves with every other writer on the disk.
  auto settle = [](storage::StorageReport r) {
    r.disk_free = r.disk_total = 0;
    for (auto& l : r.locations) l.disk_free = l.disk_total = 0;
    return r;
  };
  EXPECT_EQ(settle(run.report), settle(old_report));
  EXPECT_EQ(run.report.locations.size(), 2u);
  EXPECT_GT(run.report.main_tier.files, 0);
  EXPECT_EQ(run.probes, old_probes);
  // Each location's tree read once, for the report and all three probes.
  EXPECT_EQ(walks, (std::map<QString, int>{{t.home.root() + "/rec", 1}, {t.home.root() + "/extra", 1}}));

  // Cameras already probed in this opening are not probed again.
  const auto again = stream_probe::estimate(t.cfg, std::nullopt, {1, 3}, t.ffprobe);
  EXPECT_EQ(again.probes, (std::map<int, std::pair<QString, QString>>{{2, old_probes[2]}}));
}

}  // namespace
}  // namespace korvessa::gui
