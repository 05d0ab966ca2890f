#pragma once

#include <QString>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <system_error>

// Whether a recording folder's disk still takes writes. A disk that starts failing while it is
// still mounted shows it only to writers: the file system remounts itself read-only after an
// error, or accepts writes into memory and fails them when they are synced (I/O errors). A
// recorder finds out late or never, so the folder is probed: a small file written, synced and
// removed.
namespace korvessa::write_probe {

enum class Health {
  ok,             // written and synced (or no verdict yet, or the disk is merely full)
  read_only,      // the file system is mounted read-only
  failing,        // writing or syncing failed (I/O error, permissions, ...): `error` says how
  not_answering,  // a probe has been waiting on the disk longer than the stall limit
};

struct Finding {
  Finding(Health h = Health::ok, std::error_code e = {}) : health(h), error(e) {}
  Health health = Health::ok;
  std::error_code error;  // what failed, for `failing` and `read_only`
  // The probe's own name when what stands there could not be cleared (a folder with entries,
  // one the user may not remove), and why; the disk was probed under a name of its own then.
  QString blocked;
  std::error_code blocked_error;
};

// The name the probe writes in a recording folder.
inline constexpr const char* PROBE_NAME = ".korvessa-probe";

// One probe in the calling thread (it may block as long as the disk does): a read-only mount,
// then PROBE_NAME in `folder` created afresh (whatever stands there cleared first, a link itself
// and never its target; nothing opened through it), written, fsynced and removed. Where that name
// cannot be cleared, a unique name beside it takes the probe and `blocked` tells: what someone put
// there never makes the disk read as failing. A full disk is no verdict here (a write refused for
// room while the file system shows plenty is a failing one).
Finding probe(const QString& folder);

// Probes on threads of their own, one per folder, every `interval` (real time), so that a disk
// that hangs in a sync never holds the caller. Each prober holds only state it shares with this
// object, and is let go (detached) when its folder is dropped or this object ends: a thread stuck
// in the kernel on a dying disk is never waited for. Thread-safe.
class Probes {
 public:
  explicit Probes(std::chrono::milliseconds interval = std::chrono::seconds(5),
                  std::chrono::milliseconds stall = std::chrono::seconds(20));
  ~Probes();
  Probes(const Probes&) = delete;
  Probes& operator=(const Probes&) = delete;

  // The latest finding for `folder`, starting its prober on first use (`ok` until its first
  // probe ends); a probe under way longer than the stall limit reads as `not_answering`.
  Finding check(const QString& folder);
  // Stops the probers of folders not in `keep`.
  void retain(const std::set<QString>& keep);

 private:
  struct Shared;
  std::chrono::milliseconds interval_, stall_;
  std::map<QString, std::shared_ptr<Shared>> probers_;
};

}  // namespace korvessa::write_probe
