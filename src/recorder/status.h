#pragma once

#include <QDateTime>
#include <QString>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/jsonio.h"
#include "core/ipc/status_file.h"
#include "core/storage/locations.h"
#include "recorder/job.h"
#include "recorder/motion_watchers.h"

// The status writer: the service's only report of its live state to the application, and the
// alerts it carries, rebuilt from the current state at every write. Main loop only, apart from
// the writer thread that post() hands the finished text to.
namespace korvessa::recorder {

class Jobs;
class StorageWatch;
struct RecorderTestAccess;

using recorder_status::Alert;
using recorder_status::AlertLevel;

// A file of the data folder the service cannot keep, by the file's role.
struct StoredFileProblem {
  enum class File { pid, clean_mark, log, journal } file = File::pid;
  QString path;
  QString reason;  // in the operator's words (fileio::problem_text)
};

class StatusWriter {
 public:
  explicit StatusWriter(Clock& clock) : clock_(clock) {}
  // Writes what post() left pending, then ends the writer thread.
  ~StatusWriter();
  StatusWriter(const StatusWriter&) = delete;
  StatusWriter& operator=(const StatusWriter&) = delete;

  // What the status shows, all owned elsewhere in the service.
  struct Inputs {
    Jobs& jobs;
    const StorageWatch& storage;
    const std::vector<locations::Location>& locations;
    const std::map<QString, QString>& crowded;  // location path -> alert text (retention)
    const WatcherMap& watchers;
    std::shared_ptr<const jsonio::Json> health;  // newest disk-health report (never null)
    QString config_error;  // why config.json could not be loaded (masked); empty = it loaded
    std::vector<QString> moves = {};  // cameras lately moved to a new address, one line each
    std::vector<Alert> password_alerts = {};  // one per camera whose stored password no key on disk decrypts
    // Nearly full locations that record on while a forced cleaning on its thread frees room.
    std::set<QString> cleaning_for_room = {};
    // Why the accounts part of the configuration in force was refused (masked); empty = accepted.
    QString accounts_error = {};
    // config.json is not there: nothing of it records.
    bool config_missing = false;
    // Files of the data folder that the service cannot keep (their name and what is wrong): the
    // pid file, the clean-stop mark, the log, the outage journal. Recording goes on either way.
    std::vector<StoredFileProblem> stored_files = {};
    // The start-up wait for a route to the cameras is under way: no stream has started yet.
    bool network_wait = false;
  };

  // The alerts of this moment; also moves the down times of the streams.
  std::vector<Alert> alerts(const Inputs& in);
  // Rewrites the status file whole (one rename, no flush to disk: a lost status after a power
  // cut costs nothing). Throws std::system_error.
  void write(const Inputs& in);
  // The same text, written by a thread of its own: a rename that waits on the file system's
  // flush never holds the caller (the service's loop). Only the newest text is kept; one still
  // pending when the next comes is dropped. Write failures are logged by that thread.
  void post(const Inputs& in);
  // Writes what post() left pending and ends the writer thread (joined): after it no write of
  // the status file is under way or to come. The service's stop calls it before it removes its
  // pid file, so a status never appears after the service said it stopped.
  void finish();

 private:
  friend struct RecorderTestAccess;

  struct Text {
    QString target;
    std::string body;
  };
  Text render(const Inputs& in);
  static void put_file(const Text& text);
  void writer_body(std::stop_token st);

  std::mutex mu_;
  std::condition_variable_any wake_;
  std::optional<Text> pending_;  // under mu_
  std::function<void(const Text&)> put_ = &StatusWriter::put_file;  // what the writer thread does
  std::jthread writer_;          // started by the first post()

  Clock& clock_;
  std::map<JobKey, QDateTime> down_since_;    // main-stream job -> first seen not recording
  std::optional<QDateTime> all_down_since_;   // first seen with no main stream recording
};

}  // namespace korvessa::recorder
