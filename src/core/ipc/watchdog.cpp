#include "core/ipc/watchdog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "core/base/clock.h"
#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/process.h"

namespace korvessa::watchdog {

namespace {

using process::Child;
using process::ExitKind;
using process::ExitStatus;

// ---- stop signals -------------------------------------------------------------------------------

volatile sig_atomic_t g_stop_requested = 0;
int g_wake_fd = -1;  // write end of the self-pipe while a SignalPipe lives

extern "C" void on_term(int) {
  const int saved = errno;
  g_stop_requested = 1;
  if (g_wake_fd >= 0) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(g_wake_fd, &b, 1);
  }
  errno = saved;
}

// Thrown out of a sleep or wait when SIGTERM or SIGHUP has arrived.
struct StopRequested {};

// Catches SIGTERM and SIGHUP for its lifetime through a self-pipe, so that a poll(2) on `fd()`
// wakes up at once; the destructor puts the previous handlers back and closes the pipe.
class SignalPipe {
 public:
  SignalPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe");
    read_ = UniqueFd(fds[0]);
    write_ = UniqueFd(fds[1]);
    g_stop_requested = 0;
    g_wake_fd = write_.get();
    struct sigaction sa {};
    sa.sa_handler = on_term;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, &old_term_);
    ::sigaction(SIGHUP, &sa, &old_hup_);
  }
  ~SignalPipe() {
    ::sigaction(SIGTERM, &old_term_, nullptr);
    ::sigaction(SIGHUP, &old_hup_, nullptr);
    g_wake_fd = -1;
  }
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  int fd() const { return read_.get(); }

 private:
  UniqueFd read_, write_;
  struct sigaction old_term_ {}, old_hup_ {};
};

void check_stop() {
  if (g_stop_requested) throw StopRequested{};
}

// Waits up to `seconds` for the wake pipe (a stop signal) or `extra_fd` (a child's exit).
// Throws StopRequested when a stop signal has arrived and `interruptible` is set.
void wait_fds(int wake_fd, int extra_fd, double seconds, bool interruptible) {
  if (interruptible) check_stop();
  struct pollfd fds[2] = {{wake_fd, POLLIN, 0}, {extra_fd, POLLIN, 0}};
  const int n = extra_fd >= 0 ? 2 : 1;
  const int ms = static_cast<int>(std::ceil(std::max(0.0, seconds) * 1000.0));
  ::poll(interruptible ? fds : fds + 1, interruptible ? n : n - 1, ms);
  if (interruptible) check_stop();
}

// ---- one watchdog run ---------------------------------------------------------------------------

class Watchdog {
 public:
  Watchdog(const std::vector<std::string>& args, const Options& opts, log::Logger& log)
      : args_(args), opts_(opts), log_(log), hb_(heartbeat::heartbeat_file()) {}

  int run() {
    try {
      return loop();
    } catch (const StopRequested&) {
      // A child that survives the stop (stuck in the kernel) is left behind like a hung one:
      // the Child destructor would otherwise block in waitpid and the watchdog never end.
      if (!child_.empty() && !stop_child(child_, /*interruptible=*/false))
        stuck_.add(std::move(child_));
      return 0;
    }
  }

 private:
  double now() const { return system_clock().monotonic(); }

  void sleep(double seconds) {
    const double end = now() + seconds;
    for (double left = seconds; left > 0; left = end - now()) wait_fds(signals_.fd(), -1, left, true);
  }

  // Waits up to `seconds` for the child to end; true when it has ended and is collected.
  bool wait_child(Child& child, double seconds, bool interruptible) {
    const double end = now() + seconds;
    while (!child.poll()) {
      const double left = end - now();
      if (left <= 0) return false;
      // Without a pidfd the exit cannot be polled for: look again every 50 ms.
      const double step = child.exit_fd() >= 0 ? left : std::min(left, 0.05);
      wait_fds(signals_.fd(), child.exit_fd(), step, interruptible);
    }
    return true;
  }

  // SIGTERM, then SIGKILL; true when the child has ended and is collected.
  bool stop_child(Child& child, bool interruptible) {
    if (child.poll()) return true;
    child.send_signal(SIGTERM);
    if (wait_child(child, opts_.term_wait, interruptible)) return true;
    child.send_signal(SIGKILL);
    return wait_child(child, opts_.kill_wait, interruptible);
  }

