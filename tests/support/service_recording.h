#pragma once

#include <QString>
#include <vector>

#include "core/media/recordings.h"
#include "support/test_camera.h"

namespace korvessa::testing {

// Recordings as users get them: the real recording service (`korvessa --recorder` of the build
// tree) records cameras 1..`cameras` from the RTSP test camera (one media path each, main stream
// only) into `root` in files of `segment_seconds`, for at least `whole_files` whole files each,
// and is then stopped with SIGTERM. Uses the KORVESSA_HOME of the caller's TempHome for its
// configuration, which it overwrites. Returns every file written, oldest first. Throws
// std::runtime_error when the service never records or does not stop.
std::vector<recordings::FileInfo> record_with_service(const QString& root, int cameras,
                                                      int segment_seconds, int whole_files);

// The same with the test camera's streams as `camera` says (G.711 sound, H.265, B-frames, the
// MJPEG camera over HTTP).
struct ServiceRecording {
  int cameras = 1;
  int segment_seconds = 6;
  int whole_files = 1;
  TestCameraOptions camera;
  // When not empty: camera K (1-based) is recorded from a test camera of its own made as kinds[K-1]
  // says, so one run records cameras of several kinds; `cameras` and `camera` are then unused.
  std::vector<TestCameraOptions> kinds;
};
std::vector<recordings::FileInfo> record_with_service(const QString& root, const ServiceRecording& how);

}  // namespace korvessa::testing
