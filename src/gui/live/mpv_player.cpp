#include "gui/live/mpv_player.h"

#include <mpv/client.h>

#include <QCoreApplication>
#include <QSet>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/base/clock.h"
#include "gui/common/guarded_slot.h"
#include "gui/live/constants.h"
#include "gui/live/input_methods.h"

namespace korvessa::gui::live {

namespace {

log::Logger& live_log() { return log::get_logger("korvessa.live"); }

// mpv's own Matroska demuxer says so (at error level) when it meets bytes that are no part of a
// recording and looks for the next readable cluster past them.
bool reports_damage(const std::string& prefix, const std::string& text) {
  return prefix == "mkv" && text.find("Corrupt file detected") != std::string::npos;
}

std::mutex g_vo_mu;
QString g_vo_override;  // tests only

// Whether the machine has a DRM render node at all, read once per process.
bool has_render_node() {
  static const bool present = !hwdec::gpus().empty();
  return present;
}

QString video_output(bool gpu_present) {
  std::lock_guard<std::mutex> g(g_vo_mu);
  if (!g_vo_override.isEmpty()) return g_vo_override;
  return gpu_present ? QStringLiteral("gpu,x11") : QStringLiteral("x11");
}

// Profiles that this libmpv refused, each warned about once per process.
std::mutex g_profiles_mu;
QSet<QString> g_refused_profiles;

bool first_refusal(const QString& profile) {
  std::lock_guard<std::mutex> g(g_profiles_mu);
  if (g_refused_profiles.contains(profile)) return false;
  g_refused_profiles.insert(profile);
  return true;
}

const std::array<const char*, 5> HW_ERRORS = {
    "hardware accelerator failed", "Failed to upload decode parameters", "invalid VAContextID",
    "Failed to end picture decode", "vaapi"};

std::string trimmed(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

QString mpv_text(int err) { return QString::fromUtf8(mpv_error_string(err)); }

// Observed properties, by the reply id they are observed under.
enum Observed : std::uint64_t { OBS_IDLE = 1, OBS_VIDEO, OBS_PLAYBACK_TIME, OBS_TIME_POS, OBS_EOF, OBS_DEMUX };

// Reply ids of queued requests begin above the observation ids.
constexpr std::uint64_t FIRST_REQUEST = 100;

std::optional<double> double_of(const mpv_event_property& p) {
  if (p.format == MPV_FORMAT_DOUBLE && p.data) return *static_cast<double*>(p.data);
  return std::nullopt;
}

bool flag_of(const mpv_event_property& p, bool fallback) {
  if (p.format == MPV_FORMAT_FLAG && p.data) return *static_cast<int*>(p.data) != 0;
  return fallback;
}

// Sets one option before initialisation; "profile" lists are applied one profile at a time so
// that a profile an older libmpv lacks (Debian 12's 0.35 has no "fast") costs only a warning.
void set_option(mpv_handle* h, const QString& code, const QString& name, const QString& value) {
  if (name == QLatin1String("profile")) {
    for (const QString& p : value.split(',', Qt::SkipEmptyParts)) {
      int rc = mpv_set_option_string(h, "profile", p.toUtf8().constData());
      if (rc < 0 && first_refusal(p)) {
        live_log().warning("%s: mpv không có cấu hình sẵn \"%s\" (%s) – bỏ qua", code, p,
                           mpv_text(rc));
      }
    }
    return;
  }
  int rc = mpv_set_option_string(h, name.toUtf8().constData(), value.toUtf8().constData());
  if (rc < 0) {
    throw PlayerError("mpv option " + name.toStdString() + "=" + value.toStdString() + ": " +
                      mpv_error_string(rc));
  }
}


// One libmpv core and its thread, shared by the player handle (GUI thread) and that thread. The
// thread makes the core (mpv_create, the options, mpv_initialize: tens of milliseconds, more under
// load, so never on the GUI thread), then runs its events; requests the GUI thread makes before
// the core exists are kept in order and sent as soon as it does. The GUI thread only queues
// requests (mpv_command_async, mpv_set_property_async) and reads what the thread last recorded
// from the core's own events and property changes, so no call of the GUI thread waits for the
// core. Its end: the handle's destructor only asks for it; the thread then terminates and
// destroys the core and marks `end` finished, last of all.
class MpvCore {
 public:
  MpvCore(QString code, OptionList options, std::unique_ptr<MpvLog> log)
      : code_(std::move(code)), options_(std::move(options)), log_(std::move(log)) {}

  // Starts the thread, which keeps the core alive until it has ended. `end` is marked only after
  // the thread has let go of this object (the last reference frees its options and log here),
  // so nothing of the thread touches what the GUI thread handed it once `end` says finished.
  static void start(const std::shared_ptr<MpvCore>& self) {
    std::thread([core = self]() mutable {
      const std::shared_ptr<PlayerEnd> end = core->end_;
      core->run();
      core.reset();
      end->finish();
    }).detach();
  }

  // GUI thread: the core is to end; returns at once.
  void end() {
    quitting_.store(true);
    std::lock_guard<std::mutex> g(mu_);
    if (h_) mpv_wakeup(h_);
  }

  const std::shared_ptr<PlayerEnd>& end_handle() const { return end_; }

  void command(const QStringList& args) { queue_command(args, nullptr); }
  void command_with_reply(const QStringList& args, Player::Reply done) {
    queue_command(args, std::move(done));
  }

  void queue_command(const QStringList& args, Player::Reply done) {
    check_alive();
    std::vector<QByteArray> utf8;
    utf8.reserve(static_cast<std::size_t>(args.size()));
    for (const QString& a : args) utf8.push_back(a.toUtf8());
    const bool load = args.value(0) == QLatin1String("loadfile");
    const std::uint64_t id = next_request_++;
    {
      std::lock_guard<std::mutex> g(mu_);
      requests_[id] = Request{args.value(0).toStdString(), std::move(done)};
      if (load) {
        // From now on the file properties and the load's fate are the new entry's only.
        st_.load_request = id;
        st_.load_answered = false;
        st_.load_refused = false;
        st_.wanted_entry = -1;
        st_.picture_told = false;
      }
    }
    auto send = [utf8 = std::move(utf8)](mpv_handle* h, std::uint64_t request) {
      std::vector<const char*> argv;
      for (const QByteArray& a : utf8) argv.push_back(a.constData());
      argv.push_back(nullptr);
      return mpv_command_async(h, request, argv.data());
    };
    int rc = send_or_keep(id, std::move(send));
    if (rc < 0) {
      std::lock_guard<std::mutex> g(mu_);
      requests_.erase(id);
      if (load) {
        st_.load_answered = true;
        st_.load_refused = true;
      }
      throw PlayerError(args.value(0).toStdString() + ": " + mpv_error_string(rc));
    }
  }

  void set_property(const QString& name, const QString& value) {
    check_alive();
    const QByteArray n = name.toUtf8(), v = value.toUtf8();
    const std::uint64_t id = next_request_++;
    {
      std::lock_guard<std::mutex> g(mu_);
      requests_[id] = Request{n.toStdString(), nullptr};
    }
    int rc = send_or_keep(id, [n, v](mpv_handle* h, std::uint64_t request) {
      const char* text = v.constData();
      return mpv_set_property_async(h, request, n.constData(), MPV_FORMAT_STRING, &text);
    });
    if (rc < 0) {
      std::lock_guard<std::mutex> g(mu_);
      requests_.erase(id);
      throw PlayerError(name.toStdString() + ": " + mpv_error_string(rc));
    }
  }

  bool idle_active() {
    std::lock_guard<std::mutex> g(mu_);
    return shut_down_.load() || st_.idle;
  }

  bool has_video_params() {
    std::lock_guard<std::mutex> g(mu_);
    return current_file() && st_.video;
  }

  std::optional<double> playback_time() {
    std::lock_guard<std::mutex> g(mu_);
    if (!current_file()) return std::nullopt;
    return st_.playback_time;
  }

  std::optional<double> time_pos() {
    std::lock_guard<std::mutex> g(mu_);
    if (!current_file()) return std::nullopt;
    return st_.time_pos;
  }

  bool eof_reached() {
    std::lock_guard<std::mutex> g(mu_);
    return current_file() && st_.eof;
  }

  std::optional<double> demuxer_time() {
    std::lock_guard<std::mutex> g(mu_);
    if (!current_file()) return std::nullopt;
    return st_.demux_time;
  }

  std::optional<double> damaged_at() {
    std::lock_guard<std::mutex> g(mu_);
    if (!current_file()) return std::nullopt;
    return st_.damaged_at;
  }

  FileLoad file_load() {
    std::lock_guard<std::mutex> g(mu_);
    if (st_.load_request == 0) return FileLoad::loaded;  // nothing asked yet
    if (!st_.load_answered) return FileLoad::opening;
    if (st_.load_refused) return FileLoad::failed;
    if (st_.wanted_entry < 0) return FileLoad::loaded;  // the core named no entry: cannot tell
    if (st_.failed_entry == st_.wanted_entry) return FileLoad::failed;
    if (st_.loaded_entry == st_.wanted_entry) return FileLoad::loaded;
    return FileLoad::opening;
  }

  bool alive() { return !shut_down_.load(); }

  void on_picture(std::function<void()> fn) {
    std::function<void()> due;
    {
      std::lock_guard<std::mutex> g(mu_);
      on_picture_ = std::move(fn);
      due = picture_due();
    }
    tell(std::move(due));
  }

 private:
  // What the event thread has recorded; guarded by mu_ (held only to copy a few values).
  struct State {
    bool idle = true;
    bool video = false;
    std::optional<double> playback_time;
    std::optional<double> time_pos;
    std::optional<double> demux_time;
    std::optional<double> damaged_at;  // the demux time when the file's damage was last reported
    bool eof = false;
    // The latest loadfile: its request id (0 = none yet), whether the core has answered it, and
    // the playlist entry it made. Entry ids only grow, so a late event of an older entry never
    // matches the wanted one.
    std::uint64_t load_request = 0;
    bool load_answered = false;
    bool load_refused = false;
    std::int64_t wanted_entry = -1;
    std::int64_t started_entry = -1;  // the entry being played (its properties are the ones read)
    std::int64_t loaded_entry = -1;
    std::int64_t failed_entry = -1;
    bool picture_told = false;  // the latest load's first picture has been told (on_picture)
  };

  using Send = std::function<int(mpv_handle*, std::uint64_t)>;

  // Sends a request now, or keeps it (in order) until the core exists. A request kept that the
  // core then refuses is answered as a refusal.
  // Sent under mu_ (queuing does not wait for the core), so the core cannot end in between.
  int send_or_keep(std::uint64_t id, Send send) {
    std::lock_guard<std::mutex> g(mu_);
    if (h_) return send(h_, id);
    if (shut_down_.load()) return MPV_ERROR_UNINITIALIZED;
    kept_.emplace_back(id, std::move(send));
    return 0;
  }

  // The core's thread: the requests kept while it was made, until none is left; from then on the
  // GUI thread sends its own.
  void send_kept(mpv_handle* h) {
    for (;;) {
      std::vector<std::pair<std::uint64_t, Send>> batch;
      {
        std::lock_guard<std::mutex> g(mu_);
        if (kept_.empty()) {
          h_ = h;
          return;
        }
        batch.swap(kept_);
      }
      for (auto& [id, send] : batch) {
        int rc = send(h, id);
        if (rc < 0) answered(id, rc, -1);
      }
    }
  }

  void check_alive() const {
    if (shut_down_.load()) throw PlayerError("player has shut down");
  }

  // The file properties belong to the latest load (a value of the file it replaced never reads as
  // the new one's). Before any load they are read as they are.
  bool current_file() const {
    if (shut_down_.load()) return false;
    if (st_.load_request == 0) return true;
    return st_.load_answered && !st_.load_refused &&
           (st_.wanted_entry < 0 || st_.started_entry == st_.wanted_entry);
  }

  // The caller's on_picture when the latest load has just come to its first picture; mu_ held.
  std::function<void()> picture_due() {
    if (st_.picture_told || !on_picture_ || !current_file() || st_.idle || !st_.video || !st_.playback_time)
      return nullptr;
    st_.picture_told = true;
    return on_picture_;
  }

  // `fn` on the GUI thread, posted like a reply (the GUI thread drains it with its other events).
  static void tell(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!fn || !app) return;
    QMetaObject::invokeMethod(app, guarded_slot("player picture", [fn = std::move(fn)] { fn(); }),
                              Qt::QueuedConnection);
  }

  void observe(mpv_handle* h) {
    mpv_observe_property(h, OBS_IDLE, "idle-active", MPV_FORMAT_FLAG);
    mpv_observe_property(h, OBS_VIDEO, "video-params", MPV_FORMAT_NODE);
    mpv_observe_property(h, OBS_PLAYBACK_TIME, "playback-time", MPV_FORMAT_DOUBLE);
    mpv_observe_property(h, OBS_TIME_POS, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(h, OBS_EOF, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(h, OBS_DEMUX, "demuxer-cache-time", MPV_FORMAT_DOUBLE);
  }

  void property_changed(std::uint64_t id, const mpv_event_property& p) {
    std::unique_lock<std::mutex> g(mu_);
    switch (id) {
      case OBS_IDLE:
        st_.idle = flag_of(p, true);
        break;
      case OBS_VIDEO: {
        const auto* node = static_cast<const mpv_node*>(p.data);
        st_.video = p.format == MPV_FORMAT_NODE && node && node->format == MPV_FORMAT_NODE_MAP &&
                    node->u.list && node->u.list->num > 0;
        break;
      }
      case OBS_PLAYBACK_TIME:
        st_.playback_time = double_of(p);
        break;
      case OBS_TIME_POS:
        st_.time_pos = double_of(p);
        break;
      case OBS_EOF:
        st_.eof = flag_of(p, false);
        break;
      case OBS_DEMUX:
        st_.demux_time = double_of(p);
        break;
      default:
        break;
    }
    std::function<void()> due = picture_due();
    g.unlock();
    tell(std::move(due));
  }

  // A queued request answered: the loadfile's entry, or a refusal for the log.
  void replied(const mpv_event& ev) {
    std::int64_t entry = -1;
    if (ev.event_id == MPV_EVENT_COMMAND_REPLY && ev.data) {
      const mpv_node& r = static_cast<mpv_event_command*>(ev.data)->result;
      if (r.format == MPV_FORMAT_NODE_MAP && r.u.list) {
        for (int i = 0; i < r.u.list->num; ++i) {
          const mpv_node& v = r.u.list->values[i];
          if (std::strcmp(r.u.list->keys[i], "playlist_entry_id") == 0 && v.format == MPV_FORMAT_INT64)
            entry = v.u.int64;
        }
      }
    }
    answered(ev.reply_userdata, ev.error, entry);
  }

  void answered(std::uint64_t id, int error, std::int64_t entry) {
    std::string what;
    Player::Reply done;
    std::function<void()> picture;
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = requests_.find(id);
      if (it != requests_.end()) {
        what = it->second.name;
        done = std::move(it->second.done);
        requests_.erase(it);
      }
      if (id == st_.load_request) {
        st_.load_answered = true;
        st_.load_refused = error < 0;
        st_.wanted_entry = error < 0 ? -1 : entry;
        picture = picture_due();
      }
    }
    tell(std::move(picture));
    if (error < 0) {
      live_log().warning("%s: trình phát từ chối %s: %s", code_, QString::fromStdString(what),
                         mpv_text(error));
    }
    if (done) answer(std::move(done), error < 0 ? std::optional<std::string>(mpv_error_string(error))
                                                : std::nullopt);
  }

  // `done` with `error` on the GUI thread: posted to the application object, which outlives
  // every player's event loop.
  static void answer(Player::Reply done, std::optional<std::string> error) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app, guarded_slot("player reply", [done = std::move(done), error = std::move(error)] { done(error); }),
        Qt::QueuedConnection);
  }

