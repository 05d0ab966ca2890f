// The ffmpeg command line of a recording job: stream copy into clock-aligned Matroska segment
// files in the catalogue's tree, with a fixed length or the length of the schedule block in force.
#include <cstdlib>

#include "core/base/local_time.h"
#include "core/media/recordings.h"
#include "core/media/schedule.h"
#include "recorder/service.h"

namespace korvessa::recorder {

QStringList Recorder::_cmd(Job& job) {
  const QString pattern = recordings::segment_pattern(job.root, job.camera->number, job.tier);
  QStringList argv{QStringLiteral("ffmpeg"),   QStringLiteral("-nostdin"),
                   QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                   QStringLiteral("error"),    QStringLiteral("-progress"),
                   QStringLiteral("pipe:1"),   QStringLiteral("-stats_period"),
                   QStringLiteral("5")};
  if (job.url.startsWith(QStringLiteral("rtsp://"))) {
    // Media over TCP; a socket time-out of 10 s (microseconds) so a dead camera ends the process.
    argv << QStringLiteral("-rtsp_transport") << QStringLiteral("tcp") << QStringLiteral("-timeout")
         << QStringLiteral("10000000");
  }
  argv << QStringLiteral("-fflags") << QStringLiteral("+genpts") << QStringLiteral("-i") << job.url
       << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-map")
       << QStringLiteral("0:a:0?") << QStringLiteral("-c") << QStringLiteral("copy")
       << QStringLiteral("-f") << QStringLiteral("segment");
  argv << _segment_args(job);
  argv << QStringLiteral("-reset_timestamps") << QStringLiteral("1") << QStringLiteral("-strftime")
       << QStringLiteral("1") << QStringLiteral("-segment_format") << QStringLiteral("matroska")
       << pattern;
  return argv;
}

QStringList Recorder::_segment_args(Job& job) {
  config::Settings s = cfg->settings;  // schedule_for may insert the default schedule
  const schedule::Json sched = schedule::schedule_for(s, *job.camera);
  int seconds = segment_seconds;
  if (schedule::is_uniform(s, sched) || std::getenv("KORVESSA_SEGMENT_SECONDS") != nullptr) {
    job.plan_until.reset();
  } else {
    // Looking past the hand-over lead: a process started in a block's last seconds (as every
    // hand-over's is) already records with the next block's length and end.
    const QDateTime ahead = clock().now().addSecs(HANDOVER_LEAD + 1);
    const schedule::Block block = schedule::current_block(s, sched, wall::to_local(ahead));
    job.plan_until = wall::to_qdatetime(block.end);
    rlog().info("%s: khung giờ hiện tại chia %d phút, tới %s", job.name(), block.minutes,
                job.plan_until->toString(QStringLiteral("dd/MM HH:mm")));
    seconds = block.minutes * 60;
  }
  return {QStringLiteral("-segment_time"), QString::number(seconds),
          QStringLiteral("-segment_atclocktime"), QStringLiteral("1")};
}

}  // namespace korvessa::recorder
