// Pruning of the smart-recording day state files (smart/YYYY-MM-DD.json in the data folder).
#include <QDate>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/base/clock.h"
#include "core/base/errors.h"
#include "core/base/paths.h"
#include "core/events/smart.h"

namespace korvessa::smart {

void cleanup_state(int keep_days, const Clock& clock) {
  QDir dir(paths::base_dir() + QStringLiteral("/smart"));
  if (!dir.exists()) return;
  // With `keep_days` 3 the floor of 7 applies: on 20 March the limit is 13 March, so the file of
  // the 12th goes and that of the 13th stays.
  const QDate limit = clock.now().date().addDays(-std::max(keep_days, 7));
  for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
    const QDate day = QDate::fromString(name.left(name.size() - 5), QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid() || day >= limit) continue;
    // A failed remove counts only while the file still exists, so one that vanished meanwhile does
    // not end the loop.
    if (!QFile::remove(dir.filePath(name)) && QFile::exists(dir.filePath(name)))
      errors::throw_errno("không xóa được " + dir.filePath(name).toStdString(), EIO);
  }
}

}  // namespace korvessa::smart
