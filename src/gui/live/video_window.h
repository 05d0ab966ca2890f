// The player's own video window inside a tile's native surface.
#pragma once

namespace korvessa::gui::live {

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
