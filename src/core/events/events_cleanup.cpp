// Pruning of the per-day event and coverage files and thumbnail folders. Dates come from the
// names only, never from the files' times.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <cerrno>

#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/events/event_store.h"

namespace korvessa::events {

namespace {

QDate name_date(const QString& name) { return QDate::fromString(name, QStringLiteral("yyyy-MM-dd")); }

// Every "*.jsonl" entry of `dir` (folders named so included: deleting one fails and is reported).
QStringList day_files(const QString& dir) {
  return QDir(dir).entryList({QStringLiteral("*.jsonl")}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
}

bool real_folder(const QString& path) {
  struct stat st {};
  return ::lstat(fileio::path_bytes(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void cleanup(int keep_days, const Clock& clock) {
  if (keep_days <= 0) return;
  const QDate limit = clock.now().date().addDays(-keep_days);
  // Both listings are taken before anything is deleted.
  const QString events = events_dir();
  const QString watch = watch_dir();
  std::vector<QString> files;
  for (const QString& dir : {events, watch})
    for (const QString& name : day_files(dir)) files.push_back(dir + QLatin1Char('/') + name);
  for (const QString& path : files) {
    const QDate day = name_date(QFileInfo(path).fileName().chopped(6));
    if (!day.isValid() || day >= limit) continue;
    if (::unlink(fileio::path_bytes(path).c_str()) != 0 && errno != ENOENT)
      errors::throw_errno("không xóa được " + path.toStdString());
  }
  const QString thumbs = events + QStringLiteral("/thumbs");
  if (!real_folder(thumbs)) return;
  const QStringList names = QDir(thumbs).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QString& name : names) {
    const QDate day = name_date(name);
    const QString path = thumbs + QLatin1Char('/') + name;
    // A link or a file named like a day is never followed nor removed.
    if (!day.isValid() || day >= limit || !real_folder(path)) continue;
    QDir(path).removeRecursively();  // what cannot be removed stays until a later run
  }
}

}  // namespace korvessa::events
