#include "core/base/process.h"

#include "core/base/process_time.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

extern char** environ;

namespace korvessa::process {

using namespace detail;

namespace {

// Where a launch failed inside the child, sent back through the report pipe (which the child's
// exec closes).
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

// Registers the calling process with the exit guard behind `guard_fd`: one message carrying the
// death signal and a pidfd of this process. Async-signal-safe.
bool register_with_guard(int guard_fd, int signal) {
  const int self = static_cast<int>(::syscall(SYS_pidfd_open, ::syscall(SYS_getpid), 0));
  if (self < 0) return false;
  iovec iov{&signal, sizeof signal};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* cm = CMSG_FIRSTHDR(&msg);
  cm->cmsg_level = SOL_SOCKET;
  cm->cmsg_type = SCM_RIGHTS;
  cm->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(cm), &self, sizeof self);
  ssize_t n;
  do n = ::sendmsg(guard_fd, &msg, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  ::close(self);
  return n == static_cast<ssize_t>(sizeof signal);
}

// What the child of a spawn works from. In `spawn` the child shares our memory until it runs
// the command (clone with CLONE_VM | CLONE_VFORK), so it only reads these, writes nothing else
// and calls nothing but system calls.
struct Launch {
  const Prepared* p;
  const Options* opts;
  Streams s;
  int report_fd;
  pid_t parent;
  bool detached;
  int guard_fd;
};

// In the child: set up and exec, or report why not and _exit. Async-signal-safe only. Every
// signal arrives blocked; the dispositions (a copy of ours) are reset before any is let through,
// so no handler of ours ever runs here. Not instrumented by AddressSanitizer: on the child's own
// stack in our memory its bookkeeping (it clears the stack it knows at every call that does not
// return) would work on the wrong stack.
__attribute__((no_sanitize("address"))) [[noreturn]] void exec_child(const Launch& l) {
  const Options& opts = *l.opts;
  Streams s = l.s;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);  // ignored dispositions too
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!l.detached) {
    // A group of its own, so that whatever the command starts in turn can be ended with it.
    if (opts.new_session) ::setsid();
    else ::setpgid(0, 0);
    if (opts.die_with_parent &&
        !(l.guard_fd >= 0 && register_with_guard(l.guard_fd, opts.death_signal))) {
      ::prctl(PR_SET_PDEATHSIG, opts.death_signal);
      if (::getppid() != l.parent) ::_exit(127);  // the parent died before prctl took effect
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
    report(l.report_fd, Stage::chdir, errno);
    ::_exit(127);
  }
  ::execve(l.p->exe.c_str(), l.p->argv_ptrs.data(), l.p->env_ptrs.data());
  report(l.report_fd, Stage::exec, errno);
  ::_exit(127);
}

__attribute__((no_sanitize("address"))) int launch_entry(void* arg) { exec_child(*static_cast<const Launch*>(arg)); }

// Starts the child without copying this process: it runs on a stack of its own in our memory
// and we are held until it has run the command or given up (so the stack and `l` outlive its
// use of them). Copying a process that maps the GUI's libraries cost more than everything else
// a stream start does. Every signal is blocked meanwhile, here and so in the child.
//
// Under ThreadSanitizer a child sharing our memory breaks its bookkeeping, so such a build copies
// the process instead. Under AddressSanitizer the fresh stack may lie where an earlier one was
// marked as poisoned, and the child would trip over those marks: they are cleared first and again
// once the child is done with the stack.
pid_t launch(const Launch& l) {
  sigset_t all, old;
  sigfillset(&all);
#if defined(__SANITIZE_THREAD__)
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(l);
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) throw_spawn("fork", error);
  return pid;
#else
  constexpr std::size_t STACK_BYTES = 256 * 1024;
  void* stack = ::mmap(nullptr, STACK_BYTES, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) throw_spawn("mmap", errno);
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(stack, STACK_BYTES);
#endif
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::clone(launch_entry, static_cast<char*>(stack) + STACK_BYTES,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<Launch*>(&l));
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(stack, STACK_BYTES);
#endif
  ::munmap(stack, STACK_BYTES);
  if (pid < 0) throw_spawn("clone", error);
  return pid;
#endif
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

}  // namespace

std::string describe(const ExitStatus& s) {
  switch (s.kind) {
    case ExitKind::normal: return "mã " + std::to_string(s.code);
    case ExitKind::crashed: return "văng (tín hiệu " + std::to_string(s.signal) + ")";
    case ExitKind::killed: return "bị dừng (tín hiệu " + std::to_string(s.signal) + ")";
    case ExitKind::launch_failed: return "không khởi chạy được";
    case ExitKind::timed_out: return "hết thời gian chờ";
    case ExitKind::too_much_output: return "in ra quá nhiều, đã dừng";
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
  const int guard_fd =
      opts.die_with_parent && opts.exit_guard ? opts.exit_guard->socket_for_spawn() : -1;

  const pid_t pid = launch({&p, &opts, s, rep_w.get(), ::getpid(), false, guard_fd});
  // The same from here, for a start that lets us run before the child has (harmless once it has
  // run the command: then it is refused).
  if (!opts.new_session) ::setpgid(pid, pid);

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

std::size_t Child::read_available(Pipe which, std::string& sink, std::size_t max_bytes) {
  UniqueFd& fd = which == Pipe::out ? out_ : err_;
  std::size_t total = 0;
  char buf[65536];
  while (fd.valid() && total < max_bytes) {
    ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, max_bytes - total));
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
  if (running()) {
    // The child leads a group of its own (see exec_child), and while it is not reaped its pid
    // cannot name another group: whatever it started goes with it.
    signalled_ = true;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);  // in case it left its group
  }
  return wait();
}

bool Child::kill_group_if_ended() {
  if (!running()) return status_.has_value();
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid_)
    return false;
  ::kill(-pid_, SIGKILL);  // it is a zombie now, which still holds its group's id
  return true;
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
    if (pid == 0) exec_child({&p, &opts, s, rep_w.get(), 0, true, -1});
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

}  // namespace korvessa::process
