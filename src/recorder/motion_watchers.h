#pragma once

#include <QString>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "core/model/config.h"

namespace korvessa::events {
class OnvifEventWatcher;
enum class Source;
}

// The motion watchers component: one watcher per camera that wants motion events, restarted
// only when something that enters its signature changes (source, address, ONVIF port, account,
// sensitivity, sub stream). Main loop only.
namespace korvessa::recorder {

struct RecorderTestAccess;

using Watcher = std::shared_ptr<events::OnvifEventWatcher>;
// Camera number -> (signature, watcher).
using WatcherMap = std::map<int, std::pair<QString, Watcher>>;

class MotionWatchers {
 public:
  // How long the service's stop waits for each watcher's final writes.
  static constexpr double STOP_WAIT_SECONDS = 5;

  MotionWatchers() = default;
  // Tells every watcher, the replaced ones too, to stop, waits up to STOP_WAIT_SECONDS in all for
  // their final writes, and joins every watcher's thread: a thread still running while the
  // process exits would meet its static objects (the log sinks) being torn down.
  ~MotionWatchers();
  MotionWatchers(const MotionWatchers&) = delete;
  MotionWatchers& operator=(const MotionWatchers&) = delete;

  // Brings the watchers in line with `cfg`.
  void sync(const config::Config& cfg);
  const WatcherMap& all() const { return watchers_; }
  // Tells every watcher to stop, each on a thread of its own (the software detector waits for its
  // own ffmpeg), replaced watchers whose threads still run included; the caller joins the threads.
  std::vector<std::thread> begin_stop();

 private:
  friend struct RecorderTestAccess;

  // The source the camera's watcher uses: the operator's choice, else the previous watcher's
  // state and the event history decide.
  events::Source source_for(const config::Camera& cam) const;
  // The watchers in the map and the retired ones.
  std::vector<Watcher> every_watcher() const;

  WatcherMap watchers_;
  // Watchers taken out of the map whose threads had not ended yet (dropped once they have).
  std::vector<Watcher> retired_;
};

}  // namespace korvessa::recorder
