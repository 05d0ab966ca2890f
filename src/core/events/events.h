#pragma once

#include <QDateTime>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

#include "core/model/config.h"

// Motion events: the watchers the recording service starts, stops and reads, and the two queries
// of the event store by which it picks a source.
// Stand-in: watchers stay in their first state; the queries return 0 seconds and no event;
// cleanup deletes nothing.
namespace korvessa::events {

// Where a watcher's motion events come from. The event store names them "onvif" and "software".
enum class Source { onvif, software };
QString source_name(Source source);

// What keeps a watcher from delivering events, beside its status text.
enum class WatchProblem {
  none,
  no_event_service,  // the camera offers no ONVIF events or refuses the subscription
};

// The watcher of a camera's own ONVIF motion events. One per watched camera; the service reads
// `source`, `status` and `active_since` from its main thread while the watcher may change them,
// so each is read whole under the watcher's lock.
class OnvifEventWatcher {
 public:
  OnvifEventWatcher(std::shared_ptr<const config::Camera> cam, QString snapshot_url = {});
  virtual ~OnvifEventWatcher() = default;
  OnvifEventWatcher(const OnvifEventWatcher&) = delete;
  OnvifEventWatcher& operator=(const OnvifEventWatcher&) = delete;

  // onvif here, software for the software detector.
  virtual Source source() const { return Source::onvif; }
  // Short Vietnamese text of the watcher's state ("đang kết nối" at first).
  virtual QString status() const;
  virtual WatchProblem problem() const;
  // Start of the motion in progress, or none.
  virtual std::optional<QDateTime> active_since() const;

  // Runs the watcher (a background thread named "events-" + the camera's code).
  virtual void start();
  // Asks the watcher to end and returns at once; it finishes its own work afterwards.
  virtual void stop();

  const config::Camera& camera() const { return *cam_; }
  const QString& snapshot_url() const { return snapshot_url_; }
  bool started() const;
  bool stopped() const;

 protected:
  void set_status(const QString& text, WatchProblem problem = WatchProblem::none);

  std::shared_ptr<const config::Camera> cam_;
  QString snapshot_url_;
  mutable std::mutex mu_;
  QString status_;
  WatchProblem problem_ = WatchProblem::none;
  std::optional<QDateTime> active_since_;
  bool started_ = false;
  bool stopped_ = false;
};

// Seconds of motion-watch coverage of camera `cam` over the last `days` days, only of source `src`
// when given.
double watched_seconds(int cam, int days = 1, const std::optional<QString>& src = std::nullopt);
// End of the latest event of camera `cam` within the last `days` days (only of source `src` when
// given), or none.
std::optional<QDateTime> last_event_time(int cam, int days = 7,
                                         const std::optional<QString>& src = std::nullopt);

// Deletes the per-day event and coverage files and the thumbnail day folders of days earlier
// than today minus `keep_days` days (nothing when keep_days is 0 or less); names that are not
// dates are left alone. An operating-system error reaches the caller.
void cleanup(int keep_days);

}  // namespace korvessa::events
