#pragma once

#include <QDate>
#include <QString>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/base/local_time.h"
#include "core/events/event_record.h"

// The event store: plain JSON-lines files under the data folder, no index and no cache.
//   events/YYYY-MM-DD.jsonl        finished events, by the date of their start, in closing order
//   events/watch/YYYY-MM-DD.jsonl  coverage: stretches during which a watcher received events
//   events/thumbs/YYYY-MM-DD/      thumbnails, CAMnn-HHMMSS.jpg by the event's start
// Lines are only appended (one write each, under one lock per process) and a record goes whole
// into the file of its start's date, also when it ends on a later day. Readers take no lock: a
// line being written at the moment of reading fails to parse, is skipped, and is read whole the
// next time. Whole files disappear only through `cleanup`.
namespace korvessa::events {

inline const QString MOTION = QStringLiteral("motion");
inline const QString PERSON = QStringLiteral("person");
inline const QString SRC_ONVIF = QStringLiteral("onvif");
inline const QString SRC_SOFTWARE = QStringLiteral("software");
// The operator's name of each event type.
const std::map<QString, QString>& type_labels();

inline constexpr int MERGE_GAP = 10;       // seconds without motion that close the event in progress
inline constexpr int MAX_EVENT = 600;      // the longest event; one that reaches it is written
inline constexpr int MIN_THUMB_GAP = 30;   // least seconds between two thumbnail grabs of a watcher
inline constexpr int WATCH_CHUNK = 300;    // a running watcher writes its coverage this often
// The most a reader takes of one day or coverage file: its newest lines within this many bytes.
// About 150,000 events, far beyond a busy day of every camera; what lies before them in a file
// grown past it (a camera that reports motion without end) is left out, and the log says so.
inline constexpr std::size_t MAX_DAY_FILE_BYTES = std::size_t(16) << 20;

// The camera refused the watcher's credentials.
class AuthError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The events folder in the data folder, created (with its parents) on every call.
QString events_dir();
// events/watch, created likewise.
QString watch_dir();

// Local date-time as the files write it: YYYY-MM-DDTHH:MM:SS, the fraction dropped.
QString iso_seconds(wall::LocalTime t);
// Reads YYYY-MM-DD[T| ]HH:MM[:SS[.ffffff]] (or a date alone, as midnight); none otherwise.
std::optional<wall::LocalTime> parse_iso(const QString& text);

// Appends `ev` as one line to the day file of its start. A file-system error reaches the caller,
// and so does a day file that is no regular file (EINVAL: never waited on, nothing written).
void append(const Event& ev);
// The events of `day`, only of the cameras in `cams` when given, sorted by start (stable). A
// missing or unreadable file gives none (so does one that is no regular file); a bad line is
// skipped; of a file past MAX_DAY_FILE_BYTES only the newest lines within it are read.
std::vector<Event> load(QDate day, const std::optional<std::vector<int>>& cams = std::nullopt);

using Interval = std::pair<wall::LocalTime, wall::LocalTime>;
// Appends one coverage interval of camera `cam` to the coverage file of `start`'s date; nothing
// (no folder, no file) when `end` is not after `start`.
void append_watch(int cam, wall::LocalTime start, wall::LocalTime end, const QString& src = SRC_ONVIF);
// The coverage intervals of camera `cam` (of every source, or of `src` only; a line without a
// source is "onvif") stored in the files of the day before `day` and of `day`, as stored: not
// clipped, not merged, sorted by start then end.
std::vector<Interval> load_watch(QDate day, int cam, const std::optional<QString>& src = std::nullopt);

// Seconds of coverage of camera `cam` within the last `days` × 24 h (only of `src` when given).
// Equal intervals count once; distinct ones are not merged.
double watched_seconds(int cam, int days = 1, const std::optional<QString>& src = std::nullopt,
                       const Clock& clock = system_clock());
// The latest end among the camera's events (of `src` only when given) of the newest date, today
// and the `days` days before, that has any; none when there is none: the camera sent no event.
std::optional<wall::LocalTime> last_event_time(int cam, int days = 7,
                                               const std::optional<QString>& src = std::nullopt,
                                               const Clock& clock = system_clock());
// The dates of a month that have an event day file (empty ones included).
std::set<QDate> days_with_events(int year, int month);
// Deletes the event day files, coverage files and thumbnail day folders dated more than
// `keep_days` days before today (nothing when keep_days <= 0); names that are not dates, and
// anything that is not a real folder among the thumbnails, are left alone. An error deleting a
// day file reaches the caller; errors inside a thumbnail folder are ignored.
void cleanup(int keep_days, const Clock& clock = system_clock());

}  // namespace korvessa::events
