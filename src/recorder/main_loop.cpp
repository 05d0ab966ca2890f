// The service process: the checks before it starts, its loop of duties, and its orderly stop.
//
// Order of a pass: follow config.json, check the storage locations, then (only while one is
// usable) supervise the jobs, clean and start the smart pass; then the address watch, the health
// duties and the status file. Each duty is guarded on its own: a failure is logged and the pass
// goes on, so the status file is rewritten at every pass. The stop signals only clear a flag;
// the pass under way and its pause end normally, then every process is stopped against one
// shared deadline.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/fileio.h"
#include "core/base/guarded.h"
#include "core/base/numfmt.h"
#include "core/base/process.h"
#include "core/events/events.h"
#include "core/ipc/outages.h"
#include "core/ipc/recorder_ctl.h"
#include "recorder/limits.h"
#include "recorder/rlog.h"
#include "recorder/service.h"

namespace korvessa::recorder {

namespace {

constexpr double PASS_PAUSE = 2.0;
constexpr double PAUSE_STEP = 0.1;

// The flag that the signal handler clears: the running Recorder's. A lock-free atomic store is
// all the handler does, which is safe inside a signal handler.
std::atomic<std::atomic<bool>*> g_running{nullptr};

void install_handlers(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

// Only a file that holds our number goes: a folder the pid file could not replace is the
// operator's.
void remove_pid_file() { ::unlink(QFile::encodeName(pid_file()).constData()); }

// How long the passes took (real time, whatever clock the service follows): the first, which
// carries the start-up work, on a line of its own; the others every half hour and at the stop:
// their number, median and longest.
class PassTimes {
 public:
  using Steady = std::chrono::steady_clock;
  void add(Steady::duration took) {
    const double ms = std::chrono::duration<double, std::milli>(took).count();
    if (first_) {
      first_ = false;
      rlog().info("vòng ghi hình đầu tiên: %s ms", numfmt::fixed(ms, 1));
      since_ = Steady::now();
      return;
    }
    ms_.push_back(ms);
    if (Steady::now() - since_ >= std::chrono::minutes(30)) tell();
  }
  void tell() {
    if (!ms_.empty()) {
      std::vector<double> sorted = ms_;
      std::sort(sorted.begin(), sorted.end());
      const std::size_t n = sorted.size();
      const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
      rlog().info("vòng ghi hình: %s vòng, trung vị %s ms, dài nhất %s ms", std::to_string(n),
                  numfmt::fixed(median, 1), numfmt::fixed(sorted.back(), 1));
    }
    ms_.clear();
    since_ = Steady::now();
  }

 private:
  bool first_ = true;
  std::vector<double> ms_;
  Steady::time_point since_ = Steady::now();
};

void one_pass(Recorder& rec) {
  constexpr const char* what = "lỗi trong vòng ghi hình";
  guarded(what, [&] { rec.follow_config(); });
  bool usable = false;
  guarded(what, [&] { usable = rec.check_storage(); });
  if (usable) {
    guarded(what, [&] { rec.supervise(); });
    guarded(what, [&] { rec.clean(); });
    guarded(what, [&] { rec.run_smart(); });
  }
  guarded(what, [&] { rec.watch_ips(); });
  guarded(what, [&] { rec.check_health(); });
  guarded(what, [&] { rec.write_status(); });
}

}  // namespace

// Every recording process ends against one deadline: jobs get SIGINT together (so ffmpeg closes
// its files), the processes still finishing a hand-over too; whatever still runs at the deadline
// is killed. The workers' stop tokens are set first and motion watchers told to stop meanwhile,
// each on its own thread; then the watchers' stoppers and every worker thread are joined.
// A worker still inside a network call at the deadline is let go (logged): the stop never
// waits for a slow camera. Returns false when one was.
bool Recorder::stop_everything() {
  workers_.shutdown_begin();
  std::vector<std::thread> stoppers = watchers_.begin_stop();
  jobs_.stop_everything();
  workers_.owe_repairs(jobs_.take_owed());  // kept in the owed list for the next start
  for (std::thread& t : stoppers) t.join();
  const std::vector<std::string> let_go = workers_.shutdown(WORKER_STOP_WAIT);
  if (let_go.empty()) return true;
  std::string names;
  for (const std::string& n : let_go) names += (names.empty() ? "" : ", ") + n;
  rlog().warning("luồng %s chưa dừng sau %d giây – dừng dịch vụ không chờ thêm", names,
                 static_cast<int>(WORKER_STOP_WAIT));
  return false;
}

// Digits only, no line end, replacing whatever held the name (a stale number, a FIFO, a device,
// an oversized file, an empty folder): a reader sees the old content or the new, never half.
void Recorder::write_pid_file() {
  try {
    fileio::AtomicOptions opts;
    opts.mode = 0600;
    opts.sync_file = false;  // it names this process only: a power cut ends it anyway
    fileio::replace_file(pid_file(), std::to_string(::getpid()), opts);
    if (!pid_problem_.isEmpty()) rlog().info("đã ghi được %s", pid_file());
    pid_problem_.clear();
  } catch (const std::system_error& e) {
    const QString why = fileio::problem_text(e.code());
    if (why != pid_problem_) rlog().error("không ghi được %s – vẫn ghi hình: %s", pid_file(), e.what());
    pid_problem_ = why;
  }
}

void Recorder::on_signal(int) {
  if (std::atomic<bool>* flag = g_running.load()) flag->store(false);
}

bool Recorder::run() {
  g_running.store(running_.get());
  install_handlers(&Recorder::on_signal);
  rlog().info("dịch vụ ghi hình khởi động (pid %d)", static_cast<int>(::getpid()));
  const long files = raise_open_file_limit();
  rlog().info("giới hạn tệp đang mở: %s – đủ cho khoảng %s luồng ghi (%s camera có luồng phụ)",
              std::to_string(files), std::to_string(stream_capacity(files)),
              std::to_string(stream_capacity(files) / 2));
  write_pid_file();
  after_power_loss();
  status_in_background_ = true;
  wait_network();
  clean_in_background_ = true;
  PassTimes times;
  while (is_running()) {
    const auto began = PassTimes::Steady::now();
    one_pass(*this);
    times.add(PassTimes::Steady::now() - began);
    // The pause ends early at a stop, so SIGTERM is answered within a tenth of a second and not
    // after the rest of the pause.
    for (double left = PASS_PAUSE; left > 1e-9 && is_running(); left -= PAUSE_STEP)
      clock().sleep(std::min(PAUSE_STEP, left));
  }
  times.tell();
  const bool joined = finish_stop();
  g_running.store(nullptr);
  return joined;
}

// The status writer ends before the pid file goes: its last text is written while the service
// still counts as running, and nothing writes the status after "stopped" is logged.
bool Recorder::finish_stop() {
  const bool joined = stop_everything();
  status_.finish();
  remove_pid_file();
  // A mark that cannot be written (a folder holds its name) costs only the next start's reason.
  guarded("không ghi được dấu dừng", [&] { outages::mark_clean_stop(clock()); });
  rlog().info("dịch vụ ghi hình đã dừng");
  return joined;
}

int main() {
  // Recordings, thumbnails and state are the owner's alone, whoever writes them (ffmpeg too).
  ::umask(077);
  if (process::find_executable("ffmpeg").empty()) {
    rlog().error("chưa cài ffmpeg");
    return 1;
  }
  // A pid file left by a crash may name this very process after a reboot: that one is stale.
  if (auto pid = recorder_ctl::running_pid(); pid && *pid != ::getpid()) {
    rlog().warning("dịch vụ ghi hình đã chạy rồi – thoát");
    return 0;
  }
  Recorder rec;
  // A worker let go at the stop may still use what the service owns: the process ends here,
  // without destructors (every file is written; the recorders have ended).
  if (!rec.run()) std::_Exit(0);
  return 0;
}

}  // namespace korvessa::recorder
