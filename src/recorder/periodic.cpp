// The slow periodic duties, started from the loop on threads of their own: the watcher re-sync,
// the camera clock sync ("camtime") and the configuration auto-backup followed by the disk-health
// check ("diskhealth"). The loop only tests two moments and starts threads.
#include <map>

#include "core/base/jsonio.h"
#include "core/devices/camtime.h"
#include "core/devices/http.h"
#include "core/storage/config_backups.h"
#include "core/storage/diskhealth.h"
#include "recorder/pacing.h"
#include "recorder/rlog.h"
#include "recorder/workers.h"

namespace korvessa::recorder {

namespace {

using Json = jsonio::Json;

const Json& drives(const Json& rep) {
  static const Json empty = Json::array();
  if (!rep.is_object()) return empty;
  auto it = rep.find("drives");
  return (it != rep.end() && it->is_array()) ? *it : empty;
}

void health_work(const config::Settings& s, const std::shared_ptr<Published<Json>>& health) {
  if (s.auto_backup) {
    try {
      for (const QString& path : backup::auto_backup(s)) rlog().info("đã tự sao lưu cấu hình: %s", path);
    } catch (...) {
      rlog().exception("lỗi khi tự sao lưu cấu hình");
    }
  }
  try {
    Json rep = diskhealth::check(s);
    if (jsonio::member(rep, "scan_error"))
      rlog().warning("không đọc được SMART các ổ cứng: %s", jsonio::text(rep, "scan_error"));
    std::map<QString, QString> old;
    for (const Json& d : drives(*health->get()))
      if (d.is_object()) old[jsonio::text(d, "key")] = jsonio::text(d, "level");
    for (const Json& d : drives(rep)) {
      if (!d.is_object()) continue;
      const QString level = jsonio::text(d, "level");
      if (level != diskhealth::WARN && level != diskhealth::BAD) continue;
      auto prev = old.find(jsonio::text(d, "key"));
      if (prev != old.end() && prev->second == level) continue;
      QStringList reasons;
      if (auto r = d.find("reasons"); r != d.end() && r->is_array())
        for (const Json& x : *r)
          if (x.is_string()) reasons << QString::fromStdString(x.get<std::string>());
      rlog().warning("sức khỏe ổ %s (%s): %s – %s", jsonio::text(d, "model"), jsonio::text(d, "serial"),
                     diskhealth::level_label(level), reasons.join(QStringLiteral("; ")));
    }
    health->set(std::move(rep));
  } catch (...) {
    rlog().exception("lỗi khi kiểm tra sức khỏe ổ cứng");
  }
}

}  // namespace

bool Workers::take_health_turn() {
  if (health_thread_ && health_thread_->alive()) return false;
  const double now = clock_.monotonic();
  if (now - last_health_ < CHECK_INTERVAL) return false;
  last_health_ = now;
  return true;
}

void Workers::start_health(const config::Config& cfg) {
  const double now = clock_.monotonic();
  const config::Settings s = cfg.settings;
  if (s.cam_time_sync && now - last_timesync_ >= TIME_SYNC_INTERVAL) {
    last_timesync_ = now;
    // A slow run may overlap the next one; they share only the skip set.
    std::erase_if(timesync_threads_, [](WorkerThread& t) {
      if (t.alive()) return false;
      t.join();
      return true;
    });
    timesync_threads_.push_back(WorkerThread::start(
        "camtime", [cams = std::vector<std::shared_ptr<const Camera>>(cfg.cameras.begin(), cfg.cameras.end()),
                    skip = timesync_skip_](std::stop_token st) {
          for (const auto& cam : cams) {
            if (st.stop_requested()) return;
            sync_camera_times({cam}, *skip, st);
          }
        }));
  }
  health_thread_ = WorkerThread::start("diskhealth", [s, health = health_](std::stop_token) { health_work(s, health); });
}

void Workers::sync_camera_times(const std::vector<std::shared_ptr<const Camera>>& cams, SkipSet& skip,
                                std::stop_token stop) {
  for (const auto& cam : cams) {
    if (stop.stop_requested()) return;
    if (!cam->enabled || !camtime::supported(*cam) || skip.contains(cam->number)) continue;
    const camtime::CamTime cur = camtime::read(*cam, stop);
    if (cur.failure == camtime::CamTime::Failure::cancelled) return;  // the service stops
    if (!cur.error.isEmpty()) {
      // A refused password is not tried again until the service restarts.
      if (cur.failure == camtime::CamTime::Failure::account_refused) skip.add(cam->number);
      continue;
    }
    if (!cur.needs_sync()) continue;
    try {
      const QString done = camtime::sync(*cam, cur, stop);
      rlog().info("%s: giờ camera %s → đồng bộ = %s", cam->code(), cur.text(), done);
    } catch (const http::Cancelled&) {
      return;  // the service stops: not the camera's failing, so it is not left out later
    } catch (const std::exception& e) {
      rlog().warning("%s: không đồng bộ được giờ camera: %s", cam->code(), e);
      skip.add(cam->number);
    }
  }
}

}  // namespace korvessa::recorder
