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

std::vector<Alert> StatusWriter::alerts(const Inputs& in) {
  const QDateTime now = clock_.now();
  std::vector<Alert> out;

  // A config.json that does not load: the service records on with the last good configuration,
  // when one records at all (at the start there is none).
  if (!in.config_error.isEmpty())
    out.push_back({AlertLevel::bad, QStringLiteral("Không đọc được cấu hình ") + paths::config_file() +
                                        QStringLiteral(": ") + in.config_error +
                                        (in.jobs.all().empty()
                                             ? QStringLiteral(" – không camera nào được ghi; hãy sửa tệp hoặc khôi phục "
                                                              "cấu hình từ bản sao lưu")
                                             : QStringLiteral(" – vẫn ghi theo cấu hình trước"))});
  // No config.json at all (deleted, or never saved): nothing records until it is back.
  if (in.config_missing)
    out.push_back({AlertLevel::bad, QStringLiteral("Không có tệp cấu hình ") + paths::config_file() +
                                        QStringLiteral(" – không camera nào được ghi; hãy khôi phục cấu hình "
                                                       "từ bản sao lưu hoặc cài đặt lại camera")});

  // Accounts the application cannot trust: it stays closed, the cameras are recorded all the same.
  if (!in.accounts_error.isEmpty())
    out.push_back({AlertLevel::bad, QStringLiteral("Phần tài khoản trong ") + paths::config_file() +
                                        QStringLiteral(" không dùng được (") + in.accounts_error +
                                        QStringLiteral(") – vẫn ghi hình; hãy sửa tệp hoặc khôi phục "
                                                       "cấu hình từ bản sao lưu")});

  // A stored password the key on disk does not decrypt: the camera records with the password held
  // for it, or is not called (never with no password) until the password is typed again or its
  // key is back.
  out.insert(out.end(), in.password_alerts.begin(), in.password_alerts.end());

  for (const auto& [path, text] : in_location_order(in.storage.issues(), in.locations)) {
    QString t = text + QStringLiteral(" – camera trên ổ này NGỪNG GHI");
    auto since = in.storage.since().find(path);
    if (since != in.storage.since().end()) t += QStringLiteral(" từ ") + duties::hm_dm(since->second);
    out.push_back({AlertLevel::bad, t});
  }
  for (const locations::Location& loc : in.locations)
    if (auto it = in.storage.warnings().find(loc.path); it != in.storage.warnings().end())
      out.push_back({AlertLevel::warn, it->second});
  // A nearly full location is told at once, while its cameras still record and the cleaning
  // thread deletes the oldest recordings; it pauses only if that run cannot free room.
  for (const locations::Location& loc : in.locations)
    if (in.cleaning_for_room.count(loc.path) && !in.storage.issues().count(loc.path))
      out.push_back({AlertLevel::warn, loc.name + QStringLiteral(": Ổ ") + loc.path +
                                           QStringLiteral(" gần đầy – đang xóa bản ghi cũ nhất để lấy chỗ, camera vẫn ghi")});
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

  for (const auto& a : diskhealth::drive_alerts(*in.health)) out.push_back({a.level, a.text});

  // Files of the data folder that something else holds the name of: recording goes on, and the
  // operator is told which name to free.
  for (const StoredFileProblem& f : in.stored_files) {
    const QString head = QStringLiteral("Không ghi được ") + f.path + QStringLiteral(" (") + f.reason + QStringLiteral(")");
    switch (f.file) {
      case StoredFileProblem::File::pid:
        out.push_back({AlertLevel::warn, head + QStringLiteral(" – vẫn ghi hình, nhưng ứng dụng không thấy dịch vụ "
                                                               "đang chạy; hãy xóa nó")});
        break;
      case StoredFileProblem::File::clean_mark:
        out.push_back({AlertLevel::warn, head + QStringLiteral(" – vẫn ghi hình, nhưng lần dừng tới sẽ được ghi "
                                                               "là dừng đột ngột; hãy xóa nó")});
        break;
      case StoredFileProblem::File::journal:
        out.push_back({AlertLevel::warn, head + QStringLiteral(" – vẫn ghi hình, nhưng các lần mất điện, dừng ghi "
                                                               "không được lưu; hãy xóa nó")});
        break;
      case StoredFileProblem::File::log:
        out.push_back({AlertLevel::warn, head + QStringLiteral(" – vẫn ghi hình, nhưng nhật ký không được lưu; "
                                                               "hãy xóa hoặc đổi tên nó")});
        break;
    }
  }
  return out;
}

}  // namespace korvessa::recorder
