#pragma once

#include <QFrame>
#include <QPoint>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/media/probe.h"
#include "gui/common/prompt.h"
#include "gui/live/tile_core.h"

class QLabel;
class QStackedLayout;
class QTimer;

namespace korvessa {
class Clock;
}

namespace korvessa::gui::live {

// The child window a player draws into; black wherever the player has drawn nothing. It is made
// native (with its tile, its native parent) when a player first needs its window.
class VideoSurface : public QWidget {
  Q_OBJECT
 public:
  explicit VideoSurface(QWidget* parent);
};

// What tiles use of the world; tests replace the player factory, the stream test and the clock.
struct TileEnv {
  std::function<std::unique_ptr<Player>(unsigned long long wid, const QString& code)> create_player;
  std::function<probe::ProbeResult(const QString& url, int timeout_seconds)> probe;
  const Clock* clock = nullptr;
  std::shared_ptr<Prompter> prompter;
  std::shared_ptr<AuthBlocks> blocks;

  // Every empty member filled with the real thing.
  TileEnv completed() const;
};

// One cell of the live grid: a camera's live picture through an embedded libmpv player, or a
// status text. The decisions are TileCore's; this widget supplies surfaces, timers, the stream
// test off the GUI thread and mouse input. GUI thread only.
class VideoTile : public QFrame, private TileView {
  Q_OBJECT

 public:
  explicit VideoTile(int index, QWidget* parent = nullptr, TileEnv env = {});
  ~VideoTile() override;

  const int index;

  TileCore& core() { return *core_; }
  const TileState& state() const { return core_->state(); }
  const std::shared_ptr<config::Camera>& camera() const { return core_->state().camera; }
  int slot_number() const { return core_->state().slot_number; }
  DigitalZoom& zoomer() { return core_->zoomer(); }
  QWidget* surface() const;
  QLabel* placeholder() const { return placeholder_; }

  void set_camera(int slot_number, std::shared_ptr<config::Camera> camera, bool use_sub) {
    core_->set_camera(slot_number, std::move(camera), use_sub);
  }
  void set_overlay(bool show_time, bool keep_aspect) { core_->set_overlay(show_time, keep_aspect); }
  void set_snapshot_dir(const QString& folder) { core_->set_snapshot_dir(folder); }
  void park() { core_->park(); }
  void stop() { core_->stop(); }
  // Stops the timer and ends the player (and a pending switch's player) for good.
  void release();
  void reconnect() { core_->reconnect(); }
  bool is_playing() const { return core_->is_playing(); }
  // The file the player was asked to write, or nothing with the reason; its fate follows as
  // snapshot_taken (written, not empty) or snapshot_failed (nothing left there). A folder that
  // cannot be made is told to the operator through the tile's prompter (the window's, which lets
  // the kiosk grab go).
  Snapshot snapshot();
  void set_selected(bool selected);

 signals:
  void clicked(VideoTile* tile);
  void double_clicked(VideoTile* tile);
  void snapshot_taken(const QString& path);
  // A snapshot asked for was not written.
  void snapshot_failed();
  void menu_requested(VideoTile* tile, const QPoint& global_pos);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  // TileView
  unsigned long long window_id() override;
  QSize surface_size() override;
  QWidget* surface_widget() override;
  unsigned long long make_spare_surface() override;
  void promote_spare_surface() override;
  void drop_spare_surface() override;
  std::unique_ptr<Player> create_player(unsigned long long wid, const QString& code) override;
  void set_status(const QString& text) override;
  void show_video() override;
  void call_later(int ms, std::function<void()> fn) override;
  void probe(const QString& url, int timeout_seconds, ProbeDone done) override;
  void snapshot_finished(const QString& path, bool saved) override;

  void delete_retired_surfaces();
  // Maps the player's video window where libmpv left it unmapped under the shown surface.
  void map_player_window();
  // The tile and its surface get their native windows: at the first player's turn, so that a
  // grid's first showing makes no X window for its tiles.
  void make_native_surface();

  TileEnv env_;
  std::vector<VideoSurface*> retired_;  // hidden, deleted once their players have ended
  VideoSurface* surface_ = nullptr;
  VideoSurface* spare_ = nullptr;
  QLabel* placeholder_ = nullptr;
  QStackedLayout* stack_ = nullptr;
  QTimer* timer_ = nullptr;
  std::unique_ptr<TileCore> core_;  // ends its players before the surfaces go with the widget
};

}  // namespace korvessa::gui::live