  // Whatever holds the name goes: a folder there (moved aside whole) would take every beat and
  // make a working application look hung.
  void remove_heartbeat() {
    const std::string path = fileio::path_bytes(hb_);
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
    QString moved;
    if (const std::error_code e = fileio::free_own_name(hb_, fileio::FolderInName::move_aside, &moved))
      throw std::system_error(e, "xoá " + path);
    if (!moved.isEmpty()) log_.warning("%s là một thư mục – đã chuyển nó sang %s", hb_, moved);
  }

  void start_child() {
    process::Options po;
    po.env_set = {{ENV_HB, fileio::path_bytes(hb_)}};
    po.stdout_mode = process::Output::inherit;
    po.stderr_mode = process::Output::inherit;
    child_ = Child::spawn(opts_.cmd ? *opts_.cmd : gui_cmd(args_), po);
  }

  // The exit status as the log shows it: the code, or minus the ending signal.
  static int exit_code(const Child& child) {
    const auto& st = child.status();
    if (!st) return -1;
    return st->kind == ExitKind::normal ? st->code : -st->signal;
  }

  // Waits one look's interval, cut short when the child ends, so the watchdog ends (or starts the
  // next one) as soon as the application has gone rather than at the next look.
  void pause_between_looks() {
    const double end = now() + opts_.poll;
    int exit_fd = child_.exit_fd();
    const bool has_pidfd = exit_fd >= 0;
    for (double left = opts_.poll; left > 0; left = end - now()) {
      // Without a pidfd its end is looked for every 50 ms.
      wait_fds(signals_.fd(), exit_fd, has_pidfd ? left : std::min(left, 0.05), true);
      if (child_.poll()) return;
      // Readable yet not collectable (its main thread has ended, others not yet): the zombie
      // rule judges it at the look; the rest of the interval is a plain pause.
      if (has_pidfd && now() < end) exit_fd = -1;
    }
  }

  // Looks at the child until its life is over; returns why it ended badly ("" when by itself).
  QString watch(double started) {
    double zombie_since = 0;
    double word_seen = 0;
    while (!child_.poll()) {
      pause_between_looks();
      if (child_.poll()) break;
      if (is_zombie(child_.pid()) && !child_.poll()) {
        if (zombie_since == 0) zombie_since = now();
        if (now() - zombie_since >= opts_.zombie_stuck) {
          const QString reason = QStringLiteral("giao diện bị văng (tiến trình kẹt trong driver card đồ họa)");
          log_.warning("%s → mở lại sau %d giây", reason, static_cast<long long>(opts_.restart_delay));
          stuck_.add(std::move(child_));
          return reason;
        }
        continue;
      }
      if (child_.poll()) break;  // ended during the sleep: never judged hung
      zombie_since = 0;
      const heartbeat::Reading beat = heartbeat::read_beat(hb_);
      double last = beat.beat ? *beat.beat : started;
      double limit = opts_.hang;
      if (!beat.word.isEmpty()) {
        // It has said goodbye and is on its way out: give it time to finish.
        if (word_seen == 0) word_seen = now();
        last = word_seen;
        limit = opts_.quit_grace;
      }
      const double silent = now() - last;
      if (silent > limit) {
        const QString reason =
            QStringLiteral("giao diện không phản hồi %1 giây").arg(static_cast<long long>(silent));
        log_.warning("%s → tắt và mở lại", reason);
        if (!stop_child(child_, true)) {
          log_.warning("không tắt hẳn được giao diện cũ (pid %d) – vẫn mở giao diện mới",
                       static_cast<long long>(child_.pid()));
          stuck_.add(std::move(child_));
        }
        return reason;
      }
    }
    return QString();
  }

  int loop() {
    int quick = 0;
    for (;;) {
      check_stop();  // a stop that came before the first child starts none
      remove_heartbeat();
      const double started = now();
      start_child();
      QString reason = watch(started);
      stuck_.reap();
      const QString word = heartbeat::read_beat(hb_).word;
      if (word == QStringLiteral("quit")) {
        remove_heartbeat();
        return 0;
      }
      if (word == QStringLiteral("restart")) {
        quick = 0;
        sleep(opts_.restart_pause);
        continue;
      }
      if (reason.isEmpty()) {
        reason = QStringLiteral("giao diện bị tắt đột ngột (mã %1)").arg(exit_code(child_));
        log_.warning("%s → mở lại sau %d giây", reason, static_cast<long long>(opts_.restart_delay));
      }
      quick = now() - started < opts_.quick_after ? quick + 1 : 0;
      if (quick >= MAX_QUICK) {
        log_.error("giao diện mở lại %d lần đều tắt ngay → thôi không mở lại nữa", quick);
        return 1;
      }
      sleep(opts_.restart_delay);
    }
  }

