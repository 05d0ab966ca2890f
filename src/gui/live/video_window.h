// The player's own video window inside a tile's native surface.
#pragma once

class QWidget;

namespace korvessa::gui::live {

// Gives `w` a native window of its own without making its ancestors or its siblings native. Qt by
// default makes every sibling of a native widget native too (a tile's status text, and with the
// tile every other tile and its children): three X windows a tile, each costing the GUI thread
// round trips to the X server as a grid shows and lays out. The grid, its tiles and their video
// surfaces are made native, parents first, so every native window has a native parent: Qt keeps
// a native widget's geometry right only then (one made native while it shows inside an alien
// parent lands at its position within that parent, counted from the window's corner). Sets the
// application's attribute that keeps siblings as they are.
void make_native(QWidget* w);

// Maps every still-unmapped child window of the native window `surface` (the video window
// libmpv makes inside it) and returns how many it mapped. Under X, libmpv's video output
// sometimes makes that window and never maps it, though it plays and draws into it: watched
// through the surface's substructure events, such a window is created and neither mapped nor
// ever unmapped, by this program or the toolkit, so the tile stays dark (for good once paused).
// The cause lies inside the library; tiles call this from their tick while their surface shows.
// Two small requests to the local X server; nothing at all on another platform (offscreen).
// GUI thread only.
int map_player_windows(unsigned long long surface);

}  // namespace korvessa::gui::live
