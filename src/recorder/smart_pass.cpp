// Launching the smart-recording pass: at most one at a time, at most once per SMART_INTERVAL, on
// a thread of its own so that supervision never waits for it.
#include "core/events/smart.h"
#include "recorder/service.h"

namespace korvessa::recorder {

void Recorder::run_smart() {
  if (_smart_thread && _smart_thread->alive()) return;
  const double now = clock().monotonic();
  if (now - _last_smart < SMART_INTERVAL) return;
  _last_smart = now;  // before the cameras are looked at: none means another full interval
  std::vector<std::shared_ptr<const Camera>> cams;
  for (const auto& cam : cfg->cameras) {
    if (cam->record_mode == QStringLiteral("smart")) cams.push_back(cam);
  }
  if (cams.empty()) return;
  QStringList roots;
  for (const locations::Location& loc : locations) {
    if (!storage_errors.count(loc.path)) roots << loc.path;
  }
  // The worker gets its own snapshot; a reload replaces cfg without touching it.
  auto settings = std::make_shared<const config::Settings>(cfg->settings);
  _smart_thread = Worker::start("smart", [cams, roots, settings, flag = running] {
    try {
      const int n = smart::run_once(cams, roots, *settings, rlog(), [flag] { return !flag->load(); });
      if (n != 0) rlog().info("ghi thông minh: đã xử lý %d file bản nét", n);
    } catch (...) {
      rlog().exception("lỗi ghi thông minh");
    }
  });
}

}  // namespace korvessa::recorder
