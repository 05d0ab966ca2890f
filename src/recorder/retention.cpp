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
#include <optional>
#include <set>
#include <sys/stat.h>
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

using Key = Usage::Key;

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

std::int64_t size_of(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

// The latest start the age rules can reach on `tier`: files begun before it may be expired, none
// begun at or after it is. nullopt: no age rule applies to the tier.
std::optional<LocalTime> expiry_bound(const config::Settings& s, Tier tier, LocalTime current) {
  using Days = std::chrono::days;
  std::optional<LocalTime> bound;
  if (s.retention_days != 0) bound = current - Days(s.retention_days);
  if (tier == Tier::main && s.record_sub && s.hd_cleanup && s.hd_days != 0) {
    const LocalTime hd = current - Days(s.hd_days);
    if (!bound || hd > *bound) bound = hd;
  }
  return bound;
}

QString day_name(LocalTime t) { return wall::date_of(t).toString(Qt::ISODate); }

// One location's cleaning within a run.
class LocationPass {
 public:
  LocationPass(Usage& usage, const Retention::Plan& plan, const locations::Location& loc)
      : usage_(usage), plan_(plan), loc_(loc),
        protect_(plan.current - std::chrono::seconds(2LL * plan.segment_seconds)) {
    const auto depth = plan.busy_depth.find(loc.path);
    if (depth != plan.busy_depth.end()) depth_ = depth->second;
  }

  // Deletes what the age rules expire; returns how many files went.
  int expire();
  // Deletes the oldest files down to LOW_WATER of the room when above HIGH_WATER; returns the
  // crowded text (empty when not crowded).
  QString fill();

 private:
  bool deletable(const FileInfo& f) { return f.start < protect_ && !busy(f); }
  // The newest files of a running stream, read the first time a file of it could go.
  bool busy(const FileInfo& f);
  bool remove(const FileInfo& f, std::int64_t size) {
    if (!remove_recording(f.path)) return false;
    usage_.removed(loc_.path, f, size);
    return true;
  }
  // Deletes the files of `group` oldest first, a day folder at a time, until `used` reaches
  // `target`. Returns how many went.
  int fill_group(int group, std::int64_t& used, double target);

  Usage& usage_;
  const Retention::Plan& plan_;
  const locations::Location& loc_;
  const LocalTime protect_;
  std::map<std::pair<int, Tier>, int> depth_;
  std::map<std::pair<int, Tier>, std::vector<QString>> newest_;
};

bool LocationPass::busy(const FileInfo& f) {
  const std::pair<int, Tier> stream{f.camera, f.tier};
  const auto depth = depth_.find(stream);
  if (depth == depth_.end()) return false;
  auto known = newest_.find(stream);
  if (known == newest_.end()) {
    std::vector<QString> paths;
    // Ranked among the files begun before the run's snapshot: a file a hand-over opened since
    // (young enough to be protected anyway) never takes the place of the one still being finished.
    const LocalTime snapshot = std::chrono::floor<std::chrono::seconds>(plan_.current);
    for (const FileInfo& n : recordings::newest_files(loc_.path, f.camera, f.tier, depth->second, snapshot))
      paths.push_back(n.path);
    known = newest_.emplace(stream, std::move(paths)).first;
  }
  return std::find(known->second.begin(), known->second.end(), f.path) != known->second.end();
}

int LocationPass::expire() {
  const config::Settings& s = plan_.settings;
  const auto main_bound = expiry_bound(s, Tier::main, plan_.current);
  const auto sub_bound = expiry_bound(s, Tier::sub, plan_.current);
  if (!main_bound && !sub_bound) return 0;
  const QString last_day = day_name(std::max(main_bound.value_or(LocalTime{}), sub_bound.value_or(LocalTime{})));
  int removed = 0;
  for (const auto& [key, tally] : usage_.folders(loc_.path)) {
    if (key.first > last_day) break;  // later days hold nothing the rules reach
    const auto bound = tally.tier == Tier::main ? main_bound : sub_bound;
    if (!bound || tally.files == 0 || (tally.oldest && *tally.oldest >= *bound)) continue;
    std::optional<LocalTime> left;
    recordings::walk_folder(tally.path, tally.tier, false, [&](const FileInfo& f) {
      if (duties::expired(f, s, plan_.current) && deletable(f) && remove(f, size_of(f.path))) {
        ++removed;
      } else if (!left || f.start < *left) {
        left = f.start;
      }
      return recordings::Walk::go_on;
    });
    usage_.walked(loc_.path, key, left);
  }
  return removed;
}

int LocationPass::fill_group(int group, std::int64_t& used, double target) {
  const LocalTime recent = plan_.current - KEEP_RECENT;
  const QString recent_day = day_name(recent);
  const Usage::Folders& folders = usage_.folders(loc_.path);
  int removed = 0;
  for (auto it = folders.begin(); it != folders.end();) {
    const QString day = it->first.first;
    // Main files begun before `recent` lie in its day folder or earlier ones.
    if (group == 0 && day > recent_day) break;
    std::vector<FileInfo> files;  // one day's candidates, never the archive
    for (; it != folders.end() && it->first.first == day; ++it) {
      const bool main_tier = it->second.tier == Tier::main;
      if (group == 0 && !main_tier) continue;  // group 0 holds main files only
      if (group == 1 && main_tier && day < recent_day) continue;  // all of group 0
      recordings::walk_folder(it->second.path, it->second.tier, true, [&](const FileInfo& f) {
        if (duties::fill_group(f, recent) == group) files.push_back(f);
        return recordings::Walk::go_on;
      });
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const FileInfo& a, const FileInfo& b) { return a.start < b.start; });
    for (const FileInfo& f : files) {
      if (static_cast<double>(used) <= target) return removed;
      if (!deletable(f)) continue;
      if (remove(f, f.size)) {
        used -= f.size;
        ++removed;
      }
    }
  }
  return removed;
}

