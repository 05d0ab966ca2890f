#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ipc/heartbeat.h"

namespace korvessa::log {
class Logger;
}

// The GUI watchdog: a small parent process that keeps the operator's application open on a PC
// that records around the clock. It holds `gui-watchdog.lock` in the data folder (one watchdog
// per data folder), starts the application as its child with KORVESSA_HEARTBEAT naming the
// heartbeat file, looks at it every `poll` seconds and starts a new one after a crash, a hang (no
// beat for `hang` seconds) or a zombie that cannot be collected. It ends with 0 when a child has
// ended after writing "quit" or on SIGTERM/SIGHUP, and with 1 after MAX_QUICK quick deaths in a
// row. Its only output is log lines under "korvessa.watchdog".
//
// One thread. SIGTERM and SIGHUP are caught through a self-pipe for the duration of `run` and
// cut every sleep and wait short; the previous handlers come back when `run` returns.
namespace korvessa::watchdog {

using heartbeat::BEAT;
using heartbeat::ENV_HB;

inline constexpr double HANG = 180.0;          // silence after which a child is hung
inline constexpr double RESTART_DELAY = 5.0;   // pause before the next child after a failure
inline constexpr double QUICK = 20.0;          // a child that ends sooner died quickly
inline constexpr int MAX_QUICK = 3;            // quick deaths in a row before giving up
inline constexpr double ZOMBIE_STUCK = 5.0;    // time a child may stay an uncollectable zombie
inline constexpr double POLL = 2.0;            // pause before each look at the child
// Time a child that has written "quit" or "restart" gets to end before it counts as hung
// (it may still be saving or tearing down its windows).
inline constexpr double QUIT_GRACE = 30.0;
inline constexpr double TERM_WAIT = 10.0;      // stop procedure: wait after SIGTERM
inline constexpr double KILL_WAIT = 20.0;      // stop procedure: wait after SIGKILL

struct Options {
  log::Logger* log = nullptr;  // nullptr: get_logger("korvessa.watchdog")
  double hang = HANG;
  double restart_delay = RESTART_DELAY;
  // The child's whole command line; nullopt: gui_cmd(args).
  std::optional<std::vector<std::string>> cmd;
  double poll = POLL;
  double quick_after = QUICK;
  double zombie_stuck = ZOMBIE_STUCK;
  double quit_grace = QUIT_GRACE;
  double term_wait = TERM_WAIT;
  double kill_wait = KILL_WAIT;
  double restart_pause = 1.0;  // pause before the next child after "restart"
  // When another watchdog holds the lock: the application run once in this process, its status
  // passed on; null: run once as a child (`cmd`, or gui_cmd(args) with "--no-watchdog").
  std::function<int()> run_here;
};

// Runs the watchdog with the arguments after the program name (passed to every child unchanged)
// and returns the exit status: 0 after "quit" or a stop signal, 1 after MAX_QUICK quick deaths,
// or, when another watchdog holds the lock, the status of the application run once without a
// watchdog (`run_here`'s, or a child's: a signal N gives 256 - N). Throws when the lock file cannot be created, the heartbeat
// file cannot be deleted or a child cannot be started.
int run(const std::vector<std::string>& args, const Options& opts = {});

// The application's command line: the program's own executable followed by `args`.
std::vector<std::string> gui_cmd(const std::vector<std::string>& args);

// True when /proc/<pid>/stat shows the process as a zombie. Read errors give false.
bool is_zombie(pid_t pid);

}  // namespace korvessa::watchdog
