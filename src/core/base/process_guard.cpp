// The exit guard: a process forked once that death_signals the registered children when this one is
// gone. It learns of the end from its socket: the peer end lives in our descriptor table, which
// the kernel closes only once the last thread of this process has ended, so the end is seen
// exactly once however the process died.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/base/process.h"

namespace korvessa::process {

namespace {

// Children followed at once; a registration beyond them is dropped (its child then ends only
// through the service's own stop or its leftover check at the next start).
constexpr std::size_t MAX_WATCHED = 8192;

double monotonic_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void close_all_but(int keep) {
  if (keep > 3 && ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u) != 0) {
    for (int fd = 3; fd < keep; ++fd) ::close(fd);
  }
  if (::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) != 0) {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    const rlim_t top = lim.rlim_cur == RLIM_INFINITY ? 65536 : std::min<rlim_t>(lim.rlim_cur, 1 << 20);
    for (rlim_t fd = static_cast<rlim_t>(keep) + 1; fd < top; ++fd) ::close(static_cast<int>(fd));
  }
}

// Takes one registration off the socket. Returns false at the end of the stream (every copy of
// the peer end closed) or on an error that no retry mends.
bool take_one(int sock, pollfd* fds, int* death_signals, std::size_t& n) {
  int signal = 0;
  iovec iov{&signal, sizeof signal};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t got = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  if (got == 0) return false;
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  int pidfd = -1;
  if (cmsghdr* cm = CMSG_FIRSTHDR(&msg); cm && cm->cmsg_type == SCM_RIGHTS)
    std::memcpy(&pidfd, CMSG_DATA(cm), sizeof pidfd);
  if (pidfd < 0) return true;
  if (got != static_cast<ssize_t>(sizeof signal) || n >= MAX_WATCHED) {
    ::close(pidfd);
    return true;
  }
  fds[n] = {pidfd, POLLIN, 0};
  death_signals[n] = signal;
  ++n;
  return true;
}

// The guard process's whole life, in a child forked from a process with threads: system calls
// only, on memory prepared before the fork. fds[0] is the socket.
[[noreturn]] void guard_main(int sock, double grace_seconds, pollfd* fds, int* death_signals) {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  // Terminal and group death_signals meant for the service must not end the guard before it:
  // it ignores them, and it leaves the service's session and process group, so that even a
  // SIGKILL to the service's whole group (what ends a child of `run` or `Child::kill`) leaves it
  // to do its work.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(sig, &ign, nullptr);
  ::setsid();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::prctl(PR_SET_NAME, "korvessa-guard");
  close_all_but(sock);
  fds[0] = {sock, POLLIN, 0};
  std::size_t n = 1;
  bool open = true;
  while (open) {
    if (::poll(fds, n, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) open = take_one(sock, fds, death_signals, n);
    // A child that has ended is forgotten (its pidfd reads as ready).
    for (std::size_t i = n; i-- > 1;) {
      if (fds[i].revents == 0) continue;
      ::close(fds[i].fd);
      fds[i] = fds[n - 1];
      death_signals[i] = death_signals[n - 1];
      --n;
    }
  }
  for (std::size_t i = 1; i < n; ++i) ::syscall(SYS_pidfd_send_signal, fds[i].fd, death_signals[i], nullptr, 0u);
  const double deadline = monotonic_seconds() + grace_seconds;
  std::size_t live = n - 1;
  while (live > 0) {
    const double left = deadline - monotonic_seconds();
    if (left <= 0) break;
    if (::poll(fds + 1, n - 1, static_cast<int>(left * 1000) + 1) < 0 && errno != EINTR) break;
    live = 0;
    for (std::size_t i = 1; i < n; ++i) {
      if (fds[i].revents != 0) fds[i].fd = -fds[i].fd - 1;  // ended: poll skips negative fds
      else if (fds[i].fd >= 0) ++live;
    }
  }
  for (std::size_t i = 1; i < n; ++i)
    if (fds[i].fd >= 0) ::syscall(SYS_pidfd_send_signal, fds[i].fd, SIGKILL, nullptr, 0u);
  ::_exit(0);
}

}  // namespace

ExitGuard::~ExitGuard() {
  std::lock_guard<std::mutex> lock(mu_);
  end_locked();
}

pid_t ExitGuard::pid() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pid_;
}

void ExitGuard::end_locked() {
  if (pid_ <= 0) return;
  socket_.reset();
  pollfd pfd{pidfd_.get(), POLLIN, 0};
  if (pidfd_.valid()) ::poll(&pfd, 1, 2000);
  if (pfd.revents == 0) ::kill(pid_, SIGKILL);
  int ws = 0;
  while (::waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
  pidfd_.reset();
}

int ExitGuard::socket_for_spawn() {
  std::lock_guard<std::mutex> lock(mu_);
  if (pid_ > 0) {
    pollfd pfd{pidfd_.get(), POLLIN, 0};
    if (!pidfd_.valid() || ::poll(&pfd, 1, 0) == 0) return socket_.get();
    end_locked();  // it ended (killed from outside): a new one follows the children from now on
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  UniqueFd ours(pair[0]), theirs(pair[1]);
  // Prepared here: after the fork the guard allocates nothing.
  std::vector<pollfd> fds(MAX_WATCHED);
  std::vector<int> death_signals(MAX_WATCHED);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) guard_main(theirs.get(), grace_seconds_, fds.data(), death_signals.data());
  pid_ = pid;
  pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  socket_ = std::move(ours);
  return socket_.get();
}

}  // namespace korvessa::process
