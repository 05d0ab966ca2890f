// Stream supervision: keeps one ffmpeg running per job, with back-off on failures, a stall
// check and an early start of the next process at a schedule boundary.
//
// "Spawned" is kept apart from "ready": a process counts as progressing only once ffmpeg has
// reported output time since its start. A process that is still connecting therefore neither
// clears the stream's failure time nor resets its back-off, and when it never gets a picture
// the stall check treats it as a failed start (failure time set, delay doubled).
#include <exception>
#include <system_error>

#include "core/base/errors.h"
#include "core/base/mask.h"
#include "core/media/stream_errors.h"
#include "recorder/jobs.h"
#include "recorder/limits.h"
#include "recorder/rlog.h"

namespace korvessa::recorder {

namespace {

// Seconds of running after which progress resets the restart delay.
constexpr double HEALTHY_AFTER = 30.0;
// How long before a block boundary the old process of a hand-over is stopped.
constexpr double RETIRE_BEFORE_END = 3.0;

// Whether a failure comes from running out of file descriptors (the process's or the system's).
bool out_of_descriptors(const std::exception& e) {
  if (const auto* spawn = dynamic_cast<const process::SpawnError*>(&e))
    return errors::kind_of(spawn->error()) == errors::Kind::no_descriptors;
  if (const auto* os = dynamic_cast<const std::system_error*>(&e))
    return errors::kind_of(os->code()) == errors::Kind::no_descriptors;
  return false;
}

void double_delay(Job& job) { job.delay = std::min(job.delay * 2, RESTART_MAX); }

void note_failure(Job& job, double since) {
  if (job.fail_since == 0.0) job.fail_since = since;
}

}  // namespace

void Jobs::handle_exit(Job& job, double now) {
  note_failure(job, now);
  const process::ExitStatus st = job.proc.status().value_or(process::ExitStatus{});
  const int code = st.kind == process::ExitKind::normal ? st.code : -st.signal;
  read_errors(job);  // the process's last lines
  // A process that ended without a word (ffmpeg ends quietly when the camera closes the
  // connection) still says why the stream waits, instead of a blank reason.
  if (job.last_error.isEmpty()) {
    job.last_error = streams::quiet_exit_reason(code);
    job.failure = code == 0 ? streams::StreamFailure::closed : streams::StreamFailure::other;
    job.error_from_this_run = true;
  } else if (job.failure == streams::StreamFailure::bad_answer && job.out_time < 0 &&
             now - job.started >= INPUT_TIMEOUT) {
    // ffmpeg reads an RTSP camera that took the connection and never answered, once its socket
    // time-out has passed, as invalid data: a camera that did not answer in time.
    job.failure = streams::StreamFailure::timed_out;
    job.last_error = streams::failure_text(job.failure, job.url);
  }
  owe(job.written());  // a writer that ended by itself may have left its file unfinished
  job.proc = process::Child();
  // Only this process's own words count: a reason kept from an earlier one decides nothing.
  const bool refused = job.error_from_this_run && job.failure == streams::StreamFailure::account_refused;
  const int wait = refused ? AUTH_RETRY : job.delay;
  job.next_start = now + wait;
  rlog().warning("%s: ffmpeg thoát (mã %s)%s – ghi lại sau %ds", job.name(), std::to_string(code),
                 refused ? " – sai mật khẩu" : "", wait);
  double_delay(job);
}

void Jobs::hand_over(Job& job, const config::Settings& settings) {
  rlog().info("%s: chuyển khung giờ chia file lúc %s", job.name(),
              job.plan_until->toString(QStringLiteral("HH:mm")));
  const double left =
      std::max(0.0, clock_.now().msecsTo(job.plan_until->addSecs(-RETIRE_BEFORE_END)) / 1000.0);
  Retiring r;
  r.proc = std::move(job.proc);
  r.deadline = clock_.monotonic() + left;
  r.name = job.name();
  r.written = job.written();
  retiring_.push_back(std::move(r));
  job.proc = process::Child();
  start(job, settings);
}

void Jobs::watch_growth(Job& job, double now) {
  prepare_dirs(job);
  const std::int64_t progress = read_progress(job);
  const std::int64_t size = current_file_size(job);
  const std::pair<std::int64_t, std::int64_t> mark{progress, size};
  if (job.last_mark != mark) {
    job.last_mark = mark;
    if (progress >= 0) {  // real output since this process started
      if (!job.error_from_this_run) {  // an earlier process's reason is over
        job.last_error.clear();
        job.failure = streams::StreamFailure::other;
      }
      job.error_from_this_run = true;
      job.fail_since = 0.0;
      job.last_size = size;
      job.last_growth = now;
      if (now - job.started > HEALTHY_AFTER) job.delay = RESTART_MIN;
      return;
    }
  }
  if (now - job.last_growth <= STALL_SECONDS) return;
  rlog().warning("%s: file không lớn thêm %ds – khởi động lại", job.name(), STALL_SECONDS);
  const bool never_ready = job.out_time < 0;
  stop_soon({&job});  // a stalled process may take its input time-out to end: never waited for
  job.next_start = now + job.delay;
  if (never_ready) {
    note_failure(job, job.started);
    double_delay(job);
  }
}

void Jobs::supervise_job(Job& job, double now, const config::Settings& settings) {
  read_errors(job);
  if (!job.proc.empty() && job.proc.poll()) {
    handle_exit(job, now);
  } else if (job.proc.empty()) {
    if (now >= job.next_start) start(job, settings);
  } else if (job.plan_until && clock_.now() >= job.plan_until->addSecs(-HANDOVER_LEAD)) {
    hand_over(job, settings);
  } else {
    watch_growth(job, now);
  }
}

void Jobs::supervise(const config::Settings& settings, const std::set<QString>& paused_roots) {
  retire_old();
  const double now = clock_.monotonic();
  for (auto& [key, job] : jobs_) {
    if (paused_roots.count(job.root)) continue;  // the storage watch has stopped it
    try {
      supervise_job(job, now, settings);
    } catch (const std::exception& e) {
      // One stream that cannot be started or watched never holds up the others: its error shows
      // in the status file and it is tried again after its back-off.
      const QString msg = secret::mask(QString::fromStdString(e.what()));
      rlog().error("%s: lỗi khi giám sát luồng ghi: %s", job.name(), msg);
      job.last_error = out_of_descriptors(e) ? no_descriptors_text() : msg;
      job.failure = streams::StreamFailure::other;
      job.error_from_this_run = true;
      if (job.proc.empty()) {
        note_failure(job, now);
        job.next_start = now + job.delay;
        double_delay(job);
      }
    }
  }
}

}  // namespace korvessa::recorder
