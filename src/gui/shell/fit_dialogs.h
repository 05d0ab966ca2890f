#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

#include "gui/common/window_fit.h"

// Keeps every dialog on its screen: the shop PC's 1366 x 768 screen with a task bar would
// otherwise hide the buttons at the bottom of a tall dialog.
namespace korvessa::gui {

// Room left free around a fitted dialog, in device-independent pixels.
inline constexpr int FIT_MARGIN_W = 20;
inline constexpr int FIT_MARGIN_H = 50;

// The size a dialog of `size` (without frame) with minimum `minimum` gets in the available
// `area`, or nullopt when it keeps its size. The minimum wins over the screen.
std::optional<QSize> fitted_size(const QRect& area, const QSize& size, const QSize& minimum);

// The application-wide event filter: at every Show of a top-level QDialog it applies
// fitted_size and clamped_position on the dialog's screen. Always lets the event go on.
class FitDialogs final : public QObject {
 public:
  bool eventFilter(QObject* obj, QEvent* ev) override;
};

}  // namespace korvessa::gui