  // Every request still waiting for its answer gets the core's end as one.
  void answer_unanswered() {
    std::map<std::uint64_t, Request> left;
    {
      std::lock_guard<std::mutex> g(mu_);
      left.swap(requests_);
    }
    for (auto& [id, r] : left)
      if (r.done) answer(std::move(r.done), std::string("player has shut down"));
  }

  void run() {
    mpv_handle* h = nullptr;
    try {
      h = make_core();
    } catch (const std::exception& e) {
      // An ordinary opening failure for the tile: the player is dead, its load refused.
      live_log().warning("%s: không tạo được trình phát: %s", code_, e.what());
      {
        std::lock_guard<std::mutex> g(mu_);
        shut_down_.store(true);
        kept_.clear();
        if (st_.load_request != 0 && !st_.load_answered) {
          st_.load_answered = true;
          st_.load_refused = true;
        }
      }
      answer_unanswered();
      return;
    }
    send_kept(h);
    run_events(h);
    {
      // From here on the GUI thread sends nothing more to the core.
      std::lock_guard<std::mutex> g(mu_);
      shut_down_.store(true);
      h_ = nullptr;
    }
    mpv_terminate_destroy(h);
    answer_unanswered();
  }

  mpv_handle* make_core() {
    mpv_handle* h = mpv_create();
    if (!h) throw PlayerError("mpv_create failed");
    try {
      for (const auto& [name, value] : options_) set_option(h, code_, name, value);
      int rc = mpv_initialize(h);
      if (rc < 0) throw PlayerError(std::string("mpv_initialize: ") + mpv_error_string(rc));
      rc = mpv_request_log_messages(h, "error");
      if (rc < 0) throw PlayerError(std::string("mpv_request_log_messages: ") + mpv_error_string(rc));
    } catch (...) {
      mpv_terminate_destroy(h);
      throw;
    }
    observe(h);
    return h;
  }

