#pragma once

// What tests of the real recording service share: its configuration and reading what it writes.
#include <QString>
#include <string>
#include <system_error>

#include "core/base/fileio.h"
#include "core/model/config.h"

namespace korvessa::testing {

// A configuration recording into `recordings_dir` without motion events, address search,
// backups or sub streams, and with no camera yet.
inline config::Config service_config(const QString& recordings_dir) {
  config::Config cfg;
  cfg.settings.recordings_dir = recordings_dir;
  cfg.settings.motion_events = false;
  cfg.settings.auto_find_ip = false;
  cfg.settings.auto_backup = false;
  cfg.settings.record_sub = false;
  return cfg;
}

// The file's text, read within 1 MiB; empty when it is missing or no regular file (a FIFO is
// never waited on).
inline QString read_text(const QString& path) {
  try {
    return QString::fromStdString(fileio::read_all(path, 1 << 20));
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace korvessa::testing
