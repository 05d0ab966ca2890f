// The service's alerts: rebuilt from the current state at every status write.
#include <set>

#include "core/base/jsonio.h"
#include "core/base/mask.h"
#include "core/base/paths.h"
#include "core/media/streams.h"
#include "core/storage/diskhealth.h"
#include "recorder/duties.h"
#include "recorder/jobs.h"
#include "recorder/status.h"
#include "recorder/storage_watch.h"

namespace korvessa::recorder {

namespace {

using Json = jsonio::Json;

const Json& jlist(const Json& rep, const char* key) {
  static const Json empty = Json::array();
  if (!rep.is_object()) return empty;
  auto it = rep.find(key);
  return (it != rep.end() && it->is_array()) ? *it : empty;
}

void drive_alerts(const Json& rep, std::vector<Alert>& out) {
  for (const Json& d : jlist(rep, "drives")) {
    if (!d.is_object()) continue;
    const QString level = jsonio::text(d, "level");
    if (jsonio::text(d, "bus") == QStringLiteral("usb")) continue;
    if (level != diskhealth::BAD && level != diskhealth::WARN) continue;
    const QString role = jsonio::text(d, "role");
    QString first_reason;
    auto reasons = d.find("reasons");
    if (reasons != d.end() && reasons->is_array() && !reasons->empty() && reasons->front().is_string())
      first_reason = QString::fromStdString(reasons->front().get<std::string>());
    out.push_back({level == diskhealth::BAD ? AlertLevel::bad : AlertLevel::warn, QStringLiteral("Ổ ") + jsonio::text(d, "model") +
                                (role.isEmpty() ? QString() : QStringLiteral(" – ") + role) +
                                QStringLiteral(": ") + diskhealth::LEVEL_LABELS().at(level) +
                                QStringLiteral(" (") + first_reason + QStringLiteral(")")});
  }
  for (const Json& m : jlist(rep, "missing")) {
    if (!m.is_object()) continue;
    QString seen = jsonio::text(m, "last_seen").left(16);
    seen.replace(QLatin1Char('T'), QLatin1Char(' '));
    out.push_back({AlertLevel::bad, QStringLiteral("Không thấy ổ ") + jsonio::text(m, "model") + QStringLiteral(" (") +
                                        jsonio::text(m, "role") + QStringLiteral(") – lần cuối thấy ") + seen});
  }
}

}  // namespace

std::vector<Alert> StatusWriter::alerts(const Inputs& in) {
  const QDateTime now = clock_.now();
  std::vector<Alert> out;

  // A config.json that does not load: the service records on with the last good configuration.
  if (!in.config_error.isEmpty())
    out.push_back({AlertLevel::bad, QStringLiteral("Không đọc được cấu hình ") + paths::config_file() +
                                        QStringLiteral(": ") + in.config_error});

  for (const auto& [path, text] : in_location_order(in.storage.issues(), in.locations)) {
    QString t = text + QStringLiteral(" – camera trên ổ này NGỪNG GHI");
    auto since = in.storage.since().find(path);
    if (since != in.storage.since().end()) t += QStringLiteral(" từ ") + duties::hm_dm(since->second);
    out.push_back({AlertLevel::bad, t});
  }
  // Disks that other data has filled: recordings are deleted early to keep recording going.
  // Only for locations still configured: a location removed meanwhile is never cleaned again, so
  // its entry would otherwise stand until the service restarts.
  for (const locations::Location& loc : in.locations)
    if (auto it = in.crowded.find(loc.path); it != in.crowded.end()) out.push_back({AlertLevel::bad, it->second});

  // Main streams that do not record, and since when.
  std::vector<std::pair<Job*, QDateTime>> down;
  std::set<JobKey> main_keys;
  for (auto& [key, job] : in.jobs.all()) {
    if (key.tier != Tier::main) continue;
    main_keys.insert(key);
    if (duties::records(job)) {
      down_since_.erase(key);
      continue;
    }
    auto [it, fresh] = down_since_.try_emplace(key, now);
    if (!in.storage.issues().count(job.root)) down.emplace_back(&job, it->second);
  }
  std::erase_if(down_since_, [&](const auto& e) { return !main_keys.count(e.first); });

  const std::size_t recording = main_keys.size() - down_since_.size();
  if (!main_keys.empty() && recording == 0) {
    if (!all_down_since_) all_down_since_ = now;
    if (all_down_since_->msecsTo(now) / 1000.0 >= ALL_DOWN_ALERT)
      out.insert(out.begin(), Alert{AlertLevel::bad, QStringLiteral("KHÔNG CAMERA NÀO ĐANG GHI HÌNH từ ") +
                                                         duties::hm_dm(*all_down_since_)});
  } else {
    all_down_since_.reset();
  }

  for (const auto& [job, since] : down) {
    if (since.msecsTo(now) / 1000.0 < CAM_DOWN_ALERT) continue;
    QString reason = duties::cut(secret::mask(job->last_error).trimmed(), 80);
    if (reason.isEmpty()) reason = QStringLiteral("mất kết nối");
    out.push_back({AlertLevel::warn, job->camera->code() + QStringLiteral(" không ghi được từ ") +
                                         duties::hm_dm(since) + QStringLiteral(" (") + reason + QStringLiteral(")")});
  }

  // A camera that moved changed who receives its account: the operator sees every move.
  for (const QString& line : in.moves) out.push_back({AlertLevel::warn, line});

  drive_alerts(*in.health, out);
  return out;
}

}  // namespace korvessa::recorder
