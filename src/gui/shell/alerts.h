#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <set>
#include <vector>

#include "core/base/jsonio.h"
#include "core/ipc/status_file.h"

// What the alert banner says and when the alarm rings, as plain decisions over the recorder's
// problems: the service's own alerts, a service that is off or does not answer, failing drives
// while no service reports them, and the host-check reminder. An alert is known by its text
// alone: the snooze and the alarm compare texts. GUI thread only.
namespace korvessa::gui::alerts {

using recorder_status::Alert;
using Level = recorder_status::AlertLevel;
using Alerts = std::vector<Alert>;

inline const QString SERVICE_OFF =
    QStringLiteral("Dịch vụ ghi hình đang TẮT – không camera nào được ghi (bấm ● Ghi hình để bật)");
inline const QString NOT_RESPONDING =
    QStringLiteral("Dịch vụ ghi hình không phản hồi – trạng thái không được cập nhật quá 30 giây");
inline constexpr int SNOOZE_MINUTES = 30;
// How long the service must have been off before its alert may ring: a start under way (at
// start-up, after a restart) is no outage.
inline constexpr int OFF_GRACE_S = 30;

// What one gathering reads.
struct Sources {
  bool service_running = false;
  bool service_stale = false;         // it runs but its status report has gone stale
  bool service_starting = false;      // off, but a start was asked for moments ago
  Alerts service_alerts;              // from its status report
  bool auto_record = true;
  const jsonio::Json* health_report = nullptr;  // the last health report; read while no service runs
  QString dvr_alert;                  // the host-check reminder, empty when none
  bool dvr_mode_remind = true;
};

// The host-check reminder for the titles of the failing mandatory checks, in check order (the
// first three named): empty when none fail.
QString dvr_reminder(const QStringList& failing_titles);

// What the operator reads for one alert of the service. A camera that cannot record carries the
// last words of its stream tool ("rtsp://…: Connection refused"); they are put in a Vietnamese
// sentence by what they say, with no address. Every other text stays as it is.
QString operator_text(const QString& service_text);

// The alerts in the order the banner counts them: the service's (or the service-off alert and
// the drive alerts of the last report), then the reminder. A service still starting is not off.
Alerts collect(const Sources& in);

// What the banner shows for `alerts`: nothing when there are none; otherwise the worst level,
// the first text of that level and how many others there are.
struct BannerText {
  Level level = Level::warn;
  QString text;
  bool operator==(const BannerText&) const = default;
};
std::optional<BannerText> banner_text(const Alerts& alerts);

// The texts that ring: red alerts, the service-off alert only when `service_off_rings`.
std::set<QString> ring_texts(const Alerts& alerts, bool service_off_rings);

// The banner hidden by the operator for SNOOZE_MINUTES; any text not present then ends it.
class Snooze {
 public:
  void start(const Alerts& alerts, const QDateTime& now);
  // Ends the snooze when its time has run out or a new text came up.
  void update(const Alerts& alerts, const QDateTime& now);
  bool active() const { return until_.has_value(); }

 private:
  std::set<QString> texts_;
  std::optional<QDateTime> until_;
};

// When the alarm rings: a red text not yet acknowledged starts it for `minutes` (at least 1);
// muting, running out, no red text left or the sound switched off end it, and every way of
// ending it acknowledges the red texts present, so they do not ring again while they stay.
class Ringing {
 public:
  enum class Step { none, start, stop };
  Step update(const std::set<QString>& rings, bool sound_on, int minutes, const QDateTime& now);
  // Acknowledges `rings` and ends the ringing.
  void mute(const std::set<QString>& rings);
  bool ringing() const { return until_.has_value(); }
  // The texts that started the last ringing, for the log.
  const std::set<QString>& fresh() const { return fresh_; }

 private:
  std::set<QString> acked_;
  std::set<QString> fresh_;
  std::optional<QDateTime> until_;
};

// How long the service has been off, so its alert rings only after OFF_GRACE_S; and whether a
// start asked for is still under way (until the service is seen running, for OFF_GRACE_S at
// most after the start call ended), so the banner does not call it off meanwhile. A start call
// that is still running (systemctl waits for the unit) is under way whatever its age: the window
// tells it apart through ServiceSwitch::starting.
class OffWatch {
 public:
  void observe(bool running, const QDateTime& now);
  bool off_long(const QDateTime& now) const;
  void start_asked(const QDateTime& now) { start_asked_ = now; }
  // The start call ended: the service now has OFF_GRACE_S to come up; a call that failed leaves
  // nothing to wait for.
  void start_ended(bool ok, const QDateTime& now) {
    if (ok) start_asked_ = now;
    else start_asked_.reset();
  }
  bool starting(const QDateTime& now) const;

 private:
  std::optional<QDateTime> off_since_;
  std::optional<QDateTime> start_asked_;
};

}  // namespace korvessa::gui::alerts
