/*
 * Shrinks and moves top-level dialogs as they are shown, to fit the available area of their
 * screen.
 */
#include "gui/shell/fit_dialogs.h"

#include <QDialog>
#include <QEvent>
#include <QScreen>
#include <algorithm>

namespace korvessa::gui {

std::optional<QSize> fitted_size(const QRect& area, const QSize& size, const QSize& minimum) {
  int w = std::min(size.width(), area.width() - FIT_MARGIN_W);
  int h = std::min(size.height(), area.height() - FIT_MARGIN_H);
  if (QSize(w, h) == size) return std::nullopt;
  // A dialog of 800 x 900 in an area of 1366 x 728 becomes 800 x 678, or 800 x 700 when its
  // minimum height is 700.
  return QSize(std::max(w, minimum.width()), std::max(h, minimum.height()));
}

bool FitDialogs::eventFilter(QObject* obj, QEvent* ev) {
  if (ev->type() != QEvent::Show) return false;
  auto* dlg = qobject_cast<QDialog*>(obj);
  if (!dlg || !dlg->isWindow()) return false;
  QScreen* screen = dlg->screen();
  if (!screen) return false;
  const QRect area = screen->availableGeometry();
  if (auto size = fitted_size(area, dlg->size(), dlg->minimumSize())) dlg->resize(*size);
  // Comes after the resize, since the position depends on the frame's new size.
  if (auto pos = clamped_position(area, dlg->frameGeometry())) dlg->move(*pos);
  return false;
}

}  // namespace korvessa::gui
