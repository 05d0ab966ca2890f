#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "core/base/ids.h"

// The recording service's status file (`recorder.status` in the data folder): its one
// definition, shared by the service that writes it and the application that reads it.
//
// Layout, one record per line, UTF-8, every line ending in LF:
//   updated <yyyy-MM-ddTHH:mm:ss>          first line; seconds cut, never rounded up
//   storage <text>                         one per storage location with a problem
//   <n>[-sub] recording|waiting <text>     one per recorded stream (camera number, tier)
//   <n>-motion active|idle <text>          one per motion watcher
//   alert bad|warn <text>                  one per alert, in order
// Free texts never hold a line break (the writer turns them into blanks).
namespace korvessa::recorder_status {

inline constexpr const char* FILE_NAME = "recorder.status";

inline constexpr const char* UPDATED = "updated ";
inline constexpr const char* STORAGE = "storage ";
inline constexpr const char* ALERT = "alert ";
inline constexpr const char* RECORDING = "recording";
inline constexpr const char* WAITING = "waiting";
inline constexpr const char* ACTIVE = "active";
inline constexpr const char* IDLE = "idle";

// How serious an alert is; the file stores "bad" or "warn".
enum class AlertLevel { bad, warn };
QString level_text(AlertLevel level);

// <data folder>/recorder.status
QString path();

// "7" for a main stream, "7-sub" for a sub stream.
QString stream_key(int camera, Tier tier);

QString updated_line(const QDateTime& now);
QString storage_line(const QString& text);
QString stream_line(int camera, Tier tier, bool recording, const QString& text);
QString motion_line(int camera, bool active, const QString& text);
QString alert_line(AlertLevel level, const QString& text);

}  // namespace korvessa::recorder_status
