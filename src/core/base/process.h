#pragma once

#include <sys/types.h>

#include <QStringList>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/fd.h"

// The one way this program starts other programs.
//
// A command is an argument vector (never a shell string); argv[0] is looked up on PATH at spawn
// time (a name with a '/' is taken as a path), so tests can put fake tools first on PATH. Standard
// input is always /dev/null. Pipes are O_CLOEXEC and non-blocking on our side, so children inherit
// no descriptor of ours besides their standard streams. Nothing here needs a Qt event loop: use
// `run` from any thread, or `Child` with poll(2) on its descriptors from a service loop.
//
// Every exit is classified into a closed ExitKind; a child's death is a value, not an exception.
namespace korvessa::process {

using korvessa::UniqueFd;

enum class ExitKind {
  normal,         // exited by itself; `code` is its exit status
  crashed,        // ended by a signal nobody here sent (SIGSEGV, SIGABRT, an outside kill ...)
  killed,         // ended by a signal after this program signalled it (stop, kill, time-out)
  launch_failed,  // never ran: not found, not executable, fork or pipe failure
  timed_out,      // `run` killed it at its time limit
  too_much_output,  // `run` killed it when its output passed Options::max_output
};

struct ExitStatus {
  ExitKind kind = ExitKind::launch_failed;
  int code = -1;   // exit status for `normal`, else -1
  int signal = 0;  // the ending signal for `crashed`, `killed` and `timed_out`, else 0

  // Exited by itself with status 0.
  bool success() const { return kind == ExitKind::normal && code == 0; }
};

// Short readable description ("mã 3", "tín hiệu 9", ...) for log lines.
std::string describe(const ExitStatus& status);

// Launch failure. `not_found` tells "no such program on PATH" apart from every other cause
// (found but not executable, fork or pipe failure); `error()` carries the errno.
class SpawnError : public std::runtime_error {
 public:
  // Made where descriptors may have run out: the dynamic-type check of a sanitizer build, which
  // needs a pipe of its own to look at the object, would then report the object itself as bad.
  __attribute__((no_sanitize("vptr"))) SpawnError(const std::string& what, int error, bool not_found)
      : std::runtime_error(what), error_(error), not_found_(not_found) {}
  int error() const { return error_; }
  bool not_found() const { return not_found_; }

