// The workers' threads: starting them, the smart pass and the repair, and the join at shutdown.
#include "recorder/workers.h"

#include <pthread.h>

#include <algorithm>

#include "core/events/smart.h"
#include "core/storage/diskhealth.h"
#include "recorder/pacing.h"
#include "recorder/rlog.h"

namespace korvessa::recorder {

WorkerThread WorkerThread::start(const std::string& name, std::function<void(std::stop_token)> body) {
  WorkerThread w;
  w.name_ = name;
  w.state_ = std::make_shared<State>();
  w.thread_ = std::jthread([state = w.state_, name, body = std::move(body)](std::stop_token st) {
    if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    const std::string what = "lỗi trong luồng " + (name.empty() ? std::string("phụ") : name);
    guarded(what.c_str(), [&] { body(st); });
    std::lock_guard<std::mutex> g(state->mu);
    state->alive = false;
    state->ended.notify_all();
  });
  return w;
}

bool WorkerThread::alive() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->alive;
}

bool WorkerThread::join_until(std::chrono::steady_clock::time_point deadline) {
  if (!thread_.joinable()) return !alive();
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(state_->mu);
    ended = state_->ended.wait_until(lock, deadline, [&] { return !state_->alive; });
  }
  if (ended) {
    thread_.join();
    return true;
  }
  thread_.detach();
  return false;
}

Workers::Workers(Clock& clock)
    : clock_(clock),
      ip_result_(std::make_shared<Slot<IpResult>>()),
      health_(std::make_shared<Published<jsonio::Json>>(diskhealth::load_report())),
      last_timesync_(-TIME_SYNC_INTERVAL),
      timesync_skip_(std::make_shared<SkipSet>()) {
  // "now" is read anew for each, as the first runs are counted from the making of the object.
  last_learn_ = clock_.monotonic() - LEARN_INTERVAL + 60;
  last_health_ = clock_.monotonic() - CHECK_INTERVAL + 60;
  last_smart_ = clock_.monotonic() - SMART_INTERVAL + 120;
}

Workers::~Workers() { shutdown(); }

std::vector<WorkerThread*> Workers::threads() {
  std::vector<WorkerThread*> all;
  for (auto* t : {&ip_thread_, &health_thread_, &smart_thread_, &repair_thread_, &clean_thread_})
    if (*t) all.push_back(&**t);
  for (WorkerThread& t : timesync_threads_) all.push_back(&t);
  return all;
}

void Workers::shutdown_begin() {
  shutting_down_ = true;
  for (WorkerThread* t : threads()) t->request_stop();
}

std::vector<std::string> Workers::shutdown(double wait_seconds) {
  shutting_down_ = true;
  const std::vector<WorkerThread*> all = threads();
  for (WorkerThread* t : all) t->request_stop();
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(wait_seconds));
  std::vector<std::string> let_go;
  for (WorkerThread* t : all)
    if (!t->join_until(deadline)) let_go.push_back(t->name().empty() ? "phụ" : t->name());
  save_left_in_box();
  return let_go;
}

void Workers::run_smart(const config::Config& cfg, const QStringList& roots) {
  if (smart_thread_ && smart_thread_->alive()) return;
  const double now = clock_.monotonic();
  const bool any_smart = std::any_of(cfg.cameras.begin(), cfg.cameras.end(), [](const auto& c) {
    return c->mode() == config::RecordMode::smart;
  });
  // Without a smart camera the sweep owed from before this start is start-up work: it runs at
  // once, beside the start-up walk, instead of two minutes into recording (once a process).
  const bool sweep_owed_at_start = !any_smart && !first_sweep_begun_ && !smart::swept_whole();
  if (now - last_smart_ < SMART_INTERVAL && !sweep_owed_at_start) return;
  first_sweep_begun_ = true;
  // Runs without a smart camera too, until one pass has ended whole (smart/swept, kept across
  // starts): its sweep finishes or discards what a cut interrupted by a crash left, also for
  // cameras switched to another mode since. Only a pass cuts, and a pass that ended whole left no
  // cut behind: while no camera records by motion nothing new can need a sweep, and the archive
  // is not walked for nothing.
  last_smart_ = now;
  if (!any_smart && smart::swept_whole()) return;
  const std::vector<std::shared_ptr<const Camera>> cams(cfg.cameras.begin(), cfg.cameras.end());
  // The worker gets its own snapshot; a reload replaces the configuration without touching it.
  auto settings = std::make_shared<const config::Settings>(cfg.settings);
  if (smart_thread_) smart_thread_->join();
  const Clock* clock = &clock_;  // outlives the thread: the shutdown joins it first
  smart_thread_ = WorkerThread::start("smart", [cams, roots, settings, clock, any_smart](std::stop_token st) {
    guarded("lỗi ghi thông minh", [&] {
      // After a pass that ended whole only the smart cameras' folders can hold a cut half done;
      // otherwise every camera's are swept (a 31-day listing of every folder of the archive).
      const smart::Sweep sweep = smart::swept_whole() ? smart::Sweep::smart_cameras : smart::Sweep::every_camera;
      if (any_smart) smart::note_swept(false);  // before any cut
      bool failed = false;
      const int n = smart::run_once(cams, roots, *settings, rlog(), [st] { return st.stop_requested(); }, 20,
                                    smart::Env{clock, {}}, sweep, &failed);
      if (n != 0) rlog().info("ghi thông minh: đã xử lý %d file bản nét", n);
      // A pass cut short by the stop may have left a cut half done, and so may a filtering that
      // failed after its plan: the next pass (or start) sweeps every camera.
      if (!st.stop_requested() && !failed) smart::note_swept(true);
    });
  });
}

void Workers::start_cleaning(std::function<void(std::stop_token)> body) {
  if (shutting_down_ || (clean_thread_ && clean_thread_->alive())) return;
  if (clean_thread_) clean_thread_->join();
  clean_thread_ = WorkerThread::start("clean", std::move(body));
}

}  // namespace korvessa::recorder
