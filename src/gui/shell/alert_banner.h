#pragma once

#include <QFrame>
#include <QStringList>
#include <functional>
#include <memory>

#include "core/base/clock.h"
#include "core/host/alarm.h"
#include "core/model/config.h"
#include "gui/shell/alerts.h"

class QLabel;
class QTimer;
class QToolButton;

// The strip under the brand bar that names the recorder's most pressing problem and counts the
// others, with the local alarm that rings for new red alerts. The window hands it a fresh list at
// every refresh; the operator can mute the alarm, ask for details, or hide the banner for
// alerts::SNOOZE_MINUTES. Texts are shown as plain text. GUI thread only.
namespace korvessa::gui {

// What the banner's alarm uses of the world; tests replace it.
struct AlertBannerEnv {
  const Clock* clock = nullptr;           // null: the system clock
  QStringList sounds = alarm::SOUNDS();   // the alarm sound's candidate files
  int repeat_ms = alarm::REPEAT_MS;       // between two sounds of one ringing
  std::function<void()> beep;             // null: the toolkit's beep; when no player can play or
                                          // the one started ended in failure
};

class AlertBanner : public QFrame {
  Q_OBJECT

 public:
  using Env = AlertBannerEnv;

  // `settings` (alarm_sound, alarm_minutes, read at every update) outlives the banner.
  explicit AlertBanner(const config::Settings& settings, Env env = {}, QWidget* parent = nullptr);
  ~AlertBanner() override;

  // One update: stores `list` (a camera's stream error said in Vietnamese, the service's own text
  // logged the first time it appears), ends a snooze that ran out or was overtaken, starts, keeps or
  // ends the ringing, and shows or hides the strip. `service_off_rings` lets the service-off
  // alert ring (automatic recording on and the service gone without the operator stopping it);
  // `dvr_alert` is the host-check reminder, for where "Chi tiết" leads.
  void update_alerts(alerts::Alerts list, bool service_off_rings, const QString& dvr_alert);
  const alerts::Alerts& current() const { return alerts_; }

  // The settings dialog's "Thử còi": one play through the banner's own player, so a test sound
  // outlives the dialog and a press while a sound plays starts no second one. False when nothing
  // could play.
  bool play_test_sound() { return alarm_->play(); }
  // That sound (or the ringing) still plays.
  bool test_sound_playing() { return alarm_->playing(); }
  // Its player ended with a failure, so nothing may have played.
  bool test_sound_failed() { return alarm_->failed(); }

  // The buttons' actions.
  void mute();
  void snooze();
  void details();

  bool ringing() const { return ringing_.ringing(); }
  bool snoozed() const { return snooze_.active(); }
  QLabel* text_label() const { return text_; }
  QToolButton* mute_button() const { return mute_btn_; }

 signals:
  // "Chi tiết": to the host-check dialog when the reminder is on display, else to disk health.
  void details_requested(bool host_check);

 private:
  // One sound of the ringing: the player, or the beep when none can start. A player started is
  // watched, without waiting, until it ends: one that ends in failure played nothing (no sound
  // server to reach), so the beep sounds instead, once.
  void ring();
  void watch_alarm();
  void beep();
  // Ends the sound and its watch.
  void silence();
  std::set<QString> rings() const;

  const config::Settings& settings_;
  Env env_;
  QLabel* text_;
  QToolButton* mute_btn_;
  QTimer* timer_;
  QTimer* alarm_watch_;  // runs while a player of the ringing is looked at
  std::unique_ptr<alarm::Alarm> alarm_;
  alerts::Alerts alerts_;
  bool service_off_rings_ = false;
  QString dvr_alert_;
  std::set<QString> raw_logged_;  // the service's texts put in other words, logged already
  alerts::Snooze snooze_;
  alerts::Ringing ringing_;
};

}  // namespace korvessa::gui
