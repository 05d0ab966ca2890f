#include "core/base/process.h"

#include "core/base/fileio.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace korvessa::process {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Where a launch failed inside the child, sent back through the report pipe.
enum class Stage : int { chdir = 1, exec = 2, fork = 3 };
struct Report {
  Stage stage;
  int error;
};

bool executable_file(const std::string& path, bool& exists) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  exists = true;
  return ::access(path.c_str(), X_OK) == 0;
}

// The program a spawn would run, or empty with `error` ENOENT (nothing by that name) or EACCES
// (a file by that name exists but may not be run).
std::string locate(std::string_view name, int& error) {
  error = ENOENT;
  if (name.empty()) return {};
  bool exists = false;
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (executable_file(path, exists)) return path;
    if (exists) error = EACCES;
    return {};
  }
  const char* env = std::getenv("PATH");
  std::string_view dirs = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string path = std::string(dir.empty() ? "." : dir) + "/" + std::string(name);
    if (executable_file(path, exists)) return path;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  if (exists) error = EACCES;
  return {};
}

[[noreturn]] void throw_spawn(const std::string& what, int error, bool not_found = false) {
  throw SpawnError(what + ": " + std::strerror(error), error, not_found);
}

// Everything a child needs, prepared before fork: after fork only async-signal-safe calls.
struct Prepared {
  std::string exe;
  std::vector<std::string> env;
  std::vector<char*> argv_ptrs, env_ptrs;
};

Prepared prepare(const std::vector<std::string>& argv, const Options& opts) {
  if (argv.empty()) throw SpawnError("empty command", EINVAL, false);
  Prepared p;
  int error = 0;
  p.exe = locate(argv[0], error);
  if (p.exe.empty()) throw_spawn("cannot run " + argv[0], error, error == ENOENT);
  auto dropped = [&](std::string_view key) {
    for (const auto& k : opts.env_unset) if (k == key) return true;
    for (const auto& kv : opts.env_set) if (kv.first == key) return true;
    return false;
  };
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (!dropped(entry.substr(0, entry.find('=')))) p.env.emplace_back(entry);
  }
  for (const auto& [k, v] : opts.env_set) p.env.push_back(k + "=" + v);
  for (const auto& a : argv) p.argv_ptrs.push_back(const_cast<char*>(a.c_str()));
  p.argv_ptrs.push_back(nullptr);
  for (auto& e : p.env) p.env_ptrs.push_back(e.data());
  p.env_ptrs.push_back(nullptr);
  return p;
}

void make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_spawn("pipe", errno);
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
}

UniqueFd open_null() {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) throw_spawn("/dev/null", errno);
  return UniqueFd(fd);
}

// The descriptors the child's standard streams come from (-1: keep the parent's).
struct Streams {
  int in = -1, out = -1, err = -1;
  bool merge = false;
};

void report(int fd, Stage stage, int error) {
  Report r{stage, error};
  [[maybe_unused]] ssize_t n = ::write(fd, &r, sizeof r);
}

// In the forked child: set up and exec, or report why not and _exit. Async-signal-safe only.
[[noreturn]] void exec_child(const Prepared& p, const Options& opts, Streams s, int report_fd,
                             pid_t parent, bool detached) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);  // ignored dispositions too
  if (!detached) {
    if (opts.new_session) ::setsid();
    if (opts.die_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, opts.death_signal);
      if (::getppid() != parent) ::_exit(127);  // the parent died before prctl took effect
    }
  }
  // Lift sources off 0..2 first so that placing one stream cannot clobber another's source.
  for (int* fd : {&s.in, &s.out, &s.err})
    if (*fd >= 0 && *fd < 3) *fd = ::fcntl(*fd, F_DUPFD_CLOEXEC, 3);
  if (s.in >= 0) ::dup2(s.in, 0);
  if (s.out >= 0) ::dup2(s.out, 1);
  if (s.merge) ::dup2(1, 2);
  else if (s.err >= 0) ::dup2(s.err, 2);
  if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) {
    report(report_fd, Stage::chdir, errno);
    ::_exit(127);
  }
  ::execve(p.exe.c_str(), p.argv_ptrs.data(), p.env_ptrs.data());
  report(report_fd, Stage::exec, errno);
  ::_exit(127);
}

// Reads the report pipe to its end (the child's exec closes it); throws the reported failure.
void check_report(UniqueFd& report_fd, const std::string& name) {
  Report r{};
  ssize_t n;
  do n = ::read(report_fd.get(), &r, sizeof r);
  while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof r)) return;
  switch (r.stage) {
    case Stage::chdir: throw_spawn("cannot enter the working folder for " + name, r.error);
    case Stage::fork: throw_spawn("fork", r.error);
    case Stage::exec: throw_spawn("cannot run " + name, r.error, r.error == ENOENT);
  }
}