  const std::vector<std::string>& args_;
  const Options& opts_;
  log::Logger& log_;
  const QString hb_;
  SignalPipe signals_;
  process::ReapList stuck_;  // children left behind, collected when they finally end
  Child child_;              // declared last: a child still running at the end is killed first
};

// The lock is held elsewhere: run the application once, without a watchdog, and pass on its
// status. Its single-instance lock decides whether it may open.
int run_once(const std::vector<std::string>& args, const Options& opts) {
  std::vector<std::string> cmd;
  if (opts.cmd) {
    cmd = *opts.cmd;
  } else {
    cmd = gui_cmd(args);
    cmd.push_back("--no-watchdog");
  }
  process::Options po;
  po.stdout_mode = process::Output::inherit;
  po.stderr_mode = process::Output::inherit;
  Child child = Child::spawn(cmd, po);
  const ExitStatus st = child.wait();
  if (st.kind == ExitKind::normal) return st.code;
  return st.signal > 0 ? 256 - st.signal : 1;
}

// The watchdog's lock file, opened where it stands when it is a regular file (its content is
// never read nor written: the flock is the lock). Anything else in its name is taken away first
// (a link itself, never its target; a FIFO, which would hold the open; a folder, moved aside
// whole) and the file made afresh. Close-on-exec: the children must not inherit the lock, or it
// would outlive the watchdog.
UniqueFd open_lock(const std::string& path, log::Logger& log) {
  constexpr int FLAGS = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  auto regular = [](const UniqueFd& fd) {
    struct stat st {};
    return fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  };
  UniqueFd lock(::open(path.c_str(), FLAGS, 0600));
  if (regular(lock)) return lock;
  // ELOOP: a link; EISDIR: a folder; opened: a FIFO, a device. Anything else is the file's own
  // failure (it may not be opened), told as it is.
  if (!lock.valid() && errno != ELOOP && errno != EISDIR && errno != ENXIO)
    throw std::system_error(errno, std::generic_category(), "mở " + path);
  lock.reset();
  const QString name = QFile::decodeName(QByteArray::fromStdString(path));
  QString moved;
  if (const std::error_code e = fileio::free_own_name(name, fileio::FolderInName::move_aside, &moved))
    throw std::system_error(e, "mở " + path);
  log.warning("%s không phải tệp khóa của phần mềm – đã bỏ%s", name,
              moved.isEmpty() ? QString() : QStringLiteral(" (thư mục, chuyển sang ") + moved + QStringLiteral(")"));
  lock = UniqueFd(::open(path.c_str(), FLAGS | O_EXCL, 0600));
  // Another watchdog starting at the same moment made it first: its lock is taken as it stands
  // (checked like any other), and the flock then tells which of the two goes on.
  if (!lock.valid() && errno == EEXIST) lock = UniqueFd(::open(path.c_str(), FLAGS, 0600));
  if (!regular(lock)) throw std::system_error(lock.valid() ? EINVAL : errno, std::generic_category(), "mở " + path);
  return lock;
}

}  // namespace

std::vector<std::string> gui_cmd(const std::vector<std::string>& args) {
  std::vector<std::string> cmd{paths::app_exe().toStdString()};
  cmd.insert(cmd.end(), args.begin(), args.end());
  return cmd;
}

bool is_zombie(pid_t pid) { return process::is_zombie(pid); }

int run(const std::vector<std::string>& args, const Options& opts) {
  log::Logger& log = opts.log ? *opts.log : log::get_logger("korvessa.watchdog");
  const std::string lock_path = (paths::base_dir() + QStringLiteral("/gui-watchdog.lock")).toStdString();
  UniqueFd lock = open_lock(lock_path, log);
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    lock.reset();  // never held: nothing of it stays open for the application's whole run
    return opts.run_here ? opts.run_here() : run_once(args, opts);
  }
  Watchdog dog(args, opts, log);
  return dog.run();
}

}  // namespace korvessa::watchdog
