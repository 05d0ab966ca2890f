#include "gui/live/mpv_player.h"

#include <mpv/client.h>

#include <QSet>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/base/clock.h"
#include "gui/live/constants.h"

namespace korvessa::gui::live {

namespace {

log::Logger& live_log() { return log::get_logger("korvessa.live"); }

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

// One libmpv core with its event thread. Ending it: the event thread is woken and joined first,
// then the core is terminated and destroyed, so no thread of ours still waits on a destroyed
// core; the caller deletes the window only after that.
class MpvPlayer final : public Player {
 public:
  MpvPlayer(mpv_handle* h, std::unique_ptr<MpvLog> log) : h_(h), log_(std::move(log)) {
    events_ = std::thread([this] { run_events(); });
  }
  ~MpvPlayer() override {
    quitting_.store(true);
    mpv_wakeup(h_);
    events_.join();
    mpv_terminate_destroy(h_);
  }

  void command(const QStringList& args) override {
    check_alive();
    std::vector<QByteArray> utf8;
    utf8.reserve(static_cast<std::size_t>(args.size()));
    for (const QString& a : args) utf8.push_back(a.toUtf8());
    std::vector<const char*> argv;
    for (const QByteArray& a : utf8) argv.push_back(a.constData());
    argv.push_back(nullptr);
    if (args.value(0) == QLatin1String("loadfile")) {
      load(argv);
      return;
    }
    int rc = mpv_command(h_, argv.data());
    if (rc < 0) throw PlayerError(args.value(0).toStdString() + ": " + mpv_error_string(rc));
  }

  void set_property(const QString& name, const QString& value) override {
    check_alive();
    int rc = mpv_set_property_string(h_, name.toUtf8().constData(), value.toUtf8().constData());
    if (rc < 0) throw PlayerError(name.toStdString() + ": " + mpv_error_string(rc));
  }

  bool idle_active() override {
    int flag = 1;
    if (shut_down_.load() || mpv_get_property(h_, "idle-active", MPV_FORMAT_FLAG, &flag) < 0)
      return true;
    return flag != 0;
  }

  bool has_video_params() override {
    if (shut_down_.load()) return false;
    mpv_node node;
    if (mpv_get_property(h_, "video-params", MPV_FORMAT_NODE, &node) < 0) return false;
    bool present = node.format == MPV_FORMAT_NODE_MAP && node.u.list && node.u.list->num > 0;
    mpv_free_node_contents(&node);
    return present;
  }

  std::optional<double> playback_time() override {
    double t = 0;
    if (shut_down_.load() || mpv_get_property(h_, "playback-time", MPV_FORMAT_DOUBLE, &t) < 0)
      return std::nullopt;
    return t;
  }

  std::optional<double> time_pos() override {
    double t = 0;
    if (shut_down_.load() || mpv_get_property(h_, "time-pos", MPV_FORMAT_DOUBLE, &t) < 0)
      return std::nullopt;
    return t;
  }

  FileLoad file_load() override {
    if (wanted_id_ < 0) return FileLoad::loaded;  // the core named no entry: cannot tell
    if (failed_id_.load() == wanted_id_) return FileLoad::failed;
    if (loaded_id_.load() == wanted_id_) return FileLoad::loaded;
    return FileLoad::opening;
  }

  bool alive() override { return !shut_down_.load(); }

  bool eof_reached() override {
    int flag = 0;
    if (shut_down_.load() || mpv_get_property(h_, "eof-reached", MPV_FORMAT_FLAG, &flag) < 0)
      return false;
    return flag != 0;
  }

 private:
  void check_alive() const {
    if (shut_down_.load()) throw PlayerError("player has shut down");
  }

  // `loadfile` names the playlist entry it made; the event thread reports that entry's fate.
  void load(std::vector<const char*>& argv) {
    mpv_node result;
    int rc = mpv_command_ret(h_, argv.data(), &result);
    if (rc < 0) throw PlayerError(std::string("loadfile: ") + mpv_error_string(rc));
    wanted_id_ = -1;
    if (result.format == MPV_FORMAT_NODE_MAP && result.u.list) {
      for (int i = 0; i < result.u.list->num; ++i) {
        const mpv_node& v = result.u.list->values[i];
        if (std::strcmp(result.u.list->keys[i], "playlist_entry_id") == 0 &&
            v.format == MPV_FORMAT_INT64)
          wanted_id_ = v.u.int64;
      }
    }
    mpv_free_node_contents(&result);
  }

