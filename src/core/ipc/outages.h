#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

#include "core/base/clock.h"
#include "core/base/jsonio.h"

namespace korvessa::recordings {
struct FileInfo;
}

// The outage journal: every stretch of time in which the recording service did not record, with
// its cause. Owns two files in the data folder: the journal `outages.json` (a JSON array of
// entries, earliest addition first, at most MAX_ENTRIES on disk) and the clean-stop marker
// `recorder.clean` (the local time of the last clean stop, consumed by the next start).
//
// Writers: only the recording service's main thread (record_startup before the loop, add_entry
// from the storage check, log_ip_change from the address watch, mark_clean_stop after the loop).
// Readers: the outage dialog, without a lock; the journal is replaced by one atomic rename, so a
// reader always sees a whole journal.
namespace korvessa::outages {

using Json = jsonio::Json;

inline constexpr double MIN_GAP_SECONDS = 120.0;  // shortest gap journalled at service start
inline constexpr int MAX_ENTRIES = 500;           // entries kept in the file
// How much earlier than the newest recording a clean-stop marker may be and still count.
inline constexpr double CLEAN_SLACK_SECONDS = 60.0;
inline constexpr const char* UPTIME_FILE = "/proc/uptime";

// Local date-time as the journal writes it: "YYYY-MM-DDTHH:MM:SS", fractions cut off.
QString format_time(const QDateTime& t);
// Reads an ISO 8601 local date and time ("T" or a blank between date and time, optional
// fraction; a date alone is midnight). A time-zone suffix is refused unless `allow_zone`, in
// which case it is accepted and ignored (the wall time stays as written). nullopt when the text
// does not parse.
std::optional<QDateTime> parse_time(const QString& text, bool allow_zone = false);

QString outage_file();   // <data folder>/outages.json
QString clean_marker();  // <data folder>/recorder.clean

// The local date-time at which the PC was booted: now minus the first number of `uptime_file`.
// Throws std::system_error when the file cannot be read, std::runtime_error when it holds no
// number.
QDateTime boot_time(const Clock& clock = system_clock(), const QString& uptime_file = UPTIME_FILE);

// The journal's entries in the order they were added. A missing journal, or one that is not
// valid UTF-8 or JSON, reads as an empty list; other read failures throw std::system_error.
// Never changes the file (the application reads it too).
Json load();

// Appends an entry without "boot" (the storage check's disk outages). Returns the entry.
// Throws when the journal cannot be read or written, or its top level is not a list.
Json add_entry(const QDateTime& start, const QDateTime& end, const QString& reason);

// Appends the zero-length entry of a camera that moved to a new address.
void log_ip_change(const QString& code, const QString& old_host, const QString& new_host,
                   const Clock& clock = system_clock());

// Writes the clean-stop marker through a temporary file and a rename, over whatever held its
// name (an empty folder is removed first). Throws std::system_error (EISDIR: a folder with
// entries holds the name).
void mark_clean_stop(const Clock& clock = system_clock());
// A folder holds the marker's name, so no clean stop can be marked until the operator removes it.
bool marker_blocked();
// A folder holds the journal's name, so no entry can be kept until the operator removes it.
bool journal_blocked();

// The service start's journal step: consumes the clean-stop marker (anything in its place that is
// no marker counts as none and is removed, a folder only when empty) and, when the newest of
// `files` (by modification time) is at least MIN_GAP_SECONDS old, appends and returns an entry
// whose reason tells a clean stop, a reboot, a power cut or a crash apart. nullopt when there is
// no file or the gap is shorter.
std::optional<Json> record_startup(const std::vector<recordings::FileInfo>& files,
                                   const Clock& clock = system_clock(),
                                   const QString& uptime_file = UPTIME_FILE);

// Writes `entries` (the last MAX_ENTRIES of them) through a synced temporary file and a rename.
void save(const Json& entries);

}  // namespace korvessa::outages
