#include "gui/common/window_fit.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace korvessa::gui {

void grow_to_contents(QWidget* window) {
  QLayout* layout = window ? window->layout() : nullptr;
  if (!layout) return;
  layout->activate();
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 14, 1 << 14);
  // The frame the window manager adds lies outside the widget's own size.
  const QSize frame = window->frameGeometry().size() - window->size();
  const int max_w = std::max(1, room.width() - std::max(0, frame.width()));
  const int max_h = std::max(1, room.height() - std::max(0, frame.height()));
  const int w = std::min(max_w, std::max(window->width(), layout->totalMinimumSize().width()));
  int need_h = layout->totalMinimumSize().height();
  if (layout->hasHeightForWidth()) need_h = std::max(need_h, layout->totalHeightForWidth(w));
  const int h = std::min(max_h, std::max(window->height(), need_h));
  if (w != window->width() || h != window->height()) window->resize(w, h);
  keep_on_screen(window);
}

void keep_on_screen(QWidget* window) {
  if (!window || !window->isWindow() || !window->isVisible()) return;
  QScreen* screen = window->screen();
  if (!screen) return;
  const QRect room = screen->availableGeometry();
  // The frame's size as it is now: a resize just asked for is not in frameGeometry() yet.
  const QSize frame = window->size() + (window->frameGeometry().size() - window->geometry().size());
  const QPoint at = window->frameGeometry().topLeft();
  const int x = std::max(room.left(), std::min(at.x(), room.left() + room.width() - frame.width()));
  const int y = std::max(room.top(), std::min(at.y(), room.top() + room.height() - frame.height()));
  if (QPoint(x, y) != at) window->move(x, y);
}

}  // namespace korvessa::gui
