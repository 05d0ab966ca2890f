#pragma once

#include <QString>
#include <vector>

#include "core/media/recordings.h"

namespace korvessa::testing {

// Recordings as users get them: the real recording service (`korvessa --recorder` of the build
// tree) records cameras 1..`cameras` from the RTSP test camera (one media path each, main stream
// only) into `root` in files of `segment_seconds`, for at least `whole_files` whole files each,
// and is then stopped with SIGTERM. Uses the KORVESSA_HOME of the caller's TempHome for its
// configuration, which it overwrites. Returns every file written, oldest first. Throws
// std::runtime_error when the service never records or does not stop.
std::vector<recordings::FileInfo> record_with_service(const QString& root, int cameras,
                                                      int segment_seconds, int whole_files);

}  // namespace korvessa::testing