  void run_events(mpv_handle* h) {
    while (!quitting_.load()) {
      mpv_event* ev = mpv_wait_event(h, -1);
      switch (ev->event_id) {
        case MPV_EVENT_SHUTDOWN:
          shut_down_.store(true);
          return;
        case MPV_EVENT_PROPERTY_CHANGE:
          if (ev->data) property_changed(ev->reply_userdata, *static_cast<mpv_event_property*>(ev->data));
          break;
        case MPV_EVENT_COMMAND_REPLY:
        case MPV_EVENT_SET_PROPERTY_REPLY:
          replied(*ev);
          break;
        case MPV_EVENT_START_FILE:
          if (ev->data) {
            std::lock_guard<std::mutex> g(mu_);
            st_.started_entry = static_cast<mpv_event_start_file*>(ev->data)->playlist_entry_id;
            // The values of the file before are not this one's; its own follow as changes.
            st_.video = false;
            st_.playback_time.reset();
            st_.time_pos.reset();
            st_.demux_time.reset();
            st_.damaged_at.reset();
            st_.eof = false;
            st_.picture_told = false;
          }
          break;
        case MPV_EVENT_FILE_LOADED: {
          std::lock_guard<std::mutex> g(mu_);
          st_.loaded_entry = st_.started_entry;
          break;
        }
        case MPV_EVENT_END_FILE:
          if (ev->data) {
            auto* end = static_cast<mpv_event_end_file*>(ev->data);
            std::lock_guard<std::mutex> g(mu_);
            // A file that fails, or one that ends before it ever opened, cannot be played.
            if (end->reason == MPV_END_FILE_REASON_ERROR ||
                (end->reason == MPV_END_FILE_REASON_EOF && st_.loaded_entry != end->playlist_entry_id))
              st_.failed_entry = end->playlist_entry_id;
          }
          break;
        case MPV_EVENT_LOG_MESSAGE: {
          auto* m = static_cast<mpv_event_log_message*>(ev->data);
          if (reports_damage(m->prefix ? m->prefix : "", m->text ? m->text : "")) {
            std::lock_guard<std::mutex> g(mu_);
            st_.damaged_at = st_.demux_time.value_or(0.0);
          }
          (*log_)(m->level ? m->level : "", m->prefix ? m->prefix : "", m->text ? m->text : "");
          break;
        }
        default:
          break;
      }
    }
  }

