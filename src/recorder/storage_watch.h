#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "core/base/clock.h"
#include "core/storage/locations.h"
#include "core/storage/write_probe.h"

// The storage watch: which storage locations can take recordings now. A location whose disk is
// unplugged, cannot be written (read-only, I/O errors, not answering) or is nearly full pauses
// only the cameras recorded on it.
namespace korvessa::recorder {

class Jobs;
struct RecorderTestAccess;

// Why a recording root cannot be used; decisions go by this, the text is only shown.
enum class StorageKind { usable, not_mounted, cannot_create, nearly_full, inaccessible, failing };

struct StorageProblem {
  StorageKind kind = StorageKind::usable;
  QString text;  // Vietnamese reason; empty when usable
  bool usable() const { return kind == StorageKind::usable; }
};

// Checks one recording root. Creates the root when it is missing and its mount is present.
// Never throws for these cases.
StorageProblem check_root(const QString& root);
// The problem a write probe of `root` found (usable when none).
StorageProblem probe_problem(const QString& root, const write_probe::Finding& found);
// The warning for a probe whose own name something else holds (empty when none): the disk is
// used all the same, the operator is told which name to free.
QString blocked_probe_text(const write_probe::Finding& found);
// The text of check_root: "" when usable, else the reason (not mounted, cannot be created,
// nearly full, cannot be examined).
QString storage_problem(const QString& root);

// A location's problem as the status file and the alerts show it ("name: problem").
struct StorageIssue {
  StorageKind kind = StorageKind::inaccessible;
  QString text;
};

// The entries of `issues` (location path -> issue) in the order of the storage locations, the
// main location first, as (path, text); an entry whose location is no longer configured follows,
// in path order.
std::vector<std::pair<QString, QString>> in_location_order(const std::map<QString, StorageIssue>& issues,
                                                           const std::vector<locations::Location>& locs);

class StorageWatch {
 public:
  explicit StorageWatch(Clock& clock) : clock_(clock) {}

  // Checks every location (a usable one also by its write probe, whose findings come from a
  // thread of its own and so show from the pass after). A nearly full one is handed to
  // `clean_now` (which still sees the previous check's issues): it either cleans at once and
  // returns false, and the location is checked again, or returns true while a cleaning on
  // another thread is still to free room, and the location records on meanwhile. Stops the jobs
  // of every failing location under one shared deadline, journals the end of a problem spell,
  // and logs a change once. True while at least one location is usable.
  bool check(const std::vector<locations::Location>& locs, Jobs& jobs,
             const std::function<bool(const QString& root)>& clean_now);

  const std::map<QString, StorageIssue>& issues() const { return issues_; }
  // Warnings of usable locations (location path -> "name: text"): a name of ours on the disk
  // held by something that could not be removed.
  const std::map<QString, QString>& warnings() const { return warnings_; }
  std::set<QString> paused_roots() const;
  // Start of each location's current problem spell.
  const std::map<QString, QDateTime>& since() const { return since_; }

 private:
  friend struct RecorderTestAccess;

  Clock& clock_;
  std::map<QString, StorageIssue> issues_;  // location path -> issue; replaced whole per check
  std::map<QString, QDateTime> since_;      // location path -> start of its problem spell
  std::map<QString, QString> warnings_;     // replaced whole per check
  write_probe::Probes probes_;              // one prober per location
};

}  // namespace korvessa::recorder
