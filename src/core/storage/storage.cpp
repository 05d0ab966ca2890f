/*
 * Works out how many days of recordings the storage can hold, from file listings, disk usage and
 * the retention settings. The report first totals and measures the files of each tier, then splits
 * the cameras set to record into online and offline, and only then plans each location with the
 * online cameras assigned to it. That order matters: the per-location step reads the measured
 * volumes by reference and falls back to default rates for cameras without one. Space and volumes
 * are summed over the locations, while the day figures take the tightest location.
 */
#include "core/storage/storage.h"

#include "core/base/local_time.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "core/base/numfmt.h"
#include "core/media/streams.h"
#include "core/storage/locations.h"

namespace korvessa::storage {

using recordings::FileInfo;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// A missing path, a plain file in place of a parent folder and a link loop count as absent. Other
// errors throw, since probe_folder would otherwise climb past a folder it merely could not look at
// and report some ancestor's disk.
bool folder_exists(const QString& path) {
  std::error_code ec;
  bool exists = std::filesystem::exists(std::filesystem::path(path.toStdString()), ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory &&
      ec != std::errc::too_many_symbolic_link_levels)
    throw std::system_error(ec, path.toStdString());
  return exists && !ec;
}

// The parent in the way the location's path is written: "/a/b" -> "/a", "/a" -> "/", "a" -> ".".
QString parent_of(const QString& path) {
  int slash = path.lastIndexOf('/');
  if (slash < 0) return QStringLiteral(".");
  if (slash == 0) return QStringLiteral("/");
  return path.left(slash);
}

// The folder itself, or its nearest existing ancestor.
QString probe_folder(const QString& path) {
  QString p = path;
  while (!folder_exists(p)) {
    QString up = parent_of(p);
    // "/" and "." are their own parents, so the climb ends there even if nothing exists. With only
    // /mnt present, /mnt/a/b goes to /mnt/a and then /mnt.
    if (up == p) break;
    p = up;
  }
  return p;
}

// Working values of one report.
struct Run {
  const config::Settings& settings;
  LocalTime now;
  const TierStat& main_tier;
  const TierStat& sub_tier;
  // Set by daily_for and never cleared, so it is final only after every location has been
  // processed.
  bool estimated = false;

  double daily_for(const config::Camera& cam, Tier tier) {
    const auto& measured = (tier == Tier::main ? main_tier : sub_tier).daily_per_camera;
    auto it = measured.find(cam.number);
    if (it != measured.end()) return it->second;
    estimated = true;
    return default_daily_bytes(tier);
  }
  // A camera without sub recording returns before daily_for, so it does not mark the report as
  // estimated.
  double sub_daily_for(const config::Camera& cam) {
    // record_sub is tested first: has_sub_stream reads the brand table.
    if (!settings.record_sub || !streams::has_sub_stream(cam)) return 0.0;
    return daily_for(cam, Tier::sub);
  }
};

void add_to_tier(TierStat& t, const FileInfo& f) {
  t.bytes_used += f.size;
  t.files += 1;
  if (!t.oldest || f.start < *t.oldest) t.oldest = f.start;
}

// A live recording state decides at once; otherwise the last write to a main-tier file must be
// recent enough. A camera with neither is offline.
bool online(const config::Camera& cam, const CameraStates& states,
            const std::map<int, LocalTime>& last_seen, LocalTime now) {
  if (states.recording(cam.number)) return true;
  auto seen = last_seen.find(cam.number);
  if (seen == last_seen.end()) return false;
  return wall::seconds_between(seen->second, now) < OFFLINE_AFTER_SECONDS;
}

LocationReport location_report(const locations::Location& loc,
                               const std::vector<FileInfo>& files,
                               const std::vector<std::shared_ptr<config::Camera>>& recording,
                               Run& run) {
  LocationReport lr;
  lr.name = loc.name;
  lr.path = loc.path;
  const QString probe = probe_folder(loc.path);
  // The probe folder lets a location whose folder does not exist yet still get the figures of its
  // nearest existing ancestor's file system.
  const locations::DiskUsage usage = locations::disk_usage(probe);
  lr.disk_total = usage.total;
  lr.disk_free = usage.free;
  for (const FileInfo& f : files) {
    lr.used += f.size;
    if (!lr.oldest || f.start < *lr.oldest) lr.oldest = f.start;
    LocalTime written = wall::from_epoch(f.mtime);
    if (!lr.newest || written > *lr.newest) lr.newest = written;
  }
  // Space the recordings may fill in total: what they already use plus what is free, less the
  // reserve. With 300 GB used and 200 GB free that is 500 GB minus RESERVE. A limit of 0 means no
  // limit, and a disk with less free than the reserve can push the sum below zero, hence the
  // clamp.
  std::int64_t capacity = lr.used + usage.free - RESERVE;
  if (loc.limit_bytes != 0) capacity = std::min(capacity, loc.limit_bytes);
  lr.capacity = std::max<std::int64_t>(capacity, 0);

  for (const auto& cam : recording) {
    if (locations::location_for(run.settings, *cam).id != loc.id) continue;
    lr.cameras.push_back(cam->number);
    double main = run.daily_for(*cam, Tier::main);
    double sub = run.sub_daily_for(*cam);
    lr.daily_main += main;
    lr.daily_sub += sub;
    lr.cam_daily[cam->number] = {main, sub};
  }

  Plan p = plan(run.settings, double(lr.capacity), lr.daily_main, lr.daily_sub);
  const bool counted = !lr.cameras.empty();
  lr.plan_days = counted ? p.days : INF;
  lr.plan_hd_days = counted ? p.hd_days : INF;
  // Retention 0 means unlimited and cannot be missed. The 0.01 day absorbs rounding, so 29.995
  // planned days satisfy 30.
  lr.ok = run.settings.retention_days == 0 || !counted ||
          p.days >= run.settings.retention_days - 0.01;
  lr.available = probe == loc.path;
  lr.mounted = !locations::mount_missing(loc.path);
  return lr;
}

}  // namespace

