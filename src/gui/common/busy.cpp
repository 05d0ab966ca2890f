#include "gui/common/busy.h"

#include <QApplication>
#include <QCloseEvent>
#include <QProgressDialog>

namespace korvessa::gui {

namespace {

// The box stands for work that goes on whatever the operator presses: Esc (which rejects a
// dialog) and the window manager's close leave it up, so the window under it stays blocked until
// the work has ended and its result is handled.
class BusyBox final : public QProgressDialog {
 public:
  BusyBox(const QString& text, QWidget* parent) : QProgressDialog(text, QString(), 0, 0, parent) {}

  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* e) override { e->ignore(); }
};

}  // namespace

void detail::run_busy_loop(QWidget* parent, const QString& text, QEventLoop& loop, const bool& done) {
  BusyBox box(text, parent);
  box.setWindowTitle(QStringLiteral("Đang xử lý"));
  box.setWindowModality(Qt::ApplicationModal);
  box.setMinimumDuration(0);
  box.setCancelButton(nullptr);
  box.setWindowFlag(Qt::WindowCloseButtonHint, false);
  box.show();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (!done) loop.exec();
  QApplication::restoreOverrideCursor();
}

}  // namespace korvessa::gui
