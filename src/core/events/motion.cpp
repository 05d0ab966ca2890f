// The software motion watcher: an ffmpeg decoder of the camera's stream, a detector per run,
// and the shared event, coverage and thumbnail bookkeeping.
#include "core/events/motion.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/mask.h"
#include "core/media/stream_errors.h"
#include "core/media/streams.h"

namespace korvessa::events {

namespace {

const QString WATCHING = QStringLiteral("phần mềm: đang theo dõi");
const QString LOST = QStringLiteral("phần mềm: mất kết nối – đang thử lại");
const QString REFUSED = QStringLiteral("phần mềm: sai mật khẩu – thử lại sau 30 phút");

// The decoder runs at log level error, so its error output holds only its messages; the tail
// kept is ample for them and bounds what a chatty child can make us hold.
constexpr std::size_t ERROR_TAIL_BYTES = 64 * 1024;
// After the decoder's output ended, how long its error output may take to end too.
constexpr double ERROR_DRAIN_SECONDS = 2;

log::Logger& elog() {
  static log::Logger logger("korvessa.events");
  return logger;
}

void keep_tail(std::string& text) {
  if (text.size() > ERROR_TAIL_BYTES) text.erase(0, text.size() - ERROR_TAIL_BYTES);
}

// Refused credentials only as the camera's reply says so ("401 Unauthorized" to DESCRIBE, an
// HTTP 401), each line masked first: a 401 in a path, a port or a password decides nothing.
bool refused_account(const std::string& errors) {
  const QString text = QString::fromUtf8(errors);
  for (const QString& line : text.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts)) {
    if (streams::is_auth_failure(secret::mask(line))) return true;
  }
  return false;
}

int poll_ms(double seconds) { return int(std::clamp(seconds, 0.0, 1.0) * 1000); }

}  // namespace

SoftMotionWatcher::SoftMotionWatcher(std::shared_ptr<const config::Camera> cam, QString stream_url,
                                     QString snapshot_url, int sensitivity, bool realtime, Clock& clock)
    : OnvifEventWatcher(std::move(cam), std::move(snapshot_url), clock),
      stream_url_(std::move(stream_url)), sensitivity_(sensitivity), realtime_(realtime),
      // Without one (no descriptor left) a stop is still seen, at the next one-second slice.
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  set_status(QStringLiteral("phần mềm: đang kết nối"));
}

SoftMotionWatcher::~SoftMotionWatcher() = default;

