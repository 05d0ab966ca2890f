// The repair thread: every file that a killed or failed writer left, and the newest files at
// start-up, are kept in the owed list (in the data folder, so a crash or a second power cut
// within the quiet minute forgets none) and settled once they have been quiet a minute.
#include <QDir>
#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "core/media/recordings.h"
#include "core/storage/repair.h"
#include "recorder/rlog.h"
#include "recorder/workers.h"

namespace korvessa::recorder {

namespace {

// How often the thread looks again at files that were still being written.
constexpr auto REPAIR_POLL = std::chrono::seconds(10);
// A file's name holds its start in whole seconds, taken as ffmpeg opened it.
constexpr int NAME_SLACK = 2;
// Folders of at most this many days of one run are looked at.
constexpr int MOST_DAYS = 3;

using Owed = std::set<QString>;

void save(const Owed& owed) {
  guarded("lỗi khi lưu danh sách file cần sửa",
          [&] { repair::save_owed(std::vector<QString>(owed.begin(), owed.end())); });
}

// One pass over the owed files; true when the list changed.
bool settle_all(Owed& owed, const Clock& clock, const std::stop_token& st) {
  bool changed = false;
  for (auto it = owed.begin(); it != owed.end() && !st.stop_requested();) {
    bool done = true;
    try {
      done = repair::settle(*it, &rlog(), clock) != repair::Settled::busy;
    } catch (const std::exception& e) {
      // A tool that cannot run or a file that cannot be read: told once, not tried for ever.
      rlog().warning("lỗi khi sửa %s: %s", QFileInfo(*it).fileName(), e.what());
    }
    if (done) {
      it = owed.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  return changed;
}

}  // namespace

std::vector<QString> files_written(const Written& w) {
  if (!w.since.isValid() || !w.until.isValid()) return {};
  const auto from = wall::to_local(w.since.addSecs(-NAME_SLACK));
  const auto to = wall::to_local(w.until);
  const double recent = static_cast<double>(w.until.toSecsSinceEpoch() - REPAIR_LOOKBACK);
  std::vector<recordings::FileInfo> mine;
  for (QDate day = std::max(w.since.date(), w.until.date().addDays(1 - MOST_DAYS));
       day <= w.until.date(); day = day.addDays(1)) {
    const QString folder = recordings::day_dir(w.root, w.camera, day, w.tier);
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.mkv")}, QDir::Files)) {
      const auto parsed = recordings::parse_name(name);
      if (!parsed || parsed->start < from || parsed->start > to) continue;
      if (auto info = repair::file_info(folder + QLatin1Char('/') + name)) mine.push_back(*info);
    }
  }
  std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  std::vector<QString> out;
  for (std::size_t i = 0; i < mine.size(); ++i)
    if (i + 1 == mine.size() || mine[i].mtime >= recent) out.push_back(mine[i].path);
  return out;
}

void Workers::repair_worker(const std::shared_ptr<RepairBox>& box, const Clock& clock, std::stop_token st) {
  const std::vector<QString> saved = repair::load_owed();
  Owed owed(saved.begin(), saved.end());
  while (!st.stop_requested()) {
    std::vector<Written> written;
    std::vector<QString> files;
    {
      std::lock_guard<std::mutex> g(box->mu);
      written = std::exchange(box->written, {});
      files = std::exchange(box->files, {});
    }
    bool changed = false;
    for (const Written& w : written)
      for (const QString& f : files_written(w)) changed |= owed.insert(f).second;
    for (const QString& f : files) changed |= owed.insert(f).second;
    if (changed) save(owed);  // before any repair: a crash now forgets nothing
    if (settle_all(owed, clock, st)) save(owed);
    std::unique_lock<std::mutex> lock(box->mu);
    box->wake.wait_for(lock, st, REPAIR_POLL, [&] { return !box->written.empty() || !box->files.empty(); });
  }
}

void Workers::ensure_repair_thread() {
  if (!repair_box_) repair_box_ = std::make_shared<RepairBox>();
  if (repair_thread_ || shutting_down_) return;
  repair_thread_ = WorkerThread::start(
      "repair", [box = repair_box_, &clock = clock_](std::stop_token st) { repair_worker(box, clock, st); });
}

void Workers::save_left_in_box() {
  if (!repair_box_) return;
  std::vector<Written> written;
  std::vector<QString> files;
  {
    std::lock_guard<std::mutex> g(repair_box_->mu);
    written = std::exchange(repair_box_->written, {});
    files = std::exchange(repair_box_->files, {});
  }
  if (written.empty() && files.empty()) return;
  const std::vector<QString> saved = repair::load_owed();
  Owed owed(saved.begin(), saved.end());
  for (const Written& w : written)
    for (const QString& f : files_written(w)) owed.insert(f);
  owed.insert(files.begin(), files.end());
  save(owed);
}

void Workers::start_repair(std::vector<std::pair<QString, std::vector<recordings::FileInfo>>> per_root) {
  // The newest file (latest start; the first met on a tie) of each camera and tier of each root.
  std::vector<QString> newest;
  for (const auto& [root, files] : per_root) {
    std::map<std::pair<int, int>, const recordings::FileInfo*> last;
    for (const auto& f : files) {
      auto& slot = last[{f.camera, static_cast<int>(f.tier)}];
      if (!slot || f.start > slot->start) slot = &f;
    }
    for (const auto& [key, f] : last) newest.push_back(f->path);
  }
  ensure_repair_thread();
  {
    std::lock_guard<std::mutex> g(repair_box_->mu);
    repair_box_->files.insert(repair_box_->files.end(), newest.begin(), newest.end());
  }
  repair_box_->wake.notify_all();
}

void Workers::owe_repairs(std::vector<Written> written) {
  ensure_repair_thread();
  if (written.empty()) return;
  {
    std::lock_guard<std::mutex> g(repair_box_->mu);
    for (Written& w : written) repair_box_->written.push_back(std::move(w));
  }
  repair_box_->wake.notify_all();
}

}  // namespace korvessa::recorder
