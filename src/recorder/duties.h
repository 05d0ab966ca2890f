#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>

#include "core/base/local_time.h"
#include "core/media/recordings.h"
#include "core/model/config.h"
#include "recorder/job.h"

// Small pieces of the service's duties that the status file, the alerts and the cleaning share,
// kept apart from the components so that tests can check them on plain values.
namespace korvessa::recorder::duties {

// ---- status file ----

// Free text for one status line: every character that could break the line (LF, CR, VT, FF, NEL,
// U+2028, U+2029) becomes a blank, so no camera, watcher or disk text can forge a line of its own.
QString one_line(const QString& text);
// The first `n` characters (code points, never half a Vietnamese letter).
QString cut(const QString& text, int n);
// "%H:%M %d/%m", the moment format of the alerts.
QString hm_dm(const QDateTime& t);
// "7" for a main stream, "7-sub" for a sub stream.
QString stream_key(const JobKey& key);
// A job records when its ffmpeg runs and has reported output progress since it was started; a
// process that is still connecting (or never gets a picture) is waiting. Reaps an ended process
// without blocking; the supervision deals with the exit afterwards.
bool records(Job& job);

// ---- cleaning ----

// The room that recordings may fill on a location. Normally the recordings plus the free space
// less RESERVE_BYTES, capped by the location's own limit. When other data has taken the disk so
// that this leaves less than half the reserve (or nothing: `crowded`, even deleting every
// recording would not give back the reserve), the room is half the reserve, or what is left above
// the level at which the location stops being usable (half the reserve free) when that is less,
// so the cleaning deletes only what keeps recording going instead of the whole archive.
struct Room {
  std::int64_t cap = 0;  // bytes; 0 or less: nothing that deleting could fix
  bool crowded = false;
};
Room room(std::int64_t used, std::int64_t free_bytes, std::int64_t limit_bytes);

// Expired by age (retention_days) or, for the main tier, by hd_days (when record_sub and
// hd_cleanup are on). Strict: a file exactly N days old stays.
bool expired(const recordings::FileInfo& f, const config::Settings& s, wall::LocalTime current);

// Group of the fill pass: 0 for a main-stream file begun before `recent`, 1 for every other file.
int fill_group(const recordings::FileInfo& f, wall::LocalTime recent);

// Days for which event files and smart-recording state are kept.
int event_keep_days(const config::Settings& s);

}  // namespace korvessa::recorder::duties
