#pragma once

#include <QDate>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "core/events/event_record.h"
#include "gui/playback/playback_tile.h"

class QCalendarWidget;
class QGridLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QScrollArea;
class QTimer;
class QToolButton;

namespace korvessa::config {
class Config;
}

namespace korvessa::gui::playback {

class EventPanel;
class Timeline;

inline constexpr int MAX_PLAYBACK = 16;
inline constexpr std::array<double, 8> SPEEDS{0.125, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0};
inline constexpr int NORMAL_SPEED_INDEX = 3;
// Drift (seconds, times the speed above 1x) a follower may have before it is pulled back.
inline constexpr double SYNC_TOLERANCE = 1.5;
inline constexpr int TICK_MS = 250;
inline constexpr int EVENTS_RELOAD_MS = 30000;
// How often today's recordings are listed again while today is shown (seconds).
inline constexpr double TODAY_RELIST_S = 30.0;
inline constexpr int RELEASE_AFTER_MS = 60000;  // players of a screen left this long are ended

// "1/8x" … "16x".
QString speed_label(double speed);
// "24 giờ", "1.5 giờ", "30 phút", "45 giây" for a span in whole seconds.
QString zoom_label(int seconds);
// The follower tolerance at a speed.
double sync_tolerance(double speed);
// Rows the control bar needs for its two groups side by side in `available` pixels: 1, else 2.
int controls_rows(int available, int left, int right, int margins, int spacing);
// The height the timeline is shown in, of a column `column` pixels high, for a timeline of
// `timeline` pixels: all of it, but never more than a third of the column when that holds more
// than four rows (the rest scrolls), so sixteen cameras still leave the pictures room.
int timeline_room(int column, int timeline);

// The playback screen: up to 16 cameras of one day side by side, played in step behind a master
// tile, with a camera list, a calendar of recording days, a control bar and the day timeline.
// The main window places it, calls activate/deactivate/shutdown and shows its messages. It reads
// recordings and the day's event file only and writes nothing but still images. GUI thread only.
class PlaybackView : public QWidget {
  Q_OBJECT
 public:
  explicit PlaybackView(config::Config& config, PlaybackEnv env = {}, QWidget* parent = nullptr);
  ~PlaybackView() override;

  // Lifecycle.
  void activate();
  void deactivate();
  void shutdown();
  // A player let go is still ending: the tiles' windows must live on until none is.
  bool players_ending();

  // Cameras and day.
  void reload_cameras();
  std::vector<int> checked_numbers() const;
  QStringList roots() const;
  void open_at(const std::vector<int>& numbers, LocalTime when);

  // Transport.
  void set_playing(bool playing);
  void toggle_play();
  void frame_step(bool back);
  void change_speed(int step);
  void seek(LocalTime t);
  void jump(int seconds);
  // The tile whose moment is the screen's: the selected one, else the first, that plays. A tile
  // whose picture stands in a pause recorded in its file, or that has not been brought in step
  // since, plays no part while another tile plays.
  PlaybackTile* master() const;

  // Edges.
  void request_export(std::optional<double> a = std::nullopt, std::optional<double> b = std::nullopt);
  // A still of the selected tile (or the master); `message` tells the outcome once the player has
  // answered, or at once when no tile has a picture.
  void snapshot();
  void apply_overlay();
  void step_event(int direction);
  // Plays from 3 s before the event's start, narrowing a view wider than an hour to the 20
  // minutes around it.
  void goto_event(const events::Event& ev);

  // State read by the main window and tests.
  QDate day() const { return day_; }
  std::optional<LocalTime> position() const { return position_; }
  bool playing() const { return playing_; }
  bool active() const { return active_; }
  int speed_index() const { return speed_index_; }
  const std::vector<PlaybackTile*>& tiles() const { return tiles_; }
  PlaybackTile* selected() const { return selected_; }
  PlaybackTile* maximized() const { return maximized_; }
  Timeline* timeline() const { return timeline_; }
  EventPanel* event_panel() const { return event_panel_; }
  // The events of the shown cameras on the shown day, in start order; empty while hidden. Read
  // on a worker: they follow a change of day or cameras once the read is delivered.
  const std::vector<events::Event>& shown_events() const { return events_; }
  bool show_events() const { return show_events_; }
  bool skip_idle() const { return skip_idle_; }
  QCalendarWidget* calendar() const { return calendar_; }
  QListWidget* camera_list() const { return cam_list_; }
  QLabel* time_label() const { return time_label_; }

