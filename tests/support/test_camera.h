#pragma once

#include <sys/types.h>

#include <QString>
#include <string>

#include "core/base/process.h"

namespace korvessa::testing {

enum class CameraAuth { none, digest, basic };
// What the streams show: a moving ball with a clock, or a colour chart that never changes.
enum class CameraPicture { moving, still };
// The sound sent with `audio`: AAC, or G.711 A-law / mu-law as many shop cameras send.
enum class CameraSound { aac, pcma, pcmu };
// mjpeg: the MJPEG camera over HTTP instead (tests/peers/mjpeg_camera): JPEG pictures at 10 fps,
// 320x240, without timestamps, sound or account; url() gives its http address whatever the path.
enum class CameraCodec { h264, h265, mjpeg };

struct TestCameraOptions {
  int cameras = 0;  // besides /main and /sub, also /camK/main and /camK/sub for K = 1..cameras
  bool audio = false;  // audio beside the video (`sound` says which)
  CameraPicture picture = CameraPicture::moving;
  CameraAuth auth = CameraAuth::none;
  std::string user = "admin";
  std::string password = "secret";
  int port = 0;  // 0: the camera picks a free port (read back with port())
  double ready_timeout_seconds = 20;
  CameraSound sound = CameraSound::aac;  // with `audio`
  CameraCodec codec = CameraCodec::h264;
  int bframes = 0;  // B-frames between references (H.264: main profile; H.265: open picture groups)
  bool pyramid = false;  // with 2 or more B-frames: the middle one a reference for the others
  bool udp_only = false;  // media over UDP only: a SETUP asking for TCP is refused (461)
  int mjpeg_bunch = 1;  // mjpeg: pictures sent this many at a time in one write (1..5)
};

// The RTSP test camera (tests/peers/camera) on 127.0.0.1, started through core/process.
//
// Streams: /main is H.264 640x360 at 15 fps, /sub 320x180 at 10 fps, a key frame every second,
// audio on both with `audio` (AAC, or G.711 as `sound` says), H.265 or B-frames as `codec` and `bframes` say; the picture as `picture` says. The constructor starts the camera and returns once it serves;
// the destructor always kills and reaps it. Not thread-safe: use it from the test's thread. The
// camera dies with the thread that started it (so a crashed test leaves no camera behind): do not
// create it on a short-lived worker thread.
//
//   TestCamera cam({.audio = true, .auth = CameraAuth::digest});
//   probe::probe(cam.url("/main"));           // rtsp://admin:secret@127.0.0.1:<port>/main
//   cam.freeze();  ...  cam.resume();         // stall and recover the media
//   cam.stop();    ...  cam.start();          // the camera goes away and comes back, same port
class TestCamera {
 public:
  // Throws std::runtime_error when the camera does not report that it serves within
  // `ready_timeout_seconds` (and process::SpawnError when it cannot be started at all).
  explicit TestCamera(TestCameraOptions opts = {});
  ~TestCamera();
  TestCamera(const TestCamera&) = delete;
  TestCamera& operator=(const TestCamera&) = delete;

  const TestCameraOptions& options() const { return opts_; }
  int port() const { return port_; }
  QString host() const { return QStringLiteral("127.0.0.1"); }

  // "rtsp://[user:password@]127.0.0.1:<port><path>". The account (percent-encoded) is put in
  // only when the camera asks for one and `with_credentials` is true. `path` may omit its "/".
  QString url(const QString& path = QStringLiteral("/main"), bool with_credentials = true) const;

  // Stops sending media while every RTSP session stays open (a stalled camera); returns once the
  // camera has done it. resume() sends media again; clients see a key frame within a second.
  void freeze();
  void resume();

  // Ends the camera (SIGTERM, SIGKILL when it lingers); clients lose their connections.
  void stop();
  // Starts it again on the same port; returns once it serves. Nothing when it runs.
  void start();
  bool running() const { return child_.running(); }
  // Requests refused although they carried credentials (failed logins), so far.
  int refused_logins();
  pid_t pid() const { return child_.pid(); }

 private:
  std::string wait_line(const std::string& prefix, double seconds);

  TestCameraOptions opts_;
  int port_ = 0;
  process::Child child_;
  std::string pending_;  // camera output not yet split into lines
  int refused_ = 0;
};

}  // namespace korvessa::testing
