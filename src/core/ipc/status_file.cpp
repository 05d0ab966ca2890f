// The status file's name and line format.
#include "core/ipc/status_file.h"

#include "core/base/paths.h"

namespace korvessa::recorder_status {

QString level_text(AlertLevel level) {
  return level == AlertLevel::bad ? QStringLiteral("bad") : QStringLiteral("warn");
}

QString path() { return paths::base_dir() + QLatin1Char('/') + QLatin1String(FILE_NAME); }

QString stream_key(int camera, Tier tier) {
  return QString::number(camera) + (tier == Tier::sub ? QStringLiteral("-sub") : QString());
}

QString updated_line(const QDateTime& now) {
  return QLatin1String(UPDATED) + now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QString storage_line(const QString& text) { return QLatin1String(STORAGE) + text; }

QString stream_line(int camera, Tier tier, bool recording, const QString& text) {
  return stream_key(camera, tier) + QLatin1Char(' ') + QLatin1String(recording ? RECORDING : WAITING) +
         QLatin1Char(' ') + text;
}

QString motion_line(int camera, bool active, const QString& text) {
  return QString::number(camera) + QStringLiteral("-motion ") + QLatin1String(active ? ACTIVE : IDLE) +
         QLatin1Char(' ') + text;
}

QString alert_line(AlertLevel level, const QString& text) {
  return QLatin1String(ALERT) + level_text(level) + QLatin1Char(' ') + text;
}

}  // namespace korvessa::recorder_status
