// The camera address watch: a search for cameras whose streams have failed for a while (they
// may have a new IP address) and, otherwise, the periodic learning of the device ids and MAC
// addresses by which a later search recognises them. At most one worker at a time.
#include <set>

#include "recorder/pacing.h"
#include "recorder/rlog.h"
#include "recorder/workers.h"

namespace korvessa::recorder {

void Workers::watch_addresses(const config::Config& cfg, const std::map<JobKey, Job>& jobs) {
  const config::Settings& s = cfg.settings;
  // A pending result is applied even when the search was switched off meanwhile.
  if (std::optional<IpResult> result = ip_result_->take()) apply_ip_result(*result);
  if (!s.auto_find_ip || (ip_thread_ && ip_thread_->alive())) return;

  const double now = clock_.monotonic();
  std::set<int> lost;
  for (const auto& [key, job] : jobs)
    if (job.fail_since != 0.0 && now - job.fail_since > LOST_BEFORE_SCAN) lost.insert(key.camera);

  if (!lost.empty() && now - last_locate_ > LOCATE_INTERVAL) {
    last_locate_ = now;
    QStringList codes;
    for (const auto& cam : cfg.cameras)
      if (lost.count(cam->number) && (!cam->device_id.isEmpty() || !cam->mac.isEmpty())) codes << cam->code();
    if (!codes.isEmpty()) {
      rlog().info("camera mất kết nối: %s – quét mạng tìm IP mới", codes.join(QStringLiteral(", ")));
      // The search gets every camera (their addresses are in use) and moves only the lost ones.
      start_ip_thread(AddressWork::locate, {cfg.cameras.begin(), cfg.cameras.end()}, lost);
    }
    return;
  }

  if (now - last_learn_ > LEARN_INTERVAL) {
    last_learn_ = now;
    std::set<int> ok;
    for (const auto& [key, job] : jobs)
      if (job.fail_since == 0.0) ok.insert(key.camera);
    std::vector<std::shared_ptr<const Camera>> cams;
    for (const auto& cam : cfg.cameras)
      if (ok.count(cam->number)) cams.push_back(cam);
    start_ip_thread(AddressWork::learn, std::move(cams));
  }
}

std::vector<QString> Workers::recent_moves() const {
  const double now = clock_.monotonic();
  std::vector<QString> out;
  for (const auto& [when, line] : moves_)
    if (now - when < MOVE_NOTICE) out.push_back(line);
  return out;
}

}  // namespace korvessa::recorder
