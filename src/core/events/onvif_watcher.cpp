// The motion watcher thread: events, coverage and thumbnails from a stream of motion states, and
// the ONVIF side that keeps a PullPoint subscription going.
#include "core/events/onvif_watcher.h"

#include <pthread.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <chrono>
#include <thread>

#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/mask.h"
#include "core/base/process.h"
#include "core/devices/device_error.h"
#include "core/devices/http.h"
#include "core/devices/onvif.h"
#include "core/events/event_store.h"
#include "core/base/outside_text.h"
#include "core/events/pullpoint.h"
#include "core/media/streams.h"

namespace korvessa::events {

namespace {

constexpr double FIRST_BACKOFF = 10;
constexpr double MAX_BACKOFF = 300;
constexpr double AUTH_WAIT = 1800;
constexpr double RENEW_AFTER = 240;
constexpr double THUMB_TIMEOUT = 15;
// The least time from one pull to the next after a pull that brought messages: a burst of events
// is still read within seconds, a camera that sends a message with every answer is not hammered.
constexpr double MESSAGE_PULL_GAP = 1;

// Made by hand rather than through get_logger, whose first call may throw: a record of this
// logger installs the sink itself and never throws, which the thread's last handler relies on.
log::Logger& elog() {
  static log::Logger logger("korvessa.events");
  return logger;
}

}  // namespace

QString source_name(Source source) { return source == Source::software ? SRC_SOFTWARE : SRC_ONVIF; }

OnvifEventWatcher::OnvifEventWatcher(std::shared_ptr<const config::Camera> cam, QString snapshot_url, Clock& clock)
    : cam_(std::move(cam)), snapshot_url_(std::move(snapshot_url)), clock_(clock),
      status_(QStringLiteral("đang kết nối")) {}

OnvifEventWatcher::~OnvifEventWatcher() {
  if (thumb_grab_.joinable()) thumb_grab_.join();
  // The thread holds the watcher: only that thread itself can be letting go of it last, as it
  // returns, and a thread cannot join itself.
  if (thread_.joinable()) thread_.detach();
}

void OnvifEventWatcher::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

QString OnvifEventWatcher::status() const {
  std::lock_guard<std::mutex> g(mu_);
  return status_;
}

WatchProblem OnvifEventWatcher::problem() const {
  std::lock_guard<std::mutex> g(mu_);
  return problem_;
}

std::optional<wall::LocalTime> OnvifEventWatcher::active_since() const {
  std::lock_guard<std::mutex> g(mu_);
  return active_since_;
}

void OnvifEventWatcher::set_status(const QString& text, WatchProblem problem) {
  std::lock_guard<std::mutex> g(mu_);
  status_ = secret::mask(text);
  problem_ = problem;
}

void OnvifEventWatcher::set_active_since(std::optional<wall::LocalTime> t) {
  std::lock_guard<std::mutex> g(mu_);
  active_since_ = t;
}

bool OnvifEventWatcher::started() const {
  std::lock_guard<std::mutex> g(mu_);
  return started_;
}

bool OnvifEventWatcher::stopped() const {
  std::lock_guard<std::mutex> g(mu_);
  return stopped_;
}

bool OnvifEventWatcher::stop_requested() const { return stopped(); }

bool OnvifEventWatcher::ended() const {
  std::lock_guard<std::mutex> g(mu_);
  return ended_;
}

bool OnvifEventWatcher::wait_ended(double seconds) const {
  std::unique_lock<std::mutex> g(mu_);
  return cv_.wait_for(g, std::chrono::duration<double>(seconds), [this] { return !started_ || ended_; });
}

void OnvifEventWatcher::start() {
  std::shared_ptr<OnvifEventWatcher> self = shared_from_this();  // throws for a watcher not made shared
  {
    std::lock_guard<std::mutex> g(mu_);
    if (started_) return;
    started_ = true;
  }
  // The thread holds the watcher alive; its owner joins it (join) before letting go.
  thread_ = std::thread([self] { self->thread_body(); });
}

void OnvifEventWatcher::stop() {
  std::lock_guard<std::mutex> g(mu_);
  stopped_ = true;
  stop_source_.request_stop();
  cv_.notify_all();
}

bool OnvifEventWatcher::hold(double seconds) { return wait_stop(seconds); }

bool OnvifEventWatcher::wait_stop(double seconds) {
  std::unique_lock<std::mutex> g(mu_);
  return cv_.wait_for(g, std::chrono::duration<double>(seconds), [this] { return stopped_; });
}

void OnvifEventWatcher::thread_body() noexcept {
  const std::string name = "events-" + cam_->code().toStdString();
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  try {
    run();
  } catch (...) {
    // `run` handles its own failures; whatever still gets here ends the thread, shown and
    // logged, and the service starts a new watcher at its next re-sync.
    const std::string what = errors::message_of(std::current_exception());
    set_status(QStringLiteral("lỗi: ") + QString::fromStdString(what));
    elog().exception("%s: theo dõi sự kiện dừng vì lỗi", cam_->code());
  }
  if (thumb_grab_.joinable()) thumb_grab_.join();  // a grab ends at the stop, or within its time limit
  std::lock_guard<std::mutex> g(mu_);
  ended_ = true;
  cv_.notify_all();
}

wall::LocalTime OnvifEventWatcher::local_now() const { return wall::to_local(clock_.now()); }

void OnvifEventWatcher::run() {
  pullpoint_ = std::make_unique<PullPoint>(cam_, stop_source_.get_token(), pull_timeouts_);
  double backoff = FIRST_BACKOFF;
  while (!stop_requested()) {
    try {
      pullpoint_->subscribe();
      set_status(QStringLiteral("đang nhận sự kiện"));
      backoff = FIRST_BACKOFF;
      double renewed = clock_.monotonic();
      cov_start_ = local_now();
      last_ok_ = cov_start_;
      while (!stop_requested()) {
        const double asked = clock_.monotonic();
        std::size_t messages = 0;
        for (bool on : pullpoint_->pull(&messages)) on_state(on);
        last_ok_ = local_now();
        flush();
        if (wall::seconds_between(*cov_start_, *last_ok_) >= WATCH_CHUNK) save_coverage();
        if (clock_.monotonic() - renewed > RENEW_AFTER) {
          pullpoint_->renew();
          renewed = clock_.monotonic();
        }
        // The next pull waits out the rest of this one's pace, whatever it returned (its states
        // are acted on above, at once): a camera that answers an idle pull at once, ignoring the
        // time-out the pull asked for, is asked again only when that time is up; one that
        // answers every pull at once with a message (some repeat a state each time) about once
        // a second. Never a tight loop.
        const double pace = messages == 0 ? PULL_HOLD : MESSAGE_PULL_GAP;
        const double rest = pace - (clock_.monotonic() - asked);
        if (rest > 0 && hold(rest)) break;
      }
    } catch (...) {
      if (fail(std::current_exception(), backoff)) break;
    }
  }
  settle();
  pullpoint_->unsubscribe();
}

// Refused credentials wait half an hour, and so does any refusal of an account that has not
// worked on the camera in this process; a connection or event-service failure backs off,
// doubling from 10 s to 300 s; anything unexpected (a full disk) shows as "lỗi: …", is logged
// and backs off the same way. The coverage and the event in progress are written first. The
// subscription held is ended before the next one is made (PullPoint::subscribe), except after a
// refused account, which its unsubscribe would carry once more.
bool OnvifEventWatcher::fail(std::exception_ptr error, double& backoff) {
  QString what = outside::text(errors::message_of(error));
  // The libraries' own texts (curl's, the XML parser's) go to the log; the status is Vietnamese.
  const auto log_detail = [&](const std::string& detail) {
    if (detail.empty() || detail == logged_detail_) return;  // a camera that stays down says it once
    logged_detail_ = detail;
    elog().info("%s: sự kiện – %s (%s)", cam_->code(), what, outside::text(detail));
  };
  try {
    std::rethrow_exception(error);
  } catch (const http::Cancelled&) {
    return true;  // the stop cut the call short: nothing to say about the camera
  } catch (const AuthError&) {
    set_status(QStringLiteral("lỗi: ") + what);
    elog().warning("%s: sự kiện – %s, thử lại sau 30 phút", cam_->code(), what);
    settle();
    if (pullpoint_) pullpoint_->abandon();
    return wait_stop(AUTH_WAIT);
  } catch (const AccountNotWorking& e) {
    set_status(QStringLiteral("camera từ chối (") + what + QStringLiteral("), thử lại sau 30 phút"));
    elog().warning("%s: sự kiện – camera từ chối tài khoản chưa dùng được lần nào: %s%s, thử lại sau 30 phút",
                   cam_->code(), what,
                   e.detail().empty() ? QString() : QStringLiteral(" (") + outside::text(e.detail()) + QLatin1Char(')'));
    settle();
    return wait_stop(AUTH_WAIT);
  } catch (const NoEventService& e) {
    set_status(QStringLiteral("mất kết nối (") + what + QLatin1Char(')'), WatchProblem::no_event_service);
    log_detail(e.detail());
  } catch (const EventServiceError&) {
    set_status(QStringLiteral("mất kết nối (") + what + QLatin1Char(')'));
  } catch (const onvif::OnvifError& e) {
    set_status(QStringLiteral("mất kết nối (") + what + QLatin1Char(')'));
    log_detail(e.detail());
  } catch (const http::NetworkError& e) {
    what = devices::network_text(e.failure());
    set_status(QStringLiteral("mất kết nối (") + what + QLatin1Char(')'));
    log_detail(e.what());
  } catch (const xml::ParseError& e) {
    what = devices::error_text(error);
    set_status(QStringLiteral("mất kết nối (") + what + QLatin1Char(')'));
    log_detail(e.what());
  } catch (...) {
    set_status(QStringLiteral("lỗi: ") + what);
    elog().warning("%s: theo dõi sự kiện gặp lỗi: %s, thử lại sau %s giây", cam_->code(), what,
                   std::to_string(int(backoff)));
  }
  settle();
  const bool stopping = wait_stop(backoff);
  backoff = std::min(MAX_BACKOFF, backoff * 2);
  return stopping;
}

void OnvifEventWatcher::settle() noexcept {
  try {
    save_coverage(true);
  } catch (...) {
    cov_start_.reset();
    last_ok_.reset();
    elog().exception("%s: không ghi được khoảng theo dõi", cam_->code());
  }
  try {
    flush(true);
  } catch (...) {
    // The event cannot be written (a full disk): it is dropped rather than retried forever.
    set_active_since(std::nullopt);
    thumb_.clear();
    elog().exception("%s: không ghi được sự kiện", cam_->code());
  }
}

void OnvifEventWatcher::on_state(bool on) {
  const wall::LocalTime now = local_now();
  if (on) {
    last_motion_ = now;
    if (!active_since()) {
      set_active_since(now);
      take_thumb(now);
    }
  } else if (motion_on_) {
    last_motion_ = now;  // the moment the motion ended
  }
  motion_on_ = on;
}

void OnvifEventWatcher::flush(bool force) {
  const std::optional<wall::LocalTime> since = active_since();
  if (!since) return;
  const wall::LocalTime now = local_now();
  if (motion_on_) last_motion_ = now;
  const double quiet = wall::seconds_between(last_motion_.value_or(now), now);
  const bool too_long = wall::seconds_between(*since, now) >= MAX_EVENT;
  if (!(force || (!motion_on_ && quiet >= MERGE_GAP) || too_long)) return;
  Event ev;
  ev.cam = cam_->number;
  ev.type = MOTION;
  ev.start = *since;
  ev.end = std::max(last_motion_.value_or(now), *since + std::chrono::seconds(1));
  ev.thumb = thumb_;
  ev.src = source_name(source());
  append(ev);
  thumb_.clear();
  // A motion that goes on past the longest event continues in a new one, without a thumbnail.
  set_active_since(too_long && motion_on_ ? std::optional<wall::LocalTime>(now) : std::nullopt);
}

void OnvifEventWatcher::save_coverage(bool final) {
  if (cov_start_ && last_ok_ && *last_ok_ > *cov_start_) {
    append_watch(cam_->number, *cov_start_, *last_ok_, source_name(source()));
    cov_start_ = last_ok_;
  }
  if (final) {
    cov_start_.reset();
    last_ok_.reset();
  }
}

std::vector<std::string> OnvifEventWatcher::thumb_command(const QString& snapshot_url, const QString& output) {
  const QString url = streams::tool_address(snapshot_url);
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error"};
  // TCP keeps RTSP frames whole through lossy networks; HTTP sources take no RTSP option.
  if (url.startsWith(QLatin1String("rtsp://")) || url.startsWith(QLatin1String("rtsps://")))
    argv.insert(argv.end(), {"-rtsp_transport", "tcp"});
  // Only key frames are decoded: a grab joins the stream between two of them, and the pictures
  // before the first lean on pictures it never got (an H.265 decoder makes them of flat grey).
  argv.insert(argv.end(), {"-skip_frame", "nokey", "-i", url.toStdString(), "-frames:v", "1", "-vf", "scale=320:-2",
                           "-q:v", "6", "-y", fileio::path_bytes(output)});
  return argv;
}

void OnvifEventWatcher::take_thumb(wall::LocalTime when) {
  if (snapshot_url_.isEmpty()) return;
  const double mono = clock_.monotonic();
  if (last_thumb_ && mono - *last_thumb_ < MIN_THUMB_GAP) return;
  last_thumb_ = mono;
  const QDate day = wall::date_of(when);
  const QString rel = QStringLiteral("thumbs/") + day.toString(Qt::ISODate) + QLatin1Char('/') + cam_->code() +
                      QLatin1Char('-') + iso_seconds(when).mid(11).remove(QLatin1Char(':')) + QStringLiteral(".jpg");
  const QString out = events_dir() + QLatin1Char('/') + rel;
  fileio::make_folders(events_dir() + QStringLiteral("/thumbs"), "không tạo được thư mục ảnh sự kiện", 0700);
  fileio::make_folders(QFileInfo(out).path(), "không tạo được thư mục ảnh sự kiện", 0700);
  thumb_ = rel;
  // Only the schemes the system records may reach ffmpeg; any other address gets no picture.
  if (!streams::is_stream_address(snapshot_url_)) return;
  // The previous grab ended long ago (its limit is shorter than the gap between grabs).
  if (thumb_grab_.joinable()) thumb_grab_.join();
  thumb_grab_ = std::thread([url = snapshot_url_, out, stop = stop_source_.get_token()] {
    try {
      grab_thumb(url, out, stop);  // a failed or late grab leaves no picture
    } catch (...) {
    }
  });
}

bool OnvifEventWatcher::grab_thumb(const QString& snapshot_url, const QString& output, std::stop_token stop) {
  if (!streams::is_stream_address(snapshot_url)) return false;
  const QFileInfo target(output);
  const QString tmp = fileio::fresh_temp(target.path() + QStringLiteral("/.") + target.completeBaseName() + u'.',
                                         u'.' + target.suffix());
  try {
    process::Options opts;
    opts.stdout_mode = process::Output::discard;
    // A pipe, not discarded: `run` asks `cancel` while it reads one, so the watcher's stop
    // never waits for a grab.
    opts.stderr_mode = process::Output::pipe;
    opts.cancel = [stop] { return stop.stop_requested(); };
    const process::RunResult r = process::run(thumb_command(snapshot_url, tmp), THUMB_TIMEOUT, opts);
    // Judged by what it wrote: a grab cut short may leave an empty file and still end well; one
    // killed at its time-out or by the stop may leave half a picture.
    if (!r.timed_out() && !r.cancelled && QFileInfo(tmp).size() > 0) {
      fileio::place(tmp, output);
      return true;
    }
  } catch (const std::system_error&) {
    // A folder with entries in the picture's name: the event goes without a picture.
  } catch (...) {
    ::unlink(fileio::path_bytes(tmp).c_str());
    throw;
  }
  ::unlink(fileio::path_bytes(tmp).c_str());
  return false;
}

}  // namespace korvessa::events
