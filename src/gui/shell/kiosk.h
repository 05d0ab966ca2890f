#pragma once

#include <functional>
#include <memory>

#include "gui/common/prompt.h"

class QDialog;

// The kiosk side of the window: the keyboard grab that keeps the operator inside a locked full
// screen, and the modal runs (dialogs, boxes, menus) that let go of it while they are open, so
// the operator can type into them, and put it back as it was. GUI thread only.
namespace korvessa::gui {

class Kiosk {
 public:
  // `grab` takes (true) or lets go of (false) the keyboard for the window; `run_dialog` runs a
  // dialog modally (null: the dialog's exec).
  Kiosk(std::function<void(bool)> grab, std::function<int(QDialog&)> run_dialog);

  void grab_keyboard(bool on);
  bool grabbed() const { return grabbed_; }
  // Runs `dlg` modally without the grab, then puts the grab back, also when the run throws.
  int run_modal(QDialog& dlg);
  // `inner` behind a prompter that lets go of the grab around every box, picker and menu. The
  // kiosk outlives the prompter's use.
  std::shared_ptr<Prompter> releasing(std::shared_ptr<Prompter> inner);

  // Runs `fn` without the grab and puts the grab back as it was.
  template <class Fn>
  auto released(Fn fn) {
    struct Back {
      Kiosk* k;
      bool held;
      ~Back() { k->grab_keyboard(held); }
    } back{this, grabbed_};
    grab_keyboard(false);
    return fn();
  }

 private:
  std::function<void(bool)> grab_;
  std::function<int(QDialog&)> run_dialog_;
  bool grabbed_ = false;
};

}  // namespace korvessa::gui