QString LocationPass::fill() {
  std::int64_t used = usage_.total(loc_.path);
  const locations::DiskUsage usage = plan_.disk(loc_.path);
  const duties::Room room = duties::room(used, usage.free, loc_.limit_bytes);
  const QString crowded =
      locations::filled_by_other_data(used, usage, RESERVE_BYTES) ? crowded_text(loc_) : QString();
  // Nothing that deleting recordings could mend: the location stays paused until space is freed.
  if (room.cap <= 0) return crowded;
  if (static_cast<double>(used) <= room.cap * HIGH_WATER) return crowded;
  const double target = room.cap * LOW_WATER;
  int removed = 0;
  for (int group : {0, 1}) {
    if (static_cast<double>(used) <= target) break;
    removed += fill_group(group, used, target);
  }
  if (removed)
    rlog().info("%s – đầy dung lượng: đã xóa %d file cũ nhất, còn %.1f GB", loc_.name, removed,
                static_cast<double>(used) / 1073741824.0);
  return crowded;
}

// Whether the run must list every folder that changed. Between two whole refreshes the folders
// the recorders write (today's and yesterday's) change every minute; they need listing only when
// deleting by space may be due, or at a new day (so that yesterday's last files and the new day's
// folders are tallied before the age rules can reach them). Whatever was written since the last
// whole refresh took free space, so that refresh's total plus the free space lost since bounds
// the recordings' bytes from above; while that bound stays under the high-water mark and the
// disk keeps more than the reserve free, no listing can change the run's decisions. A file
// system whose files take less room than their size (compressed, sparse) weakens the bound, so
// a whole refresh comes at least every WHOLE_REFRESH_EVERY.
constexpr std::chrono::minutes WHOLE_REFRESH_EVERY{10};

bool needs_whole_refresh(const Usage& usage, const Retention::Plan& plan, const locations::Location& loc) {
  const auto last = usage.whole_at(loc.path);
  if (!last || day_name(*last) != day_name(plan.current) || plan.current < *last ||
      plan.current - *last >= WHOLE_REFRESH_EVERY)
    return true;
  const locations::DiskUsage disk = plan.disk(loc.path);
  if (disk.free <= RESERVE_BYTES) return true;
  const auto bound = usage.used_bound(loc.path, disk.free);
  if (!bound) return true;
  const duties::Room room = duties::room(*bound, disk.free, loc.limit_bytes);
  return room.cap <= 0 || static_cast<double>(*bound) > room.cap * HIGH_WATER;
}

}  // namespace

Retention::Retention(Clock& clock) : clock_(clock), shared_(std::make_shared<Shared>()) {}

