#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/base/jsonio.h"
#include "core/base/log.h"
#include "core/base/process.h"
#include "core/media/streams.h"
#include "core/model/config.h"
#include "core/storage/diskhealth.h"
#include "core/storage/locations.h"

// The recording service (korvessa --recorder): one Recorder object per process, one Job per
// recorded camera stream, one ffmpeg child per running job.
//
// Threads. The main loop (run) owns the Recorder: it alone changes jobs, cfg, locations,
// segment_seconds, storage_errors, watchers, retiring and every Job. Side work runs on detached
// threads (Worker) that get their inputs by value when they start and hand results back through
// shared, internally locked boxes (Slot, Published, SkipSet) or through files; they never touch
// the Recorder itself, so a worker that outlives the object is harmless.

namespace korvessa::events {
class OnvifEventWatcher;
}

namespace korvessa::recorder {

using config::Camera;
using config::Config;

// Pacing of the service, seconds unless said otherwise.
inline constexpr int RESTART_MIN = 5;           // first restart delay, and the delay after healthy running
inline constexpr int RESTART_MAX = 120;         // cap of the doubling restart delay
inline constexpr int LOST_BEFORE_SCAN = 120;    // failing this long before a camera counts as lost
inline constexpr int LOCATE_INTERVAL = 300;     // least time between two searches for lost cameras
inline constexpr int LEARN_INTERVAL = 1800;     // time between two fingerprint learning runs
inline constexpr int HANDOVER_LEAD = 10;        // next process starts this long before a block ends
inline constexpr int AUTH_RETRY = 600;          // restart wait after the camera refused the password
inline constexpr int STALL_SECONDS = 60;        // no growth this long restarts a running stream
inline constexpr int CLEAN_INTERVAL = 60;       // least time between two unforced cleaning runs
inline constexpr double HIGH_WATER = 0.97;      // fill fraction that starts cleaning by space
inline constexpr double LOW_WATER = 0.92;       // fill fraction cleaning by space goes down to
inline constexpr std::int64_t RESERVE_BYTES = 2147483648LL;  // kept free; under half = nearly full
inline constexpr int NETWORK_WAIT = 60;         // longest wait for a route to the cameras at start
inline constexpr int TIME_SYNC_INTERVAL = 21600;  // between two camera clock synchronisations
inline constexpr int CAM_DOWN_ALERT = 600;      // one stream failing this long is alerted
inline constexpr int ALL_DOWN_ALERT = 120;      // no stream recording this long is alerted
inline constexpr int SMART_INTERVAL = 300;      // between two smart-recording passes
inline constexpr std::chrono::seconds KEEP_RECENT{24 * 3600};  // main files younger go last
// Grace between SIGINT and SIGKILL when a recorder is stopped (ffmpeg closes its file meanwhile).
inline constexpr double STOP_GRACE = 8.0;
// Interval of the disk-health checks (the disk-health module's).
using diskhealth::CHECK_INTERVAL;


// ---------------------------------------------------------------------------------------------
// Hand-over boxes shared between the main loop and its worker threads (held by shared_ptr, so a
// worker that outlives the Recorder writes into a box that still exists).

// A single pending value: the worker puts, the main loop takes and empties, atomically.
template <class T>
class Slot {
 public:
  void put(T value) {
    std::lock_guard<std::mutex> g(mu_);
    value_ = std::move(value);
  }
  std::optional<T> take() {
    std::lock_guard<std::mutex> g(mu_);
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  std::mutex mu_;
  std::optional<T> value_;
};

// A value published whole and never changed after publication; readers keep the snapshot they got.
template <class T>
class Published {
 public:
  explicit Published(T initial = T()) : value_(std::make_shared<const T>(std::move(initial))) {}
  std::shared_ptr<const T> get() const {
    std::lock_guard<std::mutex> g(mu_);
    return value_;
  }
  void set(T value) {
    auto next = std::make_shared<const T>(std::move(value));
    std::lock_guard<std::mutex> g(mu_);
    value_ = std::move(next);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const T> value_;
};

// Camera numbers that the clock sync leaves out; overlapping sync runs share it.
class SkipSet {
 public:
  bool contains(int number) const {
    std::lock_guard<std::mutex> g(mu_);
    return set_.count(number) != 0;
  }
  void add(int number) {
    std::lock_guard<std::mutex> g(mu_);
    set_.insert(number);
  }
  std::set<int> snapshot() const {
    std::lock_guard<std::mutex> g(mu_);
    return set_;
  }

