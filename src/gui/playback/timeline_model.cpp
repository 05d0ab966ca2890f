/*
 * Works out what the day timeline shows: a span and a start in seconds, turned into pixels and
 * ruler steps. Zooming and range selection go through set_view, while panning and following move
 * the start alone. These paths end in clamp, which needs span_ already limited to DAY. The free
 * functions keep no state.
 */
#include "gui/playback/timeline_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvessa::gui::playback::timeline {

Track track_for(int widget_width) {
  return Track{double(LABEL_W), std::max(1.0, double(widget_width - LABEL_W - TRACK_RIGHT_MARGIN))};
}

int height_for_rows(int rows) {
  return RULER_H + std::max(1, rows) * (ROW_H + ROW_GAP) + BOTTOM_MARGIN;
}

// The strict comparison keeps the earlier, wider step on a tie: 90 lies 30 from both 120 and 60
// and gives the index of 120.
int zoom_index(double span) {
  int best = 0;
  for (int i = 1; i < int(ZOOM_LEVELS.size()); ++i)
    if (std::abs(ZOOM_LEVELS[i] - span) < std::abs(ZOOM_LEVELS[best] - span)) best = i;
  return best;
}

// The levels descend, so the forward scan meets the widest one below the span and the reverse scan
// the narrowest above it: 5000 goes in to 3600 and out to 7200.
double zoom_target(double span, bool zoom_in) {
  if (zoom_in) {
    for (int level : ZOOM_LEVELS)
      if (level < span - 1) return level;
    return MIN_SPAN;
  }
  for (auto it = ZOOM_LEVELS.rbegin(); it != ZOOM_LEVELS.rend(); ++it)
    if (*it > span + 1) return *it;
  return DAY;
}

int round_half_even(double seconds) { return int(std::nearbyint(seconds)); }

void View::clamp() { start_ = std::max(0.0, std::min(DAY - span_, start_)); }

void View::set_start(double start) {
  start_ = start;
  clamp();
}

bool View::set_view(double sec, double span, double anchor) {
  span = std::max(MIN_SPAN, std::min(DAY, span));
  const bool changed = std::abs(span - span_) > 0.5;
  span_ = span;
  // Uses the limited span, so the anchor holds even when the request was out of range: sec 43200,
  // span 3600, anchor 0.5 start at 41400.
  start_ = sec - anchor * span;
  clamp();
  return changed;
}

bool View::show_range(double a, double b) {
  if (a > b) std::swap(a, b);
  if (b - a < MIN_SPAN) {
    const double mid = (a + b) / 2;
    a = mid - MIN_SPAN / 2;
    b = mid + MIN_SPAN / 2;
  }
  return set_view(a, b - a, 0.0);
}

bool View::step_zoom(int index, double centre) {
  return set_view(centre, zoom_target(span_, index > zoom()), 0.5);
}

bool View::follow(double sec) {
  if (span_ >= DAY) return false;
  if (sec >= start_ && sec <= start_ + span_) return false;
  // Near midnight the clamp wins: with span 3600 and sec 86000 the start is 82800, not 85280.
  start_ = sec - 0.2 * span_;
  clamp();
  return true;
}

// Major is the smallest step at least 70 px wide, minor the largest divisor of it at least 8 px
// wide, or major itself if none fits. At 864 px for 86400 s, 7200 takes 72 px and 3600 takes 36
// px, giving 7200 and 3600.
TickSteps tick_steps(double track_width, double span) {
  const double px_per_sec = track_width / span;
  TickSteps steps;
  steps.major = TICK_CHOICES.back();
  for (int c : TICK_CHOICES)
    if (c * px_per_sec >= 70) {
      steps.major = c;
      break;
    }
  steps.seconds = steps.major < 60;
  steps.minor = steps.major;
  for (auto it = TICK_CHOICES.rbegin(); it != TICK_CHOICES.rend(); ++it)
    if (*it < steps.major && steps.major % *it == 0 && *it * px_per_sec >= 8) {
      steps.minor = *it;
      break;
    }
  return steps;
}

static QString two(long long n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

QString tick_label(int sec, bool with_seconds) {
  if (sec >= DAY) return QStringLiteral("24:00");
  QString text = two(sec / 3600) + ':' + two(sec % 3600 / 60);
  if (with_seconds) text += ':' + two(sec % 60);
  return text;
}

QString hms(double sec) {
  const auto w = static_cast<long long>(std::trunc(sec));
  return two(w / 3600) + ':' + two(w % 3600 / 60) + ':' + two(w % 60);
}

}  // namespace korvessa::gui::playback::timeline
