// The segment plan: fixed length or the schedule block in force, and the options it reads.
#include "recorder/segment_plan.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "core/base/local_time.h"
#include "core/media/schedule.h"
#include "recorder/pacing.h"

namespace korvessa::recorder {

RecorderOptions RecorderOptions::from_environment() {
  RecorderOptions o;
  if (const char* env = std::getenv("KORVESSA_SEGMENT_SECONDS")) {
    bool ok = false;
    const int v = QString::fromLocal8Bit(env).trimmed().toInt(&ok, 10);
    if (ok && v > 0)
      o.segment_seconds = v;
    else
      o.segment_seconds_error = QStringLiteral("KORVESSA_SEGMENT_SECONDS không phải số nguyên dương");
  }
  return o;
}

int fixed_segment_seconds(const config::Settings& s, const RecorderOptions& opts) {
  if (!opts.segment_seconds_error.isEmpty()) throw std::invalid_argument(opts.segment_seconds_error.toStdString());
  if (opts.segment_seconds) return *opts.segment_seconds;
  return std::clamp(s.segment_minutes, 15, MAX_FILE_MINUTES) * 60;
}

SegmentPlan plan_segment(const config::Settings& settings, const config::Camera& cam, const QDateTime& now,
                         const RecorderOptions& opts) {
  SegmentPlan plan;
  plan.seconds = fixed_segment_seconds(settings, opts);
  if (opts.segment_seconds) return plan;
  config::Settings s = settings;  // schedule_for may insert the default schedule
  const schedule::Json sched = schedule::schedule_for(s, cam);
  if (schedule::is_uniform(s, sched)) return plan;
  const QDateTime ahead = now.addSecs(HANDOVER_LEAD + 1);
  const schedule::Block block = schedule::current_block(s, sched, wall::to_local(ahead));
  plan.until = wall::to_qdatetime(block.end);
  // A rule's length beyond a day (blocks end at midnight anyway) must not overflow the seconds.
  plan.block_minutes = std::clamp(block.minutes, 1, MAX_FILE_MINUTES);
  plan.seconds = plan.block_minutes * 60;
  return plan;
}

QString schedule_signature(const config::Settings& settings, const config::Camera& cam) {
  config::Settings s = settings;  // schedule_for may insert the default schedule
  const schedule::Json sched = schedule::schedule_for(s, cam);
  if (schedule::is_uniform(s, sched)) return QStringLiteral("uniform");
  // Keys sorted, so the text only changes when a value does.
  nlohmann::json sig = nlohmann::json::array();
  sig.push_back(nlohmann::json::parse(sched.dump()));
  sig.push_back(s.weekend_days);
  sig.push_back(nlohmann::json::parse(s.holidays.dump()));
  sig.push_back(s.segment_minutes);
  return QString::fromStdString(sig.dump());
}

}  // namespace korvessa::recorder