 private:
  mutable std::mutex mu_;
  std::set<int> set_;
};

// A background thread that nobody joins: the service never waits for its side work. The handle
// only tells whether the body still runs. The body's exceptions are caught and logged under the
// thread's name; none escapes the thread.
class Worker {
 public:
  // Starts `body` on a new detached thread named `name` (empty = no name of its own).
  static Worker start(const std::string& name, std::function<void()> body);
  bool alive() const { return alive_ && alive_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> alive_;
};

// ---------------------------------------------------------------------------------------------

// The key of a job in Recorder::jobs: (camera number, tier). Ordered by number, then main before
// sub. The status file writes it as the number, plus "-sub" for the sub tier.
struct JobKey {
  int camera = 0;
  Tier tier = Tier::main;
  auto operator<=>(const JobKey&) const = default;
};

// "main" or "sub".
QString tier_text(Tier tier);

// One recorded stream: one tier of one camera. Created by reload_if_changed with camera, tier,
// url, schedule_sig and root; every other field takes its default. Main loop only.
struct Job {
  std::shared_ptr<const Camera> camera;  // the record the job was created with (kept across reloads)
  Tier tier = Tier::main;
  QString url;                           // stream address handed to ffmpeg, account included
  // The running ffmpeg; empty() = no process. Clearing it (assigning an empty Child) closes the
  // service's ends of both pipes; a Child dropped while its process runs is killed and reaped, so
  // every deliberate stop goes through _stop/_stop_all and a hand-over moves it to `retiring`.
  process::Child proc;
  double started = 0.0;                  // monotonic: start of the current process
  double next_start = 0.0;               // monotonic: earliest next start; 0.0 = at once
  int delay = RESTART_MIN;               // current restart back-off, seconds
  std::int64_t last_size = -1;           // newest file size at the last growth; -1 = none yet
  double last_growth = 0.0;              // monotonic: progress or size last changed
  QString last_error;                    // last error line of ffmpeg, masked
  QString root;                          // folder of the storage location written under
  std::int64_t out_time = -1;            // furthest "out_time_us" read; -1 = none yet
  std::string progress_buf;              // unfinished progress line carried to the next read
  std::optional<std::pair<std::int64_t, std::int64_t>> last_mark;  // (progress, size); none = (none, none)
  double fail_since = 0.0;               // monotonic: when the job began failing; 0.0 = not failing
  QString schedule_sig;                  // schedule signature at creation
  std::optional<QDateTime> plan_until;   // end of the block the process was planned for; none = fixed length

  Job(std::shared_ptr<const Camera> cam, Tier t, QString u, QString sig, QString root_path);

