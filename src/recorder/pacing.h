#pragma once

#include <chrono>
#include <cstdint>

#include "core/storage/diskhealth.h"

// Pacing of the recording service, seconds unless said otherwise.
namespace korvessa::recorder {

inline constexpr int RESTART_MIN = 5;           // first restart delay, and the delay after healthy running
inline constexpr int RESTART_MAX = 120;         // cap of the doubling restart delay
inline constexpr int LOST_BEFORE_SCAN = 120;    // failing this long before a camera counts as lost
inline constexpr int LOCATE_INTERVAL = 300;     // least time between two searches for lost cameras
inline constexpr int LEARN_INTERVAL = 1800;     // time between two fingerprint learning runs
inline constexpr int MOVE_NOTICE = 86400;       // how long a camera's move to a new address is shown
inline constexpr int HANDOVER_LEAD = 10;        // next process starts this long before a block ends
inline constexpr int AUTH_RETRY = 600;          // restart wait after the camera refused the password
inline constexpr int STALL_SECONDS = 60;        // no growth this long restarts a running stream
inline constexpr int CLEAN_INTERVAL = 60;       // least time between two unforced cleaning runs
inline constexpr double HIGH_WATER = 0.97;      // fill fraction that starts cleaning by space
inline constexpr double LOW_WATER = 0.92;       // fill fraction cleaning by space goes down to
inline constexpr std::int64_t RESERVE_BYTES = 2147483648LL;  // kept free; under half = nearly full
inline constexpr int NETWORK_WAIT = 60;         // longest wait for a route to the cameras at start
inline constexpr int TIME_SYNC_INTERVAL = 21600;  // between two camera clock synchronisations
inline constexpr int CAM_DOWN_ALERT = 600;      // one stream failing this long is alerted
inline constexpr int ALL_DOWN_ALERT = 120;      // no stream recording this long is alerted
inline constexpr int SMART_INTERVAL = 300;      // between two smart-recording passes
inline constexpr std::chrono::seconds KEEP_RECENT{24 * 3600};  // main files younger go last
// ffmpeg's input time-out (its -timeout for RTSP, -rw_timeout for HTTP), seconds.
inline constexpr int INPUT_TIMEOUT = 10;
// Grace between SIGINT and SIGKILL when a recorder is stopped (ffmpeg closes its file meanwhile).
// A first SIGINT does not break a read that waits for a frozen camera: ffmpeg notices it only
// when its input time-out ends the read, then writes the file's index. The grace covers that.
inline constexpr double STOP_GRACE = INPUT_TIMEOUT + 5.0;
// The grace of a recorder that has reported no progress yet (still connecting: no file to close).
inline constexpr double CONNECTING_STOP_GRACE = 0.5;
// How long the service's stop waits for its worker threads once the recorders are stopped; a
// worker still inside a network call then is let go, and the process ends without it.
inline constexpr double WORKER_STOP_WAIT = 5.0;
// Interval of the disk-health checks (the disk-health module's).
using diskhealth::CHECK_INTERVAL;

}  // namespace korvessa::recorder