 private:
  int error_;
  bool not_found_;
};

// Full path of the executable `name` as a spawn would find it now: a name with a '/' is checked
// as it stands, any other is searched on PATH. Empty when there is none (or none executable).
std::string find_executable(std::string_view name);

// argv from a QStringList (UTF-8), for commands that the Qt side builds.
std::vector<std::string> to_argv(const QStringList& list);

// Other processes, as /proc shows them (`proc_root` is injectable for tests).
// The argument vector of `pid` (empty when it is gone or unreadable).
std::vector<std::string> command_line(pid_t pid, const QString& proc_root = QStringLiteral("/proc"));
// True when `pid` exists as a zombie: ended, but not yet reaped by its parent.
bool is_zombie(pid_t pid, const QString& proc_root = QStringLiteral("/proc"));

// Where a standard output stream of the child goes.
enum class Output {
  pipe,     // a pipe that the parent reads (Child::stdout_fd / stderr_fd)
  discard,  // /dev/null
  inherit,  // the parent's own stream
};

class ExitGuard;

// Far beyond the answer of any tool this program asks (busctl, lsblk, ffprobe, ip ...).
inline constexpr std::size_t DEFAULT_MAX_OUTPUT = 8u << 20;

struct Options {
  // Environment of the child: the parent's, minus `env_unset`, with `env_set` added or replaced.
  std::vector<std::pair<std::string, std::string>> env_set;
  std::vector<std::string> env_unset;
  // Working folder of the child; empty keeps the parent's.
  std::string cwd;
  Output stdout_mode = Output::pipe;
  Output stderr_mode = Output::pipe;
  // stderr goes wherever stdout goes (one pipe, one interleaved text); stderr_mode is ignored.
  bool merge_stderr = false;
  // The child gets `death_signal` when this process dies. Without `exit_guard` this is
  // PR_SET_PDEATHSIG, which Linux delivers when the *thread* that spawned the child ends, and
  // again each time the child passes on to another ending thread of this process: fine for
  // SIGKILL, and such children are spawned from a thread that lives as long as they should.
  bool die_with_parent = false;
  // The signal of `die_with_parent`. SIGKILL for helpers that have nothing to save; SIGINT for
  // ffmpeg recorders, which then finish their files (the service's own stop sends the same).
  int death_signal = SIGKILL;
  // With `die_with_parent`: the guard sends `death_signal` exactly once, when the whole process
  // is gone (a second SIGINT makes ffmpeg abandon the file it was finishing), whichever thread
  // spawned the child. The child registers itself before it runs the command, so no moment is
  // left uncovered. When the guard cannot be reached, PR_SET_PDEATHSIG stands in.
  ExitGuard* exit_guard = nullptr;
  // setsid(): the child leads a new session. Without it the child still leads a process group
  // of its own (so terminal signals aimed at the parent's group, Ctrl+C, do not reach it, and
  // Child::kill ends whatever it started along with it).
  bool new_session = false;
  // `run` only: asked about every 250 ms while the child runs; when it answers true the child is
  // killed (SIGKILL) and reaped, and the result says `cancelled`.
  std::function<bool()> cancel;
  // `run` only: the most bytes of output (both pipes together) kept from the child. One byte
  // more and the child is killed (SIGKILL) and reaped, and the status is `too_much_output`: a
  // tool gone wrong must not fill this process's memory, and a cut-off answer is no answer.
  std::size_t max_output = DEFAULT_MAX_OUTPUT;
};

enum class Pipe { out, err };

// One running (or finished but not yet forgotten) child process. Not thread-safe: one owner
// thread at a time. Move-only.
//
// The destructor of a Child whose process has not been reaped sends SIGKILL and reaps it (a
// blocking waitpid: short, unless the kernel holds the process in uninterruptible sleep; where
// that can happen, stop through stop_all, which hands such children to a ReapList instead).
// A Child that must outlive its owner is handed on with `release()` first.
class Child {
 public:
  Child() = default;  // empty: no process
  ~Child();
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Starts argv[0] (found on PATH) with argv. Throws SpawnError; never returns an empty Child.
  static Child spawn(const std::vector<std::string>& argv, const Options& opts = {});

  bool empty() const { return pid_ <= 0; }
  pid_t pid() const { return pid_; }
  // True until the process has been reaped (by poll, wait, wait_for or kill).
  bool running() const { return pid_ > 0 && !status_; }
  // The exit status once reaped.
  const std::optional<ExitStatus>& status() const { return status_; }

  // Read ends for poll(2); -1 when that stream is not a pipe or the pipe has reached its end.
  int stdout_fd() const { return out_.get(); }
  int stderr_fd() const { return err_.get(); }
  // A pidfd that becomes readable when the process ends (for poll loops); -1 when the kernel
  // offers none, in which case callers poll() at an interval instead.
  int exit_fd() const { return pidfd_.get(); }

  // Appends what the pipe holds right now, but at most `max_bytes`, to `sink` without blocking;
  // returns the bytes read. At end of file the pipe is closed and its fd becomes -1. A closed
  // pipe reads nothing.
  std::size_t read_available(Pipe which, std::string& sink, std::size_t max_bytes = SIZE_MAX);
  bool pipe_open(Pipe which) const { return which == Pipe::out ? out_.valid() : err_.valid(); }

  // Reaps the process if it has ended, without blocking.
  std::optional<ExitStatus> poll();
  // Blocks until the process ends and reaps it. Does not read the pipes: a child that fills an
  // unread pipe never ends, so drain them first (or use `run`, or Output::discard).
  ExitStatus wait();
  // Like wait, for at most `seconds`; nullopt when the process still runs.
  std::optional<ExitStatus> wait_for(double seconds);
  // Sends `sig` unless the process is already reaped (then nothing). A later end by signal
  // counts as `killed`, not `crashed`.
  void send_signal(int sig);
  // SIGKILL to the child and its process group (whatever it started and left in it), and reap
  // (blocks until the kernel lets the process go).
  ExitStatus kill();
  // When the process has ended but is not yet reaped: SIGKILL to what is left in its group
  // (it stays unreaped, so poll or wait still tell how it ended). True when the process has
  // ended (reaped or not).
  bool kill_group_if_ended();
  // Forgets the process without killing or reaping it and returns its pid (0 when none); the
  // caller now owns it. Pipes are closed.
  pid_t release();

 private:
  void finish(int wstatus);

