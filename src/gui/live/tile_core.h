#pragma once

#include <QDateTime>
#include <QSize>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/media/probe.h"
#include "core/media/stream_errors.h"
#include "core/model/config.h"
#include "gui/live/constants.h"
#include "gui/live/overlay.h"
#include "gui/live/player.h"
#include "gui/live/zoom.h"

class QWidget;

namespace korvessa {
class Clock;
}

// The live tile without its widget: which stream it wants, when it starts it, how it notices a
// failed opening or a frozen picture, diagnoses, retries, parks, releases, switches stream warm,
// draws its overlay and takes snapshots. The widget (video_tile.h) implements TileView and
// forwards its calls; tests drive it with a fake view, fake players and a simulated clock.
// GUI thread only.
namespace korvessa::gui::live {

// What the core asks of the widget around it.
class TileView {
 public:
  using ProbeDone = std::function<void(std::optional<probe::ProbeResult>, std::exception_ptr)>;

  virtual ~TileView() = default;
  // Native window id of the visible video surface.
  virtual unsigned long long window_id() = 0;
  virtual QSize surface_size() = 0;
  // The surface widget (cursor of a zoom drag); may be nullptr.
  virtual QWidget* surface_widget() = 0;
  // A second surface hidden behind the visible one, for a warm switch; returns its window id.
  virtual unsigned long long make_spare_surface() = 0;
  // The spare surface takes the visible one's place; the old one is deleted later, once the core
  // reports no player's end under way (players_ending()): its player is being ended.
  virtual void promote_spare_surface() = 0;
  // The spare surface is deleted later, as the old one above.
  virtual void drop_spare_surface() = 0;
  // A live player drawing into window `wid`; throws on failure.
  virtual std::unique_ptr<Player> create_player(unsigned long long wid, const QString& code) = 0;
  // The status text in place of the picture (the player is not touched).
  virtual void set_status(const QString& text) = 0;
  // The picture in place of the status text.
  virtual void show_video() = 0;
  // `fn` after `ms` milliseconds on the GUI thread, never after the tile has gone.
  virtual void call_later(int ms, std::function<void()> fn) = 0;
  // The stream test of `url` off the GUI thread; `done` on the GUI thread, never after the tile
  // has gone.
  virtual void probe(const QString& url, int timeout_seconds, ProbeDone done) = 0;
  // The player's answer to a snapshot asked for earlier: the picture at `path` was written
  // (`saved`), or it was not and nothing is left there. Never after the tile has gone.
  virtual void snapshot_finished(const QString& path, bool saved) = 0;
};

// (camera number, stream address) pairs whose password the camera refused. One set is shared by
// every tile of a grid, so the block outlives stop, parking and a layout change that moves the
// camera to another tile; an edited password changes the address and so is not blocked.
struct AuthBlocks {
  std::set<std::pair<int, QString>> keys;
};

// How far a playing stream is behind what its camera sends now. A picture is never shown before
// the camera made it, so the least (clock - playback time) seen on one stream stands for its live
// edge; any excess over it is pictures waiting (in the socket or the player) to be played late: a
// network hiccup delivers its backlog in one burst that then plays at normal speed, and a starved
// decoder falls behind bit by bit. libmpv reads only about a second ahead and cannot seek a live
// stream, so the backlog goes only with the connection that holds it.
struct LiveEdge {
  std::optional<double> edge;  // least clock - playback time seen on this stream
  int late_ticks = 0;          // moving ticks in a row found more than LAG_LIMIT behind
  double caught_up_at = 0;     // the last backlog dropped; 0 = never
  double gap = CATCH_UP_GAP;   // the least time from that drop to the next
  // A new stream (another connection): its playback time starts afresh.
  void restart() {
    edge.reset();
    late_ticks = 0;
  }
};

// Seconds that playback time `t` at clock `now` lies behind the live edge; moves the edge when
// `t` is nearer to it than any time before.
double seconds_behind(LiveEdge& e, double now, double t);

// Whether to drop the backlog now, `behind` seconds behind, with the picture moving since the
// last tick or not. Only a moving picture counts (a stalled stream has nothing to catch up with
// yet, and its stall limit is the tile's own); it must be too late on LAG_TICKS ticks in a row,
// and the last drop the gap ago. A drop within twice the gap of the one before doubles the gap
// (up to CATCH_UP_GAP_MAX), a later one sets it back to CATCH_UP_GAP: a machine too busy to keep
// up replaces its streams ever more rarely, never in a loop. `may_start` false: another tile has just started a player (starts
// are spread over all tiles), so a drop that is due waits for a later tick. Counts the ticks and
// marks the drop.
bool should_catch_up(LiveEdge& e, double now, double behind, bool moving, bool may_start = true);

// What the tile shows for a stream test that failed with `message` (already masked): the test's
// own words, or a Vietnamese one where the raw line hides what is wrong.
QString probe_reason(const QString& url, const QString& message);

// A snapshot folder that cannot be created.
struct SnapshotFolderError : std::runtime_error {
  explicit SnapshotFolderError(const QString& folder)
      : std::runtime_error("cannot create " + folder.toStdString()), folder(folder) {}
  QString folder;
};

// Members of the tile, as the state machine reads and writes them. Times are monotonic seconds,
// 0 meaning not set.
struct TileState {
  std::shared_ptr<config::Camera> camera;  // the configuration owns it; compared by identity
  int slot_number = 0;                      // the number the tile stands for; 0 = none
  bool use_sub = true;                      // the sub stream is in use
  bool show_time = true;
  bool keep_aspect = true;
  QString snapshot_dir;
  QString url;                               // the address played or wanted; empty = none
  bool want_play = false;
  bool load_sent = false;                    // the current start's loadfile has gone out
  bool awaiting_turn = false;                // the current start waits for its play turn
  double retry_at = 0;
  int retry_delay = RECONNECT_MIN;
  std::optional<double> last_time;           // last playback-time seen
  double last_progress = 0;
  double started_at = 0;
  bool diagnosing = false;
  bool auth_blocked = false;
  bool ever_played = false;
  QString last_reason = QStringLiteral("Mất tín hiệu");
  double parked_at = 0;
  double idle_since = 0;
  double diagnosed_at = 0;  // last diagnosis, or the start of an undiagnosed failure series
  int play_gen = 0;
  unsigned long long wid = 0;  // the window the player was made for
  bool released = false;
  QString status;              // the text last shown
};

class TileCore {
 public:
  TileCore(TileView& view, const Clock& clock, std::shared_ptr<AuthBlocks> blocks = nullptr);
  ~TileCore();
  TileCore(const TileCore&) = delete;
  TileCore& operator=(const TileCore&) = delete;

