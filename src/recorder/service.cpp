// The service object's construction, the duties it delegates to its components, and the small
// shared pieces of the recording service.
#include "recorder/service.h"

#include <QRegularExpression>
#include <set>

#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/ipc/outages.h"
#include "core/media/stream_errors.h"
#include "core/base/paths.h"
#include "core/ipc/status_file.h"
#include "recorder/rlog.h"

namespace korvessa::recorder {

// Joins the recording service's components, so that what one finds reaches the next: files the
// jobs owe go to the repair thread, and a filled location goes to a cleaning run. The components
// work from one clock, and their inputs are gathered afresh for each call. room_wait_ links the
// storage check, cleaning and status: for each filled location it holds the number of the cleaning
// run waited for.
log::Logger& rlog() { return log::get_logger("korvessa.recorder"); }

QString tier_text(Tier tier) { return tier == Tier::sub ? QStringLiteral("sub") : QStringLiteral("main"); }


bool is_auth_failure(const QString& masked_line) { return streams::is_auth_failure(masked_line); }

Job::Job(std::shared_ptr<const Camera> cam, Tier t, QString u, QString sig, QString root_path)
    : camera(std::move(cam)), tier(t), url(std::move(u)), root(std::move(root_path)),
      schedule_sig(std::move(sig)) {}

// Retention matches a finishing process to its job by this text, so the suffix keeps a camera's
// two streams apart there.
QString Job::name() const {
  return camera->code() + (tier == Tier::sub ? QStringLiteral("-SUB") : QString());
}

JobKey Job::key() const { return JobKey{camera->number, tier}; }

// The end is left invalid, and files_written finds nothing for such a span until it is set.
Written Job::written() const { return {root, camera->number, tier, started_at, {}}; }

// The components take the clock and options from the members, as the parameters have been moved
// from by then.
Recorder::Recorder(RecorderEnv e, RecorderOptions options)
    : env_(std::move(e)),
      options_(std::move(options)),
      cfg_(std::make_shared<const Config>()),
      running_(std::make_shared<std::atomic<bool>>(true)),
      jobs_(*env_.clock, options_),
      storage_(*env_.clock),
      retention_(*env_.clock),
      status_(*env_.clock),
      workers_(*env_.clock) {}

Recorder::~Recorder() = default;

bool Recorder::check_storage() {
  std::set<QString> full;
  const bool usable = storage_.check(locations_, jobs_, [&](const QString& root) {
    full.insert(root);
    return clean_for_room(root);
  });
  // A location no longer reported loses its number; otherwise its next filling would find that run
  // already ended and get no wait.
  std::erase_if(room_wait_, [&](const auto& e) { return !full.count(e.first); });
  return usable;
}

bool Recorder::clean_for_room(const QString& root) {
  if (!clean_in_background_) {
    // This cleaning has ended when the call returns, so there is nothing to wait for.
    clean(true);
    return false;
  }
  // The loop never walks the archive itself: the cleaning runs on its thread, and the location
  // records on until the first run begun after it filled up has ended. Still nearly full then,
  // it pauses like any full disk, and cleaning is tried again at every pass.
  retention_.take_finished();
  // Later passes keep the first number; a new one each time would move the goal on for ever. With
  // 4 runs begun and the fourth still going, the number is 5: the fourth may have looked before
  // the location filled, so its end does not count.
  const auto [it, fresh] = room_wait_.try_emplace(root, retention_.runs_begun() + 1);
  // background_run counts a run as begun at once, so it is asked only when the body can start; a
  // dropped body would leave runs_done behind.
  if (!workers_.cleaning())
    if (auto body = retention_.background_run(retention_inputs(), true)) workers_.start_cleaning(std::move(*body));
  return retention_.runs_done() < it->second;
}

// The hand-over is made even with nothing owed, since it also starts the repair thread if needed.
void Recorder::supervise() {
  jobs_.supervise(cfg_->settings, storage_.paused_roots());
  workers_.owe_repairs(jobs_.take_owed());
}

// Holds references into the service, so it is built for each call and not kept; a background run
// copies what it needs first.
Retention::Inputs Recorder::retention_inputs() const {
  return {cfg_->settings, locations_, storage_.issues(), jobs_, segment_seconds_};
}

void Recorder::clean(bool force) {
  if (force || !clean_in_background_) {
    retention_.clean(retention_inputs(), force);
    return;
  }
  retention_.take_finished();
  if (workers_.cleaning()) return;  // the run under way is the one due
  if (auto body = retention_.background_run(retention_inputs())) workers_.start_cleaning(std::move(*body));
}

void Recorder::run_smart() {
  QStringList roots;
  for (const locations::Location& loc : locations_) {
    // Any storage issue excludes a location here, even nearly full, which cleaning still accepts.
    if (!storage_.issues().count(loc.path)) roots << loc.path;
  }
  workers_.run_smart(*cfg_, roots);
}

void Recorder::watch_ips() { workers_.watch_addresses(*cfg_, jobs_.all()); }

void Recorder::check_health() {
  if (!workers_.take_health_turn()) return;
  watchers_.sync(*cfg_);
  workers_.start_health(*cfg_);
}

StatusWriter::Inputs Recorder::status_inputs() {
  std::set<QString> cleaning;
  // A location stays listed after its wait has ended, until check_storage stops reporting it.
  for (const auto& [root, run] : room_wait_) cleaning.insert(root);
  using File = StoredFileProblem::File;
  std::vector<StoredFileProblem> files;
  if (!pid_problem_.isEmpty()) write_pid_file();  // the operator may have freed its name
  if (!pid_problem_.isEmpty()) files.push_back({File::pid, pid_file(), pid_problem_});
  if (outages::marker_blocked())
    files.push_back({File::clean_mark, outages::clean_marker(), fileio::problem_text(std::make_error_code(std::errc::is_a_directory))});
  if (outages::journal_blocked())
    files.push_back({File::journal, outages::outage_file(), fileio::problem_text(std::make_error_code(std::errc::is_a_directory))});
  if (const auto log_problem = log::file_problem())
    files.push_back({File::log, log_problem->path, fileio::problem_text(log_problem->code)});
  return {jobs_,           storage_,          locations_,
          retention_.crowded(), watchers_.all(), workers_.health(),
          cfg_problem_ ? cfg_problem_->error : QString(), workers_.recent_moves(), password_alerts_,
          std::move(cleaning), accounts_problem_, cfg_missing_, std::move(files), network_wait_};
}

std::vector<Alert> Recorder::alerts() { return status_.alerts(status_inputs()); }

void Recorder::write_status() {
  if (status_in_background_)
    status_.post(status_inputs());
  else
    status_.write(status_inputs());
}

}  // namespace korvessa::recorder
