#pragma once

#include <QDateTime>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/clock.h"
#include "core/base/jsonio.h"
#include "core/ipc/status_file.h"
#include "core/storage/locations.h"
#include "recorder/job.h"
#include "recorder/motion_watchers.h"

// The status writer: the service's only report of its live state to the application, and the
// alerts it carries, rebuilt from the current state at every write. Main loop only.
namespace korvessa::recorder {

class Jobs;
class StorageWatch;
struct RecorderTestAccess;

using recorder_status::Alert;
using recorder_status::AlertLevel;

class StatusWriter {
 public:
  explicit StatusWriter(Clock& clock) : clock_(clock) {}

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
  };

  // The alerts of this moment; also moves the down times of the streams.
  std::vector<Alert> alerts(const Inputs& in);
  // Rewrites the status file whole (one rename, no flush to disk: a lost status after a power
  // cut costs nothing). Throws std::system_error.
  void write(const Inputs& in);

 private:
  friend struct RecorderTestAccess;

  Clock& clock_;
  std::map<JobKey, QDateTime> down_since_;    // main-stream job -> first seen not recording
  std::optional<QDateTime> all_down_since_;   // first seen with no main stream recording
};

}  // namespace korvessa::recorder
