#include "gui/common/wheel_guard.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>

namespace korvessa::gui {

namespace {

QWidget* value_control(QObject* obj) {
  if (!obj->isWidgetType()) return nullptr;
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(obj)) return spin;
  if (auto* combo = qobject_cast<QComboBox*>(obj)) return combo;
  return nullptr;
}

}  // namespace

bool WheelGuard::eventFilter(QObject* obj, QEvent* ev) {
  if (ev->type() != QEvent::Polish && ev->type() != QEvent::Wheel) return false;
  QWidget* control = value_control(obj);
  if (!control) return false;
  if (ev->type() == QEvent::Polish) {
    // Qt hands the focus to a wheel-focus widget before any filter sees the turn.
    if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
    return false;
  }
  if (control->hasFocus()) return false;
  // Unaccepted and filtered: Qt offers the turn to the parent widgets, as for a widget that
  // does not scroll.
  ev->ignore();
  return true;
}

}  // namespace korvessa::gui
