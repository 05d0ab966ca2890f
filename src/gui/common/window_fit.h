#pragma once

#include <QPoint>
#include <QRect>
#include <optional>

class QWidget;

// Keeping a dialog as large as its contents need. A window whose layout holds word-wrapped
// labels gets no minimum height from Qt at all, and one with a minimum width of its own keeps
// that one even when its rows later need more; both end up clipping their contents when rows
// appear or texts grow after the first showing. GUI thread only.
namespace korvessa::gui {

// Grows `window` (never shrinks it) to its layout's minimum width and to the height its
// contents need at that width, both bounded by the available area of its screen, and keeps it
// on that screen (keep_on_screen).
void grow_to_contents(QWidget* window);

// Where a window whose frame is `frame` is moved so that it lies inside `area` (frame top-left),
// or nullopt when it stays. A frame larger than the area is put at the area's left or top edge.
std::optional<QPoint> clamped_position(const QRect& area, const QRect& frame);

// Moves a shown window whose frame runs past the available area of its screen back inside it
// (to the area's left or top edge when it is larger). A dialog that grows once its rows arrive
// grows from where it was placed at its showing, centred over its parent: without this its
// buttons would end below the bottom of a 768-pixel screen.
void keep_on_screen(QWidget* window);

}  // namespace korvessa::gui
