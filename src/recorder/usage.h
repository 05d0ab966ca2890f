#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/base/ids.h"
#include "core/base/local_time.h"
#include "core/media/recordings.h"

// The bytes each location's recordings use, kept per camera folder between cleaning runs, so a
// run reads what changed instead of the whole archive. Each folder keeps a tally (how many
// recordings, their bytes, the earliest start, the greatest name) taken against the folder's
// modification time, which changes whenever a file is created, renamed or deleted in it:
// - a folder whose time stayed put is not listed again;
// - files written lately (modified within LIVE_SECONDS) are kept apart and read again at every
//   refresh, as a file grows without touching its folder;
// - when the time changed and the folder only gained names later than its greatest one (a
//   recorder's next files), only those are read; any other change tallies the folder afresh.
// Deletions the cleaning makes itself are taken off as they happen. Nothing here holds a list of
// the files. Used by one thread at a time (the cleaning's lock).
namespace korvessa::recorder {

class Usage {
 public:
  // Files modified this recently may still grow.
  static constexpr int LIVE_SECONDS = 300;

  // What is known of one camera folder.
  struct Tally {
    QString path;  // root/day/CAM07[-SUB]
    Tier tier = Tier::main;
    // Of the folder, read before the tally; -1 = tally afresh; -2 = the time lay too close to the
    // tally to be trusted (a change in the same clock tick keeps it): look again.
    std::int64_t mtime_ns = -1;
    int files = 0;               // recordings in the folder, live ones included
    std::int64_t bytes = 0;      // of the settled files (not live)
    std::optional<wall::LocalTime> oldest;  // earliest start; a lower bound after deletions
    QString greatest;            // greatest file name seen
    std::vector<std::pair<QString, std::int64_t>> live;  // name, size of files written lately
    std::int64_t total() const;
  };
  // (day folder name, camera folder name): ordered by day, oldest first.
  using Key = std::pair<QString, QString>;
  using Folders = std::map<Key, Tally>;

  // Brings the tallies of `root` up to date with the tree and returns the bytes its recordings use.
  // `visit`, when given, gets every file of the folders tallied afresh, with its status (every
  // file of the root when nothing was known of it). Errors as recordings::walk_folder.
  using Visitor = std::function<void(const recordings::FileInfo&)>;
  std::int64_t refresh(const QString& root, const Visitor& visit = {});
  // The cheap refresh between two whole ones: like refresh, but a folder of a day the recorders
  // may still be writing (`open_from` and later) whose time changed is not listed (with one-minute
  // files that is every such folder at every run, about 1,200 names each); it keeps its tally and
  // its old time, so the next whole refresh lists it. An earlier day whose folder's time shows
  // that no camera folder came or went keeps its tallies without a look at its camera folders (the
  // cleaning takes its own deletions off; a file copied in by hand counts from the next whole
  // refresh). Live files are read again as always.
  std::int64_t refresh_settled(const QString& root, const QString& open_from);
  // The bytes `root`'s recordings may use at most now: its total at the last whole refresh plus
  // what the disk's free space shrank since (`free_now`: its free bytes now). Whatever was written
  // since (recordings or other data) took free space; what was deleted gave some back. nullopt
  // when no whole refresh of `root` is known.
  std::optional<std::int64_t> used_bound(const QString& root, std::int64_t free_now) const;
  // Noted with each whole refresh: the disk's free bytes just after it, and when it ran.
  void note_whole(const QString& root, std::int64_t free_bytes, wall::LocalTime at);
  // When the last whole refresh of `root` ran; nullopt: none.
  std::optional<wall::LocalTime> whole_at(const QString& root) const;
  // Forgets what is known of `root`: the next refresh tallies every folder afresh.
  void forget(const QString& root) {
    roots_.erase(root);
    day_times_.erase(root);
    whole_.erase(root);
  }
  // The tallies of `root` as the last refresh left them (with the cleaning's deletions taken off).
  const Folders& folders(const QString& root) { return roots_[root]; }
  // The bytes of `root` now, without reading the tree.
  std::int64_t total(const QString& root);
  // The cleaning deleted `file` (of `size` bytes) below `root`.
  void removed(const QString& root, const recordings::FileInfo& file, std::int64_t size);
  // The cleaning walked a whole folder: the earliest start left in it (none: empty).
  void walked(const QString& root, const Key& folder, std::optional<wall::LocalTime> oldest);
  // Forgets roots that are no longer cleaned.
  void keep_only(const std::set<QString>& roots);

 private:
  std::int64_t refresh_root(const QString& root, const Visitor& visit, const QString* open_from);

  std::map<QString, Folders> roots_;
  // Of each root: every day folder's modification time at the last refresh (-2: too close to it
  // to be trusted, -1: unreadable).
  using DayTimes = std::map<QString, std::int64_t>;
  std::map<QString, DayTimes> day_times_;
  // Of each root's last whole refresh: its total, the disk's free bytes, its time.
  struct Whole {
    std::int64_t total = 0;
    std::int64_t free = 0;
    wall::LocalTime at;
  };
  std::map<QString, Whole> whole_;
};

}  // namespace korvessa::recorder