  // The camera's code, plus "-SUB" for the sub tier (CAM03, CAM03-SUB). Starts every job log line.
  QString name() const;
  JobKey key() const;
};

// A process superseded at a schedule hand-over, still finishing its last file. _retire_old sends
// SIGINT at the first pass at or after `deadline` and SIGKILL STOP_GRACE later (at a later pass:
// the main loop never waits for it); an ended process is dropped. At shutdown it is stopped with
// the jobs, under the same deadline.
struct Retiring {
  process::Child proc;
  double deadline = 0.0;  // monotonic
  QString name;           // the job's name at the hand-over
  double kill_at = 0.0;   // monotonic; 0.0 = SIGINT not sent yet
};

// Result of a camera-address worker: kind "learn" (fields by camera number) or "locate" (new host
// by camera number). An empty result is handed back too.
struct IpResult {
  QString kind;
  std::map<int, std::map<QString, QString>> learned;  // "learn": {"device_id"|"mac": value}
  std::map<int, QString> located;                     // "locate": new address
  bool empty() const { return learned.empty() && located.empty(); }
};

using Watcher = std::shared_ptr<events::OnvifEventWatcher>;

// What the service takes from the outside world; tests put a simulated clock and a fake /proc here.
struct RecorderEnv {
  Clock* clock = &system_clock();
  QString proc_root = QStringLiteral("/proc");  // where leftover recorders of a crashed service are looked for
};

// The service object. Built once by main(), then run() drives it until a stop signal.
// Every member is touched by the main-loop thread only unless its comment says otherwise.
class Recorder {
 public:
  // Reads only the saved disk-health report; loads no configuration, touches no recording folder.
  explicit Recorder(RecorderEnv env = {});
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // ---- state, in construction order ----
  RecorderEnv env;
  std::map<JobKey, Job> jobs;                 // jobs wanted by the configuration in force
  double cfg_mtime = 0.0;                     // config.json time at the last successful load; 0.0 = none
  std::shared_ptr<const Config> cfg;          // configuration in force; replaced whole, never edited
  QString root = QStringLiteral(".");         // folder of the first location (set at every reload)
  std::vector<locations::Location> locations; // main location first; set at every reload
  int segment_seconds = 1800;                 // fixed file length (schedules without rules)
  // false once a stop signal arrived. Shared with the smart worker's stop test; set by the
  // signal path (atomic, lock-free).
  std::shared_ptr<std::atomic<bool>> running;
  double _last_clean = 0.0;                   // monotonic; 0.0 = clean at the next pass
  QString storage_error;                      // texts of storage_errors joined by "; "
  std::map<QString, QString> storage_errors;  // location path -> "name: problem"; replaced whole per check
  std::optional<Worker> _ip_thread;           // camera-address worker
  std::shared_ptr<Slot<IpResult>> _ip_result; // worker puts once as its last action; watch_ips takes
  double _last_locate = 0.0;
  double _last_learn = 0.0;                   // now - LEARN_INTERVAL + 60
  std::map<int, std::pair<QString, Watcher>> watchers;  // camera number -> (signature, watcher)
  std::vector<Retiring> retiring;             // superseded processes of schedule hand-overs
  process::ReapList _reaping;                 // killed processes the kernel has not let go yet
  std::map<QString, QDateTime> _storage_since;  // location path -> start of its problem spell
  std::map<JobKey, QDateTime> _down_since;    // main-stream job -> first seen not recording (alerts)
  std::optional<QDateTime> _all_down_since;   // first seen with no main stream recording (alerts)
  std::map<QString, QString> _crowded;        // location path -> alert text while other data fills its disk (cleaning)
  // Newest disk-health report; the health worker publishes a whole new one, readers keep theirs.
  std::shared_ptr<Published<jsonio::Json>> _health;
  std::optional<Worker> _health_thread;
  double _last_health = 0.0;                  // now - CHECK_INTERVAL + 60
  double _last_timesync = -TIME_SYNC_INTERVAL;
  std::shared_ptr<SkipSet> _timesync_skip;    // read and extended by "camtime" threads
  std::optional<Worker> _smart_thread;
  double _last_smart = 0.0;                   // now - SMART_INTERVAL + 120
  bool _leftovers_ended = false;              // leftover recorders of a crashed service ended once

  // ---- following the configuration ----
  // Reloads config.json when its modification time changed and brings jobs and watchers in line.
  // The time is remembered only after a complete reload, so a reload that fails part-way is
  // retried at the next pass. Errors reach the caller.
  void reload_if_changed();
  QString _schedule_sig(const Camera& cam) const;
  // Ends ffmpeg processes of an earlier, crashed run of this service (found through
  // env.proc_root) that write into our recording roots or name our data folder. Returns how many.
  int end_leftover_recorders();