  const TileState& state() const { return st_; }
  Player* player() const { return player_.get(); }
  Player* pending_player() const { return pending_ ? pending_->player.get() : nullptr; }
  std::optional<QString> pending_url() const;
  DigitalZoom& zoomer() { return zoomer_; }
  void set_auth_blocks(std::shared_ptr<AuthBlocks> blocks);

  // The grid's and the main window's operations.
  void set_camera(int slot_number, std::shared_ptr<config::Camera> camera, bool use_sub);
  void set_overlay(bool show_time, bool keep_aspect);
  void set_snapshot_dir(const QString& folder) { st_.snapshot_dir = folder; }
  void park();
  void stop();
  // The end of the tile's life: a pending switch is cancelled, the player ended; no tick after.
  void release();
  void reconnect();
  bool is_playing() const;
  // The path the player was asked to write the picture to, or nothing (no camera, no picture, or
  // the player refused it at once; the last is logged). Its answer comes later through the
  // view's snapshot_finished: saved only when the player said it succeeded and the file is there
  // and not empty. Throws SnapshotFolderError when the folder cannot be created.
  std::optional<QString> snapshot();

  // The one-second watchdog; the widget's timer calls it.
  void tick();
  // After a resize of the surface.
  void surface_resized();
  // The zoom passed between zoomed and not zoomed: ask for the stream again.
  void zoom_changed();
  void update_overlay();
  void apply_aspect_now();
  // Draws `note` on the picture for NOTE_SECONDS (nothing without a picture).
  void show_note(TileNote note);

