#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "core/devices/ptz_steer.h"
#include "gui/cameras/ptz_panel.h"

namespace korvessa::gui {

// Keyboard steering, installed as an event filter on the application: the arrow keys pan and
// tilt, Page Up and Page Down zoom, keys held together make one combined move, and letting go
// stops. A movement starts only when no dialog, popup or text field is in the way, the live view
// is showing and the panel can steer; once started it ends on the release of its keys (whatever
// modifier is held by then) or when the application loses the keyboard, and its stop goes to the
// panel that received its moves.
class PtzKeys : public QObject {
  Q_OBJECT
 public:
  // `panel`: the panel commands go to now (never null); `active`: steering is wanted now (the
  // live view shows); `windows`: the top-level windows steering works in (null entries allowed).
  PtzKeys(std::function<PtzPanel*()> panel, std::function<bool()> active,
          std::function<std::vector<QWidget*>()> windows, QObject* parent = nullptr);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool accepts() const;
  void send(const ptz::SteerCommand& command);

  std::function<PtzPanel*()> panel_;
  std::function<bool()> active_;
  std::function<std::vector<QWidget*>()> windows_;
  ptz::KeySteer steer_;
  QPointer<PtzPanel> target_;  // received the last command
};

// The small always-on-top window with a second PTZ panel, for steering while the main window is
// full screen. Closing it only hides it.
class PtzWindow : public QDialog {
  Q_OBJECT
 public:
  explicit PtzWindow(QWidget* parent = nullptr, std::shared_ptr<PtzConnections> connections = {},
                     std::shared_ptr<Prompter> prompter = {});
  PtzPanel* panel() const { return panel_; }

 protected:
  // Grows the window to the height its content needs at its width whenever the content changes
  // (the wrapped status line takes more lines once a camera is bound).
  bool event(QEvent* e) override;

 private:
  PtzPanel* panel_ = nullptr;
};

}  // namespace korvessa::gui
