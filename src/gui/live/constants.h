#pragma once

// Timings and ids of the live tile, in seconds unless named otherwise.
namespace korvessa::gui::live {

inline constexpr int RECONNECT_MIN = 3;    // first retry delay; a tile still at it fails for the first time
inline constexpr int RECONNECT_MAX = 30;   // bound of the doubling retry delay
inline constexpr int STALL_SECONDS = 15;   // a picture whose playback time stands this long is restarted
inline constexpr int PARK_SECONDS = 60;    // a hidden tile keeps its stream this long
inline constexpr int SWITCH_TIMEOUT = 12;  // a warm switch without a picture by then is given up
inline constexpr int OPEN_TIMEOUT = 12;    // the players' network time-out; a start fails after it + 3
inline constexpr int OVERLAY_ID = 1;       // the tile's text overlay
inline constexpr int ZOOM_OVERLAY_ID = 2;  // the zoom badge
inline constexpr int IDLE_RELEASE = 60;    // an unwanted player idle this long is ended
inline constexpr double START_GAP = 0.2;   // least spacing of two play commands over all tiles
inline constexpr int HW_GRACE = 5;         // hardware-decoding errors this soon after creation are hiccups
inline constexpr int PROBE_TIMEOUT = 10;   // the diagnosis's stream test
// A failure series that went undiagnosed this long is probed again, so that a password changed on
// the camera is noticed before the camera locks its login.
inline constexpr int DIAGNOSE_AGAIN = 300;
// A playing picture found this far behind its live edge on LAG_TICKS ticks in a row drops its
// backlog, at most once per CATCH_UP_GAP; drops that follow each other closely double that gap,
// up to CATCH_UP_GAP_MAX.
inline constexpr double LAG_LIMIT = 1.5;
inline constexpr int LAG_TICKS = 2;
inline constexpr int CATCH_UP_GAP = 20;
inline constexpr int CATCH_UP_GAP_MAX = 320;

}  // namespace korvessa::gui::live
