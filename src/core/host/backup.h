#pragma once

#include <QString>
#include <vector>

#include "core/model/config.h"

// Configuration backup archives: the daily copy onto the recording disks.
// Stand-in: auto_backup writes nothing and returns an empty list.
namespace korvessa::backup {

inline constexpr int AUTO_KEEP = 30;  // archives kept in each auto-backup folder
inline const QString AUTO_DIR = QStringLiteral("_SaoLuuCauHinh");

// Writes today's archive into AUTO_DIR of every mounted recording location where it is missing
// or older than the configuration, keeps the newest AUTO_KEEP there, and returns the paths it
// has just written (empty when all are current). Failures reach the caller. Any thread.
std::vector<QString> auto_backup(const config::Settings& settings);

}  // namespace korvessa::backup
