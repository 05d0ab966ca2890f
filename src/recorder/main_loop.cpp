// The service process: the checks before it starts, its loop of duties, and its orderly stop.
//
// Order of a pass: follow config.json, check the storage locations, then (only while one is
// usable) supervise the jobs, clean and start the smart pass; then the address watch, the health
// duties and the status file. Each duty is guarded on its own: a failure is logged and the pass
// goes on, so the status file is rewritten at every pass. The stop signals only clear a flag;
// the pass under way and its pause end normally, then every process is stopped against one
// shared deadline.
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <system_error>
#include <thread>

#include "core/base/process.h"
#include "core/events/events.h"
#include "core/ipc/outages.h"
#include "core/ipc/recorder_ctl.h"
#include "recorder/service.h"

namespace korvessa::recorder {

namespace {

constexpr double PASS_PAUSE = 2.0;

// The flag that the signal handler clears: the running Recorder's. A lock-free atomic store is
// all the handler does, which is safe inside a signal handler.
std::atomic<std::atomic<bool>*> g_running{nullptr};

void install_handlers() {
  struct sigaction sa {};
  sa.sa_handler = &Recorder::_on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

// Written in place, digits only, no line end.
void write_pid_file() {
  const std::string text = std::to_string(::getpid());
  const QByteArray path = QFile::encodeName(pid_file());
  int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "không ghi được " + path.toStdString());
  UniqueFd owner(fd);
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::system_error(errno, std::generic_category(), "không ghi được " + path.toStdString());
}

void remove_pid_file() { ::unlink(QFile::encodeName(pid_file()).constData()); }

// Runs one duty of a pass; a failure is logged and the pass goes on with the next duty.
template <class F>
bool guarded(F&& duty) {
  try {
    duty();
    return true;
  } catch (...) {
    rlog().exception("lỗi trong vòng ghi hình");
    return false;
  }
}

void one_pass(Recorder& rec) {
  guarded([&] { rec.reload_if_changed(); });
  bool usable = false;
  guarded([&] { usable = rec.check_storage(); });
  if (usable) {
    guarded([&] { rec.supervise(); });
    guarded([&] { rec.clean(); });
    guarded([&] { rec.run_smart(); });
  }
  guarded([&] { rec.watch_ips(); });
  guarded([&] { rec.check_health(); });
  guarded([&] { rec.write_status(); });
}

// Every recording process ends against one deadline: jobs get SIGINT together (so ffmpeg closes
// its files), the processes still finishing a hand-over too; whatever still runs at the deadline
// is killed. Motion watchers are told to stop meanwhile, each on its own thread, since the
// software detector waits for its own ffmpeg.
void stop_everything(Recorder& rec) {
  const double deadline = rec.clock().monotonic() + STOP_GRACE;
  for (Retiring& r : rec.retiring)
    if (!r.proc.empty() && r.proc.running()) r.proc.send_signal(SIGINT);

  std::vector<std::thread> stoppers;
  for (auto& [number, entry] : rec.watchers) {
    if (!entry.second) continue;
    stoppers.emplace_back([w = entry.second] {
      try {
        w->stop();
      } catch (...) {
        rlog().exception("lỗi khi dừng theo dõi chuyển động");
      }
    });
  }

  std::vector<Job*> all;
  for (auto& [key, job] : rec.jobs) all.push_back(&job);
  rec._stop_all(all);

  std::vector<process::Child*> old;
  for (Retiring& r : rec.retiring) old.push_back(&r.proc);
  process::StopOptions opts;
  opts.grace_seconds = std::max(0.0, deadline - rec.clock().monotonic());
  opts.kill_wait_seconds = 1.0;
  process::stop_all(old, opts, rec._reaping);
  rec.retiring.clear();

  for (std::thread& t : stoppers) t.join();
}

}  // namespace

void Recorder::_on_signal(int) {
  if (std::atomic<bool>* flag = g_running.load()) flag->store(false);
}

void Recorder::run() {
  g_running.store(running.get());
  install_handlers();
  rlog().info("dịch vụ ghi hình khởi động (pid %d)", static_cast<int>(::getpid()));
  write_pid_file();
  _after_power_loss();
  _wait_network();
  while (is_running()) {
    one_pass(*this);
    clock().sleep(PASS_PAUSE);
  }
  stop_everything(*this);
  remove_pid_file();
  outages::mark_clean_stop(clock());
  rlog().info("dịch vụ ghi hình đã dừng");
  g_running.store(nullptr);
}

int main() {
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
  rec.run();
  return 0;
}

}  // namespace korvessa::recorder
