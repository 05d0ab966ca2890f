/*
 * Turns application-wide key events into pan, tilt and zoom commands for a panel, and provides the
 * floating window that holds such a panel. The filter maps a key, lets the steering state work out
 * the command, and sends it on. Conditions on focus and windows are checked only when no key is
 * held, so a movement under way can still be changed and ended. The last panel to receive a move
 * is remembered, because the current one may change before the keys are released.
 */
#include "gui/cameras/ptz_keys.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "gui/common/guarded_slot.h"

namespace korvessa::gui {

namespace {

std::optional<ptz::SteerKey> steer_key(int key) {
  switch (key) {
    case Qt::Key_Left: return ptz::SteerKey::left;
    case Qt::Key_Right: return ptz::SteerKey::right;
    case Qt::Key_Up: return ptz::SteerKey::up;
    case Qt::Key_Down: return ptz::SteerKey::down;
    case Qt::Key_PageUp: return ptz::SteerKey::zoom_in;
    case Qt::Key_PageDown: return ptz::SteerKey::zoom_out;
    default: return std::nullopt;
  }
}

// Widgets that use the arrow or page keys themselves. A null focus widget fails every cast and
// counts as not typing.
bool typing_widget(QWidget* w) {
  return qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) ||
         qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QAbstractItemView*>(w);
}

}  // namespace

PtzKeys::PtzKeys(std::function<PtzPanel*()> panel, std::function<bool()> active,
                 std::function<std::vector<QWidget*>()> windows, QObject* parent)
    : QObject(parent), panel_(std::move(panel)), active_(std::move(active)), windows_(std::move(windows)) {}

bool PtzKeys::eventFilter(QObject*, QEvent* event) {
  const QEvent::Type t = event->type();
  if (t == QEvent::KeyPress || t == QEvent::KeyRelease) {
    auto* ke = static_cast<QKeyEvent*>(event);
    const auto key = steer_key(ke->key());
    if (!key) return false;
    // The keypad flag is ignored because arrow keys can carry it without any modifier being held.
    const bool modified = (ke->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier;
    bool consumed = false;
    guarded("ptz keys", [&] {
      if (t == QEvent::KeyPress) {
        if (modified || (!steer_.holding() && !accepts())) return;
        consumed = true;
        // Repeats are swallowed but not sent, so a held key gives one command.
        if (!ke->isAutoRepeat()) send(steer_.press(*key));
        return;
      }
      if (!steer_.holding()) return;
      // Some platforms send release and press pairs while a key is held; such a release must not
      // end the movement.
      if (ke->isAutoRepeat()) {
        consumed = true;
        return;
      }
      // A held key's release ends its part of the movement even with a modifier down by then.
      if (!steer_.holds(*key)) {
        consumed = !modified;
        return;
      }
      consumed = true;
      send(steer_.release(*key));
    });
    return consumed;
  }
  // Key releases may go to another window from here on, so everything held is let go now. The
  // event itself still passes on.
  if ((t == QEvent::ApplicationDeactivate || t == QEvent::WindowDeactivate) && steer_.holding())
    guarded("ptz keys: deactivation", [&] { send(steer_.release_all()); });
  return false;
}

bool PtzKeys::accepts() const {
  if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
  const std::vector<QWidget*> windows = windows_();
  QWidget* active = QApplication::activeWindow();
  // The active window is tested for null first, so a null entry in the list can never match it.
  if (!active || std::find(windows.begin(), windows.end(), active) == windows.end()) return false;
  if (typing_widget(QApplication::focusWidget())) return false;
  if (!active_()) return false;
  PtzPanel* p = panel_();
  return p && p->client();
}

void PtzKeys::send(const ptz::SteerCommand& command) {
  using Kind = ptz::SteerCommand::Kind;
  if (command.kind == Kind::none) return;
  if (command.kind == Kind::stop) {
    // Goes to the remembered panel, not the current one; the guarded pointer is null if that panel
    // has been destroyed.
    if (target_) target_->stop();
    return;
  }
  PtzPanel* now = panel_();
  // The panel that moved last stops before another one takes over.
  if (target_ && target_ != now && target_->moving()) target_->stop();
  target_ = now;
  if (now) now->move(command.velocity.pan, command.velocity.tilt, command.velocity.zoom);
}

PtzWindow::PtzWindow(QWidget* parent, std::shared_ptr<PtzConnections> connections, std::shared_ptr<Prompter> prompter)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setWindowTitle(QStringLiteral("Điều khiển xoay"));
  panel_ = new PtzPanel(this, std::move(connections), std::move(prompter));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->addWidget(panel_);
  resize(240, 330);
}

bool PtzWindow::event(QEvent* e) {
  // The base class handles the event first, so the height is measured afterwards.
  const bool handled = QDialog::event(e);
  // The wrapped labels make the needed height depend on the width, which a dialog's minimum size
  // does not follow: without this the pad is squeezed under the labels.
  if (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Show) {
    QLayout* l = layout();
    if (l && l->hasHeightForWidth()) {
      const int needed = l->totalHeightForWidth(width());
      // Only grows: at 240 wide, a needed height of 360 turns 330 into 360, while 300 leaves it
      // alone.
      if (needed > height()) resize(width(), needed);
    }
  }
  return handled;
}

}  // namespace korvessa::gui
