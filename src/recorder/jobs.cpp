// Starting, stopping and handing over the ffmpeg processes of recording jobs.
#include "recorder/jobs.h"

#include <sys/stat.h>

#include <csignal>
#include <stdexcept>
#include <system_error>

#include <QDir>
#include <QFileInfo>

#include "core/base/fileio.h"
#include "core/media/recordings.h"
#include "core/media/streams.h"
#include "recorder/ffmpeg_args.h"
#include "recorder/rlog.h"

namespace korvessa::recorder {

namespace {

// How long to wait for the kernel after SIGKILL before a process goes to the reap list.
constexpr double KILL_WAIT = 1.0;

// Removes from a camera folder whatever is no regular file under the name of a recording that
// begins at `from` or later: a name the recorder is still to open. Older names stay as they
// are (a link to a recording copied elsewhere is someone's own).
void clear_coming_names(const QString& dir, wall::LocalTime from) {
  const auto filter = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
  for (const QString& name : QDir(dir).entryList(filter)) {
    const auto parsed = recordings::parse_name(name);
    if (!parsed || parsed->start < from) continue;
    struct stat st {};
    const QString path = dir + u'/' + name;
    if (::lstat(fileio::path_bytes(path).c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
    if (const std::error_code ec = fileio::clear_name(path))
      rlog().warning("không xóa được %s đứng ở tên một bản ghi sắp ghi: %s", path, fileio::problem_text(ec));
    else
      rlog().warning("đã xóa %s (không phải tệp thường) ở tên một bản ghi sắp ghi", path);
  }
}

}  // namespace

SegmentPlan Jobs::plan(Job& job, const config::Settings& settings) {
  const SegmentPlan p = plan_segment(settings, *job.camera, clock_.now(), options_);
  job.plan_until = p.until;
  if (p.until)
    rlog().info("%s: khung giờ hiện tại chia %d phút, tới %s", job.name(), p.block_minutes,
                p.until->toString(QStringLiteral("dd/MM HH:mm")));
  return p;
}

void Jobs::prepare_dirs(Job& job) {
  const QDateTime now = clock_.now();
  std::vector<QDate> days{now.date()};
  // From 23:00 on the next day's folder exists before ffmpeg opens its first file there.
  if (now.time().hour() == 23) days.push_back(now.date().addDays(1));
  // The root is the user's choice and may well be a link to another disk; the day and camera
  // folders inside it are ours, real folders, never a link someone put in their place.
  fileio::make_folders(job.root, "Không tạo được thư mục " + job.root.toStdString());
  for (const QDate& day : days) {
    const QString cam = recordings::day_dir(job.root, job.camera->number, day, job.tier);
    for (const QString& dir : {QFileInfo(cam).path(), cam}) {
      if (const std::error_code ec = fileio::make_own_folder(dir))
        throw std::runtime_error("Không tạo được thư mục " + dir.toStdString() + " (" +
                                 fileio::problem_text(ec).toStdString() + ")");
    }
    if (job.swept.insert(cam).second)
      clear_coming_names(cam, wall::to_local(now) - std::chrono::minutes(1));
  }
  if (job.swept.size() > 4) job.swept.clear();  // yesterday's folders: never needed again
}

void Jobs::start(Job& job, const config::Settings& settings) {
  // A typed address of another scheme never reaches ffmpeg; the job waits with this error.
  if (!streams::is_stream_address(job.url))
    throw std::runtime_error("Địa chỉ luồng không hợp lệ.");
  job.swept.clear();  // a disk plugged in again meanwhile may hold anything
  prepare_dirs(job);
  rlog().info("%s: bắt đầu ghi %s", job.name(), job.url);
  const SegmentPlan p = plan(job, settings);
  const QStringList argv =
      recorder_argv({job.url, job.root, job.camera->number, job.tier, p.seconds});
  process::Options opts;
  opts.stdout_mode = process::Output::pipe;
  opts.stderr_mode = process::Output::pipe;
  opts.new_session = true;      // terminal and group signals meant for the service pass it by
  // A crashed or killed service leaves no recorder behind, and one SIGINT (not SIGKILL) lets
  // each finish the file it was writing.
  opts.die_with_parent = true;
  opts.death_signal = SIGINT;
  opts.exit_guard = &exit_guard_;
  // The helper's pipes are non-blocking on our side from the start.
  job.proc = process::Child::spawn(process::to_argv(argv), opts);
  job.out_time = -1;
  job.progress_buf.clear();
  job.last_mark.reset();
  job.started = clock_.monotonic();
  job.started_at = clock_.now();
  job.last_growth = job.started;
  job.last_size = -1;
  job.error_from_this_run = false;  // the previous process's reason stays on show for now
}

void Jobs::owe(Written written) {
  written.until = clock_.now();
  owed_.push_back(std::move(written));
}

void Jobs::owe_unless_clean(const Written& written, const std::optional<process::ExitStatus>& status) {
  if (!status || status->kind != process::ExitKind::normal) owe(written);
}

void Jobs::stop_all(const std::vector<Job*>& list) {
  std::vector<Job*> live;
  std::vector<process::Child*> children;
  for (Job* job : list) {
    if (!job || job->proc.empty()) continue;
    if (job->proc.running() && !job->proc.poll()) {
      live.push_back(job);
      children.push_back(&job->proc);
    } else {
      owe(job->written());  // it ended by itself: checked, neither signalled nor logged
      job->proc = process::Child();
    }
  }
  if (!children.empty()) {
    // Every recorder is asked at once. One that never reported progress has no media to close
    // and may sit in a name lookup that its SIGINT does not break (a silent DNS server holds
    // ffmpeg's getaddrinfo for 20-40 s): it is killed after a short grace, the rest get theirs.
    std::vector<process::Child*> connected, connecting;
    for (Job* job : live) {
      job->proc.send_signal(SIGINT);
      (job->out_time >= 0 ? connected : connecting).push_back(&job->proc);
    }
    const double until = clock_.monotonic() + STOP_GRACE;
    process::StopOptions opts;
    opts.signal = 0;  // sent above
    opts.kill_wait_seconds = KILL_WAIT;
    opts.grace_seconds = CONNECTING_STOP_GRACE;
    process::stop_all(connecting, opts, reaping_);
    opts.grace_seconds = std::max(0.0, until - clock_.monotonic());
    process::stop_all(connected, opts, reaping_);
  }
  for (Job* job : live) {
    rlog().info("%s: dừng ghi", job->name());
    // A process handed to the reap list has no status here: it was killed.
    owe_unless_clean(job->written(), job->proc.status());
    job->proc = process::Child();
  }
}

void Jobs::stop_soon(const std::vector<Job*>& list) {
  const double now = clock_.monotonic();
  for (Job* job : list) {
    if (!job || job->proc.empty()) continue;
    if (!job->proc.running() || job->proc.poll()) {
      owe(job->written());  // it ended by itself: checked, neither signalled nor logged
      job->proc = process::Child();
      continue;
    }
    job->proc.send_signal(SIGINT);
    rlog().info("%s: dừng ghi", job->name());
    Retiring r;
    r.proc = std::move(job->proc);
    r.deadline = now;
    r.name = job->name();
    r.kill_at = now + STOP_GRACE;
    r.written = job->written();
    stopping_.push_back(std::move(r));
    job->proc = process::Child();
  }
}

void Jobs::stop_everything() {
  // The retiring and stopping processes get SIGINT together with the jobs (those already
  // signalled are left alone), and share their deadline.
  const double deadline = clock_.monotonic() + STOP_GRACE;
  for (auto* list : {&retiring_, &stopping_})
    for (Retiring& r : *list)
      if (!r.proc.empty() && r.proc.running() && r.kill_at == 0.0) r.proc.send_signal(SIGINT);

  std::vector<Job*> all;
  for (auto& [key, job] : jobs_) all.push_back(&job);
  stop_all(all);

  std::vector<process::Child*> old;
  for (auto* list : {&retiring_, &stopping_})
    for (Retiring& r : *list) old.push_back(&r.proc);
  process::StopOptions opts;
  opts.grace_seconds = std::max(0.0, deadline - clock_.monotonic());
  opts.kill_wait_seconds = KILL_WAIT;
  process::stop_all(old, opts, reaping_);
  for (auto* list : {&retiring_, &stopping_}) {
    for (Retiring& r : *list) owe_unless_clean(r.written, r.proc.status());
    list->clear();
  }
}

void Jobs::retire(std::vector<Retiring>& list, double now) {
  std::vector<Retiring> keep;
  for (Retiring& r : list) {
    if (r.proc.empty()) continue;
    if (!r.proc.running() || r.proc.poll()) {  // ended: dropped
      owe_unless_clean(r.written, r.proc.status());
      continue;
    }
    if (r.kill_at == 0.0) {
      if (now >= r.deadline) {
        r.proc.send_signal(SIGINT);
        rlog().info("%s: đã tắt tiến trình của khung giờ trước", r.name);
        r.kill_at = now + STOP_GRACE;
      }
      keep.push_back(std::move(r));
    } else if (now >= r.kill_at) {
      r.proc.send_signal(SIGKILL);
      reaping_.add(std::move(r.proc));
      owe(r.written);
    } else {
      keep.push_back(std::move(r));
    }
  }
  list = std::move(keep);
}

void Jobs::retire_old() {
  const double now = clock_.monotonic();
  retire(retiring_, now);
  retire(stopping_, now);
  reaping_.reap();
}

std::set<pid_t> Jobs::pids() const {
  std::set<pid_t> out;
  for (const auto& [key, job] : jobs_) out.insert(job.proc.pid());
  for (auto* list : {&retiring_, &stopping_})
    for (const Retiring& r : *list) out.insert(r.proc.pid());
  return out;
}

}  // namespace korvessa::recorder