  // ---- command line ----
  QStringList _cmd(Job& job);
  QStringList _segment_args(Job& job);

  // ---- starting, stopping, hand-over ----
  void _prepare_dirs(const Job& job);
  void _start(Job& job);
  // Stops one job's process (SIGINT, STOP_GRACE, SIGKILL); proc becomes empty. A process that
  // had already ended is neither signalled nor logged.
  void _stop(Job& job);
  // Stops several jobs at once: SIGINT to all, one shared deadline, SIGKILL to the rest; a process
  // that still has not ended goes to _reaping. Never waits longer than STOP_GRACE plus a moment.
  void _stop_all(const std::vector<Job*>& list);
  // Retiring processes: SIGINT once their deadline has come, SIGKILL STOP_GRACE later, dropped
  // once ended; also reaps _reaping. Never waits, so a hand-over of every camera at a shared
  // block boundary keeps the loop on time.
  void _retire_old();

  // ---- progress and errors ----
  void _read_errors(Job& job);
  std::int64_t _read_progress(Job& job);
  std::int64_t _current_file_size(const Job& job) const;

  // ---- storage ----
  bool check_storage();

  // ---- motion watchers ----
  void _sync_watchers();
  QString _motion_source(const Camera& cam) const;

  // ---- smart recording ----
  void run_smart();

  // ---- camera address workers ----
  void _start_ip_thread(const QString& kind, std::vector<std::shared_ptr<const Camera>> cams);
  // Worker body; touches only its arguments and the result slot.
  static void _ip_worker(const QString& kind, const std::vector<std::shared_ptr<const Camera>>& cams,
                         const std::shared_ptr<Slot<IpResult>>& slot);
  // Writes a worker's result into a freshly loaded config.json (saved only when something
  // changed). A moved camera's stored main and sub addresses that name the old host move too; a
  // move is journalled as applied only when its recording no longer uses the old address.
  void _apply_ip_result(const IpResult& result);

  // ---- main loop and its duties (process, supervision, cleaning, status, alerts, health) ----
  void run();
  static void _on_signal(int signum);
  void supervise();
  void clean(bool force = false);
  void _clean_location(const locations::Location& loc);
  bool _delete(const QString& path);
  void watch_ips();
  void check_health();
  // One clock-sync run on a "camtime" thread: works on the snapshot it is given and the shared
  // skip set only, never on the Recorder.
  static void _sync_camera_times(std::vector<std::shared_ptr<const Camera>> cams,
                                 std::shared_ptr<SkipSet> skip);
  std::vector<std::pair<QString, QString>> alerts();  // (level "bad"|"warn", text)
  void write_status();
  void _after_power_loss();
  void _wait_network();

  // Small helpers.
  Clock& clock() const { return *env.clock; }
  bool is_running() const { return running->load(); }
};

// True when an ffmpeg error line (already masked) reports that the camera refused the account:
// "Unauthorized", or 401 as an HTTP status ("401 Unauthorized", "returned 401", "failed: 401"),
// never a 401 that is part of a path, a number or a hidden password.
bool is_auth_failure(const QString& masked_line);

// The service's status and pid files in the data folder (paths only; nothing is created).
QString status_file();
QString pid_file();

// Checks one recording root: "" when usable, else the Vietnamese reason (not mounted, cannot be
// created, nearly full, cannot be examined). Creates the root when it is missing and its mount is
// present. Never throws for these cases.
QString storage_problem(const QString& root);

// The service's logger ("korvessa.recorder").
log::Logger& rlog();

// Runs the service in the calling process until SIGTERM or SIGINT; returns the exit status
// (1 when ffmpeg is missing, 0 otherwise).
int main();

}  // namespace korvessa::recorder
