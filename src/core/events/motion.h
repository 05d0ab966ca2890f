#pragma once

#include "core/events/events.h"

// Software motion detection: a watcher that analyses a camera stream itself instead of taking
// the camera's own events.
// Stand-in: the watcher stays in its first state ("phần mềm: đang kết nối").
namespace korvessa::events {

class SoftMotionWatcher : public OnvifEventWatcher {
 public:
  SoftMotionWatcher(std::shared_ptr<const config::Camera> cam, QString stream_url,
                    QString snapshot_url = {}, int sensitivity = 6, bool realtime = false);

  Source source() const override { return Source::software; }
  const QString& stream_url() const { return stream_url_; }
  int sensitivity() const { return sensitivity_; }

 protected:
  void run() override;

 private:
  QString stream_url_;
  int sensitivity_;
  bool realtime_;
};

}  // namespace korvessa::events
