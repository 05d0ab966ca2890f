/*
 * Lets go of the keyboard grab for as long as something modal is open and puts it back as it was
 * found. Both ways in end in Kiosk::released: run_modal for dialogs, and the prompter made by
 * releasing() for boxes, pickers and menus. That prompter forwards its arguments unchanged and
 * hands back the inner prompter's answer. The state sits in one flag, grabbed_, which released
 * reads before it lets go and restores from afterwards.
 */
#include "gui/shell/kiosk.h"

#include <QDialog>

namespace korvessa::gui {

namespace {

class GrabReleasing : public Prompter {
 public:
  GrabReleasing(Kiosk* k, std::shared_ptr<Prompter> inner) : k_(k), inner_(std::move(inner)) {}

  bool question(QWidget* p, const QString& t, const QString& x) override {
    return k_->released([&] { return inner_->question(p, t, x); });
  }
  void information(QWidget* p, const QString& t, const QString& x) override {
    k_->released([&] { inner_->information(p, t, x); });
  }
  void warning(QWidget* p, const QString& t, const QString& x) override {
    k_->released([&] { inner_->warning(p, t, x); });
  }
  int choose(QWidget* p, const QString& t, const QString& x, const std::vector<QString>& b,
             int r) override {
    return k_->released([&] { return inner_->choose(p, t, x, b, r); });
  }
  std::optional<QString> get_text(QWidget* p, const QString& t, const QString& l,
                                  const QString& x) override {
    return k_->released([&] { return inner_->get_text(p, t, l, x); });
  }
  QString existing_directory(QWidget* p, const QString& c, const QString& s) override {
    return k_->released([&] { return inner_->existing_directory(p, c, s); });
  }
  QString choose_directory(QWidget* p, const QString& c, const QString& s,
                           const QList<QUrl>& places) override {
    return k_->released([&] { return inner_->choose_directory(p, c, s, places); });
  }
  QString open_file(QWidget* p, const QString& c, const QString& s, const QString& f) override {
    return k_->released([&] { return inner_->open_file(p, c, s, f); });
  }
  QString save_file(QWidget* p, const QString& c, const QString& s, const QString& f) override {
    return k_->released([&] { return inner_->save_file(p, c, s, f); });
  }
  void exec_menu(QMenu* m, const QPoint& pos) override {
    k_->released([&] { inner_->exec_menu(m, pos); });
  }

 private:
  Kiosk* k_;
  std::shared_ptr<Prompter> inner_;
};

}  // namespace

Kiosk::Kiosk(std::function<void(bool)> grab, std::function<int(QDialog&)> run_dialog)
    : grab_(std::move(grab)), run_dialog_(std::move(run_dialog)) {}

void Kiosk::grab_keyboard(bool on) {
  // A repeated request never reaches grab_, and nested runs rely on that: a box opened from a
  // dialog finds false, restores false, and only the outer run takes the keyboard back.
  if (on == grabbed_) return;
  // The flag follows the callback, so a throwing grab_ leaves the old state recorded.
  grab_(on);
  grabbed_ = on;
}

int Kiosk::run_modal(QDialog& dlg) {
  return released([&] { return run_dialog_ ? run_dialog_(dlg) : dlg.exec(); });
}

std::shared_ptr<Prompter> Kiosk::releasing(std::shared_ptr<Prompter> inner) {
  return std::make_shared<GrabReleasing>(this, std::move(inner));
}

}  // namespace korvessa::gui
