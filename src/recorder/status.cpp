// The status file: the service's only report of its live state to the application.
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>
#include <QStringList>

#include "core/base/fileio.h"
#include "core/base/mask.h"
#include "core/events/events.h"
#include "core/media/streams.h"
#include "recorder/duties.h"
#include "recorder/service.h"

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
  return out;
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

QString stream_key(const JobKey& key) {
  return QString::number(key.camera) + (key.tier == Tier::sub ? QStringLiteral("-sub") : QString());
}

std::vector<std::pair<QString, QString>> in_location_order(const std::map<QString, QString>& errors,
                                                           const std::vector<locations::Location>& locs) {
  std::vector<std::pair<QString, QString>> out;
  std::set<QString> taken;
  for (const locations::Location& loc : locs) {
    const auto it = errors.find(loc.path);
    if (it != errors.end() && taken.insert(it->first).second) out.emplace_back(*it);
  }
  for (const auto& entry : errors)
    if (!taken.count(entry.first)) out.emplace_back(entry);
  return out;
}

bool records(Job& job) {
  if (job.proc.empty() || job.proc.poll()) return false;
  return job.out_time >= 0;
}

}  // namespace duties

namespace {

QString updated_line(const QDateTime& now) {
  // Seconds are cut, never rounded up, so the written moment is never later than the true one.
  return QStringLiteral("updated ") + now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QString motion_line(int number, const Watcher& w) {
  const QString source = w->source();
  const QString state = w->active_since() ? QStringLiteral("active") : QStringLiteral("idle");
  const QString prefix = source == QStringLiteral("software") ? QString() : QStringLiteral("camera báo: ");
  return duties::cut(QString::number(number) + QStringLiteral("-motion ") + state + QLatin1Char(' ') +
                         prefix + duties::one_line(w->status()),
                     160);
}

}  // namespace

void Recorder::write_status() {
  using duties::cut;
  using duties::one_line;
  QStringList lines;
  lines << updated_line(clock().now());
  for (const auto& [path, text] : duties::in_location_order(storage_errors, locations))
    lines << QStringLiteral("storage ") + one_line(text);
  for (auto& [key, job] : jobs) {
    const QString state = duties::records(job) ? QStringLiteral("recording") : QStringLiteral("waiting");
    lines << duties::stream_key(key) + QLatin1Char(' ') + state + QLatin1Char(' ') +
                 cut(one_line(secret::mask(job.last_error)), 120);
  }
  for (const auto& [number, entry] : watchers)
    if (entry.second) lines << motion_line(number, entry.second);
  for (const auto& [level, text] : alerts())
    lines << QStringLiteral("alert ") + level + QLatin1Char(' ') + cut(one_line(text), 200);

  const QByteArray body = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
  // One fixed temporary name (recorder.tmp), no flush to disk: the rename alone keeps every read
  // of the file whole, and a lost status after a power cut costs nothing.
  const QString target = status_file();
  const QString tmp = fileio::tmp_sibling(target);
  QFile f(tmp);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(body) != body.size() || !f.flush())
    throw std::system_error(errno ? errno : EIO, std::generic_category(),
                            "không ghi được " + tmp.toStdString());
  f.close();
  if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(target).constData()) != 0)
    throw std::system_error(errno, std::generic_category(), "không thay được " + target.toStdString());
}

}  // namespace korvessa::recorder
