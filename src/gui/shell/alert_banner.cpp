/*
 * Turns each fresh alert list into a one-strip display and a repeating alarm. update_alerts is the
 * entry point: it rewords and stores the list, lets Snooze and Ringing judge it, then acts on the
 * result. While ringing, one timer repeats the sound and a second, faster one watches the started
 * player so that a failed one is replaced by a beep. The buttons act on the same stored alerts
 * between updates.
 */
#include "gui/shell/alert_banner.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include "core/base/log.h"
#include "gui/common/fit_label.h"
#include "gui/common/guarded_slot.h"

namespace korvessa::gui {

namespace {

QToolButton* button(QWidget* parent, const QString& text, const QString& tip) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QStringLiteral("AlertButton"));
  b->setText(text);
  if (!tip.isEmpty()) b->setToolTip(tip);
  return b;
}

// How soon after a player starts, and how often while it plays, the ringing looks whether it has
// ended in failure (a player that reaches no sound server ends at once).
constexpr int ALARM_WATCH_MS = 300;

constexpr int ALERT_LINES = 2;

}  // namespace

// The alarm must read env_.sounds, the member, as the parameter has been moved from by then. This
// relies on env_ being declared before alarm_ in the class.
AlertBanner::AlertBanner(const config::Settings& settings, Env env, QWidget* parent)
    : QFrame(parent), settings_(settings), env_(std::move(env)), alarm_(std::make_unique<alarm::Alarm>(env_.sounds)) {
  setObjectName(QStringLiteral("AlertBanner"));
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(12, 4, 8, 4);
  // Two lines at most, cut after: a camera's or a drive's name never widens the window.
  text_ = new ElideLabel(this, ALERT_LINES);
  text_->setObjectName(QStringLiteral("AlertText"));
  text_->setTextFormat(Qt::PlainText);  // drive models and service texts come from outside
  h->addWidget(text_, 1);
  mute_btn_ = button(this, QStringLiteral("🔇 Tắt còi"),
                     QStringLiteral("Tắt còi báo động (băng cảnh báo vẫn hiện). Có cảnh báo đỏ MỚI thì còi kêu lại."));
  auto* detail = button(this, QStringLiteral("Chi tiết"), {});
  auto* snooze_btn = button(this, QStringLiteral("Ẩn 30 phút"), QStringLiteral("Ẩn tạm. Có cảnh báo MỚI thì hiện lại ngay."));
  for (QToolButton* b : {mute_btn_, detail, snooze_btn}) h->addWidget(b);
  mute_btn_->hide();
  connect(mute_btn_, &QToolButton::clicked, this, guarded_slot("alarm mute", this, &AlertBanner::mute));
  connect(detail, &QToolButton::clicked, this, guarded_slot("alert details", this, &AlertBanner::details));
  connect(snooze_btn, &QToolButton::clicked, this, guarded_slot("alert snooze", this, &AlertBanner::snooze));
  timer_ = new QTimer(this);
  timer_->setInterval(env_.repeat_ms);
  connect(timer_, &QTimer::timeout, this, guarded_slot("alarm", this, &AlertBanner::ring));
  alarm_watch_ = new QTimer(this);
  alarm_watch_->setInterval(ALARM_WATCH_MS);
  connect(alarm_watch_, &QTimer::timeout, this, guarded_slot("alarm watch", this, &AlertBanner::watch_alarm));
  hide();
}

AlertBanner::~AlertBanner() = default;

std::set<QString> AlertBanner::rings() const { return alerts::ring_texts(alerts_, service_off_rings_); }

void AlertBanner::update_alerts(alerts::Alerts list, bool service_off_rings, const QString& dvr_alert) {
  // One reading of the clock serves both the snooze and the ringing, so they judge the list at the
  // same instant.
  const QDateTime now = (env_.clock ? *env_.clock : system_clock()).now();
  // The operator reads Vietnamese; the service's own words go to the log, once while they last.
  std::set<QString> raw;
  // Rewording comes before the list is stored, so snooze, ringing and display all work with the
  // operator's texts. Only raw texts in this list are remembered: one that stays is logged once,
  // one that disappears and returns is logged again.
  for (alerts::Alert& a : list) {
    QString shown = alerts::operator_text(a.text);
    if (shown == a.text) continue;
    if (!raw_logged_.count(a.text))
      log::get_logger("korvessa.gui").warning("cảnh báo của dịch vụ ghi hình: %s", a.text);
    raw.insert(a.text);
    a.text = std::move(shown);
  }
  raw_logged_ = std::move(raw);
  alerts_ = std::move(list);
  service_off_rings_ = service_off_rings;
  dvr_alert_ = dvr_alert;
  snooze_.update(alerts_, now);

  using Step = alerts::Ringing::Step;
  // Comes before the decision to show or hide, so the alarm is started or stopped even when the
  // strip ends up hidden.
  switch (ringing_.update(rings(), settings_.alarm_sound, settings_.alarm_minutes, now)) {
    case Step::start: {
      QStringList fresh(ringing_.fresh().begin(), ringing_.fresh().end());
      log::get_logger("korvessa.gui").warning("Còi báo động: %s", fresh.join(QStringLiteral("; ")));
      mute_btn_->show();
      // Sounds at once; the timer alone would stay silent for the first repeat_ms.
      ring();
      timer_->start();
      break;
    }
    case Step::stop:
      timer_->stop();
      mute_btn_->hide();
      silence();
      break;
    case Step::none:
      break;
  }

  const auto shown = alerts::banner_text(alerts_);
  if (!shown || snooze_.active()) {
    hide();
    return;
  }
  text_->setText(shown->text);
  const QString level = recorder_status::level_text(shown->level);
  // Qt does not reapply style sheet rules when a property they select on changes, hence the
  // unpolish and polish. Doing it only on a new level avoids restyling at every refresh.
  if (property("level").toString() != level) {
    setProperty("level", level);
    style()->unpolish(this);
    style()->polish(this);
  }
  show();
}

void AlertBanner::ring() {
  // The last ring's player, should it have failed since the watch last looked.
  if (alarm_watch_->isActive()) watch_alarm();
  if (!alarm_->play()) {
    beep();
    return;
  }
  // A watch already running also covers this sound; starting it again would only push back its
  // next look.
  if (!alarm_watch_->isActive()) alarm_watch_->start();
}

// Does nothing while the sound plays. Once it has ended, the watch stops before the failure is
// judged, so one failed player gives one beep.
void AlertBanner::watch_alarm() {
  if (alarm_->playing()) return;
  alarm_watch_->stop();
  if (alarm_->failed()) beep();
}

void AlertBanner::beep() {
  if (env_.beep) env_.beep();
  else QApplication::beep();
}

// The watch goes first, so that a player stopped on purpose is not looked at as one that ended by
// itself.
void AlertBanner::silence() {
  alarm_watch_->stop();
  alarm_->stop();
}

// Undoes by hand what the start step set up, so the noise ends on the click and not at the next
// update.
void AlertBanner::mute() {
  ringing_.mute(rings());
  timer_->stop();
  mute_btn_->hide();
  silence();
}

// Also mutes, since a hidden strip would leave the operator no button to stop the sound.
void AlertBanner::snooze() {
  snooze_.start(alerts_, (env_.clock ? *env_.clock : system_clock()).now());
  hide();
  mute();
}

void AlertBanner::details() {
  // Judged by the text on display, so a reminder that is merely in the list does not count. The
  // emptiness test is needed because contains is true for an empty string.
  emit details_requested(!dvr_alert_.isEmpty() && text_->text().contains(dvr_alert_));
}

}  // namespace korvessa::gui
