#include "core/events/motion.h"

namespace korvessa::events {

SoftMotionWatcher::SoftMotionWatcher(std::shared_ptr<const config::Camera> cam, QString stream_url,
                                     QString snapshot_url, int sensitivity, bool realtime)
    : OnvifEventWatcher(std::move(cam), std::move(snapshot_url)),
      stream_url_(std::move(stream_url)), sensitivity_(sensitivity), realtime_(realtime) {
  set_status(QStringLiteral("phần mềm: đang kết nối"));
}

void SoftMotionWatcher::run() {
  while (!wait_stop(3600)) {
  }
}

}  // namespace korvessa::events
