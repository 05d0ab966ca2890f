// The service's alerts: rebuilt from the current state at every status write.
#include <set>

#include "core/base/mask.h"
#include "core/media/streams.h"
#include "core/storage/diskhealth.h"
#include "recorder/duties.h"
#include "recorder/service.h"

namespace korvessa::recorder {

namespace {

using Alert = std::pair<QString, QString>;
using Json = jsonio::Json;

QString jtext(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>());
}

const Json& jlist(const Json& rep, const char* key) {
  static const Json empty = Json::array();
  if (!rep.is_object()) return empty;
  auto it = rep.find(key);
  return (it != rep.end() && it->is_array()) ? *it : empty;
}

void drive_alerts(const Json& rep, std::vector<Alert>& out) {
  for (const Json& d : jlist(rep, "drives")) {
    if (!d.is_object()) continue;
    const QString level = jtext(d, "level");
    if (jtext(d, "bus") == QStringLiteral("usb")) continue;
    if (level != diskhealth::BAD && level != diskhealth::WARN) continue;
    const QString role = jtext(d, "role");
    QString first_reason;
    auto reasons = d.find("reasons");
    if (reasons != d.end() && reasons->is_array() && !reasons->empty() && reasons->front().is_string())
      first_reason = QString::fromStdString(reasons->front().get<std::string>());
    out.emplace_back(level, QStringLiteral("Ổ ") + jtext(d, "model") +
                                (role.isEmpty() ? QString() : QStringLiteral(" – ") + role) +
                                QStringLiteral(": ") + diskhealth::LEVEL_LABELS().at(level) +
                                QStringLiteral(" (") + first_reason + QStringLiteral(")"));
  }
  for (const Json& m : jlist(rep, "missing")) {
    if (!m.is_object()) continue;
    QString seen = jtext(m, "last_seen").left(16);
    seen.replace(QLatin1Char('T'), QLatin1Char(' '));
    out.emplace_back(diskhealth::BAD, QStringLiteral("Không thấy ổ ") + jtext(m, "model") +
                                          QStringLiteral(" (") + jtext(m, "role") +
                                          QStringLiteral(") – lần cuối thấy ") + seen);
  }
}

}  // namespace

std::vector<std::pair<QString, QString>> Recorder::alerts() {
  const QDateTime now = clock().now();
  std::vector<Alert> out;

  for (const auto& [path, text] : duties::in_location_order(storage_errors, locations)) {
    QString t = text + QStringLiteral(" – camera trên ổ này NGỪNG GHI");
    auto since = _storage_since.find(path);
    if (since != _storage_since.end()) t += QStringLiteral(" từ ") + duties::hm_dm(since->second);
    out.emplace_back(QStringLiteral("bad"), t);
  }
  // Disks that other data has filled: recordings are deleted early to keep recording going.
  // Only for locations still configured: a location removed meanwhile is never cleaned again, so
  // its entry would otherwise stand until the service restarts.
  for (const locations::Location& loc : locations)
    if (auto it = _crowded.find(loc.path); it != _crowded.end()) out.emplace_back(QStringLiteral("bad"), it->second);

  // Main streams that do not record, and since when.
  std::vector<std::pair<Job*, QDateTime>> down;
  std::set<JobKey> main_keys;
  for (auto& [key, job] : jobs) {
    if (key.tier != Tier::main) continue;
    main_keys.insert(key);
    if (duties::records(job)) {
      _down_since.erase(key);
      continue;
    }
    auto [it, fresh] = _down_since.try_emplace(key, now);
    if (!storage_errors.count(job.root)) down.emplace_back(&job, it->second);
  }
  std::erase_if(_down_since, [&](const auto& e) { return !main_keys.count(e.first); });

  const std::size_t recording = main_keys.size() - _down_since.size();
  if (!main_keys.empty() && recording == 0) {
    if (!_all_down_since) _all_down_since = now;
    if (_all_down_since->msecsTo(now) / 1000.0 >= ALL_DOWN_ALERT)
      out.insert(out.begin(), {QStringLiteral("bad"), QStringLiteral("KHÔNG CAMERA NÀO ĐANG GHI HÌNH từ ") +
                                                          duties::hm_dm(*_all_down_since)});
  } else {
    _all_down_since.reset();
  }

  for (const auto& [job, since] : down) {
    if (since.msecsTo(now) / 1000.0 < CAM_DOWN_ALERT) continue;
    QString reason = duties::cut(secret::mask(job->last_error).trimmed(), 80);
    if (reason.isEmpty()) reason = QStringLiteral("mất kết nối");
    out.emplace_back(QStringLiteral("warn"), job->camera->code() + QStringLiteral(" không ghi được từ ") +
                                                 duties::hm_dm(since) + QStringLiteral(" (") + reason +
                                                 QStringLiteral(")"));
  }

  drive_alerts(*_health->get(), out);
  return out;
}

}  // namespace korvessa::recorder