  // The screen's tick (its timer calls it every 250 ms while active).
  void tick();
  void select(PlaybackTile* tile);
  void toggle_maximize(PlaybackTile* tile);

 signals:
  void message(const QString& text);
  void menu_requested(korvessa::gui::playback::PlaybackTile* tile, QPoint global_pos);
  void export_requested(const std::vector<int>& numbers, korvessa::wall::LocalTime start,
                        korvessa::wall::LocalTime end);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void snapshot_done(const QString& path, bool saved);
  QWidget* build_side_panel();
  QWidget* build_controls();
  void place_controls(int rows);
  // One row or two, as the column's width allows; the scroll area's height follows.
  void fit_controls();
  void fit_timeline();
  QToolButton* button(const QString& text, const QString& tip);
  void cameras_changed(QListWidgetItem* item);
  void day_changed();
  void mark_days();
  void follow_today();
  void load_sources(bool keep_position);
  void layout_tiles();
  void set_events_visible(bool on);
  // Asks a worker for the day's events of the cameras shown (clears at once when hidden).
  void load_events();
  // The cameras of the tiles, in the timeline's row order.
  std::vector<int> event_cameras() const;
  // A read delivered for the day and cameras shown now.
  void show_events_read(std::vector<events::Event> read);
  void clear_events();
  void auto_refresh_events();
  // While today is shown its recordings are listed again every TODAY_RELIST_S (from the tick),
  // off the GUI thread.
  void refresh_today();
  void skip_idle_check();
  void update_time_label();
  void resync(const std::vector<std::optional<LocalTime>>& moments, PlaybackTile* master,
              LocalTime master_time);
  void release_players();
  LocalTime now() const;

  config::Config& config_;
  PlaybackEnv env_;
  QDate day_;
  std::optional<LocalTime> position_;
  int speed_index_ = NORMAL_SPEED_INDEX;
  bool playing_ = false;
  bool active_ = false;
  PlaybackTile* selected_ = nullptr;
  PlaybackTile* maximized_ = nullptr;
  int sync_counter_ = 0;
  // Tiles that stood in a recorded pause while another tile kept the screen's moment: each joins
  // as a follower at the next resynchronisation after its picture moves again.
  std::set<const PlaybackTile*> rejoining_;
  int skip_counter_ = 0;
  bool show_events_ = false;
  bool skip_idle_ = false;
  std::vector<events::Event> events_;
  // Reads of the events asked for, and the one whose answer is shown (or the clear that
  // superseded every earlier read): an answer is applied only when newer than that.
  std::uint64_t sources_asked_ = 0;  // every listing of the day, so a late one is dropped
  double listed_at_ = 0;             // when the day was last listed (monotonic)
  std::uint64_t events_asked_ = 0;
  std::uint64_t events_shown_ = 0;
  // The day and cameras of the events shown (none while none are).
  QDate events_day_;
  std::vector<int> events_cameras_;

  QListWidget* cam_list_ = nullptr;
  QLabel* big_date_ = nullptr;
  QLabel* big_time_ = nullptr;
  QLabel* big_info_ = nullptr;
  QCalendarWidget* calendar_ = nullptr;
  QWidget* grid_host_ = nullptr;
  QGridLayout* grid_ = nullptr;
  std::vector<PlaybackTile*> tiles_;
  Timeline* timeline_ = nullptr;
  EventPanel* event_panel_ = nullptr;
  QWidget* controls_ = nullptr;
  QScrollArea* controls_scroll_ = nullptr;
  QScrollArea* timeline_scroll_ = nullptr;
  QWidget* centre_ = nullptr;
  QGridLayout* controls_grid_ = nullptr;
  QWidget* controls_left_ = nullptr;   // transport, speed, snapshot, export, events
  QWidget* controls_right_ = nullptr;  // timeline zoom and clock
  int controls_rows_ = 0;
  QToolButton* play_btn_ = nullptr;
  QLabel* speed_label_ = nullptr;
  QToolButton* prev_ev_btn_ = nullptr;
  QToolButton* next_ev_btn_ = nullptr;
  QToolButton* events_btn_ = nullptr;
  QLabel* zoom_label_ = nullptr;
  QLabel* time_label_ = nullptr;
  QTimer* timer_ = nullptr;
  QTimer* events_timer_ = nullptr;
  QTimer* release_timer_ = nullptr;
};

}  // namespace korvessa::gui::playback
