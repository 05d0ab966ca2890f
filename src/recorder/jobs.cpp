// Starting, stopping and handing over the ffmpeg processes of recording jobs.
//
// Invariants: a job owns at most one process (`proc`); a hand-over moves it to `retiring`, where
// it gets SIGINT a few seconds before the block boundary and SIGKILL STOP_GRACE later; a stop
// signals every process that must end at once and waits against one shared deadline, so the main
// loop is never held longer than STOP_GRACE plus a moment, however many cameras stop together.
#include <csignal>
#include <filesystem>
#include <system_error>

#include "core/media/recordings.h"
#include "core/media/streams.h"
#include "recorder/service.h"

namespace korvessa::recorder {

namespace {

// How long to wait for the kernel after SIGKILL before a process goes to the reap list.
constexpr double KILL_WAIT = 1.0;

void make_dir(const QString& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path.toStdString()), ec);
  if (ec) {
    throw std::system_error(ec, "Không tạo được thư mục " + path.toStdString());
  }
}

}  // namespace

void Recorder::_prepare_dirs(const Job& job) {
  const QDateTime now = clock().now();
  std::vector<QDate> days{now.date()};
  // From 23:00 on the next day's folder exists before ffmpeg opens its first file there.
  if (now.time().hour() == 23) days.push_back(now.date().addDays(1));
  for (const QDate& day : days) {
    make_dir(recordings::day_dir(job.root, job.camera->number, day, job.tier));
  }
}

void Recorder::_start(Job& job) {
  // A typed address of another scheme never reaches ffmpeg; the job waits with this error.
  if (!streams::is_stream_address(job.url))
    throw std::runtime_error("Địa chỉ luồng không hợp lệ.");
  _prepare_dirs(job);
  rlog().info("%s: bắt đầu ghi %s", job.name(), job.url);
  const QStringList argv = _cmd(job);
  process::Options opts;
  opts.stdout_mode = process::Output::pipe;
  opts.stderr_mode = process::Output::pipe;
  opts.new_session = true;      // terminal and group signals meant for the service pass it by
  opts.die_with_parent = true;  // a crashed service leaves no recorder behind
  // The helper's pipes are non-blocking on our side from the start.
  job.proc = process::Child::spawn(process::to_argv(argv), opts);
  job.out_time = -1;
  job.progress_buf.clear();
  job.last_mark.reset();
  job.started = clock().monotonic();
  job.last_growth = job.started;
  job.last_size = -1;
  job.last_error.clear();
}

void Recorder::_stop(Job& job) { _stop_all({&job}); }

void Recorder::_stop_all(const std::vector<Job*>& list) {
  std::vector<Job*> live;
  std::vector<process::Child*> children;
  for (Job* job : list) {
    if (!job || job->proc.empty()) continue;
    if (job->proc.running() && !job->proc.poll()) {
      live.push_back(job);
      children.push_back(&job->proc);
    } else {
      job->proc = process::Child();  // already ended: neither signalled nor logged
    }
  }
  if (!children.empty()) {
    process::StopOptions opts;
    opts.signal = SIGINT;
    opts.grace_seconds = STOP_GRACE;
    opts.kill_wait_seconds = KILL_WAIT;
    process::stop_all(children, opts, _reaping);
  }
  for (Job* job : live) {
    rlog().info("%s: dừng ghi", job->name());
    job->proc = process::Child();
  }
}

void Recorder::_retire_old() {
  const double now = clock().monotonic();
  std::vector<Retiring> keep;
  for (Retiring& r : retiring) {
    if (r.proc.empty() || !r.proc.running() || r.proc.poll()) continue;  // ended: dropped
    if (r.kill_at == 0.0) {
      if (now >= r.deadline) {
        r.proc.send_signal(SIGINT);
        rlog().info("%s: đã tắt tiến trình của khung giờ trước", r.name);
        r.kill_at = now + STOP_GRACE;
      }
      keep.push_back(std::move(r));
    } else if (now >= r.kill_at) {
      r.proc.send_signal(SIGKILL);
      _reaping.add(std::move(r.proc));
    } else {
      keep.push_back(std::move(r));
    }
  }
  retiring = std::move(keep);
  _reaping.reap();
}

}  // namespace korvessa::recorder
