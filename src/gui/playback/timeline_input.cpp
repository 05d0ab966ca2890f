// The timeline's mouse, wheel and menu: every gesture works on the view and gesture state of
// timeline.h and ends in a repaint request.
#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "gui/common/guarded_slot.h"
#include "gui/common/prompt.h"
#include "gui/playback/day_player.h"
#include "gui/playback/timeline.h"

namespace korvessa::gui::playback {

using namespace timeline;

namespace {

// Measured in pixels, so the same hand movement counts as a drag at every zoom.
constexpr double SELECT_MIN_PX = 6;
// One second short of midnight, because 86400 would already belong to the next day.
constexpr double LAST_SEEK_SEC = 86399;
constexpr double HOUR_VIEW_FROM_SPAN = 7200;  // a double click from this span shows a clock hour

QString two(long long n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

}  // namespace

// Unlike a seek, this may reach the very end of the day, so a selection can include its last
// second.
double Timeline::clamp_sec(double x) const { return std::max(0.0, std::min(DAY, sec_at(x))); }

void Timeline::emit_seek(double x) {
  const double sec = std::max(0.0, std::min(LAST_SEEK_SEC, sec_at(x)));
  const auto t = plus_seconds(day_start(), sec);
  // The play-head moves before the signal goes out, so it does not wait for a receiver to call
  // set_position.
  position_ = t;
  update();
  emit seek_requested(t);
}

void Timeline::mousePressEvent(QMouseEvent* event) {
  const QPointF pos = event->position();
  if (pos.x() < LABEL_W) return;
  switch (event->button()) {
    case Qt::LeftButton:
      if (pos.y() <= RULER_H) {
        pan_from_ = std::pair{pos.x(), view_.start()};
        setCursor(Qt::ClosedHandCursor);
      } else {
        drag_ = true;
        emit_seek(pos.x());
      }
      break;
    case Qt::RightButton:
      // Both ends start at the same point; the release decides whether this was a selection or a
      // request for the menu.
      select_from_ = select_to_ = clamp_sec(pos.x());
      break;
    case Qt::MiddleButton:
      pan_from_ = std::pair{pos.x(), view_.start()};
      break;
    default:
      break;
  }
}

void Timeline::mouseMoveEvent(QMouseEvent* event) {
  const double x = event->position().x();
  hover_x_ = int(std::trunc(x));
  if (pan_from_) {
    const auto [x0, s0] = *pan_from_;
    // Computed from the press point rather than the previous move, so errors do not add up.
    // Dragging 100 pixels right on a 1000-pixel track spanning 3600 seconds puts the start 360
    // seconds earlier.
    view_.set_start(s0 - (x - x0) / track().width * view_.span());
  } else if (select_from_) {
    select_to_ = clamp_sec(x);
  } else if (drag_) {
    // Only the play-head follows the pointer here; seeks are emitted at the press and the release,
    // not for each move.
    position_ = plus_seconds(day_start(), std::max(0.0, sec_at(x)));
  }
  update();
}

void Timeline::mouseReleaseEvent(QMouseEvent* event) {
  const double x = event->position().x();
  const auto button = event->button();
  if (pan_from_ && (button == Qt::LeftButton || button == Qt::MiddleButton)) {
    pan_from_.reset();
    unsetCursor();
  } else if (drag_ && button == Qt::LeftButton) {
    drag_ = false;
    emit_seek(x);
  } else if (select_from_ && button == Qt::RightButton) {
    const double a = *select_from_;
    const double b = clamp_sec(x);
    // Cleared before either branch, since paint_overlays hides the finished selection while a drag
    // is under way.
    select_from_.reset();
    select_to_.reset();
    // With a whole day on 864 pixels a pixel is 100 seconds, so a selection needs at least 600
    // seconds there; anything shorter opens the menu.
    if (std::abs(x_of(a) - x_of(b)) >= SELECT_MIN_PX) {
      selection_ = std::pair{std::min(a, b), std::max(a, b)};
      show_range(a, b);
    } else {
      context_menu(event->globalPosition().toPoint(), b);
    }
  }
  update();
}

void Timeline::mouseDoubleClickEvent(QMouseEvent* event) {
  const double x = event->position().x();
  if (x < LABEL_W || event->button() != Qt::LeftButton) return;
  const double sec = clamp_sec(x);
  if (view_.span() >= HOUR_VIEW_FROM_SPAN) {
    // Rounds down to the clock hour: a double click at 13:47 (49620) shows 46800 to 50400, 13:00
    // to 14:00.
    const double h = std::floor(sec / 3600) * 3600;
    show_range(h, h + 3600);
  } else {
    const Track tr = track();
    // The anchor is the pointer's fraction of the track, which keeps the clicked moment under the
    // pointer as the span shrinks to a third.
    set_view(sec, view_.span() / 3, (x - tr.left) / tr.width);
  }
}

void Timeline::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  if (event->modifiers().testFlag(Qt::ShiftModifier) || std::abs(delta.x()) > std::abs(delta.y())) {
    // Some platforms report a wheel turned with Shift as horizontal movement, so x is preferred
    // and y is the fallback. One notch of 120 units pans a tenth of the span.
    const double amount = delta.x() != 0 ? delta.x() : delta.y();
    view_.set_start(view_.start() - amount / 120.0 * view_.span() * 0.1);
    update();
    return;
  }
  const Track tr = track();
  // Held to the track so that the anchor stays within 0 to 1 when the pointer is over the labels.
  const double x = std::max(tr.left, std::min(tr.right(), event->position().x()));
  const double anchor = (x - tr.left) / tr.width;
  // As a power, partial steps from fine wheels combine exactly: two deltas of 60 zoom as far as
  // one of 120.
  const double factor = std::pow(ZOOM_FACTOR, delta.y() / 120.0);
  set_view(sec_at(x), view_.span() / factor, anchor);
}

void Timeline::leaveEvent(QEvent*) {
  hover_x_.reset();
  update();
}

void Timeline::context_menu(const QPoint& global_pos, double sec) {
  const long long h = static_cast<long long>(sec / 3600);
  // Rounds down to ten minutes: 13:47:20 is 49640, which gives 49200, or 13:40.
  const long long m10 = static_cast<long long>(sec / 600) * 600;
  const QString dash = QStringLiteral(" \u2013 ");
  // The menu lives on the stack, so it and its actions exist only until this method returns.
  QMenu menu(this);
  auto add = [&](const QString& text, auto fn) {
    QAction* a = menu.addAction(text);
    connect(a, &QAction::triggered, this, guarded_slot("timeline menu", std::move(fn)));
    return a;
  };
  add(QStringLiteral("Xem cả ngày (24 giờ)"), [this] { show_range(0, DAY); });
  add(QStringLiteral("Xem khung ") + two(h) + QStringLiteral(":00") + dash + two(h + 1) +
          QStringLiteral(":00"),
      [this, h] { show_range(h * 3600.0, h * 3600.0 + 3600); });
  const long long e10 = m10 + 600;
  add(QStringLiteral("Xem 10 phút ") + two(m10 / 3600) + ':' + two(m10 % 3600 / 60) + dash +
          two(e10 / 3600) + ':' + two(e10 % 3600 / 60),
      [this, m10] { show_range(double(m10), m10 + 600.0); });
  add(QStringLiteral("Xem 1 phút quanh đây"), [this, sec] { show_range(sec - 30, sec + 30); });
  menu.addSeparator();
  const QString arrow = QStringLiteral("\u21e9  ");
  if (selection_) {
    const auto [a, b] = *selection_;
    // The bounds are captured by value, so the export covers the range named in the entry's text.
    add(arrow + QStringLiteral("Xuất video khung đã chọn ") + hms(a) + dash + hms(b) +
            QStringLiteral("\u2026"),
        [this, a, b] { emit export_requested(a, b); });
  }
  add(arrow + QStringLiteral("Xuất video 10 phút ") + hms(double(m10)) + dash + hms(double(e10)) +
          QStringLiteral("\u2026"),
      [this, m10] { emit export_requested(double(m10), m10 + 600.0); });
  menu.addSeparator();
  // A disabled entry serves as a line of help that cannot be chosen.
  menu.addAction(QStringLiteral("Mẹo: kéo chuột phải để chọn khung giờ, lăn chuột để giãn, "
                                "kéo thước giờ để cuộn"))
      ->setEnabled(false);
  prompter_->exec_menu(&menu, global_pos);
}

}  // namespace korvessa::gui::playback
