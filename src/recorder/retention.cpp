// Retention cleaning and the rules it applies.
#include "recorder/retention.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <map>
#include <set>
#include <system_error>

#include "core/base/local_time.h"
#include "core/base/numfmt.h"
#include "core/events/events.h"
#include "core/events/smart.h"
#include "recorder/duties.h"
#include "recorder/jobs.h"
#include "recorder/pacing.h"
#include "recorder/rlog.h"

namespace korvessa::recorder {

using recordings::FileInfo;
using wall::LocalTime;

namespace duties {

Room room(std::int64_t used, std::int64_t free_bytes, std::int64_t limit_bytes) {
  Room r;
  const std::int64_t total = used + free_bytes;
  // Even deleting every recording would not give back the reserve: other data fills the disk.
  r.crowded = total - RESERVE_BYTES <= 0;
  // Recordings may always keep up to half the reserve as long as the location then stays usable
  // (half the reserve free). Without this floor a disk whose other data leaves just over the
  // reserve would get a room of a few bytes, and the fill pass would empty the whole archive.
  const std::int64_t floor = std::min(total - RESERVE_BYTES / 2, RESERVE_BYTES / 2);
  r.cap = std::max(total - RESERVE_BYTES, floor);
  if (limit_bytes != 0) r.cap = std::min(r.cap, limit_bytes);
  return r;
}

bool expired(const FileInfo& f, const config::Settings& s, LocalTime current) {
  const auto age = current - f.start;
  using Days = std::chrono::days;
  if (s.retention_days != 0 && age > Days(s.retention_days)) return true;
  return f.tier == Tier::main && s.record_sub && s.hd_cleanup && s.hd_days != 0 &&
         age > Days(s.hd_days);
}

int fill_group(const FileInfo& f, LocalTime recent) {
  return (f.tier == Tier::main && f.start < recent) ? 0 : 1;
}

int event_keep_days(const config::Settings& s) {
  return s.retention_days != 0 ? std::max(s.retention_days, 30) : 120;
}

}  // namespace duties

namespace {

// Files of `files` that a running ffmpeg may still be writing: the newest file of every stream
// of this location whose process runs, and the two newest of a stream that also has a process
// finishing at a schedule hand-over.
std::set<QString> busy_files(const Jobs& jobs, const locations::Location& loc,
                             const std::vector<FileInfo>& files) {
  std::map<std::pair<int, Tier>, int> depth;  // stream -> how many newest files are busy
  for (const auto& [key, job] : jobs.all()) {
    if (job.root != loc.path || job.proc.empty() || !job.proc.running()) continue;
    depth[{key.camera, key.tier}] = 1;
  }
  for (const Retiring& r : jobs.retiring()) {
    if (r.proc.empty() || !r.proc.running()) continue;
    for (const auto& [key, job] : jobs.all())
      if (job.root == loc.path && job.name() == r.name) depth[{key.camera, key.tier}] = 2;
  }
  std::map<std::pair<int, Tier>, std::vector<const FileInfo*>> newest;
  for (const FileInfo& f : files) {
    auto d = depth.find({f.camera, f.tier});
    if (d == depth.end()) continue;
    auto& list = newest[d->first];
    list.push_back(&f);
    std::sort(list.begin(), list.end(), [](auto a, auto b) { return a->start > b->start; });
    if (static_cast<int>(list.size()) > d->second) list.pop_back();
  }
  std::set<QString> out;
  for (const auto& [stream, list] : newest)
    for (const FileInfo* f : list) out.insert(f->path);
  return out;
}

QString crowded_text(const locations::Location& loc) {
  return loc.name + QStringLiteral(": dữ liệu khác chiếm gần hết ổ – chỉ giữ được ít bản ghi, "
                                   "hãy giải phóng dung lượng");
}

// Deletes one recording; false (logged) when it cannot be deleted.
bool remove_recording(const QString& path) {
  if (::unlink(QFile::encodeName(path).constData()) != 0) {
    rlog().warning("không xóa được %s: %s", path, std::string(std::strerror(errno)));
    return false;
  }
  // The camera folder, then the day folder, each only when now empty; never the location itself.
  const QString cam_dir = QFileInfo(path).absolutePath();
  if (::rmdir(QFile::encodeName(cam_dir).constData()) == 0) {
    const QString day_dir = QFileInfo(cam_dir).absolutePath();
    ::rmdir(QFile::encodeName(day_dir).constData());
  }
  return true;
}

}  // namespace

void Retention::clean(const Inputs& in, bool force) {
  const double mono = clock_.monotonic();
  if (!force && mono - last_clean_ < CLEAN_INTERVAL) return;
  last_clean_ = mono;

  const int days = duties::event_keep_days(in.settings);
  try {
    events::cleanup(days);
    smart::cleanup_state(days);
  } catch (const std::exception& e) {
    rlog().warning("lỗi khi dọn sự kiện: %s", e);
  }

  for (const locations::Location& loc : in.locations) {
    auto problem = in.storage.find(loc.path);
    if (problem != in.storage.end() && problem->second.kind != StorageKind::nearly_full) continue;
    try {
      clean_location(in, loc);
    } catch (const std::exception& e) {
      // One location that cannot be listed or measured never keeps the others from being cleaned.
      rlog().warning("lỗi khi dọn %s: %s", loc.name, e);
    }
  }
}

void Retention::clean_location(const Inputs& in, const locations::Location& loc) {
  const config::Settings& s = in.settings;
  const std::vector<FileInfo> files = recordings::all_files(loc.path);
  const LocalTime current = wall::to_local(clock_.now());
  const LocalTime protect = current - std::chrono::seconds(2LL * in.segment_seconds);
  const std::set<QString> busy = busy_files(in.jobs, loc, files);
  auto deletable = [&](const FileInfo& f) { return f.start < protect && !busy.count(f.path); };

  std::vector<const FileInfo*> keep;
  int removed = 0;
  for (const FileInfo& f : files) {
    if (duties::expired(f, s, current) && deletable(f) && remove_recording(f.path)) {
      ++removed;
      continue;
    }
    keep.push_back(&f);
  }
  if (removed) rlog().info("%s – hết hạn lưu: đã xóa %d file", loc.name, removed);

  std::int64_t used = 0;
  for (const FileInfo* f : keep) used += f->size;
  const locations::DiskUsage usage = locations::disk_usage(loc.path);
  const duties::Room room = duties::room(used, usage.free, loc.limit_bytes);
  if (locations::filled_by_other_data(used, usage, RESERVE_BYTES))
    crowded_[loc.path] = crowded_text(loc);
  else
    crowded_.erase(loc.path);
  // Nothing that deleting recordings could mend: the location stays paused until space is freed.
  if (room.cap <= 0) return;
  if (static_cast<double>(used) <= room.cap * HIGH_WATER) return;

  const double target = room.cap * LOW_WATER;
  const LocalTime recent = current - KEEP_RECENT;
  std::stable_sort(keep.begin(), keep.end(), [&](const FileInfo* a, const FileInfo* b) {
    const int ga = duties::fill_group(*a, recent), gb = duties::fill_group(*b, recent);
    return ga != gb ? ga < gb : a->start < b->start;
  });
  removed = 0;
  for (const FileInfo* f : keep) {
    if (static_cast<double>(used) <= target) break;
    if (!deletable(*f)) continue;
    if (remove_recording(f->path)) {
      used -= f->size;
      ++removed;
    }
  }
  if (removed)
    rlog().info("%s – đầy dung lượng: đã xóa %d file cũ nhất, còn %.1f GB", loc.name, removed,
                static_cast<double>(used) / 1073741824.0);
}

}  // namespace korvessa::recorder