void set_nonblocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

pid_t wait_blocking(pid_t pid, int& wstatus) {
  pid_t r;
  do r = ::waitpid(pid, &wstatus, 0);
  while (r < 0 && errno == EINTR);
  return r;
}

int ms_until(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 1'000'000'000));
}

SteadyClock::time_point deadline_after(double seconds) {
  return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                  std::chrono::duration<double>(std::max(0.0, seconds)));
}

}  // namespace

std::string describe(const ExitStatus& s) {
  switch (s.kind) {
    case ExitKind::normal: return "mã " + std::to_string(s.code);
    case ExitKind::crashed: return "văng (tín hiệu " + std::to_string(s.signal) + ")";
    case ExitKind::killed: return "bị dừng (tín hiệu " + std::to_string(s.signal) + ")";
    case ExitKind::launch_failed: return "không khởi chạy được";
    case ExitKind::timed_out: return "hết thời gian chờ";
  }
  return {};
}

std::string find_executable(std::string_view name) {
  int error = 0;
  return locate(name, error);
}

std::vector<std::string> to_argv(const QStringList& list) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(list.size()));
  for (const auto& s : list) out.push_back(s.toStdString());
  return out;
}

// ---- Child ----

Child::~Child() {
  if (running()) kill();
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, 0)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)),
      pidfd_(std::move(o.pidfd_)),
      signalled_(o.signalled_),
      status_(std::exchange(o.status_, std::nullopt)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (running()) kill();
    pid_ = std::exchange(o.pid_, 0);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
    pidfd_ = std::move(o.pidfd_);
    signalled_ = o.signalled_;
    status_ = std::exchange(o.status_, std::nullopt);
  }
  return *this;
}

Child Child::spawn(const std::vector<std::string>& argv, const Options& opts) {
  Prepared p = prepare(argv, opts);
  UniqueFd null = open_null();
  UniqueFd out_r, out_w, err_r, err_w, rep_r, rep_w;
  Streams s;
  s.in = null.get();
  s.merge = opts.merge_stderr;
  if (opts.stdout_mode == Output::pipe) {
    make_pipe(out_r, out_w);
    s.out = out_w.get();
  } else if (opts.stdout_mode == Output::discard) {
    s.out = null.get();
  }
  if (!opts.merge_stderr && opts.stderr_mode == Output::pipe) {
    make_pipe(err_r, err_w);
    s.err = err_w.get();
  } else if (!opts.merge_stderr && opts.stderr_mode == Output::discard) {
    s.err = null.get();
  }
  make_pipe(rep_r, rep_w);

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw_spawn("fork", errno);
  if (pid == 0) exec_child(p, opts, s, rep_w.get(), parent, false);

  out_w.reset();
  err_w.reset();
  rep_w.reset();
  try {
    check_report(rep_r, argv[0]);
  } catch (...) {
    int ws = 0;
    wait_blocking(pid, ws);  // the child has already _exit-ed
    throw;
  }
  Child c;
  c.pid_ = pid;
  c.out_ = std::move(out_r);
  c.err_ = std::move(err_r);
  set_nonblocking(c.out_.get());
  set_nonblocking(c.err_.get());
  c.pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));  // -1 without pidfd support
  return c;
}

void Child::finish(int wstatus) {
  ExitStatus s;
  if (WIFEXITED(wstatus)) {
    s.kind = ExitKind::normal;
    s.code = WEXITSTATUS(wstatus);
  } else {
    s.kind = signalled_ ? ExitKind::killed : ExitKind::crashed;
    s.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  }
  status_ = s;
  pidfd_.reset();
}

std::size_t Child::read_available(Pipe which, std::string& sink) {
  UniqueFd& fd = which == Pipe::out ? out_ : err_;
  std::size_t total = 0;
  char buf[65536];
  while (fd.valid()) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      sink.append(buf, static_cast<std::size_t>(n));
      total += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      fd.reset();  // end of file, or an error that no retry will mend
    }
  }
  return total;
}

std::optional<ExitStatus> Child::poll() {
  if (status_ || pid_ <= 0) return status_;
  int ws = 0;
  pid_t r = ::waitpid(pid_, &ws, WNOHANG);
  if (r == pid_) {
    finish(ws);
  } else if (r < 0 && errno == ECHILD) {
    status_ = ExitStatus{ExitKind::crashed, -1, 0};  // reaped elsewhere: the real status is lost
    pidfd_.reset();
  }
  return status_;
}

