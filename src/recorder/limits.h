#pragma once

#include <QString>

// The service's share of the system's open files: every recorded stream holds about three
// descriptors (ffmpeg's two pipes and its pidfd), so the open-file limit decides how many
// cameras can record at once.
namespace korvessa::recorder {

inline constexpr int FDS_PER_STREAM = 3;
// Descriptors the service keeps for itself: logs, the status file, watchers, worker threads.
inline constexpr int FDS_RESERVED = 64;

// Raises the soft open-file limit (RLIMIT_NOFILE) to the hard limit. Returns the soft limit in
// force afterwards (capped at INT_MAX); never throws.
long raise_open_file_limit();

// How many camera streams fit in `limit` open files.
long stream_capacity(long limit);

// What a stream's status line says when it cannot start for lack of file descriptors.
QString no_descriptors_text();

}  // namespace korvessa::recorder
