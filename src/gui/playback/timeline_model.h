#pragma once

#include <QString>
#include <array>
#include <optional>

// The day timeline's rules without a widget: which stretch of the day is in view, how it zooms,
// how seconds map to pixels and how the ruler is divided. Seconds are seconds since the shown
// day's midnight (0 … 86400), pixels are widget pixels.
namespace korvessa::gui::playback::timeline {

inline constexpr double DAY = 86400.0;
inline constexpr double MIN_SPAN = 60.0;
// The steps of the zoom buttons, widest first (there is no 3 h step).
inline constexpr std::array<int, 10> ZOOM_LEVELS{86400, 43200, 21600, 7200, 3600,
                                                 1800,  600,   300,   120,  60};
inline constexpr double ZOOM_FACTOR = 1.4;  // span factor per wheel notch
// Candidate ruler steps, ascending.
inline constexpr std::array<int, 13> TICK_CHOICES{5,   10,   15,   30,   60,   120,  300,
                                                  600, 900, 1800, 3600, 7200, 10800};

inline constexpr int LABEL_W = 64;  // the row-label column at the left
inline constexpr int RULER_H = 22;  // the hour ruler at the top
inline constexpr int ROW_H = 18;
inline constexpr int ROW_GAP = 4;
inline constexpr int TRACK_RIGHT_MARGIN = 8;
inline constexpr int BOTTOM_MARGIN = 6;

// The part of the widget on which time maps to x: right of the label column, 8 px short of the
// right edge, never narrower than one pixel.
struct Track {
  double left = LABEL_W;
  double width = 1.0;
  double right() const { return left + width; }
};
Track track_for(int widget_width);

// The fixed widget height for `rows` rows (one row when there are none).
int height_for_rows(int rows);

// The index of ZOOM_LEVELS nearest to `span`; on a tie the wider step.
int zoom_index(double span);
// The next zoom step strictly beyond `span` (1 s tolerance) inward or outward; at either end the
// narrowest or widest span.
double zoom_target(double span, bool zoom_in);

// `seconds` rounded to a whole number, halves to the even neighbour.
int round_half_even(double seconds);

// The window onto the day. Invariants after every operation: MIN_SPAN <= span <= DAY and
// 0 <= start <= DAY - span.
class View {
 public:
  double span() const { return span_; }
  double start() const { return start_; }
  double end() const { return start_ + span_; }
  int zoom() const { return zoom_index(span_); }

  // Keeps the start inside the day.
  void clamp();
  // Moves the start (a pan), then clamps.
  void set_start(double start);
  // Shows `span` seconds with `sec` at fraction `anchor` of the track. True when the span changed
  // by more than half a second (the caller reports the new span then).
  bool set_view(double sec, double span, double anchor = 0.5);
  // Shows exactly the stretch between a and b (either order), widened about its middle to
  // MIN_SPAN when shorter, starting at the left edge.
  bool show_range(double a, double b);
  // One zoom step in the direction `index` points to relative to zoom(), centred on `centre`.
  bool step_zoom(int index, double centre);
  // Scrolls so that the play-head at `sec` stands at a fifth of the track when it left the view;
  // nothing with the whole day shown. True when the view moved.
  bool follow(double sec);

  double x_of(double sec, const Track& tr) const { return tr.left + (sec - start_) / span_ * tr.width; }
  double sec_at(double x, const Track& tr) const { return start_ + (x - tr.left) / tr.width * span_; }

 private:
  double span_ = DAY;
  double start_ = 0.0;
};

// The ruler's divisions for a track `track_width` px wide showing `span` seconds.
struct TickSteps {
  int major = 0;
  int minor = 0;
  bool seconds = false;  // labels carry seconds
  bool operator==(const TickSteps&) const = default;
};
TickSteps tick_steps(double track_width, double span);
// A major tick's label: "24:00" at or past the day's end, else HH:MM or HH:MM:SS.
QString tick_label(int sec, bool with_seconds);
// HH:MM:SS of a second of the day, cut toward zero; the hour does not wrap (86400 → 24:00:00).
QString hms(double sec);

}  // namespace korvessa::gui::playback::timeline
