#pragma once

#include <QString>

#include "core/base/local_time.h"

// One finished motion event of a camera, as the event store keeps it and the playback screen
// shows it. Until the event store reads its day files, nothing produces these records and the
// playback screen's event bars and list stay empty.
namespace korvessa::events {

struct Event {
  int cam = 0;
  QString type = QStringLiteral("motion");  // "motion" or "person"
  wall::LocalTime start;
  wall::LocalTime end;
  QString thumb;
  QString src = QStringLiteral("onvif");
  bool operator==(const Event&) const = default;
};

}  // namespace korvessa::events
