#pragma once

#include <QString>

#include "core/base/process.h"

namespace korvessa::testing {

// Duration that ffprobe reads from a file's container; -1 when it reads none (a file cut off
// before its end was written, or no media file at all).
inline double probe_duration(const QString& path) {
  auto r = process::run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                         "default=nw=1:nk=1", path.toStdString()},
                        30);
  bool ok = false;
  const double d = QString::fromStdString(r.out).trimmed().toDouble(&ok);
  return r.status.success() && ok ? d : -1;
}

}  // namespace korvessa::testing
