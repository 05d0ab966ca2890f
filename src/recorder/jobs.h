#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/base/clock.h"
#include "core/base/process.h"
#include "recorder/job.h"
#include "recorder/segment_plan.h"

// The jobs component: one Job per recorded camera stream, the processes retiring after a
// schedule hand-over, and the supervision that keeps one ffmpeg running per job.
//
// Invariants: a job owns at most one process (`proc`); a hand-over moves it to the retiring
// list, where it gets SIGINT a few seconds before the block boundary and SIGKILL STOP_GRACE
// later; a stop signals every process that must end at once and waits against one shared
// deadline, so the main loop is never held longer than STOP_GRACE plus a moment, however many
// cameras stop together. Main loop only.
namespace korvessa::recorder {

struct RecorderTestAccess;

class Jobs {
 public:
  // `clock` and `options` outlive the component (both belong to the service object).
  Jobs(Clock& clock, const RecorderOptions& options) : clock_(clock), options_(options) {}

  std::map<JobKey, Job>& all() { return jobs_; }
  const std::map<JobKey, Job>& all() const { return jobs_; }
  const std::vector<Retiring>& retiring() const { return retiring_; }

  // One supervision pass over every job whose root is not in `paused_roots` (the storage watch
  // has stopped those). `settings` is the configuration in force, for the segment plan.
  void supervise(const config::Settings& settings, const std::set<QString>& paused_roots);

  // Stops several jobs at once: SIGINT to all, one shared deadline, SIGKILL to the rest; a process
  // that still has not ended goes to the reap list. Never waits longer than STOP_GRACE plus a
  // moment. A process that had already ended is neither signalled nor logged.
  void stop_all(const std::vector<Job*>& list);
  // Every process, the jobs' and the retiring ones, against one deadline (the service's stop).
  void stop_everything();

  // Process ids of every process the component owns (jobs and retiring).
  std::set<pid_t> pids() const;

 private:
  friend struct RecorderTestAccess;

  // The plan of a process starting now: sets job.plan_until and logs a block's length.
  SegmentPlan plan(Job& job, const config::Settings& settings);
  void prepare_dirs(const Job& job);
  void start(Job& job, const config::Settings& settings);
  void stop(Job& job) { stop_all({&job}); }
  // Retiring processes: SIGINT once their deadline has come, SIGKILL STOP_GRACE later, dropped
  // once ended; also reaps the reap list. Never waits, so a hand-over of every camera at a shared
  // block boundary keeps the loop on time.
  void retire_old();

  void supervise_job(Job& job, double now, const config::Settings& settings);
  void handle_exit(Job& job, double now);
  void hand_over(Job& job, const config::Settings& settings);
  void watch_growth(Job& job, double now);

  // Readings that never wait for the process.
  void read_errors(Job& job);
  std::int64_t read_progress(Job& job);
  std::int64_t current_file_size(Job& job) const;

  Clock& clock_;
  const RecorderOptions& options_;
  std::map<JobKey, Job> jobs_;      // jobs wanted by the configuration in force
  std::vector<Retiring> retiring_;  // superseded processes of schedule hand-overs
  process::ReapList reaping_;       // killed processes the kernel has not let go yet
};

}  // namespace korvessa::recorder