double default_rate(Tier tier) { return tier == Tier::main ? DEFAULT_RATE_MAIN : DEFAULT_RATE_SUB; }

// The rate is in bits per second: 4,000,000 gives 500,000 bytes per second before scaling to a
// day.
double default_daily_bytes(Tier tier) { return default_rate(tier) / 8 * DAY_SECONDS; }

double LocationReport::capacity_days() const {
  double daily = daily_main + daily_sub;
  return daily == 0 ? INF : double(capacity) / daily;
}

// Divides bytes by recorded seconds, not by elapsed time, so gaps in recording do not lower the
// daily volume: 6 GB over 6 recorded hours gives 24 GB a day.
Measured measure(const std::vector<FileInfo>& files, Tier tier, LocalTime now) {
  const LocalTime window_start = now - std::chrono::seconds(MEASURE_WINDOW_SECONDS);
  std::map<int, std::int64_t> bytes;
  std::map<int, double> seconds;
  for (const FileInfo& f : files) {
    if (f.tier != tier || f.start < window_start) continue;
    double duration = f.mtime - wall::to_epoch(f.start);
    if (duration <= MIN_MEASURED_FILE_SECONDS || duration > MAX_MEASURED_FILE_SECONDS) continue;
    bytes[f.camera] += f.size;
    seconds[f.camera] += duration;
  }
  Measured out;
  for (const auto& [cam, secs] : seconds) {
    // Too short a sample is left out entirely, which makes daily_for use the default for that
    // camera.
    if (secs < MIN_MEASURE_SECONDS) continue;
    out.daily[cam] = double(bytes[cam]) / secs * DAY_SECONDS;
    out.cameras.insert(cam);
  }
  return out;
}

// Example with dm 100, ds 10, 30 days wanted and 7 in HD: the need is 700 + 300, so capacity 1000
// gives all 30 days. Capacity 900 keeps the 7 HD days and leaves 200 for sub, 20 days. Capacity
// 550 cannot hold even the HD part, so both tiers share it for 5 days.
Plan plan(const config::Settings& s, double capacity, double dm, double ds) {
  const double days_full = dm != 0 ? capacity / dm : INF;
  const double want_total = s.retention_days != 0 ? s.retention_days : UNLIMITED_RETENTION_DAYS;
  // Also keeps a zero ds away from the division further down.
  if (!s.record_sub || ds == 0) {
    double d = std::min(want_total, days_full);
    return {d, d, days_full};
  }
  double want_hd = want_total;
  if (s.hd_cleanup) {
    double h = s.hd_days != 0 ? s.hd_days : want_total;
    want_hd = std::min(h, want_total);
  }
  const double need = want_hd * dm + want_total * ds;
  if (need <= capacity) return {want_total, want_hd, days_full};
  const double rest = capacity - want_hd * dm;
  if (rest > 0) return {std::max(want_hd, rest / ds), want_hd, days_full};
  const double d = capacity / (dm + ds);
  return {d, d, days_full};
}