bool Retention::due(bool force) {
  const double mono = clock_.monotonic();
  if (!force && mono - last_clean_ < CLEAN_INTERVAL) return false;
  last_clean_ = mono;
  return true;
}

Retention::Plan Retention::make_plan(const Inputs& in) const {
  Plan plan;
  plan.settings = in.settings;
  plan.current = wall::to_local(clock_.now());
  plan.segment_seconds = in.segment_seconds;
  plan.disk = disk_;
  for (const locations::Location& loc : in.locations) {
    auto problem = in.storage.find(loc.path);
    if (problem == in.storage.end() || problem->second.kind == StorageKind::nearly_full)
      plan.locations.push_back(loc);
  }
  // The newest file of every stream whose process runs, and the two newest of a stream that also
  // has a process finishing at a schedule hand-over.
  for (const auto& [key, job] : in.jobs.all()) {
    if (job.proc.empty() || !job.proc.running()) continue;
    plan.busy_depth[job.root][{key.camera, key.tier}] = 1;
  }
  for (const Retiring& r : in.jobs.retiring()) {
    if (r.proc.empty() || !r.proc.running()) continue;
    for (const auto& [key, job] : in.jobs.all())
      if (job.name() == r.name) plan.busy_depth[job.root][{key.camera, key.tier}] = 2;
  }
  return plan;
}

Retention::Findings Retention::run(Usage& usage, const Plan& plan) {
  Findings found;
  std::set<QString> roots;
  for (const locations::Location& loc : plan.locations) roots.insert(loc.path);
  usage.keep_only(roots);
  for (const locations::Location& loc : plan.locations) {
    try {
      const bool whole = needs_whole_refresh(usage, plan, loc);
      if (whole)
        usage.refresh(loc.path);
      else
        usage.refresh_settled(loc.path, day_name(plan.current - std::chrono::days(1)));
      LocationPass pass(usage, plan, loc);
      const int removed = pass.expire();
      if (removed) rlog().info("%s – hết hạn lưu: đã xóa %d file", loc.name, removed);
      // Without a whole refresh the free space alone has shown that the fill mark is far and
      // that other data leaves room (so the location is not crowded).
      found[loc.path] = whole ? pass.fill() : QString();
      if (whole) usage.note_whole(loc.path, plan.disk(loc.path).free, plan.current);
    } catch (const std::exception& e) {
      // One location that cannot be listed or measured never keeps the others from being cleaned.
      rlog().warning("lỗi khi dọn %s: %s", loc.name, e);
    }
  }
  return found;
}

void Retention::apply(const Findings& found) {
  for (const auto& [path, text] : found) {
    if (text.isEmpty())
      crowded_.erase(path);
    else
      crowded_[path] = text;
  }
}

namespace {

void clean_events(const config::Settings& settings, const Clock& clock) {
  const int days = duties::event_keep_days(settings);
  try {
    events::cleanup(days, clock);
    smart::cleanup_state(days, clock);
  } catch (const std::exception& e) {
    rlog().warning("lỗi khi dọn sự kiện: %s", e);
  }
}

}  // namespace

void Retention::clean(const Inputs& in, bool force) {
  if (!due(force)) return;
  clean_events(in.settings, clock_);
  const Plan plan = make_plan(in);
  std::lock_guard<std::mutex> g(shared_->mu);
  if (auto earlier = shared_->finished.take()) apply(*earlier);
  apply(run(shared_->usage, plan));
}

std::optional<std::function<void(std::stop_token)>> Retention::background_run(const Inputs& in, bool force) {
  if (!due(force)) return std::nullopt;
  ++begun_;
  return [shared = shared_, plan = make_plan(in), &clock = clock_](std::stop_token) {
    struct Count {
      Shared& s;
      ~Count() { ++s.done; }  // also when the run fails: a waiting location must not wait for ever
    } count{*shared};
    clean_events(plan.settings, clock);
    std::lock_guard<std::mutex> g(shared->mu);
    shared->finished.put(run(shared->usage, plan));
  };
}

void Retention::survey(const QString& root, const Usage::Visitor& visit) {
  std::lock_guard<std::mutex> g(shared_->mu);
  shared_->usage.forget(root);
  shared_->usage.refresh(root, visit);
}

void Retention::take_finished() {
  if (auto found = shared_->finished.take()) apply(*found);
}

}  // namespace korvessa::recorder
