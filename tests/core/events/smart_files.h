#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <QString>
#include <cmath>
#include <gtest/gtest.h>

#include "core/base/fileio.h"
#include "core/base/local_time.h"

namespace korvessa::testing {

// Sets a file's access and modification time to a local time (a recording's end).
inline void set_mtime(const QString& path, wall::LocalTime t) {
  const double e = wall::to_epoch(t);
  timespec ts{static_cast<time_t>(std::floor(e)), static_cast<long>((e - std::floor(e)) * 1e9)};
  const timespec both[2] = {ts, ts};
  ASSERT_EQ(::utimensat(AT_FDCWD, fileio::path_bytes(path).c_str(), both, 0), 0) << path.toStdString();
}

// A file's modification time as local time.
inline wall::LocalTime mtime_of(const QString& path) {
  struct stat st {};
  if (::stat(fileio::path_bytes(path).c_str(), &st) != 0) return {};
  return wall::from_epoch(static_cast<std::int64_t>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
}

}  // namespace korvessa::testing
