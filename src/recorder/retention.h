#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/base/local_time.h"
#include "core/model/config.h"
#include "core/storage/locations.h"
#include "recorder/storage_watch.h"
#include "recorder/usage.h"
#include "recorder/workers.h"

// The retention component: recordings past their age go first, then, when a location's
// recordings pass HIGH_WATER of their room, the oldest files down to LOW_WATER.
//
// Cost follows what is deleted, not the archive: day folders are walked oldest first and the
// walk stops once later days cannot hold what a rule wants; the bytes in use come from the
// per-folder tallies of `Usage`, which read only what changed since the last run.
//
// Invariants: no file begun within two global segment lengths is deleted, nor the newest file of
// a stream whose ffmpeg was running when the run began (both newest during a hand-over; a
// schedule block can make files longer than the global length); a location that other data has
// filled loses only what keeps recording going, never the whole archive. A run works from a
// snapshot of the service's state, so it may run on a thread of its own; runs never overlap.
namespace korvessa::recorder {

class Jobs;
struct RecorderTestAccess;

class Retention {
 public:
  explicit Retention(Clock& clock);

  // What a cleaning run looks at, all owned by the service.
  struct Inputs {
    const config::Settings& settings;
    const std::vector<locations::Location>& locations;
    const std::map<QString, StorageIssue>& storage;
    const Jobs& jobs;
    int segment_seconds;  // the global file length in force
  };

  // Cleans, in the calling thread, every location that is usable or only nearly full; at most
  // once per CLEAN_INTERVAL unless forced. Waits for a run on another thread to end first. One
  // location that fails never keeps the others from being cleaned.
  void clean(const Inputs& in, bool force = false);
  // The same run for a thread of its own: when one is due (at most once per CLEAN_INTERVAL), the
  // body to run; it works on a snapshot of `in`, and take_finished() applies what it found.
  // `force` starts one whatever the interval. The event cleaning goes with it to that thread.
  std::optional<std::function<void(std::stop_token)>> background_run(const Inputs& in, bool force = false);
  // Background runs begun so far, and of those ended (runs never overlap: they end in order).
  std::uint64_t runs_begun() const { return begun_; }
  std::uint64_t runs_done() const { return shared_->done.load(); }
  // Tallies `root` afresh for the cleaning, handing every recording file read to `visit`: at
  // start-up one walk of the archive serves the start-up checks and the first cleaning run.
  void survey(const QString& root, const Usage::Visitor& visit);
  // Applies the crowded-disk findings of a finished background run (main loop).
  void take_finished();
  // The next run comes at the next pass (after the configuration changed).
  void clean_soon() { last_clean_ = 0.0; }
  // Location path -> alert text while other data fills its disk.
  const std::map<QString, QString>& crowded() const { return crowded_; }

  // One run's snapshot of the service's state.
  struct Plan {
    config::Settings settings;
    std::vector<locations::Location> locations;  // those to clean
    // Per root: streams whose ffmpeg runs -> how many of their newest files it may be writing.
    std::map<QString, std::map<std::pair<int, Tier>, int>> busy_depth;
    wall::LocalTime current;
    int segment_seconds = 0;
    std::function<locations::DiskUsage(const QString&)> disk = locations::disk_usage;  // a location's disk
  };
  // Location path -> crowded text (empty: not crowded), for every location measured.
  using Findings = std::map<QString, QString>;

 private:
  friend struct RecorderTestAccess;

  // State a run works on, shared with a run on another thread.
  struct Shared {
    std::mutex mu;  // held for a whole run
    Usage usage;
    Slot<Findings> finished;
    std::atomic<std::uint64_t> done{0};
  };

  bool due(bool force);
  Plan make_plan(const Inputs& in) const;

  // The disk under a location; a test gives one whose free space no other program moves.
  std::function<locations::DiskUsage(const QString&)> disk_ = locations::disk_usage;
  static Findings run(Usage& usage, const Plan& plan);
  void apply(const Findings& found);

  Clock& clock_;
  double last_clean_ = 0.0;  // monotonic; 0.0 = clean at the next pass
  std::map<QString, QString> crowded_;
  std::uint64_t begun_ = 0;
  std::shared_ptr<Shared> shared_;
};

}  // namespace korvessa::recorder