  // A player of this tile is still ending (its window must live on).
  bool players_ending();

  // Spread of the play commands over all tiles of the process (tests reset it).
  static void reset_start_staggering();

 private:
  struct Switch {
    std::unique_ptr<Player> player;
    QString url;
    double began = 0;
    bool catch_up = false;  // the same address again, to drop the old one's backlog
  };

  void start();
  // At the tile's turn: makes its player if it has none, then sends the play command.
  void play_now(int gen, const QString& url);
  void open_player();
  // The surface comes up on the player's first picture, told by the player's own events, not at
  // the next tick.
  void watch_picture();
  // `serial` names the player the word came from (picture_serial_ when it was made): an ended
  // player's late word is told apart from its successor's even when the new one was made at the
  // freed one's address.
  void picture_came(std::uint64_t serial);
  void diagnose();
  void diagnosis_done(std::shared_ptr<config::Camera> camera, const QString& url,
                      std::optional<probe::ProbeResult> result, std::exception_ptr error);
  void schedule_retry(const QString& reason);
  void warm_switch(const QString& url);
  // A second player behind the shown picture, loading `url`, pending until it shows; false when
  // none could be made (logged).
  bool start_spare(const QString& url, bool catch_up);
  void finish_switch();
  void cancel_switch();
  // The playing picture against its live edge, on a tick that found it playing.
  void follow_live_edge(double now, std::optional<double> t, bool moving);
  // A second player on the same address takes over once it shows its (live) picture; the old
  // one's backlog goes with it. Until then the old picture stays; a new one that fails is let go.
  void catch_up();
  // Lets a player go: its core ends on its own thread, tracked until it has.
  void end_player(std::unique_ptr<Player>& p);
  bool failed_opening(double now) const;
  bool player_ready(Player& p) const;
  void set_status(const QString& state_text);  // after the display name
  void show(const QString& text);
  QString name() const;
  QString code() const;
  bool blocked(const QString& url) const;

  TileView& view_;
  const Clock& clock_;
  std::shared_ptr<AuthBlocks> blocks_;
  TileState st_;
  std::unique_ptr<Player> player_;
  std::uint64_t picture_serial_ = 0;  // counts the players whose first picture was watched
  std::optional<Switch> pending_;
  std::optional<std::tuple<int, std::shared_ptr<config::Camera>, bool>> slot_args_;
  DigitalZoom zoomer_;
  LiveEdge edge_;
  std::optional<TileNote> note_;
  double note_until_ = 0;
  std::vector<std::shared_ptr<PlayerEnd>> ends_;  // of the players let go, until finished
  // Expires with the core: a player's late answer finds no tile.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Status texts after the display name (each begins with a line break).
namespace status_text {
inline const QString EMPTY = QStringLiteral("Trống");
inline const QString OFF = QStringLiteral("\nĐã tắt");
inline const QString NO_ADDRESS = QStringLiteral("\nChưa cấu hình địa chỉ");
inline const QString PASSWORD_UNREADABLE = QStringLiteral(
    "\nKhông đọc được mật khẩu bằng khóa của máy này.\nNhập lại mật khẩu trong hộp thoại camera.");
inline const QString CONNECTING = QStringLiteral("\nĐang kết nối…");
inline const QString DIAGNOSING = QStringLiteral("\nMất tín hiệu – đang kiểm tra nguyên nhân…");
inline const QString WRONG_PASSWORD = QStringLiteral(
    "\nSai tài khoản hoặc mật khẩu.\nĐã dừng kết nối để camera không bị khóa.\n"
    "Sửa mật khẩu rồi chuột phải → Kết nối lại.");
}  // namespace status_text

// A failure's reason and the wait before the next try, as one sentence: "<reason> – thử lại sau
// <n>s", the reason's own closing full stop left out.
QString retry_text(const QString& reason, int delay_s);

// The reason a retry shows for a camera that streams only over UDP (the players ask for TCP): the
// recording service's words for the same cause, so the tile and the alert say one thing.
inline const QString UDP_ONLY_REASON =
    streams::failure_text(streams::StreamFailure::udp_only, QStringLiteral("rtsp://"));

}  // namespace korvessa::gui::live
