#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/base/process.h"
#include "recorder/job.h"
#include "recorder/pacing.h"
#include "recorder/segment_plan.h"

// The jobs component: one Job per recorded camera stream, the processes retiring after a
// schedule hand-over, and the supervision that keeps one ffmpeg running per job.
//
// Invariants: a job owns at most one process (`proc`); a hand-over moves it to the retiring
// list, where it gets SIGINT a few seconds before the block boundary and SIGKILL STOP_GRACE
// later. Stops on the running service (a stall, a reload, a failed disk) signal now and check
// later: SIGINT at once, the process kept on the stopping list, SIGKILL STOP_GRACE later at a
// later pass, so stalled cameras never hold the loop. Only the service's own stop waits, against
// one shared deadline. The files of every process that was killed or failed are owed a repair
// (`take_owed`). Main loop only.
namespace korvessa::recorder {

struct RecorderTestAccess;

class Jobs {
 public:
  // `clock` and `options` outlive the component (both belong to the service object).
  Jobs(Clock& clock, const RecorderOptions& options) : clock_(clock), options_(options) {}

  std::map<JobKey, Job>& all() { return jobs_; }
  const std::map<JobKey, Job>& all() const { return jobs_; }
  const std::vector<Retiring>& retiring() const { return retiring_; }
  const std::vector<Retiring>& stopping() const { return stopping_; }

  // One supervision pass over every job whose root is not in `paused_roots` (the storage watch
  // has stopped those). `settings` is the configuration in force, for the segment plan.
  void supervise(const config::Settings& settings, const std::set<QString>& paused_roots);

  // Stops several jobs at once: SIGINT to all, one shared deadline, SIGKILL to the rest; a process
  // that still has not ended goes to the reap list. Never waits longer than STOP_GRACE plus a
  // moment. A process that had already ended is neither signalled nor logged.
  void stop_all(const std::vector<Job*>& list);
  // Every process, the jobs' and the retiring ones, against one deadline (the service's stop).
  void stop_everything();
  // Stops several jobs without waiting: SIGINT to each running process, which moves to the
  // stopping list (SIGKILL STOP_GRACE later, at a later pass); the jobs are left without one.
  // A process that had already ended is neither signalled nor logged.
  void stop_soon(const std::vector<Job*>& list);

  // What processes that were killed or failed since the last call wrote (taken once).
  std::vector<Written> take_owed() { return std::exchange(owed_, {}); }

  // Process ids of every process the component owns (jobs and retiring).
  std::set<pid_t> pids() const;

 private:
  friend struct RecorderTestAccess;

  // The plan of a process starting now: sets job.plan_until and logs a block's length.
  SegmentPlan plan(Job& job, const config::Settings& settings);
  // Makes the stream's day and camera folders (today's, and from 23:00 the next day's) as real
  // folders, and clears each camera folder once of what stands in the names its recorder is
  // still to write (ffmpeg opens them following a link, and waits on a FIFO).
  void prepare_dirs(Job& job);
  void start(Job& job, const config::Settings& settings);
  void stop(Job& job) { stop_all({&job}); }
  // Retiring and stopping processes: SIGINT once their deadline has come, SIGKILL STOP_GRACE
  // later, dropped once ended; also reaps the reap list. Never waits, so a hand-over of every
  // camera at a shared block boundary, or many stalled cameras, keep the loop on time.
  void retire_old();
  void retire(std::vector<Retiring>& list, double now);
  // Notes the files of a process that ended with `status` as owed a repair unless it ended
  // cleanly (exited by itself after SIGINT, or was never killed).
  void owe_unless_clean(const Written& written, const std::optional<process::ExitStatus>& status);
  // Notes the files of a process that was killed or ended by itself as owed a repair.
  void owe(Written written);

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
  // Signals every recorder once when the service dies without its orderly stop; declared before
  // the processes, so it outlives them.
  process::ExitGuard exit_guard_{STOP_GRACE};
  std::map<JobKey, Job> jobs_;      // jobs wanted by the configuration in force
  std::vector<Retiring> retiring_;  // superseded processes of schedule hand-overs
  std::vector<Retiring> stopping_;  // processes of stopped jobs, signalled, not yet ended
  std::vector<Written> owed_;       // files of killed or failed processes, not yet handed on
  process::ReapList reaping_;       // killed processes the kernel has not let go yet
};

}  // namespace korvessa::recorder