  mpv_handle* h_ = nullptr;  // set once the core exists and every kept request has gone; mu_
  QString code_;
  OptionList options_;
  std::unique_ptr<MpvLog> log_;
  std::shared_ptr<PlayerEnd> end_ = std::make_shared<PlayerEnd>();
  std::vector<std::pair<std::uint64_t, Send>> kept_;  // requests made before the core; mu_
  std::function<void()> on_picture_;                   // mu_
  std::atomic<bool> quitting_{false};
  std::atomic<bool> shut_down_{false};
  std::uint64_t next_request_ = FIRST_REQUEST;  // GUI thread
  std::mutex mu_;
  State st_;
  struct Request {
    std::string name;  // for the log
    Player::Reply done;        // the caller's, when it wants the answer
  };
  std::map<std::uint64_t, Request> requests_;  // queued requests by id
};

// The GUI thread's handle on a core: forwards, and on destruction only asks the core to end (a
// playing core takes about a tenth of a second to end; a grid's worth in turn would hold the GUI
// thread for seconds). The window must outlive that end, which end_handle() tells: a video output
// whose window is destroyed under it draws into a window that no longer exists, and libmpv's X11
// output resets the process's X error handler as it ends, so such an X error ends the program.
// The tiles keep their surfaces, and the main window its native windows, until their players'
// ends have finished.
class MpvPlayer final : public Player {
 public:
  explicit MpvPlayer(std::shared_ptr<MpvCore> core) : core_(std::move(core)) {}
  ~MpvPlayer() override { core_->end(); }
  void command(const QStringList& args) override { core_->command(args); }
  void command_with_reply(const QStringList& args, Reply done) override {
    core_->command_with_reply(args, std::move(done));
  }
  void set_property(const QString& name, const QString& value) override { core_->set_property(name, value); }
  bool idle_active() override { return core_->idle_active(); }
  bool has_video_params() override { return core_->has_video_params(); }
  std::optional<double> playback_time() override { return core_->playback_time(); }
  std::optional<double> time_pos() override { return core_->time_pos(); }
  bool eof_reached() override { return core_->eof_reached(); }
  std::optional<double> demuxer_time() override { return core_->demuxer_time(); }
  std::optional<double> damaged_at() override { return core_->damaged_at(); }
  FileLoad file_load() override { return core_->file_load(); }
  bool alive() override { return core_->alive(); }
  void on_picture(std::function<void()> fn) override { core_->on_picture(std::move(fn)); }
  std::shared_ptr<PlayerEnd> end_handle() override { return core_->end_handle(); }

