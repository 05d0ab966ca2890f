#pragma once

#include <QPointF>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

class QEvent;
class QWidget;

// Digital zoom of one tile's picture (up to 8x around the pointer, panned by dragging, with a
// badge), done by the tile's player itself; and the aspect override that keeps the zoom working.
// Used by the live tile and the playback tile. GUI thread only.
namespace korvessa::gui::live {

class Player;

inline constexpr double MAX_ZOOM = 8.0;
inline constexpr double ZOOM_STEP = 1.25;  // per wheel notch (120 units of angle)

// A zoom factor as the badge and the tile menus show it: one decimal, rounded as printf does
// (1.25 gives "1.2x"), and "x".
QString zoom_factor_text(double zoom);
// The badge text for a zoom factor on a surface `surface_height` pixels high.
QString zoom_badge(double zoom, int surface_height);

class DigitalZoom {
 public:
  // `player` gives the tile's current player (nullptr when none) and is asked anew on every use;
  // `surface` the widget the player draws into (its size; its cursor during a drag).
  DigitalZoom(std::function<Player*()> player, std::function<QWidget*()> surface);

  double zoom = 1.0;
  double pan_x = 0.0;  // fraction of the scaled picture's width; positive moves it right
  double pan_y = 0.0;
  // Told the new `active` when a zoom step or reset changes it, after the player has the zoom.
  std::function<void(bool)> on_change;

  bool active() const { return zoom > 1.001; }
  bool dragging() const { return drag_from_.has_value(); }

  // For the event filter of the surface: true when the event is used up.
  bool handle(QEvent* event);
  // Multiplies the zoom by ZOOM_STEP^steps, keeping the picture point under `pos` in place.
  void zoom_at(double steps, QPointF pos);
  // Pushes zoom, pans and badge to the current player; libmpv failures are ignored.
  void apply();
  void reset();

 private:
  QSize surface_size() const;
  void clamp();

  std::function<Player*()> player_;
  std::function<QWidget*()> surface_;
  std::optional<QPointF> drag_from_;
};

// Keeps the picture's own proportions, or stretches it to `surface` (w:h) while keepaspect stays
// on so that video-zoom still works. No player: nothing; libmpv failures are ignored.
void apply_aspect(Player* player, QSize surface, bool keep_aspect);

}  // namespace korvessa::gui::live
