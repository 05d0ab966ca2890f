#include "gui/live/tile_core.h"

#include <QDir>
#include <algorithm>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/numfmt.h"
#include "core/media/streams.h"
#include "core/model/crypto.h"
#include "gui/live/overlay.h"

namespace korvessa::gui::live {

namespace {

// The earliest moment the next tile of the process may send its play command. GUI thread only.
double g_next_start = 0.0;

log::Logger& live_log() { return log::get_logger("korvessa.live"); }

void send_stop(Player* p) {
  if (!p) return;
  try {
    p->command({"stop"});
  } catch (const PlayerError&) {
  }
}

}  // namespace

void TileCore::reset_start_staggering() { g_next_start = 0.0; }

double seconds_behind(LiveEdge& e, double now, double t) {
  const double offset = now - t;
  if (!e.edge || offset < *e.edge) e.edge = offset;
  return offset - *e.edge;
}

bool should_catch_up(LiveEdge& e, double now, double behind, bool moving, bool may_start) {
  if (!moving) {
    e.late_ticks = 0;
    return false;
  }
  if (behind <= LAG_LIMIT) {
    e.late_ticks = 0;
    return false;
  }
  if (++e.late_ticks < LAG_TICKS) return false;
  if (e.caught_up_at != 0 && now - e.caught_up_at < e.gap) return false;
  if (!may_start) return false;
  if (e.caught_up_at != 0 && now - e.caught_up_at < 2 * e.gap)
    e.gap = std::min(2 * e.gap, static_cast<double>(CATCH_UP_GAP_MAX));
  else e.gap = CATCH_UP_GAP;
  e.caught_up_at = now;
  e.late_ticks = 0;
  return true;
}

QString probe_reason(const QString& url, const QString& message) {
  // ffmpeg's line for an RTSP camera that refuses the TCP transport (its answer 461 to SETUP) is
  // only the address and "Protocol not supported".
  const bool rtsp = url.startsWith(QLatin1String("rtsp://")) || url.startsWith(QLatin1String("rtsps://"));
  if (rtsp && (message.contains(QLatin1String("Protocol not supported"), Qt::CaseInsensitive) ||
               message.contains(QLatin1String("Unsupported transport"), Qt::CaseInsensitive)))
    return UDP_ONLY_REASON;
  return message;
}

QString retry_text(const QString& reason, int delay_s) {
  // The retry ends the reason's sentence: a full stop of its own would stand before it.
  QString shown = reason.trimmed();
  while (shown.endsWith(u'.')) shown.chop(1);
  return shown + QStringLiteral(" – thử lại sau ") + QString::number(delay_s) + QStringLiteral("s");
}

TileCore::TileCore(TileView& view, const Clock& clock, std::shared_ptr<AuthBlocks> blocks)
    : view_(view),
      clock_(clock),
      blocks_(blocks ? std::move(blocks) : std::make_shared<AuthBlocks>()),
      zoomer_([this] { return player_.get(); }, [this] { return view_.surface_widget(); }) {
  st_.snapshot_dir = QDir::home().filePath(QStringLiteral("Pictures"));
  zoomer_.on_change = [this](bool) { zoom_changed(); };
  show(status_text::EMPTY);
}

// The pending player goes before the tile's own; their cores end in parallel with those of every
// other tile let go before, and the widget deletes the surfaces only after they all have (a
// core stuck for longer is left to itself: its window may then go first).
TileCore::~TileCore() {
  if (pending_) end_player(pending_->player);
  end_player(player_);
  for (const auto& e : ends_)
    if (!e->wait(5000)) live_log().warning("%s: trình phát chưa dừng sau 5 giây", code());
}

void TileCore::end_player(std::unique_ptr<Player>& p) {
  if (!p) return;
  if (auto e = p->end_handle()) ends_.push_back(std::move(e));
  p.reset();
}

bool TileCore::players_ending() {
  ends_.erase(std::remove_if(ends_.begin(), ends_.end(), [](const auto& e) { return e->finished(); }),
              ends_.end());
  return !ends_.empty();
}

void TileCore::set_auth_blocks(std::shared_ptr<AuthBlocks> blocks) {
  if (blocks) blocks_ = std::move(blocks);
}

std::optional<QString> TileCore::pending_url() const {
  if (!pending_) return std::nullopt;
  return pending_->url;
}

QString TileCore::name() const { return st_.camera ? st_.camera->display_name() : QString(); }
QString TileCore::code() const { return st_.camera ? st_.camera->code() : QString(); }

void TileCore::show(const QString& text) {
  st_.status = text;
  view_.set_status(text);
}

void TileCore::set_status(const QString& state_text) { show(name() + state_text); }

bool TileCore::blocked(const QString& url) const {
  return st_.camera && blocks_->keys.count({st_.camera->number, url}) > 0;
}

void TileCore::set_camera(int slot_number, std::shared_ptr<config::Camera> camera, bool use_sub) {
  st_.slot_number = slot_number;
  const bool changed = camera != st_.camera;
  st_.camera = camera;
  if (!camera || !camera->enabled) {
    stop();
    if (camera) set_status(status_text::OFF);
    else if (slot_number > 0)
      show(QStringLiteral("CAM%1\n").arg(slot_number, 2, 10, QChar('0')) + status_text::EMPTY);
    else show("\n" + status_text::EMPTY);
    return;
  }
  slot_args_.emplace(slot_number, camera, use_sub);
  if (changed) {
    zoomer_.zoom = 1.0;
    zoomer_.pan_x = zoomer_.pan_y = 0.0;
  }
  st_.use_sub = use_sub && streams::has_sub_stream(*camera) && !zoomer_.active();
  QString url;
  // A stored password this machine's key cannot read is its own fault, not a missing address:
  // the operator types it again in the camera dialog.
  const QString* missing = &status_text::NO_ADDRESS;
  try {
    url = streams::stream_url(*camera, st_.use_sub ? Tier::sub : Tier::main);
  } catch (const crypto::CryptoError& e) {
    live_log().warning("%s: không tạo được địa chỉ luồng: %s", code(), e.what());
    missing = &status_text::PASSWORD_UNREADABLE;
  } catch (const std::exception& e) {
    live_log().warning("%s: không tạo được địa chỉ luồng: %s", code(), e.what());
  }
  if (url.isEmpty()) {
    stop();
    set_status(*missing);
    return;
  }
  if (changed || url != st_.url) {
    st_.retry_delay = RECONNECT_MIN;
    st_.diagnosed_at = 0;
    st_.auth_blocked = blocked(url);
  }
  if (st_.auth_blocked) {
    // The camera refused this password before: never log in with it again by itself.
    if (st_.want_play || pending_) stop();
    st_.url = url;
    set_status(status_text::WRONG_PASSWORD);
    return;
  }
  st_.parked_at = 0;
  if (!changed && url != st_.url && st_.want_play && is_playing()) {
    warm_switch(url);
  } else if (changed || url != st_.url || !st_.want_play) {
    cancel_switch();
    st_.url = url;
    start();
  } else {
    update_overlay();
  }
}

// A new player (and the native window it draws into) is made at the tile's turn, not here: a
// grid that starts all its tiles at once would otherwise make every window and core in one go,
// each window costing the GUI thread round trips to the X server.
void TileCore::start() {
  // A player for another window, or one whose core could not be made or has shut down, is
  // replaced. Only a player's window is asked for: asking makes a native window.
  if (player_ && (view_.window_id() != st_.wid || !player_->alive())) end_player(player_);
  st_.want_play = true;
  st_.load_sent = false;
  st_.idle_since = 0;  // wanted again: a later stop gives it the full minute
  st_.retry_at = 0;
  st_.last_time.reset();
  double now = clock_.monotonic();
  st_.started_at = st_.last_progress = now;
  apply_aspect_now();
  set_status(status_text::CONNECTING);

  now = clock_.monotonic();
  const double delay = std::max(0.0, g_next_start - now);
  g_next_start = std::max(now, g_next_start) + START_GAP;
  st_.started_at = st_.last_progress = now + delay;
  const int gen = ++st_.play_gen;
  const QString url = st_.url;
  st_.awaiting_turn = true;
  if (delay <= 0) play_now(gen, url);
  else view_.call_later(static_cast<int>(delay * 1000), [this, gen, url] { play_now(gen, url); });
}

void TileCore::open_player() {
  if (player_) return;
  const unsigned long long wid = view_.window_id();
  view_.show_video();
  try {
    player_ = view_.create_player(wid, code());
    st_.wid = wid;
    watch_picture();
  } catch (const std::exception& e) {
    // An ordinary opening failure: the tick diagnoses it and retries with back-off.
    live_log().warning("%s: không tạo được trình phát: %s", code(), e.what());
  }
  view_.set_status(st_.status);
  apply_aspect_now();
}

void TileCore::watch_picture() {
  const std::uint64_t serial = ++picture_serial_;
  player_->on_picture([this, alive = std::weak_ptr<int>(alive_), serial] {
    if (!alive.expired()) picture_came(serial);
  });
}

void TileCore::picture_came(std::uint64_t serial) {
  if (serial != picture_serial_ || st_.released || !st_.want_play || st_.diagnosing || !is_playing()) return;
  view_.show_video();
  update_overlay();
}

void TileCore::play_now(int gen, const QString& url) {
  if (gen != st_.play_gen || url != st_.url || !st_.want_play) return;
  st_.awaiting_turn = false;
  open_player();
  Player* p = player_.get();
  if (!p) return;  // no player could be made: the tick counts that as a failed opening
  live_log().info("%s: kết nối %s", code(), url);
  st_.started_at = st_.last_progress = clock_.monotonic();
  edge_.restart();
  try {
    p->command({"loadfile", url, "replace"});
  } catch (const PlayerError&) {
    return;
  }
  st_.load_sent = true;
  zoomer_.apply();
}

bool TileCore::player_ready(Player& p) const {
  return p.file_load() == FileLoad::loaded && !p.idle_active() && p.has_video_params() &&
         p.playback_time().has_value();
}

bool TileCore::is_playing() const { return player_ && player_ready(*player_); }

void TileCore::park() {
  if (st_.want_play && player_) {
    if (st_.parked_at == 0) st_.parked_at = clock_.monotonic();
  } else {
    stop();
  }
}

void TileCore::stop() {
  cancel_switch();
  st_.parked_at = 0;
  st_.want_play = false;
  st_.url.clear();
  st_.retry_at = 0;
  send_stop(player_.get());
}

void TileCore::release() {
  cancel_switch();
  end_player(player_);
  st_.released = true;
}

void TileCore::reconnect() {
  if (st_.url.isEmpty()) return;
  if (st_.camera) blocks_->keys.erase({st_.camera->number, st_.url});
  st_.auth_blocked = false;
  st_.retry_delay = RECONNECT_MIN;
  st_.diagnosed_at = 0;
  start();
}

// Judged from the player's own events: the stream it was told to open failed (or ended before it
// opened), or it opened and has ended since. Only the time limit stands for a player that says
// nothing; a start still waiting for its turn has told the player nothing yet.
bool TileCore::failed_opening(double now) const {
  if (now - st_.started_at > OPEN_TIMEOUT + 3) return true;
  if (st_.awaiting_turn) return false;
  if (!player_) return true;
  if (!st_.load_sent) return false;
  const FileLoad load = player_->file_load();
  return load == FileLoad::failed || (load == FileLoad::loaded && player_->idle_active());
}

void TileCore::tick() {
  if (st_.released) return;
  double now = clock_.monotonic();
  if (st_.parked_at != 0 && now - st_.parked_at > PARK_SECONDS) {
    stop();
    return;
  }
  if (pending_) finish_switch();
  if (!st_.want_play && player_ && !pending_) {
    if (st_.idle_since == 0) st_.idle_since = now;
    if (now - st_.idle_since > IDLE_RELEASE) {
      st_.idle_since = 0;
      end_player(player_);
    }
    return;
  }
  st_.idle_since = 0;
  if (!st_.want_play || !st_.camera || st_.diagnosing) return;
  if (player_ && view_.window_id() != st_.wid) {
    start();
    return;
  }
  now = clock_.monotonic();
  if (is_playing()) {
    view_.show_video();
    update_overlay();
    std::optional<double> t = player_->playback_time();
    const bool moving = t != st_.last_time;
    if (!st_.ever_played) {
      st_.ever_played = true;
      live_log().info("%s: đã lên hình (%s)", code(),
                      st_.use_sub ? QStringLiteral("luồng phụ") : QStringLiteral("luồng chính"));
    }
    st_.last_reason = QStringLiteral("Mất tín hiệu");
    if (t != st_.last_time) {
      st_.last_time = t;
      st_.last_progress = now;
      st_.retry_delay = RECONNECT_MIN;
      st_.diagnosed_at = 0;
    } else if (now - st_.last_progress > STALL_SECONDS) {
      schedule_retry(QStringLiteral("Hình bị đứng"));
      return;
    }
    follow_live_edge(now, t, moving);
    return;
  }
  if (st_.retry_at == 0 && failed_opening(now)) {
    const bool probe_again = st_.diagnosed_at != 0 && now - st_.diagnosed_at >= DIAGNOSE_AGAIN;
    if (st_.retry_delay == RECONNECT_MIN || probe_again) diagnose();
    else schedule_retry(st_.last_reason);
  }
  if (st_.retry_at != 0 && now >= st_.retry_at) {
    st_.retry_at = 0;
    start();
  }
}

void TileCore::diagnose() {
  send_stop(player_.get());
  st_.diagnosing = true;
  st_.ever_played = false;
  st_.diagnosed_at = clock_.monotonic();
  auto camera = st_.camera;
  QString url = st_.url;
  set_status(status_text::DIAGNOSING);
  view_.probe(url, PROBE_TIMEOUT, [this, camera, url](std::optional<probe::ProbeResult> result,
                                                      std::exception_ptr error) {
    diagnosis_done(camera, url, std::move(result), error);
  });
}

void TileCore::diagnosis_done(std::shared_ptr<config::Camera> camera, const QString& url,
                              std::optional<probe::ProbeResult> result,
                              std::exception_ptr error) {
  st_.diagnosing = false;
  if (st_.camera != camera || st_.url != url || !st_.want_play) return;
  if (error || !result) {
    schedule_retry(QStringLiteral("Mất tín hiệu"));
    return;
  }
  if (result->auth_failed) {
    blocks_->keys.insert({camera->number, url});
    st_.auth_blocked = true;
    st_.want_play = false;
    send_stop(player_.get());  // a reconnect during the probe may have started it again
    live_log().warning("%s: sai mật khẩu – dừng kết nối để tránh khóa camera", code());
    set_status(status_text::WRONG_PASSWORD);
    return;
  }
  const QString reason = result->ok ? QStringLiteral("Mất tín hiệu") : probe_reason(url, result->message);
  st_.last_reason = reason;
  if (result->ok) {
    live_log().warning("%s: camera trả lời (%s) nhưng trình phát không mở được", code(),
                       result->summary());
    schedule_retry("Camera trả lời (" + result->summary() + ")\nnhưng không phát được");
  } else {
    live_log().warning("%s: %s", code(), result->message);  // the tool's own words, for the log
    schedule_retry(reason);
  }
}

void TileCore::schedule_retry(const QString& reason) {
  send_stop(player_.get());
  const double now = clock_.monotonic();
  st_.retry_at = now + st_.retry_delay;
  if (st_.diagnosed_at == 0) st_.diagnosed_at = now;  // an undiagnosed series begins
  set_status("\n" + retry_text(reason, st_.retry_delay));
  st_.retry_delay = std::min(st_.retry_delay * 2, RECONNECT_MAX);
}

bool TileCore::start_spare(const QString& url, bool catch_up) {
  const unsigned long long wid = view_.make_spare_surface();
  std::unique_ptr<Player> p;
  try {
    p = view_.create_player(wid, code());
  } catch (const std::exception& e) {
    live_log().warning("%s: không tạo được trình phát: %s", code(), e.what());
    view_.drop_spare_surface();
    return false;
  }
  apply_aspect(p.get(), view_.surface_size(), st_.keep_aspect);
  if (!catch_up) live_log().info("%s: đổi luồng (không gián đoạn) %s", code(), url);
  try {
    p->command({"loadfile", url, "replace"});
  } catch (const PlayerError&) {
  }
  pending_ = Switch{std::move(p), url, clock_.monotonic(), catch_up};
  return true;
}

void TileCore::warm_switch(const QString& url) {
  cancel_switch();
  if (start_spare(url, false)) return;
  // The old stream still plays; fall back to a cold start of it on the new address.
  st_.url = url;
  start();
}

void TileCore::finish_switch() {
  const bool ready = player_ready(*pending_->player);
  const double now = clock_.monotonic();
  const bool failed = pending_->player->file_load() == FileLoad::failed;
  if (!ready && !failed && now - pending_->began < SWITCH_TIMEOUT) return;
  Switch sw = std::move(*pending_);
  pending_.reset();
  if (!ready && sw.catch_up) {
    // The old picture still plays, late: it is kept, and tried again after the gap.
    live_log().info("%s: luồng mới chưa lên hình – giữ luồng cũ", code());
    end_player(sw.player);
    view_.drop_spare_surface();
    return;
  }
  if (ready) {
    // The new surface is raised first so no gap shows; the old player ends now, and its surface
    // is deleted later by the event loop.
    view_.promote_spare_surface();
    end_player(player_);
    ++picture_serial_;  // the ended player's word no longer counts
    player_ = std::move(sw.player);
    st_.wid = view_.window_id();
    st_.url = sw.url;
    st_.last_time.reset();
    st_.started_at = st_.last_progress = now;
    edge_.restart();
    apply_aspect_now();
    zoomer_.apply();
    update_overlay();
  } else {
    end_player(sw.player);
    view_.drop_spare_surface();
    st_.url = sw.url;
    start();
  }
}

void TileCore::follow_live_edge(double now, std::optional<double> t, bool moving) {
  if (!t || pending_) return;
  const double behind = seconds_behind(edge_, now, *t);
  if (!should_catch_up(edge_, now, behind, moving, g_next_start <= now)) return;
  g_next_start = now + START_GAP;
  live_log().info("%s: hình trễ %s s so với camera – bỏ phần tồn, nối lại luồng", code(),
                  numfmt::fixed(behind, 1));
  catch_up();
}

void TileCore::catch_up() { start_spare(st_.url, true); }

void TileCore::cancel_switch() {
  if (!pending_) return;
  Switch sw = std::move(*pending_);
  pending_.reset();
  end_player(sw.player);
  view_.drop_spare_surface();
}

void TileCore::set_overlay(bool show_time, bool keep_aspect) {
  st_.show_time = show_time;
  st_.keep_aspect = keep_aspect;
  apply_aspect_now();
  update_overlay();
}

void TileCore::show_note(TileNote note) {
  note_ = std::move(note);
  note_until_ = clock_.monotonic() + NOTE_SECONDS;
  update_overlay();
}

void TileCore::update_overlay() {
  if (!player_ || !st_.camera) return;
  if (note_ && clock_.monotonic() >= note_until_) note_.reset();
  try {
    player_->command(overlay_command(st_.camera->display_name(), st_.show_time, clock_.now(),
                                     view_.surface_size(), note_.value_or(TileNote{})));
  } catch (const PlayerError&) {
  }
}

void TileCore::apply_aspect_now() {
  apply_aspect(player_.get(), view_.surface_size(), st_.keep_aspect);
}

void TileCore::surface_resized() {
  update_overlay();
  if (!st_.keep_aspect) apply_aspect_now();
}

void TileCore::zoom_changed() {
  if (!slot_args_ || !st_.camera) return;
  auto [slot, camera, want_sub] = *slot_args_;
  if (want_sub && streams::has_sub_stream(*camera)) set_camera(slot, camera, want_sub);
}

std::optional<QString> TileCore::snapshot() {
  if (!st_.camera || !is_playing()) return std::nullopt;
  if (!QDir().mkpath(st_.snapshot_dir)) throw SnapshotFolderError(st_.snapshot_dir);
  QString path = snapshot_path(st_.snapshot_dir, clock_.now(), st_.camera->number);
  const QString cam = code();
  Player::Reply done = [this, alive = std::weak_ptr<int>(alive_), path, cam](std::optional<std::string> error) {
    // The file's fate is settled even when the tile has gone meanwhile.
    const bool saved = snapshot_written(path, error);
    if (!saved) {
      live_log().warning("%s: chụp ảnh lỗi: %s", cam,
                         error ? QString::fromStdString(*error) : QStringLiteral("tệp ảnh trống"));
    }
    if (alive.expired()) return;
    show_note(saved ? TileNote{SNAPSHOT_SAVED} : TileNote{SNAPSHOT_NOT_SAVED, true});
    view_.snapshot_finished(path, saved);
  };
  try {
    player_->command_with_reply({"screenshot-to-file", path, "video"}, std::move(done));
  } catch (const PlayerError& e) {
    live_log().warning("%s: chụp ảnh lỗi: %s", code(), e.what());
    return std::nullopt;
  }
  return path;
}

}  // namespace korvessa::gui::live
