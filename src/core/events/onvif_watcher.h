#pragma once

#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/local_time.h"
#include "core/events/pullpoint.h"
#include "core/model/config.h"

// Motion watchers: one thread per camera that turns motion states into finished events (with a
// thumbnail), coverage intervals and a status text. `OnvifEventWatcher` follows the camera's own
// ONVIF events; it is also the base of the software watcher, which shares the event, coverage and
// thumbnail bookkeeping (the protected members) and brings its own `run`.
namespace korvessa::events {

// Where a watcher's motion events come from. The event store names them "onvif" and "software".
enum class Source { onvif, software };
QString source_name(Source source);

// What keeps a watcher from delivering events, beside its status text.
enum class WatchProblem {
  none,
  no_event_service,  // the camera offers no ONVIF events or refuses the subscription
};

// Contract:
//  - made through std::make_shared (the thread keeps the watcher alive while it runs);
//  - `start` runs `run` on a thread named "events-" + the camera's code; `stop` only sets the
//    stop flag and returns at once: the thread ends after its step in progress and its final
//    steps (the coverage and the event in progress are written). A camera call in progress is
//    cancelled (about a second), and the final unsubscribe takes 2 s at most, so a slow
//    camera never holds a stop;
//  - `source`, `status`, `problem`, `active_since` and `ended` may be read from any thread;
//  - no exception leaves the thread: `run` handles failures itself and the thread body catches
//    whatever would still escape, shows it as "lỗi: …", and the thread ends (`ended`).
class OnvifEventWatcher : public std::enable_shared_from_this<OnvifEventWatcher> {
 public:
  OnvifEventWatcher(std::shared_ptr<const config::Camera> cam, QString snapshot_url = {},
                    Clock& clock = system_clock());
  virtual ~OnvifEventWatcher();
  OnvifEventWatcher(const OnvifEventWatcher&) = delete;
  OnvifEventWatcher& operator=(const OnvifEventWatcher&) = delete;

  // onvif here, software for the software detector.
  virtual Source source() const { return Source::onvif; }
  // Short Vietnamese text of the watcher's state ("đang kết nối" at first).
  virtual QString status() const;
  virtual WatchProblem problem() const;
  // Start of the event in progress, or none.
  virtual std::optional<wall::LocalTime> active_since() const;

  virtual void start();
  virtual void stop();
  bool started() const;
  bool stopped() const;
  // The thread has finished (it was started and its body returned).
  bool ended() const;
  // Waits up to `seconds` for the thread to finish; true when it has (or never started).
  bool wait_ended(double seconds) const;
  // Joins the watcher's thread (blocks until it has finished; call after stop). The owner joins
  // before it lets go of the watcher; a watcher let go of unjoined is finished by its own thread.
  void join();

  const config::Camera& camera() const { return *cam_; }
  const QString& snapshot_url() const { return snapshot_url_; }

  // One thumbnail grab (at most THUMB_TIMEOUT, ended early by `stop`): ffmpeg writes into a file
  // made afresh beside `output`, which takes the name only when it holds a picture, so whatever
  // stands at `output` (a link to a file elsewhere, a FIFO, an empty folder) is replaced, never
  // written through. True when the picture is in place.
  static bool grab_thumb(const QString& snapshot_url, const QString& output, std::stop_token stop = {});

 protected:
  // The thread's body; returns once the stop flag is set.
  virtual void run();
  // Waits up to `seconds` (real time; tests override it to move a simulated clock), or until
  // `stop`; true when stopping.
  virtual bool wait_stop(double seconds);
  // The rest of a pull's pace (its hold when it brought nothing, a second when it brought
  // messages), before the next pull: wait_stop (tests that move a simulated clock per pull count
  // it apart); true when stopping.
  virtual bool hold(double seconds);
  bool stop_requested() const;
  // Replaces the status text (known passwords masked: error texts may quote addresses).
  void set_status(const QString& text, WatchProblem problem = WatchProblem::none);
  wall::LocalTime local_now() const;

  // --- bookkeeping shared with the software watcher; watcher thread only ---
  // Applies one motion state: a true state starts an event (and asks for its thumbnail) or
  // prolongs the one in progress.
  void on_state(bool on);
  // Writes the event in progress when motion has been off MERGE_GAP seconds, when it reached
  // MAX_EVENT (the motion going on in a new event), or at once when forced.
  void flush(bool force = false);
  // Writes the coverage from `cov_start_` to `last_ok_`; a final save forgets both.
  void save_coverage(bool final = false);
  // Starts a thumbnail grab (one ffmpeg frame, on a thread of its own, 15 s at most) for an
  // event beginning at `when`, unless one was started less than MIN_THUMB_GAP seconds ago.
  void take_thumb(wall::LocalTime when);
  // The final steps before a wait or at stop: the coverage so far, then the event in progress.
  // Never throws: a failure here (a full disk) is logged, and what it could not write is lost.
  void settle() noexcept;
  // What the thumbnail grab runs (a seam for tests and the software watcher's own runs).
  static std::vector<std::string> thumb_command(const QString& snapshot_url, const QString& output);

  std::shared_ptr<const config::Camera> cam_;
  QString snapshot_url_;
  Clock& clock_;

  std::optional<wall::LocalTime> last_motion_;
  bool motion_on_ = false;
  QString thumb_;
  std::optional<double> last_thumb_;  // monotonic seconds of the last grab
  // The thumbnail grab under way, owned here: joined before the next one starts, at the end of
  // the watcher's thread and at the latest by the destructor.
  std::thread thumb_grab_;
  std::thread thread_;  // the watcher's thread; it holds the watcher alive until it returns
  std::optional<wall::LocalTime> cov_start_;
  std::optional<wall::LocalTime> last_ok_;  // end of the last successful pass

  mutable std::mutex mu_;  // guards what other threads read, below
  QString status_;
  WatchProblem problem_ = WatchProblem::none;
  std::optional<wall::LocalTime> active_since_;
  bool started_ = false;  // under mu_
  bool stopped_ = false;  // under mu_
  std::stop_source stop_source_;  // set by stop(): cancels the watcher's camera calls
  PullTimeouts pull_timeouts_;    // read when the thread starts (tests shorten them)

 private:
  void thread_body() noexcept;
  void set_active_since(std::optional<wall::LocalTime> t);
  // The failure handling of `run`: status, final steps, wait. True when stopping.
  bool fail(std::exception_ptr error, double& backoff);

  std::unique_ptr<PullPoint> pullpoint_;
  std::string logged_detail_;  // the library text last logged, watcher thread only
  mutable std::condition_variable cv_;
  bool ended_ = false;    // under mu_
};

}  // namespace korvessa::events
