#pragma once

#include <QString>
#include <map>
#include <vector>

#include "core/base/clock.h"
#include "core/model/config.h"
#include "core/storage/locations.h"
#include "recorder/storage_watch.h"

// The retention component: recordings past their age go first, then, when a location's
// recordings pass HIGH_WATER of their room, the oldest files down to LOW_WATER.
//
// Invariants: the tree is the only catalogue (listed afresh at every run); no file begun within
// two global segment lengths is deleted, nor the newest file of a stream whose ffmpeg still runs
// (a schedule block can make files longer than the global length); a location that other data
// has filled loses only what keeps recording going, never the whole archive. Main loop only.
namespace korvessa::recorder {

class Jobs;
struct RecorderTestAccess;

class Retention {
 public:
  explicit Retention(Clock& clock) : clock_(clock) {}

  // What a cleaning run looks at, all owned by the service.
  struct Inputs {
    const config::Settings& settings;
    const std::vector<locations::Location>& locations;
    const std::map<QString, StorageIssue>& storage;
    const Jobs& jobs;
    int segment_seconds;  // the global file length in force
  };

  // Cleans every location that is usable or only nearly full; at most once per CLEAN_INTERVAL
  // unless forced. One location that fails never keeps the others from being cleaned.
  void clean(const Inputs& in, bool force = false);
  // The next run comes at the next pass (after the configuration changed).
  void clean_soon() { last_clean_ = 0.0; }
  // Location path -> alert text while other data fills its disk.
  const std::map<QString, QString>& crowded() const { return crowded_; }

 private:
  friend struct RecorderTestAccess;

  void clean_location(const Inputs& in, const locations::Location& loc);

  Clock& clock_;
  double last_clean_ = 0.0;              // monotonic; 0.0 = clean at the next pass
  std::map<QString, QString> crowded_;
};

}  // namespace korvessa::recorder
