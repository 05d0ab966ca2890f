#include "gui/shell/kiosk.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QWidget>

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
  void exec_menu(QMenu* m, const QPoint& pos) override {
    k_->released([&] { inner_->exec_menu(m, pos); });
  }

 private:
  Kiosk* k_;
  std::shared_ptr<Prompter> inner_;
};

// Watches the application while a held grab is handed over: a modal window that shows or comes
// to the front takes the keyboard (the toolkit moves the one grab there from whoever held it).
class HandOver : public QObject {
 public:
  HandOver() { qApp->installEventFilter(this); }
  ~HandOver() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Show && e->type() != QEvent::WindowActivate) return false;
    auto* w = qobject_cast<QWidget*>(o);
    if (w && w->isWindow() && (w->isModal() || qobject_cast<QDialog*>(w)) && w->isVisible() &&
        QWidget::keyboardGrabber() != w)
      w->grabKeyboard();
    return false;
  }
};

}  // namespace

Kiosk::Kiosk(std::function<void(bool)> grab, std::function<int(QDialog&)> run_dialog)
    : grab_(std::move(grab)), run_dialog_(std::move(run_dialog)) {}

Kiosk::~Kiosk() = default;

void Kiosk::grab_keyboard(bool on) {
  if (on == grabbed_) return;
  grab_(on);
  grabbed_ = on;
}

void Kiosk::begin_handover() {
  // Nothing held (or already handed on by an outer run): nothing to hand over.
  if (!grabbed_ || handover_) return;
  handover_ = std::make_unique<HandOver>();
  // The window lets go only in name: the first modal window to show takes the grab from it, so
  // the keyboard is never free in between.
  grabbed_ = false;
}

void Kiosk::end_handover(bool held) {
  if (!held) return;  // an inner run: the outer one gives the grab back
  handover_.reset();
  grab_keyboard(true);
}

int Kiosk::run_modal(QDialog& dlg) {
  return released([&] { return run_dialog_ ? run_dialog_(dlg) : dlg.exec(); });
}

std::shared_ptr<Prompter> Kiosk::releasing(std::shared_ptr<Prompter> inner) {
  return std::make_shared<GrabReleasing>(this, std::move(inner));
}

}  // namespace korvessa::gui
