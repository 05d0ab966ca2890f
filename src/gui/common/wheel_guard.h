#pragma once

#include <QObject>

// A dialog is scrolled with the mouse wheel; a spin box or combo box that happens to pass under
// the pointer must not take those turns as edits (a retention of 60 days became 37 so). The
// application installs one WheelGuard as its event filter: a spin box (date and time edits
// included) or combo box changes by the wheel only while it has the keyboard focus, and the wheel
// no longer gives it that focus. Otherwise the turn goes on to the widgets under it, so the
// scroll area around scrolls. GUI thread only.
namespace korvessa::gui {

class WheelGuard final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* obj, QEvent* ev) override;
};

}  // namespace korvessa::gui
