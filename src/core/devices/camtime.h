#pragma once

#include <QString>
#include <optional>

#include "core/model/config.h"

// Camera clocks: reading a camera's clock and setting it to the PC's.
// Stand-in: `read` returns a reading whose error says the clock cannot be read; `sync` throws.
namespace korvessa::camtime {

inline constexpr double DRIFT_SYNC = 3.0;  // seconds of drift from which a clock is set

// One reading of a camera's clock.
struct CamTime {
  std::optional<double> offset;  // camera minus PC, seconds
  QString zone;                  // the zone the camera reported; empty when none was read
  bool zone_differs = false;     // the zone is known to differ from the PC's
  QString mode;                  // how the camera keeps time (manual, NTP); empty when unknown
  QString error;                 // empty when the reading worked
  // Why the reading failed, for decisions (the text is for people).
  enum class Failure { none, account_refused, other };
  Failure failure = Failure::none;

  // No error, and the drift is at least DRIFT_SYNC or the zone differs from the PC's.
  bool needs_sync() const;
  // One line for people: "lệch +5 giây, múi giờ X, chế độ Y" or "không đọc được giờ (...)".
  QString text() const;
};

// The camera has a host and is not taken from Agent DVR.
bool supported(const config::Camera& cam);

// Never throws: a failure gives a CamTime without offset whose error holds the first 120
// characters of the message. Any thread.
CamTime read(const config::Camera& cam);

// Sets the camera's clock to the PC's and describes what was set. Throws on any failure.
QString sync(const config::Camera& cam, const std::optional<CamTime>& before);

}  // namespace korvessa::camtime
