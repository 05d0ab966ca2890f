#pragma once

#include <QString>
#include <optional>

#include "core/base/clock.h"

// The heartbeat file: the one channel from the application to its GUI watchdog. The watchdog
// names the file in KORVESSA_HEARTBEAT for each application it starts; the application writes its
// monotonic clock reading ("5321.4") every BEAT seconds from its GUI thread, and "quit" or
// "restart" as its last write. Both processes read the same CLOCK_MONOTONIC, so a beat is a time
// stamp the watchdog compares with its own clock.
//
// Every write replaces the file by a rename of a freshly written sibling, so the watchdog never
// reads half a beat.
namespace korvessa::heartbeat {

inline constexpr const char* ENV_HB = "KORVESSA_HEARTBEAT";
inline constexpr int BEAT = 10;  // seconds between two beats

// The application's writer; one per application process, used on its GUI thread only.
class Heartbeat {
 public:
  // Takes KORVESSA_HEARTBEAT out of the process environment (so no process the application
  // starts inherits it) and keeps its value as the path; none when it was unset or empty.
  // Call early, before other threads start.
  Heartbeat();

  const std::optional<QString>& path() const { return path_; }
  // Writes the monotonic clock reading with one decimal. Errors are ignored. Without a path,
  // nothing.
  void beat(const Clock& clock = system_clock()) const;
  // Writes "restart" when `restart`, else "quit". Errors ignored; without a path, nothing.
  void quit(bool restart = false) const;

 private:
  std::optional<QString> path_;
};

// "korvessa-gui-<uid>.heartbeat" in XDG_RUNTIME_DIR when that names a folder (RAM, so a beat
// every 10 s around the clock touches no disk), else in the data folder.
QString heartbeat_file();

struct Reading {
  std::optional<double> beat;  // the beat, when the file holds a number
  QString word;                // "quit", "restart" or empty
};

// Reads the file: a number gives the beat, exactly "quit" or "restart" (white space around is
// ignored) gives the word, anything else (a missing file included) gives neither.
Reading read_beat(const QString& hb);

}  // namespace korvessa::heartbeat
