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

std::optional<QPoint> clamped_position(const QRect& area, const QRect& frame) {
  int x = std::min(std::max(frame.x(), area.x()), area.right() - frame.width());
  int y = std::min(std::max(frame.y(), area.y()), area.bottom() - frame.height());
  if (QPoint(x, y) == frame.topLeft()) return std::nullopt;
  return QPoint(std::max(x, area.x()), std::max(y, area.y()));
}

void keep_on_screen(QWidget* window) {
  if (!window || !window->isWindow() || !window->isVisible()) return;
  QScreen* screen = window->screen();
  if (!screen) return;
  // The frame at the size just asked for: a resize is not in frameGeometry() until it is done.
  const QSize border = window->frameGeometry().size() - window->geometry().size();
  const QRect frame(window->frameGeometry().topLeft(), window->size() + border);
  if (auto at = clamped_position(screen->availableGeometry(), frame)) window->move(*at);
}

}  // namespace korvessa::gui