  pid_t pid_ = 0;
  UniqueFd out_, err_, pidfd_;
  bool signalled_ = false;
  std::optional<ExitStatus> status_;
};

// A small process of its own (forked once, on first use, holding no descriptor of ours but its
// socket) that outlives this one: when every thread of this process has ended, however it ended
// (SIGKILL included), it sends each registered child that still runs its death signal once, and
// SIGKILL `grace_seconds` later to those still running, then ends. Children register through
// Options::exit_guard. Thread-safe.
class ExitGuard {
 public:
  explicit ExitGuard(double grace_seconds) : grace_seconds_(grace_seconds) {}
  // Closes our end: the guard process signals whatever registered child still runs (none after
  // an orderly stop), ends, and is reaped here (after a short wait, SIGKILL).
  ~ExitGuard();
  ExitGuard(const ExitGuard&) = delete;
  ExitGuard& operator=(const ExitGuard&) = delete;

  // The socket a child registers through, starting the guard process (again, when it ended);
  // -1 when it cannot be started. Our end is O_CLOEXEC.
  int socket_for_spawn();
  // The guard process's pid; 0 before the first spawn.
  pid_t pid() const;

 private:
  void end_locked();

  const double grace_seconds_;
  mutable std::mutex mu_;
  pid_t pid_ = 0;
  UniqueFd socket_, pidfd_;
};

struct RunResult {
  ExitStatus status;
  std::string out;         // standard output (with stderr when merged)
  std::string err;         // standard error (empty when merged or not piped)
  bool not_found = false;  // launch_failed because the program is not on PATH
  int launch_error = 0;    // errno of a launch failure, else 0

  bool cancelled = false;  // Options::cancel answered true: the child was killed

  bool timed_out() const { return status.kind == ExitKind::timed_out; }
};

// Runs a command to its end, reading both pipes until end of file while it runs. When
// `timeout_seconds` (> 0; 0 or less means no limit) of wall-clock time pass first, the child and
// its process group are killed with SIGKILL and it is reaped, and the status is `timed_out` (what
// it wrote so far is kept); the same at the output cap and at a cancel.
// Output beyond Options::max_output ends it the same way with `too_much_output` (what was kept
// is at most max_output bytes).
// Never throws for launch failures: they come back as `launch_failed` with `not_found` and
// `launch_error` set. Thread-safe (each call has its own child).
RunResult run(const std::vector<std::string>& argv, double timeout_seconds, const Options& opts = {});

// Starts a command in a session of its own that outlives this process and is never our child
// (double fork: the intermediate process is reaped at once, the command is adopted by init),
// so no zombie is left. `new_session` and `die_with_parent` are ignored; a `pipe` output means
// /dev/null. Returns the command's pid. Throws SpawnError (launch failures of the command itself,
// exec errors included, are reported).
pid_t spawn_detached(const std::vector<std::string>& argv, const Options& opts = {});

// Children that were killed but have not yet been reaped (a process in uninterruptible sleep,
// for instance on a dying disk, cannot be reaped until the kernel lets it go). Call `reap()`
// from time to time. Not thread-safe.
class ReapList {
 public:
  ReapList() = default;
  // One last non-blocking pass; children that still have not ended are released (left to init
  // once this process ends) rather than waited for.
  ~ReapList();
  ReapList(ReapList&&) = default;
  ReapList& operator=(ReapList&&) = default;

  void add(Child&& child);
  // Reaps, without blocking, those that have ended; returns how many remain.
  std::size_t reap();
  std::size_t size() const { return children_.size(); }

 private:
  std::vector<Child> children_;
};

struct StopOptions {
  int signal = SIGINT;             // lets ffmpeg finish its file
  double grace_seconds = 10.0;     // one deadline shared by all children
  double kill_wait_seconds = 2.0;  // after SIGKILL, how long to wait for the kernel
};

// Stops many children at once: sends `opts.signal` to each running child, waits for all of them
// against ONE shared deadline (while waiting it reads and throws away what they write, so none
// blocks on a full pipe), sends SIGKILL to those still running and waits `kill_wait_seconds` more.
// Each stopped Child keeps its status (`status()`); those that still have not ended are moved
// into `leftovers` (their Child becomes empty). Null or empty entries are skipped.
void stop_all(const std::vector<Child*>& children, const StopOptions& opts, ReapList& leftovers);

}  // namespace korvessa::process
