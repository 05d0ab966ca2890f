#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/base/fd.h"
#include "core/base/process.h"
#include "core/events/detector.h"
#include "core/events/events.h"

// Software motion watching, for cameras that send no ONVIF events: an `ffmpeg` child decodes the
// camera's stream into small grey frames (W x H pixels, FPS a second) on a
// pipe, a MotionDetector judges each frame, and the shared watcher bookkeeping turns the answers
// into events, coverage and thumbnails (source "software").
namespace korvessa::events {

// Contract, beyond the base's:
//  - one decoder child at a time, owned by the watcher's thread, spawned from it (so it dies
//    with that thread) and always reaped by it: SIGTERM, then SIGKILL after KILL_GRACE seconds;
//  - `stop` sets the stop flag and wakes the thread, which ends the decoder, writes the final
//    coverage and the event in progress, and ends; `stop` itself returns at once, so a caller on
//    the service loop is never held up by a slow child;
//  - nothing leaves the thread: an unexpected failure (a full disk) ends the decoder, shows
//    "lỗi: …", and is retried after the doubling back-off.
class SoftMotionWatcher : public OnvifEventWatcher {
 public:
  static constexpr double FIRST_BACKOFF = 10;
  static constexpr double MAX_BACKOFF = 300;
  static constexpr double TOOL_WAIT = 60;     // after ffmpeg could not be started
  static constexpr double AUTH_WAIT = 1800;   // after the camera refused the account
  static constexpr double STALL_SECONDS = 30;  // without a frame, a run is given up
  static constexpr double KILL_GRACE = 5;      // SIGTERM to SIGKILL

  SoftMotionWatcher(std::shared_ptr<const config::Camera> cam, QString stream_url, QString snapshot_url = {},
                    int sensitivity = 6, bool realtime = false, Clock& clock = system_clock());
  ~SoftMotionWatcher() override;

  Source source() const override { return Source::software; }
  const QString& stream_url() const { return stream_url_; }
  int sensitivity() const { return sensitivity_; }
  bool realtime() const { return realtime_; }

  void stop() override;

  // The decoder's command line for the stream address as given: raw grey frames on standard
  // output. `-rtsp_transport tcp` only for "rtsp://" (exact prefix), `-re` when `realtime`.
  std::vector<std::string> cmd() const;
  // The pid of the decoder running now, 0 when none (any thread).
  pid_t decoder_pid() const { return decoder_pid_.load(); }

 protected:
  void run() override;

 private:
  // One run of the decoder, from its start to its end; returns the seconds to wait before the
  // next (0 when stopping). `child` is the run's decoder, so a failure can still end it.
  double decode_run(process::Child& child, double& backoff);
  // Hands one frame to the detector and the bookkeeping.
  void on_frame(MotionDetector& detector, const std::uint8_t* frame, bool& delivered, double& backoff,
                double& last_save);
  // SIGTERM, KILL_GRACE seconds, SIGKILL; reaps. Nothing for an empty or ended child.
  void end_child(process::Child& child) noexcept;

  QString stream_url_;
  int sensitivity_;
  bool realtime_;
  process::ReapList leftovers_;  // decoders that outlived SIGKILL's wait; watcher thread only
  UniqueFd wake_;  // eventfd that `stop` writes, so a run waiting for frames sees it at once
  std::atomic<pid_t> decoder_pid_{0};
};

}  // namespace korvessa::events
