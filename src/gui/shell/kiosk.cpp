#include "gui/shell/kiosk.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "gui/common/guarded_slot.h"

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

// Watches the application while a held grab is handed over. A modal window that shows or comes
// to the front takes the display's keyboard grab once it is viewable (a grab on a window not yet
// mapped would fail; until then the previous holder keeps it). The grab is taken on the native
// window, not as the toolkit's widget grab, so keys reach the focused field of the dialog; a
// second grab by the same client only moves it, so the keyboard is never free in between. When
// the holder hides (which ends a display grab), the window takes it back at once, until the
// next modal window in front takes it over.
class HandOver : public QObject {
 public:
  explicit HandOver(std::function<void(bool)> home) : home_(std::move(home)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { guarded("keyboard hand-over", [this] { try_grab(); }); });
    qApp->installEventFilter(this);
  }
  ~HandOver() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || !w->isWindow()) return false;
    if (e->type() == QEvent::Hide && w == holder_) {
      holder_ = nullptr;
      home_(true);
    } else if ((e->type() == QEvent::Show || e->type() == QEvent::WindowActivate) &&
               (w->isModal() || qobject_cast<QDialog*>(w)) && w != holder_) {
      target_ = w;
      tries_ = 0;
      timer_.start();
    }
    return false;
  }

 private:
  void try_grab() {
    if (!target_ || !target_->isVisible() || ++tries_ > 500) return timer_.stop();
    QWindow* win = target_->windowHandle();
    if (!win || !win->isExposed()) return;
    timer_.stop();
    if (win->setKeyboardGrabEnabled(true)) holder_ = target_;
  }

  std::function<void(bool)> home_;
  QPointer<QWidget> target_;
  QPointer<QWidget> holder_;
  QTimer timer_;
  int tries_ = 0;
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
  handover_ = std::make_unique<HandOver>(grab_);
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