 private:
  std::shared_ptr<MpvCore> core_;
};

}  // namespace

OptionList player_options(unsigned long long wid, PlayerMode mode, const hwdec::Choice& choice,
                          bool gpu_present) {
  OptionList o = {{"audio-display", "no"}};
  if (wid != 0) o.push_back({"wid", QString::number(wid)});
  o.insert(o.end(), {{"vo", video_output(gpu_present)},
                     {"idle", "yes"},
                     {"aid", "no"},
                     {"ytdl", "no"},
                     {"osc", "no"},
                     {"osd-level", "0"},
                     {"input-default-bindings", "no"},
                     {"input-vo-keyboard", "no"},
                     {"input-cursor", "no"},
                     {"input-terminal", "no"},
                     {"cursor-autohide", "no"},
                     {"screenshot-format", "jpg"},
                     {"screenshot-jpeg-quality", "92"},
                     {"load-scripts", "no"},
                     {"load-stats-overlay", "no"},
                     {"load-osd-console", "no"},
                     {"load-auto-profiles", "no"}});
  for (auto it = choice.mpv.constBegin(); it != choice.mpv.constEnd(); ++it) {
    QString name = QString(it.key()).replace('_', '-');
    auto same = std::find_if(o.begin(), o.end(), [&](const auto& kv) { return kv.first == name; });
    if (same != o.end()) same->second = it.value();
    else o.push_back({name, it.value()});
  }
  if (mode == PlayerMode::live) {
    o.insert(o.end(), {{"profile", "low-latency,fast"},
                       {"keep-open", "no"},
                       {"rtsp-transport", "tcp"},
                       {"network-timeout", QString::number(OPEN_TIMEOUT)},
                       {"demuxer-max-bytes", "8MiB"},
                       {"demuxer-max-back-bytes", "0"}});
  } else {
    o.insert(o.end(), {{"profile", "fast"},
                       {"keep-open", "yes"},
                       {"hr-seek", "yes"},
                       {"pause", "yes"},
                       {"demuxer-max-bytes", "48MiB"},
                       {"demuxer-max-back-bytes", "16MiB"}});
  }
  return o;
}

