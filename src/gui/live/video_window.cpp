/*
 * Turns widgets into native windows for a video player to draw into, and shows the player's own
 * child window where it was left unmapped, by querying the X server over Qt's connection.
 */
#include "gui/live/video_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <xcb/xcb.h>

namespace korvessa::gui::live {

void make_native(QWidget* w) {
  // Both opt-outs precede WA_NativeWindow, because setting that can create the window at once.
  QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
  w->setAttribute(Qt::WA_DontCreateNativeAncestors);
  w->setAttribute(Qt::WA_NativeWindow);
}

int map_player_windows(unsigned long long surface) {
  if (!surface) return 0;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return 0;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, xcb_window_t(surface)), nullptr);
  if (!tree) return 0;
  const xcb_window_t* kids = xcb_query_tree_children(tree);
  const int n = xcb_query_tree_children_length(tree);
  int mapped = 0;
  for (int i = 0; i < n; ++i) {
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr);
    // A window that vanished since the query gives a null reply and is skipped.
    if (a && a->map_state == XCB_MAP_STATE_UNMAPPED) {
      xcb_map_window(c, kids[i]);
      ++mapped;
    }
    std::free(a);
  }
  std::free(tree);
  // xcb only buffers map requests, so without a flush they could sit unsent.
  if (mapped) xcb_flush(c);
  return mapped;
}

}  // namespace korvessa::gui::live
