// Storage availability. An unmounted disk leaves its empty mount-point folder on the system disk;
// recording into it would fill the system disk, so nothing is created there.
#include "recorder/storage_watch.h"

#include <system_error>

#include "core/base/fileio.h"
#include "core/ipc/outages.h"
#include "recorder/jobs.h"
#include "recorder/pacing.h"
#include "recorder/rlog.h"

namespace korvessa::recorder {

// Decides on each pass which recording roots can take files and stops the jobs on those that
// cannot. StorageWatch::check runs check_root on a location first and looks at the write probe's
// finding only if that leaves it usable; probe_problem turns the finding into the same
// StorageProblem form. The results are compared with issues_ and warnings_ from the previous pass,
// so both are replaced only after the loop over the locations. An outage's start stays in since_
// across passes until the location is usable again and the spell is journalled.
StorageProblem check_root(const QString& root) {
  const QString mount = locations::required_mount(locations::canonical_path(root));
  // An empty mount means the path needs none, so the test is skipped. This has to come before the
  // folders are made, or they would land in the bare mount point.
  if (!mount.isEmpty() && !locations::is_mount_point(mount)) {
    return {StorageKind::not_mounted, QStringLiteral("Ổ lưu trữ ") + mount +
                                          QStringLiteral(" chưa được gắn (ổ bị tháo, hỏng hoặc chưa sẵn sàng)")};
  }
  if (const std::error_code ec = fileio::try_make_folders(root)) {
    return {StorageKind::cannot_create, QStringLiteral("Không tạo được thư mục ") + root +
                                            QStringLiteral(": ") + QString::fromStdString(ec.message())};
  }
  try {
    // Pausing starts strictly below half the reserve: exactly half still counts as usable.
    if (locations::disk_usage(root).free < RESERVE_BYTES / 2) {
      return {StorageKind::nearly_full, QStringLiteral("Ổ ") + root + QStringLiteral(" gần đầy")};
    }
  } catch (const std::system_error& e) {
    // std::system_error derives from std::exception, so it must be caught first for the message to
    // come from its error code.
    return {StorageKind::inaccessible, QStringLiteral("Không truy cập được ") + root + QStringLiteral(": ") +
                                           QString::fromStdString(e.code().message())};
  } catch (const std::exception& e) {
    return {StorageKind::inaccessible,
            QStringLiteral("Không truy cập được ") + root + QStringLiteral(": ") + QString::fromUtf8(e.what())};
  }
  return {};
}

StorageProblem probe_problem(const QString& root, const write_probe::Finding& found) {
  using write_probe::Health;
  // Three findings share the kind failing and differ only in text; check compares texts, so going
  // from read-only to not answering is still logged as a change.
  switch (found.health) {
    case Health::ok: return {};
    case Health::read_only:
      return {StorageKind::failing, QStringLiteral("Ổ chứa ") + root +
                                        QStringLiteral(" đã chuyển sang chỉ đọc (ổ có thể đang hỏng)")};
    case Health::failing:
      return {StorageKind::failing, QStringLiteral("Không ghi được vào ") + root + QStringLiteral(": ") +
                                        QString::fromStdString(found.error.message())};
    case Health::not_answering:
      return {StorageKind::failing, QStringLiteral("Ổ chứa ") + root + QStringLiteral(" không phản hồi khi ghi thử")};
  }
  // A health value that no case names counts as usable.
  return {};
}

QString blocked_probe_text(const write_probe::Finding& found) {
  if (found.blocked.isEmpty()) return {};
  return QStringLiteral("Không ghi được ") + found.blocked + QStringLiteral(" (") +
         fileio::problem_text(found.blocked_error) +
         QStringLiteral(") – vẫn ghi hình, ổ được ghi thử bằng tên khác; hãy xóa nó");
}

QString storage_problem(const QString& root) { return check_root(root).text; }

std::vector<std::pair<QString, QString>> in_location_order(const std::map<QString, StorageIssue>& issues,
                                                           const std::vector<locations::Location>& locs) {
  std::vector<std::pair<QString, QString>> out;
  std::set<QString> taken;
  for (const locations::Location& loc : locs) {
    const auto it = issues.find(loc.path);
    // The insert succeeds only once per path, so a location listed twice gives one entry. With
    // issues for /a, /b and /x and locations /b, /a, the result is /b, /a, /x.
    if (it != issues.end() && taken.insert(it->first).second) out.emplace_back(it->first, it->second.text);
  }
  for (const auto& [path, issue] : issues)
    if (!taken.count(path)) out.emplace_back(path, issue.text);
  return out;
}

std::set<QString> StorageWatch::paused_roots() const {
  std::set<QString> out;
  for (const auto& [path, issue] : issues_) out.insert(path);
  return out;
}

bool StorageWatch::check(const std::vector<locations::Location>& locs, Jobs& jobs,
                         const std::function<bool(const QString& root)>& clean_now) {
  std::map<QString, StorageIssue> found;
  std::map<QString, QString> warnings;
  for (const locations::Location& loc : locs) {
    StorageProblem problem = check_root(loc.path);
    if (problem.kind == StorageKind::nearly_full) {
      // Sees the previous check's issues, as it must.
      problem = clean_now(loc.path) ? StorageProblem{} : check_root(loc.path);
    }
    // Also reached when clean_now returned true, so a nearly full disk that records on is still
    // judged by its probe.
    if (problem.usable()) {
      const write_probe::Finding probed = probes_.check(loc.path);
      problem = probe_problem(loc.path, probed);
      if (const QString text = blocked_probe_text(probed); !text.isEmpty()) {
        warnings[loc.path] = loc.name + QStringLiteral(": ") + text;
        const auto was = warnings_.find(loc.path);
        if (was == warnings_.end() || was->second != warnings[loc.path])
          rlog().warning("%s: %s", loc.name, text);  // a lasting one is logged once
      }
    }
    // The name and colon keep this text non-empty, so an empty text below can only mean no issue.
    if (!problem.usable()) found[loc.path] = {problem.kind, loc.name + QStringLiteral(": ") + problem.text};
    const auto old = issues_.find(loc.path);
    const QString before = old == issues_.end() ? QString() : old->second.text;
    const QString after = problem.usable() ? QString() : found[loc.path].text;
    // If a disk is unplugged at 10:00, that pass logs and sets since_; passes with the same text
    // stop here; the first usable pass has an empty text, logs again and journals from 10:00. A
    // location that was fine all along has both texts empty and stays silent.
    if (before == after) continue;  // a lasting problem is logged once
    if (!problem.usable()) {
      rlog().error("tạm dừng ghi các camera trên %s: %s", loc.name, problem.text);
      // A changed reason is logged again but keeps the first start, so one outage gives one
      // journal entry.
      if (!since_.count(loc.path)) since_[loc.path] = clock_.now();
    } else {
      rlog().info("ổ lưu trữ sẵn sàng: %s (%s)", loc.name, loc.path);
      const auto since = since_.find(loc.path);
      if (since != since_.end()) {
        // Copied out first, as the erase invalidates the iterator.
        const QDateTime from = since->second;
        since_.erase(since);
        outages::add_entry(from, clock_.now(),
                           loc.name + QStringLiteral(" (") + loc.path +
                               QStringLiteral(") bị tháo / mất kết nối – camera trên ổ này ngừng ghi"));
      }
    }
  }
  // Copied, not moved: the size of found is still needed for the return value.
  issues_ = found;
  warnings_ = std::move(warnings);
  std::set<QString> watched;
  // Failing locations are included too, so an outage does not take a path out of the set.
  for (const locations::Location& loc : locs) watched.insert(loc.path);
  probes_.retain(watched);

  std::vector<Job*> paused;
  for (auto& [key, job] : jobs.all()) {
    // The job's root must equal the location's path as a string, or the job is not paused.
    if (issues_.count(job.root)) paused.push_back(&job);
  }
  jobs.stop_soon(paused);  // a failed disk's cameras: signalled now, ended at later passes
  // Clears any back-off: supervise skips paused roots, and once the root is usable again now >=
  // next_start holds at once, so recording resumes on that pass.
  for (Job* job : paused) job->next_start = 0.0;
  // False also for an empty location list, as 0 < 0 does not hold.
  return found.size() < locs.size();
}

}  // namespace korvessa::recorder
