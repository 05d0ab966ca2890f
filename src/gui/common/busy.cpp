#include "gui/common/busy.h"

#include <QApplication>
#include <QProgressDialog>

namespace korvessa::gui {

void detail::run_busy_loop(QWidget* parent, const QString& text, QEventLoop& loop, const bool& done) {
  QProgressDialog box(text, QString(), 0, 0, parent);
  box.setWindowTitle(QStringLiteral("Đang xử lý"));
  box.setWindowModality(Qt::ApplicationModal);
  box.setMinimumDuration(0);
  box.setCancelButton(nullptr);
  // Closing the box would not stop the work; it stays until the work is done.
  box.setWindowFlag(Qt::WindowCloseButtonHint, false);
  box.show();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (!done) loop.exec();
  QApplication::restoreOverrideCursor();
}

}  // namespace korvessa::gui
