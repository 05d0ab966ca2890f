#pragma once

#include <QString>
#include <atomic>
#include <map>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "core/base/clock.h"
#include "core/ipc/recorder_ctl.h"
#include "core/model/config.h"
#include "core/model/crypto.h"
#include "core/storage/locations.h"
#include "recorder/jobs.h"
#include "recorder/motion_watchers.h"
#include "recorder/retention.h"
#include "recorder/segment_plan.h"
#include "recorder/status.h"
#include "recorder/storage_watch.h"
#include "recorder/workers.h"

// The recording service (korvessa --recorder): one Recorder per process, a facade over the
// components that own their state:
//   Jobs            one Job per recorded camera stream: start, stop, hand-over, supervision
//   StorageWatch    which storage locations can take recordings
//   Retention       deleting recordings by age and by space
//   MotionWatchers  one motion watcher per camera that wants motion events
//   Workers         side work on owned threads, joined at shutdown
//   StatusWriter    the status file and its alerts
// The Recorder itself owns the configuration in force and follows config.json.
//
// Threads. The main loop (run) owns the Recorder and every component except the workers'
// threads, which get their inputs by value and hand results back through locked boxes.
namespace korvessa::recorder {

struct RecorderTestAccess;

// What the service takes from the outside world; tests put a simulated clock and a fake /proc here.
struct RecorderEnv {
  Clock* clock = &system_clock();
  QString proc_root = QStringLiteral("/proc");  // where leftover recorders of a crashed service are looked for
};

// config.json could not be loaded (unreadable, not JSON, wrong shape); what() is masked.
// `reason`: the fault in the operator's words (Vietnamese, masked), without the path or a
// library's text.
struct ConfigLoadError : std::runtime_error {
  ConfigLoadError(const std::string& what, QString why) : std::runtime_error(what), reason(std::move(why)) {}
  QString reason;
};

// A config.json that failed to load: its modification time and the error.
struct ConfigProblem {
  double mtime = 0.0;
  QString error;
};

// Identity of the key file as last seen: inode, size, modification time (ns); zeros = absent.
struct KeyStamp {
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const KeyStamp&) const = default;
};

class Recorder {
 public:
  // Reads only the saved disk-health report; loads no configuration, touches no recording folder.
  explicit Recorder(RecorderEnv env = {}, RecorderOptions options = RecorderOptions::from_environment());
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Runs the service until a stop signal: the start-up checks, the passes, the orderly stop.
  // Returns false when the stop let a worker thread go (see stop_everything).
  bool run();

  // ---- the duties of one pass, in the order run() calls them ----
  // Reloads config.json when its modification time changed, or secret.key was replaced, and
  // brings jobs and watchers in line. config.json is always followed; each camera's password is
  // what its token decrypts to (see take_passwords). The service never creates a key.
  // The time is remembered only after a complete reload, so a reload that fails part-way is
  // retried at the next pass. Errors reach the caller; a file that cannot be loaded throws
  // ConfigLoadError, and the configuration in force stays. A refused accounts part, which the
  // service does not use, does not stop the load: it is logged and raises an alert naming the
  // field while the file's cameras and settings are recorded.
  void reload_if_changed();
  // The pass's duty: reload_if_changed, where a config.json that cannot be loaded is logged once
  // per change of the file (it is retried at every pass) and raises an alert naming the file and
  // the error until a load succeeds. Other errors reach the caller.
  void follow_config();
  // Checks the storage locations; true while one is usable.
  bool check_storage();
  void supervise();
  // Retention cleaning: in the loop on a thread of its own (its findings taken at a later pass),
  // otherwise and when forced in the calling thread.
  void clean(bool force = false);
  void run_smart();
  void watch_ips();
  void check_health();
  void write_status();

  std::vector<Alert> alerts();
  // Ends ffmpeg processes of an earlier, crashed run of this service (found through
  // env.proc_root) that write into our recording roots or name our data folder. Returns how many.
  int end_leftover_recorders();

  bool is_running() const { return running_->load(); }

 private:
  friend struct RecorderTestAccess;

  Clock& clock() const { return *env_.clock; }
  Retention::Inputs retention_inputs() const;
  StatusWriter::Inputs status_inputs();
  // A nearly full location found by the storage check: cleaned now outside the loop (false); in
  // the loop a forced cleaning is started on its thread, and true while the location may record
  // on until that run has ended.
  bool clean_for_room(const QString& root);
  // Sets the keys of the service for `cfg` and gives each enabled camera whose token no key here
  // decrypts the token held for it when its address is unchanged (in memory), else no job;
  // either way an alert names the camera and the key file.
  void take_passwords(Config& cfg);
  void after_power_loss();
  // Writes the pid file; a failure is logged once and kept in pid_problem_ (the service records
  // without it).
  void write_pid_file();
  void wait_network();
  bool stop_everything();
  // The orderly stop after the loop: stop_everything, the status writer's end, the pid file
  // removed, the clean-stop marker, the last log line. Returns what stop_everything returned.
  bool finish_stop();
  static void on_signal(int signum);

  RecorderEnv env_;
  RecorderOptions options_;
  double cfg_mtime_ = 0.0;                     // config.json time at the last successful load; 0.0 = none
  std::optional<ConfigProblem> cfg_problem_;   // config.json failed to load since the last good load
  bool cfg_missing_ = false;                   // config.json was not there at the last look
  // Why the pid file could not be written (operator's words); empty once it is. Tried again at
  // every status write, so a folder the operator removed lets it be written.
  QString pid_problem_;
  KeyStamp key_stamp_;                         // secret.key as it was at the last load
  // The keys of the passwords in force: the key on disk (when it holds one) and those still
  // needed by passwords held for cameras whose new token no key here decrypts.
  std::vector<std::shared_ptr<const crypto::Fernet>> keys_;
  std::set<int> no_password_;                  // enabled cameras not called: no password for them
  std::vector<Alert> password_alerts_;         // one per camera whose stored token the key on disk does not decrypt
  QString accounts_problem_;                   // why the accounts part in force was refused (masked); empty = none
  std::shared_ptr<const Config> cfg_;          // configuration in force; replaced whole, never edited
  QString root_ = QStringLiteral(".");         // folder of the first location (set at every reload)
  std::vector<locations::Location> locations_; // main location first; set at every reload
  int segment_seconds_ = 1800;                 // fixed file length in force
  // false once a stop signal arrived; set by the signal path (atomic, lock-free).
  std::shared_ptr<std::atomic<bool>> running_;
  bool leftovers_ended_ = false;               // leftover recorders of a crashed service ended once
  // The regular cleaning runs on a thread of its own once the loop runs; forced runs (and every
  // run outside the loop) stay in the calling thread.
  bool clean_in_background_ = false;
  // Inside the loop the status file is written by the status writer's thread.
  bool status_in_background_ = false;
  bool network_wait_ = false;  // the start-up wait for a route to the cameras is under way
  // Nearly full location -> number of the cleaning run it waits for (see clean_for_room).
  std::map<QString, std::uint64_t> room_wait_;

  Jobs jobs_;
  StorageWatch storage_;
  Retention retention_;
  MotionWatchers watchers_;
  StatusWriter status_;
  Workers workers_;  // last: its threads are joined first when the object goes
};

// The service's status and pid files in the data folder: the paths its controllers read.
using recorder_ctl::pid_file;
using recorder_ctl::status_file;

// Runs the service in the calling process until SIGTERM or SIGINT; returns the exit status
// (1 when ffmpeg is missing, 0 otherwise).
int main();

}  // namespace korvessa::recorder
