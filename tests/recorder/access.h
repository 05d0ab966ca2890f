#pragma once

#include "recorder/service.h"

// The one way tests reach the recording service's internals: references to the components'
// state and their private steps, by the names the service uses.
namespace korvessa::recorder {

struct RecorderTestAccess {
  Recorder& rec;
  std::map<JobKey, Job>& jobs;
  std::vector<Retiring>& retiring;
  std::vector<Retiring>& stopping;
  process::ReapList& reaping;
  std::shared_ptr<const Config>& cfg;
  double& cfg_mtime;
  QString& root;
  std::vector<locations::Location>& locations;
  int& segment_seconds;
  RecorderOptions& options;
  std::map<QString, StorageIssue>& storage_errors;
  std::map<QString, QDateTime>& storage_since;
  std::map<QString, QString>& crowded;
  std::function<locations::DiskUsage(const QString&)>& disk_usage;
  std::map<JobKey, QDateTime>& down_since;
  std::optional<QDateTime>& all_down_since;
  WatcherMap& watchers;
  Workers& workers;
  std::optional<WorkerThread>& ip_thread;
  std::shared_ptr<Slot<IpResult>>& ip_result;
  double& last_locate;
  double& last_learn;
  std::shared_ptr<Published<jsonio::Json>>& health;
  std::optional<WorkerThread>& health_thread;
  double& last_health;
  double& last_timesync;
  std::vector<WorkerThread>& timesync_threads;
  std::optional<WorkerThread>& smart_thread;
  double& last_smart;
  bool& clean_in_background;
  bool& status_in_background;
  bool& network_wait;
  std::function<void(const StatusWriter::Text&)>& status_put;
  std::optional<WorkerThread>& clean_thread;

  explicit RecorderTestAccess(Recorder& r)
      : rec(r),
        jobs(r.jobs_.jobs_),
        retiring(r.jobs_.retiring_),
        stopping(r.jobs_.stopping_),
        reaping(r.jobs_.reaping_),
        cfg(r.cfg_),
        cfg_mtime(r.cfg_mtime_),
        root(r.root_),
        locations(r.locations_),
        segment_seconds(r.segment_seconds_),
        options(r.options_),
        storage_errors(r.storage_.issues_),
        storage_since(r.storage_.since_),
        crowded(r.retention_.crowded_),
        disk_usage(r.retention_.disk_),
        down_since(r.status_.down_since_),
        all_down_since(r.status_.all_down_since_),
        watchers(r.watchers_.watchers_),
        workers(r.workers_),
        ip_thread(r.workers_.ip_thread_),
        ip_result(r.workers_.ip_result_),
        last_locate(r.workers_.last_locate_),
        last_learn(r.workers_.last_learn_),
        health(r.workers_.health_),
        health_thread(r.workers_.health_thread_),
        last_health(r.workers_.last_health_),
        last_timesync(r.workers_.last_timesync_),
        timesync_threads(r.workers_.timesync_threads_),
        smart_thread(r.workers_.smart_thread_),
        last_smart(r.workers_.last_smart_),
        clean_in_background(r.clean_in_background_),
        status_in_background(r.status_in_background_),
        network_wait(r.network_wait_),
        status_put(r.status_.put_),
        clean_thread(r.workers_.clean_thread_) {}

  void start(Job& job) { rec.jobs_.start(job, rec.cfg_->settings); }
  void stop(Job& job) { rec.jobs_.stop(job); }
  void stop_all(const std::vector<Job*>& list) { rec.jobs_.stop_all(list); }
  void stop_soon(const std::vector<Job*>& list) { rec.jobs_.stop_soon(list); }
  std::vector<Written> take_owed() { return rec.jobs_.take_owed(); }
  void retire_old() { rec.jobs_.retire_old(); }
  void read_errors(Job& job) { rec.jobs_.read_errors(job); }
  std::int64_t read_progress(Job& job) { return rec.jobs_.read_progress(job); }
  std::int64_t current_file_size(Job& job) { return rec.jobs_.current_file_size(job); }
  // The segment plan a process of `job` would start with now (sets job.plan_until, logs a block).
  SegmentPlan plan(Job& job) { return rec.jobs_.plan(job, rec.cfg_->settings); }
  void sync_watchers() { rec.watchers_.sync(*rec.cfg_); }
  void start_ip_thread(AddressWork kind, std::vector<std::shared_ptr<const Camera>> cams, std::set<int> failing = {}) {
    rec.workers_.start_ip_thread(kind, std::move(cams), std::move(failing));
  }
  void apply_ip_result(const IpResult& result) { rec.workers_.apply_ip_result(result); }
  void after_power_loss() { rec.after_power_loss(); }
  bool stop_everything() { return rec.stop_everything(); }
  bool finish_stop() { return rec.finish_stop(); }
  static void sync_camera_times(const std::vector<std::shared_ptr<const Camera>>& cams, SkipSet& skip,
                                std::stop_token stop) {
    Workers::sync_camera_times(cams, skip, std::move(stop));
  }
};

inline RecorderTestAccess inside(Recorder& rec) { return RecorderTestAccess(rec); }
inline RecorderTestAccess inside(const std::unique_ptr<Recorder>& rec) { return RecorderTestAccess(*rec); }

}  // namespace korvessa::recorder
