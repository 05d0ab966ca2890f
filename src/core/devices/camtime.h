#pragma once

#include <QString>
#include <optional>
#include <stop_token>

#include "core/model/config.h"

// Camera clocks: reading a camera's clock and zone and setting it to the PC's. Cameras of the
// brand "hikvision" go over ISAPI, every other one over ONVIF. Every call blocks on the network
// (callers run it off the GUI thread); nothing is shared, so calls may run at once.
namespace korvessa::camtime {

inline constexpr double DRIFT_SYNC = 3.0;  // seconds of drift from which a clock is set

// One reading of a camera's clock.
struct CamTime {
  std::optional<double> offset;  // camera minus PC, seconds
  QString zone;                  // the zone exactly as the camera reported it
  std::optional<bool> zone_ok;   // the zone equals the PC's offset; nullopt when not understood
  QString mode;                  // the camera's word for how it keeps time
  QString error;                 // empty when the reading worked
  // Why the reading failed, for decisions (the text is for people).
  // `cancelled`: the caller's stop ended the reading; nothing was learnt about the camera.
  enum class Failure { none, account_refused, cancelled, other };
  Failure failure = Failure::none;

  // No error, and the drift is at least DRIFT_SYNC or the zone is known to differ.
  bool needs_sync() const;
  // One line for people: "lệch +5 giây, múi giờ X, chế độ Y" or "không đọc được giờ (...)".
  QString text() const;
};

// The PC's current UTC offset in minutes, east positive.
int pc_offset_minutes();
// "GMT+07:00" (true sign) or POSIX "CST-7:00:00", "UTC-7", "EST5EDT" (reversed sign) to minutes
// east of UTC; nullopt when not recognised.
std::optional<int> parse_tz(const QString& tz);
// `minutes` written in the notation of `like` (the zone the camera uses now).
QString format_tz(int minutes, const QString& like = {});

// A reading from an ISAPI camera's time mode, local time ("2024-05-01T10:20:30", a zone suffix
// allowed) and zone text, taken when the PC's clock showed `pc_seconds` since the epoch.
CamTime from_isapi(const QString& mode, const QString& local_time, const QString& zone, double pc_seconds);

// The camera has a host and is not taken from Agent DVR.
bool supported(const config::Camera& cam);

// Never throws: a failure gives a CamTime without offset whose error holds the first 120
// characters of the Vietnamese sentence for it (devices::error_text); the library's own text is
// logged. Once `stop` is set the call in flight ends soon, as Failure::cancelled (not logged).
CamTime read(const config::Camera& cam, std::stop_token stop = {});

// Sets the camera's clock to the PC's and describes what was set. Throws on any failure
// (onvif::OnvifError, isapi::IsapiError, xml::ParseError), and http::Cancelled once `stop` is set.
QString sync(const config::Camera& cam, const std::optional<CamTime>& current = std::nullopt,
             std::stop_token stop = {});

}  // namespace korvessa::camtime