MpvLog::MpvLog(QString code, const Clock& clock)
    : code_(std::move(code)), clock_(clock), born_(clock.monotonic()) {}

static bool names_its_player(const std::string& prefix) {
  // libav logs through one callback for the whole process, which libmpv hands to whichever core
  // installed it (the first one alive): its messages reach that core's handle whoever wrote them.
  return prefix != "ffmpeg" && prefix.rfind("ffmpeg/", 0) != 0;
}

std::optional<MpvLog::Line> MpvLog::decide(const std::string& level, const std::string& prefix,
                                           const std::string& raw) {
  const std::string text = trimmed(raw);
  // A line that cannot be told apart goes without any camera's code rather than under a wrong one.
  const std::string code = names_its_player(prefix) ? code_.toStdString() : std::string();
  const std::string head = code.empty() ? std::string() : code + " ";
  bool hw = std::any_of(HW_ERRORS.begin(), HW_ERRORS.end(),
                        [&](const char* e) { return text.find(e) != std::string::npos; });
  if (hw) {
    ++hw_count_;
    double now = clock_.monotonic();
    if (now - born_ < HW_GRACE) {
      if (hw_count_ != 1) return std::nullopt;
      return Line{log::Level::info,
                  log::format("%sgiải mã phần cứng lỗi vài khung lúc mở (mpv tự xử lý): %s",
                              {code.empty() ? code : code + ": ", text})};
    }
    if (now - hw_logged_ < 60) return std::nullopt;
    hw_logged_ = now;
    return Line{log::Level::warning, log::format("%smpv[%s]: %s (đã %d lần)",
                                                 {head, prefix, text, (long long)hw_count_})};
  }
  bool severe = level == "fatal" || level == "error";
  return Line{severe ? log::Level::error : log::Level::warning,
              log::format("%smpv[%s]: %s", {head, prefix, text})};
}

void MpvLog::operator()(const std::string& level, const std::string& prefix,
                        const std::string& text) {
  if (auto line = decide(level, prefix, text)) live_log().record(line->level, "%s", {line->text});
}

std::unique_ptr<Player> create_player(unsigned long long wid, const QString& code,
                                      PlayerMode mode) {
  input_methods_serialised();
  auto core = std::make_shared<MpvCore>(
      code, player_options(wid, mode, hwdec::choose(), has_render_node()),
      std::make_unique<MpvLog>(code, system_clock()));
  MpvCore::start(core);
  return std::make_unique<MpvPlayer>(std::move(core));
}

namespace detail {
void set_video_output(const QString& vo) {
  std::lock_guard<std::mutex> g(g_vo_mu);
  g_vo_override = vo;
}
}  // namespace detail

}  // namespace korvessa::gui::live