QString human(double n) {
  static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
  for (int i = 0;; ++i) {
    if (std::fabs(n) < 1024 || i == 4)
      return numfmt::qfixed(n, i < 2 ? 0 : 1) + " " + units[i];
    n /= 1024.0;
  }
}

QString days_left(double days) {
  if (days >= 2) return numfmt::qfixed(days, 0) + QStringLiteral(" ngày");
  return numfmt::qfixed(days * 24, 0) + QStringLiteral(" giờ");
}

// files[i] belongs to locations[i]; report relies on this pairing. An empty lister means the
// folders are scanned directly.
Listing list_locations(const config::Settings& settings, const Lister& list) {
  Listing out;
  out.locations = locations::locations(settings);
  for (const auto& loc : out.locations)
    out.files.push_back(list ? list(loc.path) : recordings::all_files(loc.path));
  return out;
}

StorageReport report(const config::Config& config, const std::optional<CameraStates>& live_states,
                     const Clock& clock) {
  return report(config, list_locations(config.settings), live_states, clock);
}

StorageReport report(const config::Config& config, const Listing& listing,
                     const std::optional<CameraStates>& live_states, const Clock& clock) {
  const config::Settings& settings = config.settings;
  const LocalTime now = wall::to_local(clock.now());

  const std::vector<locations::Location>& locs = listing.locations;
  const std::vector<std::vector<FileInfo>>& per_location = listing.files;
  if (per_location.size() != locs.size()) throw std::invalid_argument("danh sách tệp không khớp các nơi lưu");
  std::vector<FileInfo> all;
  for (const auto& files : per_location) all.insert(all.end(), files.begin(), files.end());

  StorageReport out;
  for (const FileInfo& f : all) add_to_tier(f.tier == Tier::main ? out.main_tier : out.sub_tier, f);
  for (TierStat* t : {&out.main_tier, &out.sub_tier}) {
    Measured m = measure(all, t == &out.main_tier ? Tier::main : Tier::sub, now);
    t->daily_per_camera = std::move(m.daily);
    t->measured_cameras = std::move(m.cameras);
  }

  // Sub-tier files are ignored here, so a camera still writing only its sub stream does not count
  // as seen.
  for (const FileInfo& f : all) {
    if (f.tier != Tier::main) continue;
    LocalTime t = wall::from_epoch(f.mtime);
    auto it = out.last_seen.find(f.camera);
    if (it == out.last_seen.end()) out.last_seen.emplace(f.camera, t);
    else if (t > it->second) it->second = t;
  }

  const CameraStates no_states;
  const CameraStates& states = live_states ? *live_states : no_states;
  std::vector<std::shared_ptr<config::Camera>> recording;
  for (const auto& cam : config.cameras) {
    if (!cam->enabled || !cam->record) continue;
    if (online(*cam, states, out.last_seen, now)) recording.push_back(cam);
    else out.offline.push_back(cam->number);
  }

  Run run{settings, now, out.main_tier, out.sub_tier};
  for (size_t i = 0; i < locs.size(); ++i)
    out.locations.push_back(location_report(locs[i], per_location[i], recording, run));

  std::vector<const LocationReport*> planned;
  for (const auto& lr : out.locations)
    if (!lr.cameras.empty()) planned.push_back(&lr);
  // With no camera assigned anywhere, the first location stands in and its infinite plan days
  // carry through.
  if (planned.empty()) planned.push_back(&out.locations.front());

  const LocationReport& first = out.locations.front();
  out.root = first.path;
  out.disk_total = first.disk_total;
  out.disk_free = first.disk_free;
  out.days_full = out.plan_days = out.plan_hd_days = INF;
  for (const auto& lr : out.locations) {
    out.capacity += lr.capacity;
    out.used += lr.used;
    out.daily_main += lr.daily_main;
    out.daily_sub += lr.daily_sub;
    out.plan_ok = out.plan_ok && lr.ok;
  }
  // Each camera's files go to one location, so spare room elsewhere does not help a full one:
  // locations with 10 and 25 days give 10.
  for (const LocationReport* lr : planned) {
    double full = lr->daily_main != 0 ? double(lr->capacity) / lr->daily_main : INF;
    out.days_full = std::min(out.days_full, full);
    out.plan_days = std::min(out.plan_days, lr->plan_days);
    out.plan_hd_days = std::min(out.plan_hd_days, lr->plan_hd_days);
  }
  out.estimated = run.estimated;
  return out;
}

}  // namespace korvessa::storage
