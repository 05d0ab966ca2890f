#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/base/jsonio.h"
#include "core/media/recordings.h"
#include "core/model/config.h"
#include "recorder/job.h"
#include "recorder/pacing.h"

// The workers component: the service's side work on threads of its own (camera address search
// and learning, disk health with the configuration backup, camera clock sync, the smart pass,
// the repair after a power loss). The main loop only tests a few moments and starts threads;
// a worker gets its inputs by value and hands results back through a locked box (Slot,
// Published, SkipSet) or through files, never touching the service object. Every thread is
// owned here and joined at shutdown, after its stop token has been set.
namespace korvessa::recorder {

struct RecorderTestAccess;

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

 private:
  mutable std::mutex mu_;
  std::set<int> set_;
};

// One owned thread. The body gets a stop token to watch; its exceptions are caught and logged
// under the thread's name. The destructor sets the token and joins (nothing, once let go).
class WorkerThread {
 public:
  // Starts `body` on a new thread named `name` (empty = no name of its own).
  static WorkerThread start(const std::string& name, std::function<void(std::stop_token)> body);
  bool alive() const;
  const std::string& name() const { return name_; }
  void request_stop() { thread_.request_stop(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Joins the thread once its body has ended, waiting until `deadline` at most; a body still
  // running then (a network call that outlasts the stop) is let go: the thread is detached and
  // false returned. Bodies hold only what they own or share, never the service's objects by
  // reference beyond the clock, and the service ends its process without destructors when it
  // let one go (see Recorder::run).
  bool join_until(std::chrono::steady_clock::time_point deadline);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable ended;
    bool alive = true;
  };
  std::string name_;
  std::shared_ptr<State> state_;
  std::jthread thread_;
};

// What a camera-address worker does: learn fingerprints or locate lost cameras.
enum class AddressWork { learn, locate };

// Result of a camera-address worker. An empty result is handed back too.
struct IpResult {
  AddressWork kind = AddressWork::learn;
  std::map<int, std::map<QString, QString>> learned;  // learn: {"device_id"|"mac": value}
  std::map<int, QString> located;                     // locate: new address
  std::map<int, QString> searched_from;               // locate: the address each camera had then
  bool empty() const { return learned.empty() && located.empty(); }
};

class Workers {
 public:
  // Reads only the saved disk-health report. The first runs are counted from now.
  explicit Workers(Clock& clock);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // The address watch: applies a finished worker's result to config.json, then starts a search
  // for cameras whose jobs have failed a while (they may have a new address) or, otherwise, the
  // periodic learning of device ids and MAC addresses. At most one worker at a time.
  void watch_addresses(const config::Config& cfg, const std::map<JobKey, Job>& jobs);
  // The cameras moved to a new address in the last MOVE_NOTICE seconds, one line each for the
  // operator ("CAM03 đổi IP a → b lúc HH:MM dd/MM"), oldest first.
  std::vector<QString> recent_moves() const;

  // True (and the interval restarted) when the health duties are due and none runs.
  bool take_health_turn();
  // The configuration backup and disk-health check, and the camera clock sync when due.
  void start_health(const config::Config& cfg);
  // The newest disk-health report.
  std::shared_ptr<const jsonio::Json> health() const { return health_->get(); }

  // The smart-recording pass, at most one at a time and once per SMART_INTERVAL, over `roots`.
  void run_smart(const config::Config& cfg, const QStringList& roots);

  // The repair of files that writers left unfinished, on one "repair" thread that runs from the
  // first call on. At start-up the newest file of each camera and tier of each root is owed
  // (a crash or power loss cut it off); on the running service the files of every process that
  // was killed or failed (`written`, from the jobs after each pass). The thread resolves them to
  // files, keeps the list of files owed in the data folder (so it survives a restart), and
  // settles each once it has been quiet a minute (repair::settle).
  void start_repair(std::vector<std::pair<QString, std::vector<recordings::FileInfo>>> per_root);
  void owe_repairs(std::vector<Written> written);

