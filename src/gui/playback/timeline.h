#pragma once

#include <QDate>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/local_time.h"
#include "core/events/event_record.h"
#include "core/media/recordings.h"
#include "gui/playback/timeline_model.h"

namespace korvessa {
class Clock;
}
namespace korvessa::gui {
class Prompter;
}

// The day timeline under the playback tiles: a time ruler, one row per camera with its recorded
// stretches (main and sub in two greens) and its events, a red play-head, a hover read-out and a
// selection. It turns clicks, drags, the wheel and its menu into seek, zoom and export requests.
// The view rules live in timeline_model.h; this class holds the state, paints it and reads input.
// GUI thread only. Every setter repaints; of the signals, only zoom_changed comes from setters.
namespace korvessa::gui::playback {

struct TimelineRow {
  QString label;  // the camera code
  std::vector<recordings::Segment> segments;
};

class Timeline : public QWidget {
  Q_OBJECT
 public:
  // The day shown at first is `clock`'s today; menus go through `prompter` (Qt's when null).
  explicit Timeline(const Clock& clock, std::shared_ptr<Prompter> prompter = {},
                    QWidget* parent = nullptr);

  QDate day() const { return day_; }
  const std::vector<TimelineRow>& rows() const { return rows_; }
  std::optional<wall::LocalTime> position() const { return position_; }
  // The finished selection, seconds of the day with first <= second.
  std::optional<std::pair<double, double>> selection() const { return selection_; }
  double span() const { return view_.span(); }
  double view_start() const { return view_.start(); }
  int zoom() const { return view_.zoom(); }

  // A new date clears the selection; the view stays (held inside the day).
  void set_day(QDate day);
  void set_rows(std::vector<TimelineRow> rows);
  // One list per row in the order of set_rows; may be shorter or empty.
  void set_events(std::vector<std::vector<events::Event>> events);
  // The play-head, or none; scrolls the view to follow it unless the operator drags or pans.
  void set_position(std::optional<wall::LocalTime> t);
  // One zoom step toward `index` relative to zoom(), centred on the play-head when it lies on
  // the shown day, else on the middle of the view.
  void set_zoom(int index);
  void set_view(double sec, double span, double anchor = 0.5);
  void show_range(double a, double b);

  wall::LocalTime day_start() const { return wall::day_start(day_); }
  // Seconds from the shown day's midnight to t; outside 0 … 86400 for another day.
  double sec_of(wall::LocalTime t) const { return wall::seconds_between(day_start(), t); }

 signals:
  // A click or drag on the rows: a moment of the shown day, 00:00:00 … 23:59:59.
  void seek_requested(korvessa::wall::LocalTime t);
  // The span changed by more than half a second: the span in whole seconds.
  void zoom_changed(int span_seconds);
  // From the menu: seconds of the shown day, first below second.
  void export_requested(double a, double b);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  timeline::Track track() const { return timeline::track_for(width()); }
  double x_of(double sec) const { return view_.x_of(sec, track()); }
  double sec_at(double x) const { return view_.sec_at(x, track()); }
  double clamp_sec(double x) const;
  void apply_view(bool span_changed);
  void update_height();
  void emit_seek(double x);
  void context_menu(const QPoint& global_pos, double sec);

  // Painting, in drawing order.
  void paint_ruler(class QPainter& p, const timeline::Track& tr) const;
  void paint_rows(QPainter& p, const timeline::Track& tr) const;
  void paint_overlays(QPainter& p, const timeline::Track& tr) const;

  std::shared_ptr<Prompter> prompter_;
  QDate day_;
  std::vector<TimelineRow> rows_;
  std::vector<std::vector<events::Event>> events_;
  std::optional<wall::LocalTime> position_;
  timeline::View view_;
  // Gesture state (written by the input handlers).
  bool drag_ = false;                                  // a left-button seek drag
  std::optional<std::pair<double, double>> pan_from_;  // pointer x and view start at the press
  std::optional<double> select_from_;
  std::optional<double> select_to_;
  std::optional<int> hover_x_;
  std::optional<std::pair<double, double>> selection_;
};

}  // namespace korvessa::gui::playback