void SoftMotionWatcher::stop() {
  OnvifEventWatcher::stop();
  if (!wake_.valid()) return;
  const std::uint64_t one = 1;
  // Cannot fail in a way that matters: a full counter is already a wake-up.
  [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

std::vector<std::string> SoftMotionWatcher::cmd() const {
  // One decoding thread and one filter thread: a picture this small gains nothing from more, and
  // ffmpeg's automatic choice starts dozens per decoder, whose wake-ups cost more than the work.
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-filter_threads", "1"};
  // TCP keeps RTSP frames whole through lossy networks.
  if (stream_url_.startsWith(QLatin1String("rtsp://"))) argv.insert(argv.end(), {"-rtsp_transport", "tcp"});
  if (realtime_) argv.push_back("-re");
  const std::string filter = "fps=" + std::to_string(FPS) + ",scale=" + std::to_string(W) +
                             ":" + std::to_string(H) + ",format=gray";
  argv.insert(argv.end(),
              {"-threads", "1", "-i", stream_url_.toStdString(), "-an", "-vf", filter, "-f", "rawvideo", "pipe:1"});
  return argv;
}

void SoftMotionWatcher::run() {
  double backoff = FIRST_BACKOFF;
  while (!stop_requested()) {
    process::Child child;
    double pause = 0;
    try {
      pause = decode_run(child, backoff);
    } catch (...) {
      // Something the run does not expect (the event files cannot be written): the decoder ends,
      // what can still be written is, and the watcher tries again later rather than dying.
      const QString what = QString::fromStdString(errors::message_of(std::current_exception()));
      end_child(child);
      settle();
      set_status(QStringLiteral("lỗi: ") + what);
      elog().warning("%s: phát hiện chuyển động gặp lỗi: %s, thử lại sau %s giây", cam_->code(), what,
                     std::to_string(int(backoff)));
      pause = backoff;
      backoff = std::min(MAX_BACKOFF, backoff * 2);
    }
    if (stop_requested() || wait_stop(pause)) break;
  }
  settle();
}

double SoftMotionWatcher::decode_run(process::Child& child, double& backoff) {
  // Only the schemes the system records reach ffmpeg; any other address (a file, a protocol
  // that reads local data) is refused until the camera's address changes.
  if (!streams::is_stream_address(stream_url_)) {
    set_status(QStringLiteral("phần mềm: địa chỉ luồng không dùng được"));
    return AUTH_WAIT;
  }
  MotionDetector detector(sensitivity_);
  process::Options opts;
  opts.stdout_mode = process::Output::pipe;
  opts.stderr_mode = process::Output::pipe;
  // Spawned from the watcher's thread, so it dies with it: a crashed service leaves no decoder.
  opts.die_with_parent = true;
  opts.death_signal = SIGKILL;
  try {
    child = process::Child::spawn(cmd(), opts);
  } catch (const process::SpawnError& e) {
    set_status(QStringLiteral("phần mềm: lỗi ffmpeg (") +
               QString::fromStdString(std::system_category().message(e.error())) + QLatin1Char(')'));
    return TOOL_WAIT;
  }
  decoder_pid_ = child.pid();

  std::string frames, errors;
  bool delivered = false;
  double last_save = clock_.monotonic();
  double last_frame = last_save;
  bool stalled = false;
  while (!stop_requested()) {
    pollfd fds[3] = {{child.stdout_fd(), POLLIN, 0}, {child.stderr_fd(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    const double left = last_frame + STALL_SECONDS - clock_.monotonic();
    // Slices of at most a second, so the stall deadline follows the clock seam.
    if (::poll(fds, 3, poll_ms(left)) < 0 && errno != EINTR) errors::throw_errno("poll");
    if (child.pipe_open(process::Pipe::err)) {
      child.read_available(process::Pipe::err, errors);
      keep_tail(errors);
    }
    child.read_available(process::Pipe::out, frames);
    std::size_t used = 0;
    for (; frames.size() - used >= FRAME && !stop_requested(); used += FRAME) {
      last_frame = clock_.monotonic();
      on_frame(detector, reinterpret_cast<const std::uint8_t*>(frames.data() + used), delivered, backoff, last_save);
    }
    frames.erase(0, used);
    // The end of the stream; a last partial frame is dropped with it.
    if (!child.pipe_open(process::Pipe::out)) break;
    // A stream that stopped sending (a frozen camera, a half-open connection) would otherwise
    // hold the watcher in "watching" forever.
    if (clock_.monotonic() - last_frame >= STALL_SECONDS) {
      stalled = true;
      break;
    }
  }
  const bool stopping = stop_requested();
  if (!stopping && !stalled) {
    // The decoder ended its output by itself; its error output follows it within moments (a
    // wait on the pipe, in real time), and its whole text decides the cause.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(ERROR_DRAIN_SECONDS);
    while (child.pipe_open(process::Pipe::err) && std::chrono::steady_clock::now() < until) {
      pollfd fd{child.stderr_fd(), POLLIN, 0};
      ::poll(&fd, 1, 100);
      child.read_available(process::Pipe::err, errors);
      keep_tail(errors);
    }
  }
  settle();
  end_child(child);
  if (stopping || stop_requested()) return 0;
  if (!stalled && refused_account(errors)) {
    set_status(REFUSED);
    elog().warning("%s: camera từ chối tài khoản khi phát hiện chuyển động, thử lại sau 30 phút", cam_->code());
    return AUTH_WAIT;
  }
  set_status(LOST);
  const double pause = backoff;
  backoff = std::min(MAX_BACKOFF, backoff * 2);
  return pause;
}

void SoftMotionWatcher::on_frame(MotionDetector& detector, const std::uint8_t* frame, bool& delivered,
                                 double& backoff, double& last_save) {
  if (!delivered) {
    delivered = true;
    backoff = FIRST_BACKOFF;
    set_status(WATCHING);
    cov_start_ = local_now();
    last_ok_ = cov_start_;
  }
  on_state(detector.feed({frame, FRAME}));
  last_ok_ = local_now();
  flush();
  if (clock_.monotonic() - last_save >= WATCH_CHUNK) {
    save_coverage();
    last_save = clock_.monotonic();
  }
}

void SoftMotionWatcher::end_child(process::Child& child) noexcept {
  try {
    if (!child.empty() && child.running()) {
      process::StopOptions opts;
      opts.signal = SIGTERM;
      opts.grace_seconds = KILL_GRACE;
      opts.kill_wait_seconds = 2;
      process::stop_all({&child}, opts, leftovers_);
    }
    leftovers_.reap();
  } catch (...) {
    elog().exception("%s: không dừng được ffmpeg phát hiện chuyển động", cam_->code());
  }
  decoder_pid_ = 0;
}

}  // namespace korvessa::events
