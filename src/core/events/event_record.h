#pragma once

#include <QString>
#include <optional>

#include "core/base/local_time.h"

// One finished motion event of a camera, as the event store keeps it (one line of an event day
// file) and the playback screen, its timeline and event list, and smart recording read it.
namespace korvessa::events {

struct Event {
  int cam = 0;
  QString type = QStringLiteral("motion");  // "motion" or "person"
  wall::LocalTime start;
  wall::LocalTime end;
  QString thumb;                            // relative to the events folder; empty: no thumbnail
  QString src = QStringLiteral("onvif");    // "onvif" or "software"
  bool operator==(const Event&) const = default;

  // The thumbnail's full path (the file need not exist), or none without a thumbnail. Creates
  // the events folder when it is missing.
  std::optional<QString> thumb_path() const;
  // Whole seconds from start to end, never less than 1.
  int seconds() const;
};

}  // namespace korvessa::events