  // Runs a retention cleaning run on a thread of its own; dropped while the previous one still runs.
  void start_cleaning(std::function<void(std::stop_token)> body);
  // True while a cleaning run's thread is still at work.
  bool cleaning() const { return clean_thread_ && clean_thread_->alive(); }

  // Sets every thread's stop token and returns at once (the start of the service's stop).
  void shutdown_begin();
  // Sets every thread's stop token, then joins them all against one deadline `wait_seconds`
  // away (the end of the service's stop). Returns the names of the threads let go because they
  // still ran at the deadline (empty when all were joined).
  std::vector<std::string> shutdown(double wait_seconds = WORKER_STOP_WAIT);

 private:
  friend struct RecorderTestAccess;

  std::vector<WorkerThread*> threads();
  // `failing`: for a search, the cameras that may move (those whose streams fail).
  void start_ip_thread(AddressWork kind, std::vector<std::shared_ptr<const Camera>> cams, std::set<int> failing = {});
  // Worker body; touches only its arguments and the result slot.
  static void ip_worker(AddressWork kind, const std::vector<std::shared_ptr<const Camera>>& cams,
                        const std::set<int>& failing, const std::shared_ptr<Slot<IpResult>>& slot);
  // Writes a worker's result into a freshly loaded config.json (saved only when something
  // changed). A moved camera's stored main and sub addresses that name the old host move too; a
  // move is journalled as applied only when its recording no longer uses the old address.
  void apply_ip_result(const IpResult& result);
  // One clock-sync run on a "camtime" thread: works on the snapshot it is given and the shared
  // skip set only. Its camera calls end soon after `stop` is set (the service's stop), and the
  // run with them.
  static void sync_camera_times(const std::vector<std::shared_ptr<const Camera>>& cams, SkipSet& skip,
                                std::stop_token stop = {});

  Clock& clock_;
  std::optional<WorkerThread> ip_thread_;
  std::shared_ptr<Slot<IpResult>> ip_result_;  // worker puts once as its last action
  double last_locate_ = 0.0;
  double last_learn_ = 0.0;                    // now - LEARN_INTERVAL + 60
  std::vector<std::pair<double, QString>> moves_;  // monotonic time of a move, its line
  std::shared_ptr<Published<jsonio::Json>> health_;
  std::optional<WorkerThread> health_thread_;
  double last_health_ = 0.0;                   // now - CHECK_INTERVAL + 60
  double last_timesync_;
  std::shared_ptr<SkipSet> timesync_skip_;     // read and extended by "camtime" threads
  std::vector<WorkerThread> timesync_threads_; // a slow run may overlap the next one
  std::optional<WorkerThread> smart_thread_;
  double last_smart_ = 0.0;                    // now - SMART_INTERVAL + 120
  bool first_sweep_begun_ = false;
  // What the main loop hands to the repair thread.
  struct RepairBox {
    std::mutex mu;
    std::condition_variable_any wake;
    std::vector<Written> written;
    std::vector<QString> files;
  };
  void ensure_repair_thread();
  // Repair thread body; touches only the box (under its lock), the owed list file and files.
  static void repair_worker(const std::shared_ptr<RepairBox>& box, const Clock& clock, std::stop_token st);
  // The box's contents added to the owed list file (after the thread has ended).
  void save_left_in_box();

  bool shutting_down_ = false;                 // no thread starts once the stop has begun
  std::shared_ptr<RepairBox> repair_box_;
  std::optional<WorkerThread> repair_thread_;
  std::optional<WorkerThread> clean_thread_;
};

// The files a process wrote (see Written): those of its stream's folders that began within its
// run, and of those only the newest and the ones written within REPAIR_LOOKBACK seconds of its
// end (older ones were finished when the next file began).
std::vector<QString> files_written(const Written& w);
inline constexpr int REPAIR_LOOKBACK = 600;

}  // namespace korvessa::recorder
