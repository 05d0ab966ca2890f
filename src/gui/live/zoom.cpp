/*
 * Keeps a digital zoom factor and pan for one video surface and pushes them to its player as mpv
 * options, with an on-screen badge while zoomed. Mouse events enter through handle, which changes
 * the state, clamps it and then applies it. Player and surface are fetched through callbacks at
 * each use, so either may be replaced or absent. The aspect helper at the end shares no state with
 * the zoom.
 */
#include "gui/live/zoom.h"

#include <QCursor>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "core/base/numfmt.h"
#include "gui/live/constants.h"
#include "gui/live/player.h"

namespace korvessa::gui::live {

QString zoom_factor_text(double zoom) { return numfmt::qfixed(zoom, 1) + QLatin1Char('x'); }

QString zoom_badge(double zoom, int surface_height) {
  // The font follows the surface height within 11 to 22: a height of 440 gives 20, 200 gives 11
  // and 1080 gives 22.
  int size = std::max(11, std::min(22, std::max(surface_height, 1) / 22));
  return QStringLiteral("{\\an3\\fs%1\\bord1.5\\1c&H00D7FF&\\3c&H000000&}\U0001F50D %2")
      .arg(size)
      .arg(zoom_factor_text(zoom));
}

DigitalZoom::DigitalZoom(std::function<Player*()> player, std::function<QWidget*()> surface)
    : player_(std::move(player)), surface_(std::move(surface)) {}

QSize DigitalZoom::surface_size() const {
  QWidget* s = surface_ ? surface_() : nullptr;
  return s ? QSize(std::max(s->width(), 1), std::max(s->height(), 1)) : QSize(1, 1);
}

void DigitalZoom::clamp() {
  // Pan is a fraction of the scaled picture, so this limit keeps the picture's edge from coming
  // inside the view: 0.25 at zoom 2, and 0 at zoom 1.
  double lim = std::max(0.0, 0.5 - 0.5 / zoom);
  pan_x = std::max(-lim, std::min(lim, pan_x));
  pan_y = std::max(-lim, std::min(lim, pan_y));
}

void DigitalZoom::zoom_at(double steps, QPointF pos) {
  QSize s = surface_size();
  double sx = pos.x() / s.width() - 0.5;
  double sy = pos.y() / s.height() - 0.5;
  bool was = active();
  double old = zoom;
  double next = std::max(1.0, std::min(MAX_ZOOM, old * std::pow(ZOOM_STEP, steps)));
  if (std::abs(next - old) < 1e-6) return;
  // Keeps the picture point under the pointer in place. With sx 0.25, going from zoom 1 to 2 adds
  // 0.125 - 0.25 = -0.125 to the pan. The later clamp may still shift it near an edge.
  pan_x += sx / next - sx / old;
  pan_y += sy / next - sy / old;
  zoom = next;
  if (!active()) pan_x = pan_y = 0.0;
  clamp();
  apply();
  if (on_change && active() != was) on_change(active());
}

void DigitalZoom::apply() {
  Player* p = player_ ? player_() : nullptr;
  if (!p) return;
  try {
    // mpv takes zoom as a base-2 logarithm: factor 1 is sent as 0, factor 2 as 1.
    p->set_property("options/video-zoom", numfmt::qfixed(std::log2(zoom), 6));
    p->set_property("options/video-pan-x", numfmt::qfixed(pan_x, 6));
    p->set_property("options/video-pan-y", numfmt::qfixed(pan_y, 6));
    QSize s = surface_size();
    if (active()) {
      p->command({"osd-overlay", QString::number(ZOOM_OVERLAY_ID), "ass-events",
                  zoom_badge(zoom, s.height()), QString::number(s.width()),
                  QString::number(s.height()), "0", "no", "no"});
    } else {
      p->command({"osd-overlay", QString::number(ZOOM_OVERLAY_ID), "none", ""});
    }
  } catch (const PlayerError&) {
    // A player that shut down or refused a value keeps what it had; the next apply tries again.
  }
}

void DigitalZoom::reset() {
  bool was = active();
  zoom = 1.0;
  pan_x = pan_y = 0.0;
  apply();
  if (was && on_change) on_change(false);
}

bool DigitalZoom::handle(QEvent* event) {
  QWidget* surface = surface_ ? surface_() : nullptr;
  switch (event->type()) {
    case QEvent::Wheel: {
      auto* w = static_cast<QWheelEvent*>(event);
      double steps = w->angleDelta().y() / 120.0;
      if (steps != 0) zoom_at(steps, w->position());
      return true;
    }
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(event);
      if (m->button() == Qt::LeftButton && active()) {
        drag_from_ = m->position();
        if (surface) surface->setCursor(Qt::ClosedHandCursor);
      }
      // Left unconsumed so that the tile's event filter still turns the press into a click.
      return false;
    }
    case QEvent::MouseMove: {
      if (!drag_from_) return false;
      auto* m = static_cast<QMouseEvent*>(event);
      QPointF d = m->position() - *drag_from_;
      // Each move counts from the previous one, so the deltas add up without being applied twice.
      drag_from_ = m->position();
      QSize s = surface_size();
      // Dividing by zoom turns surface pixels into fractions of the scaled picture: 100 pixels on
      // a 400 wide surface at zoom 2 pan by 0.125.
      pan_x += d.x() / s.width() / zoom;
      pan_y += d.y() / s.height() / zoom;
      clamp();
      apply();
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (!drag_from_) return false;
      drag_from_.reset();
      if (surface) surface->setCursor(Qt::ArrowCursor);
      return true;
    default:
      return false;
  }
}

void apply_aspect(Player* player, QSize surface, bool keep_aspect) {
  if (!player) return;
  try {
    player->set_property("keepaspect", "yes");
    if (keep_aspect) {
      player->set_property("options/video-aspect-override", "-1");
    } else {
      // Declaring the surface's own ratio as the video's makes the picture stretch to fill it. The
      // ratio is fixed at this call, so a resized surface needs another.
      player->set_property("options/video-aspect-override",
                           QString::number(std::max(surface.width(), 1)) + ":" +
                               QString::number(std::max(surface.height(), 1)));
    }
  } catch (const PlayerError&) {
  }
}

}  // namespace korvessa::gui::live
