// Storage availability: a location whose disk is unplugged, cannot be written or is nearly full
// pauses only the cameras recorded on it. An unmounted disk leaves its empty mount-point folder on
// the system disk; recording into it would fill the system disk, so nothing is created there.
#include <filesystem>
#include <system_error>

#include "core/ipc/outages.h"
#include "recorder/duties.h"
#include "recorder/service.h"

namespace korvessa::recorder {

QString storage_problem(const QString& root) {
  const QString mount = locations::required_mount(locations::canonical_path(root));
  if (!mount.isEmpty() && !locations::is_mount_point(mount)) {
    return QStringLiteral("Ổ lưu trữ ") + mount +
           QStringLiteral(" chưa được gắn (ổ bị tháo, hỏng hoặc chưa sẵn sàng)");
  }
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(root.toStdString()), ec);
  if (ec) {
    return QStringLiteral("Không tạo được thư mục ") + root + QStringLiteral(": ") +
           QString::fromStdString(ec.message());
  }
  try {
    if (locations::disk_usage(root).free < RESERVE_BYTES / 2) {
      return QStringLiteral("Ổ ") + root + QStringLiteral(" gần đầy");
    }
  } catch (const std::system_error& e) {
    return QStringLiteral("Không truy cập được ") + root + QStringLiteral(": ") +
           QString::fromStdString(e.code().message());
  } catch (const std::exception& e) {
    return QStringLiteral("Không truy cập được ") + root + QStringLiteral(": ") + QString::fromUtf8(e.what());
  }
  return {};
}

bool Recorder::check_storage() {
  std::map<QString, QString> problems;
  for (const locations::Location& loc : locations) {
    QString problem = storage_problem(loc.path);
    if (problem.contains(QStringLiteral("gần đầy"))) {
      clean(true);  // sees the previous pass's storage_errors, as it must
      problem = storage_problem(loc.path);
    }
    if (!problem.isEmpty()) problems[loc.path] = loc.name + QStringLiteral(": ") + problem;
    const auto old = storage_errors.find(loc.path);
    const QString before = old == storage_errors.end() ? QString() : old->second;
    const QString after = problem.isEmpty() ? QString() : problems[loc.path];
    if (before == after) continue;  // a lasting problem is logged once
    if (!problem.isEmpty()) {
      rlog().error("tạm dừng ghi các camera trên %s: %s", loc.name, problem);
      if (!_storage_since.count(loc.path)) _storage_since[loc.path] = clock().now();
    } else {
      rlog().info("ổ lưu trữ sẵn sàng: %s (%s)", loc.name, loc.path);
      const auto since = _storage_since.find(loc.path);
      if (since != _storage_since.end()) {
        const QDateTime from = since->second;
        _storage_since.erase(since);
        outages::add_entry(from, clock().now(),
                           loc.name + QStringLiteral(" (") + loc.path +
                               QStringLiteral(") bị tháo / mất kết nối – camera trên ổ này ngừng ghi"));
      }
    }
  }
  storage_errors = problems;
  QStringList texts;
  for (const auto& [path, text] : duties::in_location_order(storage_errors, locations)) texts << text;
  storage_error = texts.join(QStringLiteral("; "));

  std::vector<Job*> paused;
  for (auto& [key, job] : jobs) {
    if (storage_errors.count(job.root)) paused.push_back(&job);
  }
  _stop_all(paused);  // all of a failed disk's cameras under one shared deadline
  for (Job* job : paused) job->next_start = 0.0;
  return problems.size() < locations.size();
}

}  // namespace korvessa::recorder
