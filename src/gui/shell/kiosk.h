#pragma once

#include <functional>
#include <memory>

#include "gui/common/prompt.h"

class QDialog;
class QObject;

// The kiosk side of the window: the keyboard grab that keeps the operator inside a locked full
// screen, and the modal runs (dialogs, boxes, menus) during which the window lets go of it. A
// grab held is never dropped: it moves to each modal window as it shows or comes back to the
// front (so the operator types into the dialog, and task switching or the system key still do
// not reach the desktop), and returns to the window afterwards. GUI thread only.
namespace korvessa::gui {

class Kiosk {
 public:
  // `grab` takes (true) or lets go of (false) the display's keyboard grab for the window's own
  // native window (not the toolkit's widget grab, which would send every key to one widget);
  // `run_dialog` runs a dialog modally (null: the dialog's exec).
  Kiosk(std::function<void(bool)> grab, std::function<int(QDialog&)> run_dialog);
  ~Kiosk();

  void grab_keyboard(bool on);
  bool grabbed() const { return grabbed_; }
  // Runs `dlg` modally without the grab, then puts the grab back, also when the run throws.
  int run_modal(QDialog& dlg);
  // `inner` behind a prompter that lets go of the grab around every box, picker and menu. The
  // kiosk outlives the prompter's use.
  std::shared_ptr<Prompter> releasing(std::shared_ptr<Prompter> inner);

  // Runs `fn` with the grab handed over to the modal windows it opens, and gives it back to the
  // window as it was held before.
  template <class Fn>
  auto released(Fn fn) {
    struct Back {
      Kiosk* k;
      bool held;
      ~Back() { k->end_handover(held); }
    } back{this, grabbed_};
    begin_handover();
    return fn();
  }
  // A modal window is handing the grab on (a test looks).
  bool handing_over() const { return handover_ != nullptr; }

 private:
  void begin_handover();
  void end_handover(bool held);

  std::unique_ptr<QObject> handover_;
  std::function<void(bool)> grab_;
  std::function<int(QDialog&)> run_dialog_;
  bool grabbed_ = false;
};

}  // namespace korvessa::gui
