#include "gui/shell/alerts.h"

#include <QRegularExpression>
#include <algorithm>

#include "core/media/stream_errors.h"
#include "core/storage/diskhealth.h"

namespace korvessa::gui::alerts {

QString dvr_reminder(const QStringList& failing_titles) {
  if (failing_titles.isEmpty()) return {};
  return QStringLiteral("Máy chưa sẵn sàng làm đầu ghi 24/7: ") + failing_titles.mid(0, 3).join(QStringLiteral("; ")) +
         (failing_titles.size() > 3 ? QStringLiteral(" …") : QString()) + QStringLiteral(" – bấm Chi tiết để sửa");
}

QString operator_text(const QString& service_text) {
  // "<camera> không ghi được từ HH:MM DD/MM (<the stream tool's words>)"
  static const QRegularExpression down(QStringLiteral("^(.* không ghi được từ \\d\\d:\\d\\d \\d\\d/\\d\\d) \\((.*)\\)$"),
                                       QRegularExpression::DotMatchesEverythingOption);
  const QRegularExpressionMatch m = down.match(service_text);
  if (!m.hasMatch()) return service_text;
  const QString raw = m.captured(2);
  // The service already tells the cause in Vietnamese; a tool's own line (from a service of an
  // earlier version) is put in words here.
  if (streams::is_failure_text(raw)) return service_text;
  const QString lower = raw.toLower();
  QString why;
  if (streams::is_auth_failure(raw))
    why = QStringLiteral("camera từ chối tài khoản – kiểm tra tên đăng nhập và mật khẩu");
  else if (streams::is_not_found(raw))
    why = QStringLiteral("camera không có luồng này – kiểm tra đường dẫn luồng");
  else if (lower.contains(u"refused"))
    why = QStringLiteral("camera từ chối kết nối – kiểm tra cổng RTSP");
  else if (lower.contains(u"timed out") || lower.contains(u"timeout"))
    why = QStringLiteral("camera không trả lời – kiểm tra mạng và nguồn camera");
  else if (lower.contains(u"no route") || lower.contains(u"unreachable") || lower.contains(u"not known") ||
           lower.contains(u"resolve"))
    why = QStringLiteral("không thấy camera trên mạng – kiểm tra địa chỉ IP và dây mạng");
  else
    why = QStringLiteral("mất kết nối");
  return m.captured(1) + QStringLiteral(" (") + why + QStringLiteral(")");
}

Alerts collect(const Sources& in) {
  Alerts out;
  if (in.service_running) {
    // A stale report reads as no report at all; a service that stopped answering is a red
    // problem of its own, never a reason to hide the banner.
    if (in.service_stale) out.push_back({Level::bad, NOT_RESPONDING});
    else out = in.service_alerts;
  } else {
    if (!in.service_starting) out.push_back({in.auto_record ? Level::bad : Level::warn, SERVICE_OFF});
    if (in.health_report)
      for (const auto& d : diskhealth::drive_alerts(*in.health_report)) out.push_back({d.level, d.text});
  }
  if (!in.dvr_alert.isEmpty() && in.dvr_mode_remind) out.push_back({Level::warn, in.dvr_alert});
  return out;
}

std::optional<BannerText> banner_text(const Alerts& alerts) {
  if (alerts.empty()) return std::nullopt;
  const bool bad = std::any_of(alerts.begin(), alerts.end(), [](const Alert& a) { return a.level == Level::bad; });
  const Level worst = bad ? Level::bad : Level::warn;
  const auto first = std::find_if(alerts.begin(), alerts.end(), [&](const Alert& a) { return a.level == worst; });
  QString text = (bad ? QStringLiteral("⛔ ") : QStringLiteral("⚠ ")) + first->text;
  if (alerts.size() > 1) text += QStringLiteral("   (+%1 cảnh báo khác)").arg(alerts.size() - 1);
  return BannerText{worst, text};
}

std::set<QString> ring_texts(const Alerts& alerts, bool service_off_rings) {
  std::set<QString> out;
  for (const auto& a : alerts)
    if (a.level == Level::bad && (service_off_rings || a.text != SERVICE_OFF)) out.insert(a.text);
  return out;
}

namespace {
std::set<QString> texts_of(const Alerts& alerts) {
  std::set<QString> out;
  for (const auto& a : alerts) out.insert(a.text);
  return out;
}
}  // namespace

void Snooze::start(const Alerts& alerts, const QDateTime& now) {
  texts_ = texts_of(alerts);
  until_ = now.addSecs(SNOOZE_MINUTES * 60);
}

void Snooze::update(const Alerts& alerts, const QDateTime& now) {
  if (!until_) return;
  const auto now_texts = texts_of(alerts);
  const bool new_text = std::any_of(now_texts.begin(), now_texts.end(),
                                    [&](const QString& t) { return !texts_.contains(t); });
  if (now >= *until_ || new_text) until_.reset();
}

Ringing::Step Ringing::update(const std::set<QString>& rings, bool sound_on, int minutes, const QDateTime& now) {
  // An acknowledged alert that cleared is forgotten, so it rings again when it comes back.
  std::erase_if(acked_, [&](const QString& t) { return !rings.contains(t); });
  if (until_) {
    if (rings.empty() || !sound_on || now >= *until_) {
      mute(rings);
      return Step::stop;
    }
    return Step::none;
  }
  if (!sound_on) return Step::none;
  fresh_.clear();
  std::set_difference(rings.begin(), rings.end(), acked_.begin(), acked_.end(),
                      std::inserter(fresh_, fresh_.end()));
  if (fresh_.empty()) return Step::none;
  until_ = now.addSecs(60LL * std::max(1, minutes));
  return Step::start;
}

void Ringing::mute(const std::set<QString>& rings) {
  acked_.insert(rings.begin(), rings.end());
  until_.reset();
}

void OffWatch::observe(bool running, const QDateTime& now) {
  if (running) {
    off_since_.reset();
    start_asked_.reset();
  } else if (!off_since_) {
    off_since_ = now;
  }
}

bool OffWatch::starting(const QDateTime& now) const {
  return start_asked_ && start_asked_->secsTo(now) < OFF_GRACE_S;
}

bool OffWatch::off_long(const QDateTime& now) const {
  return off_since_ && off_since_->secsTo(now) >= OFF_GRACE_S;
}

}  // namespace korvessa::gui::alerts
