// The status file's lines and the small text rules they share with the alerts.
#include "recorder/status.h"

#include <QStringList>
#include <limits>

#include "core/base/fileio.h"
#include "core/base/mask.h"
#include "core/base/outside_text.h"
#include "core/events/events.h"
#include "recorder/duties.h"
#include "recorder/jobs.h"
#include "recorder/storage_watch.h"

namespace korvessa::recorder {

namespace duties {

QString one_line(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    switch (c.unicode()) {
      case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        c = QLatin1Char(' ');
        break;
      default:
        break;
    }
  }
  // Other control characters (a terminal escape in a camera's reply) are shown, not obeyed.
  return outside::text(out, std::numeric_limits<qsizetype>::max());
}

QString cut(const QString& text, int n) {
  // Count code points, so a surrogate pair is never split.
  int units = 0;
  int points = 0;
  while (units < text.size() && points < n) {
    units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
    ++points;
  }
  return text.left(units);
}

QString hm_dm(const QDateTime& t) { return t.toString(QStringLiteral("HH:mm dd/MM")); }

QString stream_key(const JobKey& key) { return recorder_status::stream_key(key.camera, key.tier); }

bool records(Job& job) {
  if (job.proc.empty() || job.proc.poll()) return false;
  return job.out_time >= 0;
}

}  // namespace duties

namespace {

QString motion_line(int number, const Watcher& w) {
  const QString prefix = w->source() == events::Source::software ? QString() : QStringLiteral("camera báo: ");
  const auto state = w->active_since() ? recorder_status::MotionState::active : recorder_status::MotionState::idle;
  const QString line = recorder_status::motion_line(number, state,
                                                    prefix + duties::one_line(w->status()));
  return duties::cut(line, 160);
}

}  // namespace

void StatusWriter::write(const Inputs& in) {
  using duties::cut;
  using duties::one_line;
  namespace rs = recorder_status;
  QStringList lines;
  // Seconds are cut, never rounded up, so the written moment is never later than the true one.
  lines << rs::updated_line(clock_.now());
  for (const auto& [path, text] : in_location_order(in.storage.issues(), in.locations))
    lines << rs::storage_line(one_line(text));
  for (auto& [key, job] : in.jobs.all())
    lines << rs::stream_line(key.camera, key.tier,
                             duties::records(job) ? rs::StreamState::recording : rs::StreamState::waiting,
                             cut(one_line(secret::mask(job.last_error)), 120));
  for (const auto& [number, entry] : in.watchers)
    if (entry.second) lines << motion_line(number, entry.second);
  for (const Alert& a : alerts(in)) lines << rs::alert_line(a.level, cut(one_line(a.text), 200));

  const QByteArray body = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
  fileio::AtomicOptions opts;
  opts.mode = 0600;  // stream lines and errors may name addresses and hosts
  opts.sync_file = false;
  const QString target = rs::path();
  fileio::write_atomic(target, std::string_view(body.constData(), static_cast<std::size_t>(body.size())), opts,
                       fileio::tmp_sibling(target));
}

}  // namespace korvessa::recorder
