// One smart-recording pass: sweep what an interrupted cut left, choose the due files, filter them
// one by one and record each result in its day's state file.
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <set>

#include "core/events/event_store.h"
#include "core/events/smart.h"
#include "core/media/recordings.h"

namespace korvessa::smart {

namespace {

// Days before the cutoff's own that a pass still looks at.
constexpr int WINDOW_DAYS = 30;

bool is_smart(const config::Camera& cam) { return cam.mode() == config::RecordMode::smart; }

// Sweeps the main folders of the window: with Sweep::every_camera every camera's, whatever its
// mode now and whether it is still configured (a cut stopped by a crash leaves its pieces beside a
// still whole source, the footage twice, until a sweep carries the plan out, and a camera switched
// away from smart recording would otherwise keep them for good); with Sweep::smart_cameras only
// those of `smart`, so an archive of cameras recorded whole is not listed every pass. The state
// file records a cut under the day of the source's folder, for the source and its pieces.
void sweep(const QStringList& roots, QDate last_day, const Env& env, Sweep which, const std::vector<int>& smart) {
  for (const QString& root : roots) {
    for (QDate day = last_day.addDays(-WINDOW_DAYS); day <= last_day; day = day.addDays(1)) {
      if (which == Sweep::smart_cameras) {
        for (int number : smart)
          for (const QStringList& names : sweep_folder(recordings::day_dir(root, number, day, Tier::main), env))
            mark(day, names, CUT);
        continue;
      }
      const QString day_path = root + '/' + day.toString(Qt::ISODate);
      for (const recordings::CameraFolder& folder : recordings::camera_folders(day_path)) {
        if (folder.tier != Tier::main) continue;  // only main-stream files are ever cut
        for (const QStringList& names : sweep_folder(folder.path, env)) mark(day, names, CUT);
      }
    }
  }
}

}  // namespace

wall::LocalTime cutoff(const config::Settings& settings, const Clock& clock) {
  // Bounded so that an absurd setting cannot overflow the microsecond clock (a century at most).
  const int hours = std::clamp(settings.smart_keep_hours, 0, 100 * 366 * 24);
  const auto keep = std::max<std::chrono::minutes>(std::chrono::hours(hours), MIN_AGE);
  return wall::to_local(clock.now()) - keep;
}

std::vector<PendingEntry> pending(const std::vector<std::shared_ptr<const config::Camera>>& cameras,
                                  const QStringList& roots, const config::Settings& settings, int limit,
                                  const Clock& clock) {
  const wall::LocalTime cut_at = cutoff(settings, clock);
  const QDate last_day = wall::date_of(cut_at);
  std::vector<PendingEntry> out;
  for (const auto& cam : cameras) {
    if (!is_smart(*cam)) continue;
    // A camera that sends no events (motion detection off) would lose everything: leave it whole.
    if (!events::last_event_time(cam->number, 7, std::nullopt, clock)) continue;
    for (QDate day = last_day.addDays(-WINDOW_DAYS); day <= last_day; day = day.addDays(1)) {
      std::set<QString> done;
      for (const auto& [name, result] : load_state(day)) done.insert(name);
      const QString iso = day.toString(Qt::ISODate);
      for (const QString& root : roots) {
        for (const recordings::Segment& seg : recordings::segments(root, cam->number, day, Tier::main)) {
          const QFileInfo file(seg.path);
          // The file begun the evening before is listed too; it belongs to its own day.
          if (QFileInfo(QFileInfo(file.path()).path()).fileName() != iso) continue;
          if (done.count(file.fileName()) || seg.end > cut_at) continue;
          out.push_back({seg.path, cam->number, day});
        }
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const PendingEntry& a, const PendingEntry& b) {
    return QFileInfo(a.path).fileName() < QFileInfo(b.path).fileName();
  });
  if (out.size() > static_cast<std::size_t>(std::max(0, limit))) out.resize(std::max(0, limit));
  return out;
}

int run_once(const std::vector<std::shared_ptr<const config::Camera>>& cameras, const QStringList& roots,
             const config::Settings& settings, const log::Logger& log, const std::function<bool()>& stop, int limit,
             const Env& env, Sweep which, bool* failed) {
  std::vector<int> smart;
  for (const auto& cam : cameras)
    if (is_smart(*cam)) smart.push_back(cam->number);
  sweep(roots, wall::date_of(cutoff(settings, *env.clock)), env, which, smart);
  Env filtering = env;
  if (!filtering.stop) filtering.stop = stop;
  int count = 0;
  for (const PendingEntry& entry : pending(cameras, roots, settings, limit, *env.clock)) {
    if (stop && stop()) break;
    const QString name = QFileInfo(entry.path).fileName();
    QString result;
    try {
      result = process_file(entry.path, entry.number, roots, settings, &log, filtering);
    } catch (const Stopped&) {
      break;  // the service is stopping: the file is filtered again by a later pass
    } catch (const std::exception& e) {
      log.warning("ghi thông minh: lỗi khi lọc %s: %s – giữ nguyên", name, std::string(e.what()));
      result = SKIP_ERROR;
      if (failed) *failed = true;
    }
    if (result == SKIP_RECORDING) continue;
    QStringList names{name};
    QString value = result;
    if (result.startsWith(QStringLiteral("cut:"))) {
      names += result.section(':', 2).split(',', Qt::SkipEmptyParts);
      value = CUT;
    }
    names.removeDuplicates();
    mark(entry.day, names, value);
    ++count;
  }
  return count;
}

}  // namespace korvessa::smart
