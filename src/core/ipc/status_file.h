#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <compare>
#include <map>
#include <optional>
#include <vector>

#include "core/base/ids.h"

// The recording service's status file (`recorder.status` in the data folder): its one
// definition, shared by the service that writes it and the application that reads it, as lines
// and as the typed records both sides use.
//
// Layout, one record per line, UTF-8, every line ending in LF:
//   updated <yyyy-MM-ddTHH:mm:ss>          first line; seconds cut, never rounded up
//   storage <text>                         one per storage location with a problem
//   <n>[-sub] recording|waiting <text>     one per recorded stream (camera number, tier)
//   <n>-motion active|idle <text>          one per motion watcher
//   alert bad|warn <text>                  one per alert, in order; the text at most
//                                          MAX_ALERT_CHARS code points (see alert_line)
// Free texts never hold a line break (the writer turns them into blanks). A reader takes lines
// of any length.
namespace korvessa::recorder_status {

inline constexpr const char* FILE_NAME = "recorder.status";

// How serious an alert is; the file stores "bad" or "warn".
enum class AlertLevel { bad, warn };
// Whether a stream's recorder is writing; the file stores "recording" or "waiting".
enum class StreamState { recording, waiting };
// Whether a motion watcher sees motion now; the file stores "active" or "idle".
enum class MotionState { active, idle };

QString level_text(AlertLevel level);

struct Alert {
  AlertLevel level = AlertLevel::bad;
  QString text;
  bool operator==(const Alert&) const = default;
};

struct StreamKey {
  int camera = 0;
  Tier tier = Tier::main;
  auto operator<=>(const StreamKey&) const = default;
};

struct StreamStatus {
  StreamState state = StreamState::waiting;
  QString text;  // the recorder's last error, masked; may be empty
  bool operator==(const StreamStatus&) const = default;
};

struct MotionStatus {
  MotionState state = MotionState::idle;
  QString text;
  bool operator==(const MotionStatus&) const = default;
};

// One report of the service. A record is present only when the file has a line for it; a later
// line for the same stream or watcher replaces an earlier one.
struct Status {
  std::map<StreamKey, StreamStatus> streams;
  std::map<int, MotionStatus> motion;  // by camera number
  QStringList storage;                 // the storage problems, in file order
  std::vector<Alert> alerts;           // in file order

  bool empty() const { return streams.empty() && motion.empty() && storage.isEmpty() && alerts.empty(); }
  const StreamStatus* stream(int camera, Tier tier = Tier::main) const;
  const MotionStatus* motion_of(int camera) const;
  // The stream has a line and it says "recording".
  bool recording(int camera, Tier tier = Tier::main) const;
  // The storage problems joined with "; " (empty texts left out).
  QString storage_text() const;
};

// <data folder>/recorder.status
QString path();

// "7" for a main stream, "7-sub" for a sub stream.
QString stream_key(int camera, Tier tier);

QString updated_line(const QDateTime& now);
QString storage_line(const QString& text);
QString stream_line(int camera, Tier tier, StreamState state, const QString& text);
QString motion_line(int camera, MotionState state, const QString& text);
// An alert longer than MAX_ALERT_CHARS code points loses its middle, not its end: the first
// words say what is wrong, the last what to do, and a long path between them is what gives way
// ("…" stands where it was cut). Never half a letter or half a surrogate pair.
inline constexpr int MAX_ALERT_CHARS = 200;
inline constexpr int ALERT_TAIL_CHARS = 90;  // kept of the end of a cut alert
QString alert_line(AlertLevel level, const QString& text);

// The time of an "updated <time>" first line (words after the time are ignored), or nullopt.
std::optional<QDateTime> read_updated(const QString& line);
// Adds what one line after the first says to `into`. A line of no known shape (an unknown
// state or level, a key that is no camera number) is passed over.
void read_line(Status& into, const QString& line);

}  // namespace korvessa::recorder_status
