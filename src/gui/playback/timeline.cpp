/*
 * Holds the day timeline's state and paints it. The setters store their data and request a
 * repaint, and a view change passes through apply_view, which also announces a new span.
 * paintEvent works out the track once from the width and hands it to the ruler, the rows and the
 * overlays in that order, so all three share one scale and later layers cover earlier ones. Times
 * become seconds of the shown day first and pixels through the view second.
 */
#include "gui/playback/timeline.h"

#include <QColor>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>

#include "core/base/clock.h"
#include "gui/common/prompt.h"

namespace korvessa::gui::playback {

using namespace timeline;

namespace {

const QColor COLOR_EMPTY{"#ffffff"};
const QColor COLOR_RECORD{"#2fbf4a"};
const QColor COLOR_RECORD_SUB{"#9ad9a8"};
const QColor COLOR_PLAYHEAD{"#e53935"};
const QColor COLOR_MOTION{"#ff9800"};
const QColor COLOR_PERSON{"#d81b60"};
const QColor COLOR_BG{"#1b1f24"};
const QColor COLOR_TEXT{"#c9d1d9"};
const QColor COLOR_GRID{"#9aa4b0"};
const QColor COLOR_SELECTION{"#2d8cff"};

}  // namespace

Timeline::Timeline(const Clock& clock, std::shared_ptr<Prompter> prompter, QWidget* parent)
    : QWidget(parent), prompter_(prompter ? std::move(prompter) : qt_prompter()) {
  setObjectName(QStringLiteral("Timeline"));
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  day_ = clock.now().date();
  update_height();
}

void Timeline::set_day(QDate day) {
  // The selection is kept as seconds without a date, so on another day it would mark the same
  // hours there.
  if (day != day_) selection_.reset();
  day_ = day;
  view_.clamp();
  update();
}

void Timeline::set_rows(std::vector<TimelineRow> rows) {
  rows_ = std::move(rows);
  update_height();
  update();
}

// Lists are matched to rows by index alone, and set_rows leaves them untouched, so a change in row
// order needs a new call here.
void Timeline::set_events(std::vector<std::vector<events::Event>> events) {
  events_ = std::move(events);
  update();
}

void Timeline::set_position(std::optional<wall::LocalTime> t) {
  position_ = t;
  // Following during a drag or pan would move the view under the pointer; the play-head itself is
  // still updated.
  if (t && !drag_ && !pan_from_) view_.follow(sec_of(*t));
  update();
}

void Timeline::set_zoom(int index) {
  double centre = view_.start() + view_.span() / 2;
  // A play-head on another day gives seconds outside the shown day, so the middle of the view
  // stays the centre then.
  if (position_ && wall::date_of(*position_) == day_) centre = sec_of(*position_);
  apply_view(view_.step_zoom(index, centre));
}

void Timeline::set_view(double sec, double span, double anchor) {
  apply_view(view_.set_view(sec, span, anchor));
}

void Timeline::show_range(double a, double b) { apply_view(view_.show_range(a, b)); }

void Timeline::apply_view(bool span_changed) {
  if (span_changed) emit zoom_changed(round_half_even(view_.span()));
  // Repaints even when the span is unchanged, since the view's start may have moved.
  update();
}

void Timeline::update_height() { setFixedHeight(height_for_rows(int(rows_.size()))); }

// ---- Painting ---------------------------------------------------------------------------------

void Timeline::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(rect(), COLOR_BG);
  const Track tr = track();
  QFont font = p.font();
  font.setPointSizeF(8.5);
  p.setFont(font);
  paint_ruler(p, tr);
  paint_rows(p, tr);
  paint_overlays(p, tr);
  p.end();
}

void Timeline::paint_ruler(QPainter& p, const Track& tr) const {
  const TickSteps steps = tick_steps(tr.width, view_.span());
  const auto metrics = p.fontMetrics();
  // Starts at the multiple of the minor step at or before the view's start, so ticks stay on round
  // times while scrolling: with a step of 600 and a start of 4000 the first is 3600.
  for (long long t = static_cast<long long>(std::floor(view_.start() / steps.minor)) * steps.minor;
       t <= view_.end(); t += steps.minor) {
    const double x = x_of(double(t));
    if (x < tr.left - 1) continue;
    const bool major = t % steps.major == 0;
    const int xi = int(x);
    p.setPen(QPen(COLOR_GRID, 1));
    p.drawLine(xi, RULER_H - (major ? 7 : 3), xi, RULER_H);
    if (!major) continue;
    const QString label = tick_label(int(t), steps.seconds);
    p.setPen(COLOR_TEXT);
    const int w = metrics.horizontalAdvance(label) + 6;
    // Centres the label on its tick but pushes it left where it would run past the widget's right
    // edge.
    const int lx = std::min(xi - w / 2, width() - w - 1);
    p.drawText(QRect(lx, 2, w, RULER_H - 9), Qt::AlignCenter, label);
  }
}