ExitStatus Child::wait() {
  if (status_ || pid_ <= 0) return status_.value_or(ExitStatus{});
  int ws = 0;
  if (wait_blocking(pid_, ws) == pid_) finish(ws);
  else poll();
  return status_.value_or(ExitStatus{});
}

std::optional<ExitStatus> Child::wait_for(double seconds) {
  auto deadline = deadline_after(seconds);
  int nap_ms = 1;
  while (!poll() && pid_ > 0) {
    int left = ms_until(deadline);
    if (left <= 0) break;
    if (pidfd_.valid()) {
      pollfd pfd{pidfd_.get(), POLLIN, 0};
      ::poll(&pfd, 1, left);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, nap_ms)));
      nap_ms = std::min(nap_ms * 2, 50);
    }
  }
  return status_;
}

void Child::send_signal(int sig) {
  if (!running()) return;
  signalled_ = true;
  ::kill(pid_, sig);
}

ExitStatus Child::kill() {
  send_signal(SIGKILL);
  return wait();
}

pid_t Child::release() {
  pid_t pid = running() ? pid_ : 0;
  pid_ = 0;
  out_.reset();
  err_.reset();
  pidfd_.reset();
  status_.reset();
  return pid;
}

// ---- run ----

constexpr int CANCEL_POLL_MS = 250;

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
  while (c.pipe_open(Pipe::out) || c.pipe_open(Pipe::err)) {
    pollfd fds[2];
    nfds_t n = 0;
    if (c.pipe_open(Pipe::out)) fds[n++] = {c.stdout_fd(), POLLIN, 0};
    if (c.pipe_open(Pipe::err)) fds[n++] = {c.stderr_fd(), POLLIN, 0};
    int wait_ms = limited ? ms_until(deadline) : -1;
    if (limited && wait_ms <= 0) {
      expired = true;
      break;
    }
    if (opts.cancel) wait_ms = wait_ms < 0 ? CANCEL_POLL_MS : std::min(wait_ms, CANCEL_POLL_MS);
    if (::poll(fds, n, wait_ms) < 0 && errno != EINTR) break;
    c.read_available(Pipe::out, r.out);
    c.read_available(Pipe::err, r.err);
    if (opts.cancel && opts.cancel()) {
      c.kill();
      r.status = *c.status();
      r.cancelled = true;
      return r;
    }
  }
  std::optional<ExitStatus> st;
  if (!expired) st = limited ? c.wait_for(ms_until(deadline) / 1000.0) : c.wait();
  // A child that ended in time counts as ended even when something it left behind still holds
  // its pipes open.
  if (!st) st = c.poll();
  if (st) {
    r.status = *st;
    return r;
  }
  c.kill();
  c.read_available(Pipe::out, r.out);
  c.read_available(Pipe::err, r.err);
  r.status = *c.status();
  r.status.kind = ExitKind::timed_out;
  return r;
}

// ---- detached ----

pid_t spawn_detached(const std::vector<std::string>& argv, const Options& opts) {
  Prepared p = prepare(argv, opts);
  UniqueFd null = open_null();
  Streams s;
  s.in = null.get();
  s.merge = opts.merge_stderr;
  if (opts.stdout_mode != Output::inherit) s.out = null.get();
  if (opts.stderr_mode != Output::inherit) s.err = null.get();
  UniqueFd rep_r, rep_w, pid_r, pid_w;
  make_pipe(rep_r, rep_w);
  make_pipe(pid_r, pid_w);

  const pid_t mid = ::fork();
  if (mid < 0) throw_spawn("fork", errno);
  if (mid == 0) {
    ::setsid();
    pid_t pid = ::fork();
    if (pid == 0) exec_child(p, opts, s, rep_w.get(), 0, true);
    if (pid < 0) report(rep_w.get(), Stage::fork, errno);
    [[maybe_unused]] ssize_t n = ::write(pid_w.get(), &pid, sizeof pid);
    ::_exit(0);
  }
  rep_w.reset();
  pid_w.reset();
  pid_t pid = -1;
  ssize_t n;
  do n = ::read(pid_r.get(), &pid, sizeof pid);
  while (n < 0 && errno == EINTR);
  int ws = 0;
  wait_blocking(mid, ws);
  check_report(rep_r, argv[0]);  // the command itself is reaped by init when it fails
  if (n != static_cast<ssize_t>(sizeof pid) || pid <= 0) throw_spawn("fork", EAGAIN);
  return pid;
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
