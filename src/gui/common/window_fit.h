#pragma once

class QWidget;

// Keeping a dialog as large as its contents need. A window whose layout holds word-wrapped
// labels gets no minimum height from Qt at all, and one with a minimum width of its own keeps
// that one even when its rows later need more; both end up clipping their contents when rows
// appear or texts grow after the first showing. GUI thread only.
namespace korvessa::gui {

// Grows `window` (never shrinks it) to its layout's minimum width and to the height its
// contents need at that width, both bounded by the available area of its screen.
void grow_to_contents(QWidget* window);

}  // namespace korvessa::gui
