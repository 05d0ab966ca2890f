#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/base/local_time.h"
#include "core/ipc/recorder_ctl.h"
#include "core/media/recordings.h"
#include "core/model/config.h"
#include "core/storage/locations.h"

// Storage statistics: how much room recordings take on each location, how many bytes each camera
// records a day, and how many days of recordings each location keeps under the retention settings.
//
// Units: sizes in whole bytes; rates in bytes per day and days as doubles, +infinity meaning "no
// limit"; date-times local and without zone, as the catalogue gives them.
namespace korvessa::storage {

using wall::LocalTime;

inline constexpr std::int64_t GB = 1073741824;  // 2^30
// Free space kept back on each location's file system when working out the room of recordings.
inline constexpr std::int64_t RESERVE = 2 * GB;
// Assumed rates (bit/s) of a camera and tier whose rate has not been measured.
inline constexpr double DEFAULT_RATE_MAIN = 1600000;
inline constexpr double DEFAULT_RATE_SUB = 400000;
// Only files begun within this span before the report are measured.
inline constexpr int MEASURE_WINDOW_SECONDS = 24 * 3600;
// A camera's rate in a tier counts as measured once its measured files cover this much time.
inline constexpr double MIN_MEASURE_SECONDS = 1200;
// A camera that is not recording and wrote no main-stream file for this long is offline.
inline constexpr int OFFLINE_AFTER_SECONDS = 3600;
// Measured files must last more than this and at most MAX_MEASURED_FILE_SECONDS.
inline constexpr double MIN_MEASURED_FILE_SECONDS = 5;
inline constexpr double MAX_MEASURED_FILE_SECONDS = 10800;
inline constexpr double DAY_SECONDS = 86400;
// A retention of 0 days (no age limit) is planned as this many days.
inline constexpr double UNLIMITED_RETENTION_DAYS = 10000;

double default_rate(Tier tier);            // bits per second
double default_daily_bytes(Tier tier);     // the same as bytes per day

// The recording service's report (recorder_ctl::camera_states). The report reads only whether
// each camera's main stream records.
using CameraStates = recorder_status::Status;

// Usage of one tier over all locations.
struct TierStat {
  std::int64_t bytes_used = 0;
  std::int64_t files = 0;
  std::optional<LocalTime> oldest;
  std::map<int, double> daily_per_camera;  // measured bytes per day
  std::set<int> measured_cameras;          // the keys of daily_per_camera
  bool operator==(const TierStat&) const = default;
};

// One storage location.
struct LocationReport {
  QString name;
  QString path;
  std::vector<int> cameras;  // counted cameras (enabled, recording, online), configuration order
  std::int64_t capacity = 0;  // bytes recordings may occupy, never below 0
  std::int64_t used = 0;
  std::int64_t disk_total = 0;  // of the folder's file system (or its nearest existing ancestor's)
  std::int64_t disk_free = 0;   // available to an unprivileged user
  double daily_main = 0;
  double daily_sub = 0;
  double plan_days = 0;     // +inf when no camera is counted here
  double plan_hd_days = 0;  // +inf when no camera is counted here
  bool ok = true;           // the plan reaches retention_days
  bool available = false;   // the folder exists
  std::optional<LocalTime> oldest;  // earliest start of its files
  std::optional<LocalTime> newest;  // latest modification time of its files
  bool mounted = true;
  std::map<int, std::pair<double, double>> cam_daily;  // camera -> (main, sub) bytes per day

  // Days the location holds when recorded full and rotated, without a retention limit.
  double capacity_days() const;
  bool operator==(const LocationReport&) const = default;
};

// The whole system.
struct StorageReport {
  QString root;  // the main location's folder
  std::int64_t capacity = 0;
  std::int64_t used = 0;
  std::int64_t disk_total = 0;  // of the main location
  std::int64_t disk_free = 0;   // of the main location
  TierStat main_tier;
  TierStat sub_tier;
  double daily_main = 0;
  double daily_sub = 0;
  bool estimated = false;  // some counted camera rests on the default rate
  double days_full = 0;    // main tier only, smallest over the planned locations
  bool plan_ok = true;
  double plan_days = 0;
  double plan_hd_days = 0;
  std::vector<LocationReport> locations;  // main first
  std::vector<int> offline;               // configuration order
  std::map<int, LocalTime> last_seen;     // newest main-stream mtime per camera

  const TierStat& tier(Tier t) const { return t == Tier::main ? main_tier : sub_tier; }
  bool operator==(const StorageReport&) const = default;
};

// Measured bytes per day per camera in one tier, from the files of the last 24 hours before `now`.
struct Measured {
  std::map<int, double> daily;
  std::set<int> cameras;
};
Measured measure(const std::vector<recordings::FileInfo>& files, Tier tier, LocalTime now);

// Retention plan of one location: `capacity` bytes for cameras that record `dm` main-tier and
// `ds` sub-tier bytes per day.
struct Plan {
  double days = 0;       // planned days of recordings (any tier)
  double hd_days = 0;    // planned days of main-tier recordings
  double days_full = 0;  // days the capacity lasts with the main tier alone
};
Plan plan(const config::Settings& s, double capacity, double dm, double ds);

// A byte count in steps of 1024: "1023 B", "2 KB", "1.0 MB", "16.1 GB", "5.0 TB".
QString human(double n);

// How long a location lasts, as every window says it: whole days from 2 days on, else whole hours
// ("89 ngày", "36 giờ"), rounded half to even. Infinity and beyond is the caller's to word.
QString days_left(double days);

// Every recording file of each location of the settings, from one walk of each location's tree:
// what a report and the settings dialog's stream probes work from, so the archive is read once
// however many cameras ask about it.
struct Listing {
  std::vector<locations::Location> locations;           // locations::locations, main first
  std::vector<std::vector<recordings::FileInfo>> files;  // per location, in the walk's order
};
// Lists one location's root; recordings::all_files unless a test counts the walks.
using Lister = std::function<std::vector<recordings::FileInfo>(const QString& root)>;
Listing list_locations(const config::Settings& settings, const Lister& list = {});

// Builds the report from `config` (read only) and the service's camera states (nullopt or empty:
// cameras count as online by their recent files alone). Lists every recording file of every
// location; keeps nothing between calls. File-system errors reach the caller.
//
// Safe on any thread as long as nothing changes `config` meanwhile: a caller off the GUI thread
// passes a clone (Config::clone), never the object a window edits.
StorageReport report(const config::Config& config,
                     const std::optional<CameraStates>& live_states = std::nullopt,
                     const Clock& clock = system_clock());
// The same report from a listing already made of config's settings (list_locations).
StorageReport report(const config::Config& config, const Listing& listing,
                     const std::optional<CameraStates>& live_states = std::nullopt,
                     const Clock& clock = system_clock());

}  // namespace korvessa::storage
