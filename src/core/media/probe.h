#pragma once

#include <QString>

// The stream test: runs ffprobe once against a stream address and says, in Vietnamese, whether it
// delivers video and what video, or what the operator has to fix. Keeps no state, writes no log.
namespace korvessa::probe {

struct ProbeResult {
  bool ok = false;           // the address delivered at least one video stream
  QString message;           // "OK", or the reason in Vietnamese (never the unmasked address)
  QString codec;             // video codec as ffprobe names it (h264, hevc, ...)
  int width = 0;             // pixels
  int height = 0;
  double fps = 0.0;          // frames per second
  QString audio;             // audio codec; empty without an audio stream
  bool auth_failed = false;  // the camera refused the account (401): stop retrying

  // One line for the operator: "H264 1920x1080 @ 25 fps, âm thanh AAC", or `message`.
  QString summary() const;
};

inline constexpr int DEFAULT_TIMEOUT_SECONDS = 12;

// Tests `url` (account included). Blocks its thread for up to `timeout_seconds` (> 2; the RTSP
// socket time-out handed to ffprobe is 2 s shorter) plus the time to kill and reap the tool.
// Reentrant: call it from worker threads, never from the GUI thread.
// Every expected failure comes back as a result; an ffprobe that exists but cannot be started
// (process::SpawnError), output that is not JSON (jsonio::JsonFileError) and a time-out of 2 or
// less (std::invalid_argument) are thrown.
ProbeResult probe(const QString& url, int timeout_seconds = DEFAULT_TIMEOUT_SECONDS);

// Frames per second from ffprobe's "numerator/denominator" text; 0 for anything malformed or a
// zero denominator.
double fps_of(const QString& rate);

}  // namespace korvessa::probe
