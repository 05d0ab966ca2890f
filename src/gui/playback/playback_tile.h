#pragma once

#include <QDate>
#include <QFrame>
#include <QPoint>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/events/event_record.h"
#include "gui/live/overlay.h"
#include "gui/live/player.h"
#include "gui/live/zoom.h"
#include "gui/playback/day_player.h"

class QLabel;
class QStackedLayout;

namespace korvessa::gui::live {
class VideoSurface;
}
namespace korvessa::gui {
class Prompter;
}

namespace korvessa::gui::playback {

// What tiles use of the world; tests replace the player factory, the exposure test and the clock.
struct PlaybackEnv {
  std::function<std::unique_ptr<live::Player>(unsigned long long wid, const QString& code)>
      create_player;
  // The surface's native window exists and is exposed on screen.
  std::function<bool(QWidget* surface)> surface_exposed;
  const Clock* clock = nullptr;
  // Menus of the screen (the timeline's); Qt's when empty.
  std::shared_ptr<Prompter> prompter;
  // Whether a recording file is still there; called on a worker thread, never the GUI thread.
  std::function<bool(const QString& path)> file_exists;
  // The day's events of the cameras given (events::load); called on a worker thread likewise.
  std::function<std::vector<events::Event>(QDate day, const std::vector<int>& cameras)> read_events;

  // Every empty member filled with the real thing.
  PlaybackEnv completed() const;
};

// The ASS line over a playback tile's video: the name, the recorded moment when `show_time` and
// known, and the mark of the light (sub) recording, on one line that fits `surface_width` (0: no
// limit).
QString playback_overlay_event(const QString& display_name, bool show_time,
                               std::optional<LocalTime> shown, bool sub, int surface_height,
                               int surface_width = 0);

// One camera's day in one cell of the playback grid: the day logic of DayPlayer, drawn by one
// libmpv player into a native surface, with the text line over the video, still images and mouse
// input. The player is made at the first load once the surface is on screen, kept across files
// and sources, replaced when the native window changes and ended by release() or destruction
// (before its surface). GUI thread only.
class PlaybackTile : public QFrame, private DayHost {
  Q_OBJECT
 public:
  explicit PlaybackTile(QWidget* parent = nullptr, PlaybackEnv env = {});
  ~PlaybackTile() override;

  DayPlayer& day() { return day_; }
  const std::shared_ptr<const config::Camera>& camera() const { return day_.camera(); }
  void set_source(std::shared_ptr<const config::Camera> camera,
                  std::vector<recordings::Segment> segments) {
    day_.set_source(std::move(camera), std::move(segments));
  }
  bool has_data() const { return day_.has_data(); }
  std::optional<LocalTime> seek(LocalTime t, bool exact = false) { return day_.seek(t, exact); }
  std::optional<LocalTime> current_time() { return day_.current_time(); }
  std::optional<LocalTime> tick();

  // Redraws the text line (nothing without player or camera; a refused command is ignored).
  void update_overlay() override;
  void set_overlay(bool show_time, bool keep_aspect);
  // A still image of the frame shown, named by the recorded moment (never overwriting an
  // earlier one) in `folder`, made when missing: the path the player was asked to write, or none
  // when nothing is shown or the player refused at once; its fate follows as snapshot_finished.
  // A folder that cannot be made is shown on the picture as a snapshot not saved and returned
  // as `folder_refused`.
  live::Snapshot snapshot(const QString& folder);
  // The line drawn at the bottom of the picture for a few seconds (the outcome of a snapshot).
  const std::optional<live::TileNote>& note() const { return note_; }
  // Ends the player; the next load makes a new one.
  void release();
  // A player let go is still ending (the surface must live on).
  bool players_ending();
  void set_selected(bool selected);
  // Shows `text` in place of the video (a source that could not be read, say).
  void show_message(const QString& text) { show_status(text); }
  // The digital zoom of the picture (the tile menu shows and resets it).
  live::DigitalZoom& zoomer() { return *zoomer_; }
  bool has_player() const { return player_ != nullptr; }
  // Frames are being decoded into the surface.
  bool showing_video() const { return player_ && player_->has_video_params(); }
  QLabel* placeholder() const { return placeholder_; }
  QWidget* surface() const;
  bool surface_shown() const;

 signals:
  void clicked(korvessa::gui::playback::PlaybackTile* tile);
  void double_clicked(korvessa::gui::playback::PlaybackTile* tile);
  void menu_requested(korvessa::gui::playback::PlaybackTile* tile, QPoint global_pos);
  // The player's answer to a snapshot: the picture at `path` was written and is not empty
  // (`saved`), or nothing is left there.
  void snapshot_finished(const QString& path, bool saved);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  // DayHost
  bool surface_ready() override;
  unsigned long long window_id() override;
  live::Player* player() override { return player_.get(); }
  unsigned long long player_window() override { return wid_; }
  live::Player& ensure_player() override;
  void drop_player() override { end_player(); }
  // Lets the player go: its core ends on its own thread, tracked until it has.
  void end_player();
  void show_status(const QString& text) override;
  void keep_video_mapped();
  void show_surface() override;
  void after_load(live::Player& player) override;
  void reset_zoom() override;
  void tell(const QString& text) override { show_note({text, true}); }
  void ask_file_exists(const QString& path, std::function<void(bool)> answer) override;

  PlaybackEnv env_;
  DayPlayer day_;
  bool show_time_ = true;
  bool keep_aspect_ = true;
  std::unique_ptr<live::Player> player_;
  std::vector<std::shared_ptr<live::PlayerEnd>> ends_;  // of the players let go, until finished
  unsigned long long wid_ = 0;
  live::VideoSurface* surface_ = nullptr;
  QLabel* placeholder_ = nullptr;
  QStackedLayout* stack_ = nullptr;
  std::unique_ptr<live::DigitalZoom> zoomer_;
  std::optional<live::TileNote> note_;
  double note_until_ = 0;
  void show_note(live::TileNote note);
};

}  // namespace korvessa::gui::playback
