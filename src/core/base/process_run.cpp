// Running a command to its end, stopping many children at once, and other processes as /proc
// shows them.
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>

#include "core/base/fileio.h"
#include "core/base/process.h"
#include "core/base/process_time.h"

namespace korvessa::process {

using namespace detail;

// ---- run ----

constexpr int CANCEL_POLL_MS = 250;
// Without a pidfd the child's end is looked for at this interval.
constexpr int BLIND_POLL_MS = 50;
// Once the child has ended and its group has been killed, what is still in its pipes is read for
// at most this long.
constexpr double DRAIN_SECONDS = 1.0;

RunResult run(const std::vector<std::string>& argv, double timeout_seconds, const Options& opts) {
  RunResult r;
  Child c;
  try {
    c = Child::spawn(argv, opts);
  } catch (const SpawnError& e) {
    r.not_found = e.not_found();
    r.launch_error = e.error();
    return r;
  }
  const bool limited = timeout_seconds > 0;
  const auto deadline = deadline_after(limited ? timeout_seconds : 0);
  bool expired = false;
  auto drained_by = deadline;
  // Reads at most one byte past the cap, which is enough to know it was passed.
  const auto read_capped = [&] {
    for (Pipe p : {Pipe::out, Pipe::err}) {
      const std::size_t kept = r.out.size() + r.err.size();
      if (kept > opts.max_output) return false;
      const std::size_t left = opts.max_output - kept;  // SIZE_MAX: no cap
      c.read_available(p, p == Pipe::out ? r.out : r.err, left == SIZE_MAX ? left : left + 1);
    }
    return r.out.size() + r.err.size() <= opts.max_output;
  };
  const auto overflowed = [&] {
    c.kill();
    r.status = *c.status();
    r.status.kind = ExitKind::too_much_output;
    const std::size_t over = r.out.size() + r.err.size() - opts.max_output;
    std::string& longer = r.err.size() > r.out.size() ? r.err : r.out;
    longer.resize(longer.size() - std::min(over, longer.size()));
    return r;
  };
  // The child's end is watched beside its pipes: something it started may hold them open long
  // after it has gone, and the call ends with the child, not with that.
  bool ended = false;
  while (c.pipe_open(Pipe::out) || c.pipe_open(Pipe::err)) {
    pollfd fds[3];
    nfds_t n = 0;
    if (c.pipe_open(Pipe::out)) fds[n++] = {c.stdout_fd(), POLLIN, 0};
    if (c.pipe_open(Pipe::err)) fds[n++] = {c.stderr_fd(), POLLIN, 0};
    if (!ended && c.exit_fd() >= 0) fds[n++] = {c.exit_fd(), POLLIN, 0};
    int wait_ms = limited ? ms_until(deadline) : -1;
    if (limited && wait_ms <= 0) {
      expired = true;
      break;
    }
    if (opts.cancel) wait_ms = wait_ms < 0 ? CANCEL_POLL_MS : std::min(wait_ms, CANCEL_POLL_MS);
    if (!ended && c.exit_fd() < 0) wait_ms = wait_ms < 0 ? BLIND_POLL_MS : std::min(wait_ms, BLIND_POLL_MS);
    if (ended) {
      // The group has been ended; its pipes close as soon as the kernel has taken it. One that
      // left its group keeps them open no longer than this.
      const int left = ms_until(drained_by);
      if (left <= 0) break;
      wait_ms = wait_ms < 0 ? left : std::min(wait_ms, left);
    }
    if (::poll(fds, n, wait_ms) < 0 && errno != EINTR) break;
    if (!read_capped()) return overflowed();
    if (opts.cancel && opts.cancel()) {
      c.kill();
      r.status = *c.status();
      r.cancelled = true;
      return r;
    }
    if (!ended && c.kill_group_if_ended()) {
      ended = true;
      drained_by = deadline_after(DRAIN_SECONDS);
    }
  }
  std::optional<ExitStatus> st;
  if (!expired && opts.cancel) {
    // A child with no pipe left to read (its output discarded, or closed early) is still asked
    // about in slices, so a stop never waits for its time-out.
    while (!st) {
      const int left = limited ? ms_until(deadline) : CANCEL_POLL_MS;
      if (left <= 0) break;
      st = c.wait_for(std::min(left, CANCEL_POLL_MS) / 1000.0);
      if (!st && opts.cancel()) {
        c.kill();
        r.status = *c.status();
        r.cancelled = true;
        return r;
      }
    }
  } else if (!expired) {
    st = limited ? c.wait_for(ms_until(deadline) / 1000.0) : c.wait();
  }
  // A child that ended in time counts as ended even when something it left behind still holds
  // its pipes open; what it left in its group is ended.
  if (!st) {
    c.kill_group_if_ended();
    st = c.poll();
  }
  if (st) {
    r.status = *st;
    return r;
  }
  c.kill();
  if (!read_capped()) return overflowed();
  r.status = *c.status();
  r.status.kind = ExitKind::timed_out;
  return r;
}

// ---- stopping many ----

ReapList::~ReapList() {
  reap();
  for (auto& c : children_) c.release();
}

void ReapList::add(Child&& child) {
  if (child.running()) children_.push_back(std::move(child));
}

std::size_t ReapList::reap() {
  std::erase_if(children_, [](Child& c) { return c.poll().has_value(); });
  return children_.size();
}

namespace {

// Waits until every child in `live` has ended or the deadline passes, reading and discarding
// their output meanwhile. Removes the ended ones from `live`.
void wait_all(std::vector<Child*>& live, SteadyClock::time_point deadline) {
  std::string scratch;
  while (true) {
    std::erase_if(live, [](Child* c) { return c->poll().has_value(); });
    int left = ms_until(deadline);
    if (live.empty() || left <= 0) return;
    std::vector<pollfd> fds;
    bool blind = false;  // a child without pidfd: look again soon
    for (Child* c : live) {
      if (c->exit_fd() >= 0) fds.push_back({c->exit_fd(), POLLIN, 0});
      else blind = true;
      if (c->stdout_fd() >= 0) fds.push_back({c->stdout_fd(), POLLIN, 0});
      if (c->stderr_fd() >= 0) fds.push_back({c->stderr_fd(), POLLIN, 0});
    }
    ::poll(fds.data(), fds.size(), blind ? std::min(left, 20) : left);
    for (Child* c : live) {
      scratch.clear();
      c->read_available(Pipe::out, scratch);
      c->read_available(Pipe::err, scratch);
    }
  }
}

}  // namespace

void stop_all(const std::vector<Child*>& children, const StopOptions& opts, ReapList& leftovers) {
  std::vector<Child*> live;
  for (Child* c : children) {
    if (c && c->running()) {
      c->send_signal(opts.signal);
      live.push_back(c);
    }
  }
  wait_all(live, deadline_after(opts.grace_seconds));
  for (Child* c : live) c->send_signal(SIGKILL);
  wait_all(live, deadline_after(opts.kill_wait_seconds));
  for (Child* c : live) leftovers.add(std::move(*c));
}

std::vector<std::string> command_line(pid_t pid, const QString& proc_root) {
  std::string raw;
  try {
    raw = fileio::read_all(QStringLiteral("%1/%2/cmdline").arg(proc_root).arg(pid));
  } catch (const std::system_error&) {
    return {};
  }
  std::vector<std::string> argv;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t end = raw.find('\0', pos);
    if (end == std::string::npos) end = raw.size();
    argv.emplace_back(raw, pos, end - pos);
    pos = end + 1;
  }
  return argv;
}

bool is_zombie(pid_t pid, const QString& proc_root) {
  std::string stat;
  try {
    stat = fileio::read_all(QStringLiteral("%1/%2/stat").arg(proc_root).arg(pid));
  } catch (const std::system_error&) {
    return false;
  }
  // The state follows the command name, which is in parentheses and may itself hold ") ".
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  const auto first = stat.find_first_not_of(" \t\n", close + 1);
  return first != std::string::npos && stat[first] == 'Z' &&
         (first + 1 == stat.size() || std::isspace(static_cast<unsigned char>(stat[first + 1])));
}

}  // namespace korvessa::process