namespace {

// The bar of [a, b) clipped to the track, or nothing when it lies wholly outside the view.
std::optional<std::pair<double, double>> bar(const View& view, const Track& tr, double a,
                                             double b) {
  if (b < view.start() || a > view.end()) return std::nullopt;
  return std::pair{std::max(tr.left, view.x_of(a, tr)), std::min(tr.right(), view.x_of(b, tr))};
}

}  // namespace

void Timeline::paint_rows(QPainter& p, const Track& tr) const {
  // Without cameras one unlabelled, empty row is drawn instead of none.
  static const std::vector<TimelineRow> placeholder{TimelineRow{}};
  const auto& rows = rows_.empty() ? placeholder : rows_;
  double y = RULER_H + 2;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    p.setPen(COLOR_TEXT);
    p.drawText(QRectF(4, y, LABEL_W - 8, ROW_H), Qt::AlignVCenter | Qt::AlignLeft, rows[i].label);
    p.fillRect(QRectF(tr.left, y, tr.width, ROW_H), COLOR_EMPTY);
    for (const auto& seg : rows[i].segments) {
      auto b = bar(view_, tr, sec_of(seg.start), sec_of(seg.end));
      if (!b) continue;
      // At least one pixel wide, so short recordings stay visible: with a whole day on 864 pixels,
      // 10 seconds would cover only 0.1 pixel.
      p.fillRect(QRectF(b->first, y, std::max(1.0, b->second - b->first), ROW_H),
                 seg.tier == Tier::sub ? COLOR_RECORD_SUB : COLOR_RECORD);
    }
    if (i < events_.size()) {
      for (const auto& ev : events_[i]) {
        auto b = bar(view_, tr, sec_of(ev.start), sec_of(ev.end));
        if (!b) continue;
        // Events fill the lower 45% of the row, leaving the recording's colour visible above them;
        // every type other than "person" gets the motion colour.
        p.fillRect(QRectF(b->first, y + 0.55 * ROW_H, std::max(2.0, b->second - b->first),
                          0.45 * ROW_H),
                   ev.type == QLatin1String("person") ? COLOR_PERSON : COLOR_MOTION);
      }
    }
    y += ROW_H + ROW_GAP;
  }
}

void Timeline::paint_overlays(QPainter& p, const Track& tr) const {
  // The finished selection is a thin strip under the ruler, hidden while a new one is being
  // dragged.
  if (selection_ && !select_from_) {
    const double x1 = std::max(tr.left, x_of(selection_->first));
    const double x2 = std::min(tr.right(), x_of(selection_->second));
    // Clamping a selection that lies outside the view leaves x2 at or below x1, and nothing is
    // drawn.
    if (x2 > x1) p.fillRect(QRectF(x1, RULER_H - 4, x2 - x1, 4), COLOR_SELECTION);
  }
  if (select_from_ && select_to_) {
    // The drag may run leftwards, so the ends are put in order first.
    double x1 = x_of(std::min(*select_from_, *select_to_));
    double x2 = x_of(std::max(*select_from_, *select_to_));
    x1 = std::max(tr.left, x1);
    x2 = std::min(tr.right(), x2);
    p.fillRect(QRectF(x1, 0, x2 - x1, height()), QColor(45, 140, 255, 70));
    p.setPen(QPen(COLOR_SELECTION, 1));
    p.drawRect(QRectF(x1, 0, x2 - x1, height() - 1));
  }
  if (hover_x_ && tr.left <= *hover_x_ && *hover_x_ <= tr.right()) {
    const double sec = sec_at(*hover_x_);
    p.setPen(QPen(QColor(255, 255, 255, 120), 1, Qt::DashLine));
    p.drawLine(*hover_x_, RULER_H, *hover_x_, height());
    // The box needs 62 pixels right of the pointer, 4 of gap and 58 of width, else it flips to the
    // left: at 750 in a width of 800 it spans 688 to 746.
    const int hx = *hover_x_ + 62 <= width() ? *hover_x_ + 4 : *hover_x_ - 62;
    p.fillRect(QRect(hx, 2, 58, 16), QColor(0, 0, 0, 180));
    p.setPen(Qt::white);
    p.drawText(QRect(hx, 2, 58, 16), Qt::AlignCenter, hms(sec));
  }
  if (position_ && wall::date_of(*position_) == day_) {
    const double x = x_of(sec_of(*position_));
    if (tr.left <= x && x <= tr.right()) {
      p.setPen(QPen(COLOR_PLAYHEAD, 2));
      p.drawLine(int(x), 0, int(x), height());
    }
  }
}

}  // namespace korvessa::gui::playback
