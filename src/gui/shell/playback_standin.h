#pragma once

#include <QDate>
#include <QDateTime>
#include <QPoint>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/model/config.h"
#include "gui/live/zoom.h"

class QLabel;
class QTimer;

// Least form of the playback screen until it is built: the members the main window uses, with
// the screen's state kept but no recording read or played. The page says what it stands for.
namespace korvessa::gui::playback_standin {

inline constexpr std::array<double, 8> SPEEDS = {0.125, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0};
inline constexpr int MAX_PLAYBACK = 16;

// "1/8x" .. "1/2x" below 1, else "1x", "2x", ... "16x".
QString speed_label(double s);

class Timeline : public QWidget {
  Q_OBJECT
 public:
  explicit Timeline(QWidget* parent = nullptr) : QWidget(parent) {}
  // Seconds from midnight of the day shown, first not after second.
  std::optional<std::pair<double, double>> selection;
};

class PlaybackTile : public QWidget {
  Q_OBJECT
 public:
  explicit PlaybackTile(QWidget* parent = nullptr);
  std::shared_ptr<config::Camera> camera;
  std::optional<QDateTime> moment;  // what current_time gives
  std::optional<QDateTime> current_time() const { return moment; }
  live::DigitalZoom& zoomer() { return zoom_; }

 private:
  live::DigitalZoom zoom_;
};

class PlaybackView : public QWidget {
  Q_OBJECT

 public:
  explicit PlaybackView(config::Config& config, QWidget* parent = nullptr);

  void activate();
  void deactivate();
  void shutdown();
  void apply_overlay();
  void reload_cameras();
  void open_at(const std::vector<int>& numbers, const QDateTime& when);

  QDate day = QDate::currentDate();
  std::optional<QDateTime> position;
  bool playing = false;
  int speed_index = 3;
  bool active = false;
  std::vector<int> checked;  // the cameras chosen for playback
  std::vector<PlaybackTile*> tiles;
  Timeline* timeline = nullptr;

  void set_playing(bool on);
  void toggle_play();
  void jump(int seconds);
  void frame_step(bool back);
  void change_speed(int step);
  void select(PlaybackTile* tile);
  void toggle_maximize(PlaybackTile* tile);
  void snapshot();
  void request_export(std::optional<double> a = std::nullopt,
                      std::optional<double> b = std::nullopt);

 signals:
  void message(const QString& text);
  void menu_requested(PlaybackTile* tile, const QPoint& global_pos);
  void export_requested(const std::vector<int>& numbers, const QDateTime& start,
                        const QDateTime& end);

 private:
  config::Config& config_;
  PlaybackTile* selected_ = nullptr;
  PlaybackTile* alone_ = nullptr;
  QTimer* tick_ = nullptr;
  QTimer* events_ = nullptr;
};

}  // namespace korvessa::gui::playback_standin