  void run_events() {
    std::int64_t started = -1;  // the entry being opened
    while (!quitting_.load()) {
      mpv_event* ev = mpv_wait_event(h_, -1);
      if (ev->event_id == MPV_EVENT_SHUTDOWN) {
        shut_down_.store(true);
        return;
      }
      if (ev->event_id == MPV_EVENT_START_FILE && ev->data)
        started = static_cast<mpv_event_start_file*>(ev->data)->playlist_entry_id;
      if (ev->event_id == MPV_EVENT_FILE_LOADED) loaded_id_.store(started);
      if (ev->event_id == MPV_EVENT_END_FILE && ev->data) {
        auto* end = static_cast<mpv_event_end_file*>(ev->data);
        if (end->reason == MPV_END_FILE_REASON_ERROR) failed_id_.store(end->playlist_entry_id);
      }
      if (ev->event_id == MPV_EVENT_LOG_MESSAGE) {
        auto* m = static_cast<mpv_event_log_message*>(ev->data);
        (*log_)(m->level ? m->level : "", m->prefix ? m->prefix : "", m->text ? m->text : "");
      }
    }
  }

  mpv_handle* h_;
  std::unique_ptr<MpvLog> log_;
  std::atomic<bool> quitting_{false};
  std::atomic<bool> shut_down_{false};
  // Entry ids: of the latest loadfile (GUI thread), of the latest file opened and of the latest
  // that failed (event thread). Ids only grow, so a late event of an older entry never matches.
  std::int64_t wanted_id_ = -1;
  std::atomic<std::int64_t> loaded_id_{-1};
  std::atomic<std::int64_t> failed_id_{-1};
  std::thread events_;
};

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

std::optional<MpvLog::Line> MpvLog::decide(const std::string& level, const std::string& prefix,
                                           const std::string& raw) {
  const std::string text = trimmed(raw);
  const std::string code = code_.toStdString();
  bool hw = std::any_of(HW_ERRORS.begin(), HW_ERRORS.end(),
                        [&](const char* e) { return text.find(e) != std::string::npos; });
  if (hw) {
    ++hw_count_;
    double now = clock_.monotonic();
    if (now - born_ < HW_GRACE) {
      if (hw_count_ != 1) return std::nullopt;
      return Line{log::Level::info,
                  log::format("%s: giải mã phần cứng lỗi vài khung lúc mở (mpv tự xử lý): %s",
                              {code, text})};
    }
    if (now - hw_logged_ < 60) return std::nullopt;
    hw_logged_ = now;
    return Line{log::Level::warning, log::format("%s mpv[%s]: %s (đã %d lần)",
                                                 {code, prefix, text, (long long)hw_count_})};
  }
  bool severe = level == "fatal" || level == "error";
  return Line{severe ? log::Level::error : log::Level::warning,
              log::format("%s mpv[%s]: %s", {code, prefix, text})};
}

void MpvLog::operator()(const std::string& level, const std::string& prefix,
                        const std::string& text) {
  if (auto line = decide(level, prefix, text)) live_log().record(line->level, "%s", {line->text});
}

std::unique_ptr<Player> create_player(unsigned long long wid, const QString& code,
                                      PlayerMode mode) {
  auto log = std::make_unique<MpvLog>(code, system_clock());
  mpv_handle* h = mpv_create();
  if (!h) throw PlayerError("mpv_create failed");
  try {
    for (const auto& [name, value] : player_options(wid, mode, hwdec::choose(), has_render_node()))
      set_option(h, code, name, value);
    int rc = mpv_initialize(h);
    if (rc < 0) throw PlayerError(std::string("mpv_initialize: ") + mpv_error_string(rc));
    rc = mpv_request_log_messages(h, "error");
    if (rc < 0) throw PlayerError(std::string("mpv_request_log_messages: ") + mpv_error_string(rc));
  } catch (...) {
    mpv_terminate_destroy(h);
    throw;
  }
  return std::make_unique<MpvPlayer>(h, std::move(log));
}

namespace detail {
void set_video_output(const QString& vo) {
  std::lock_guard<std::mutex> g(g_vo_mu);
  g_vo_override = vo;
}
}  // namespace detail

}  // namespace korvessa::gui::live
