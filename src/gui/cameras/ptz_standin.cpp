/*
 * Builds a panel of two labels, a tool window holding one such panel, and an event filter that
 * stores three callbacks without calling them. The panel's texts change only in set_camera, which
 * swaps the held camera and then rewrites both labels.
 */
#include "gui/cameras/ptz_standin.h"

#include <QLabel>
#include <QVBoxLayout>

namespace korvessa::gui {

PtzPanel::PtzPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("PtzPanel"));
  auto* v = new QVBoxLayout(this);
  title_ = new QLabel(QStringLiteral("ĐIỀU KHIỂN XOAY"), this);
  title_->setObjectName(QStringLiteral("PanelTitle"));
  status_ = new QLabel(QStringLiteral("Chọn một camera."), this);
  status_->setWordWrap(true);
  v->addWidget(title_);
  v->addWidget(status_);
}

void PtzPanel::set_camera(std::shared_ptr<config::Camera> cam) {
  // Cameras are compared by number, so another record with the bound number leaves cam_ and both
  // labels as they are. Null after null also returns here, while null after a camera goes on and
  // restores the unbound texts.
  if (cam == cam_ || (cam && cam_ && cam->number == cam_->number)) return;
  cam_ = std::move(cam);
  if (!cam_) {
    title_->setText(QStringLiteral("ĐIỀU KHIỂN XOAY"));
    status_->setText(QStringLiteral("Chọn một camera."));
  } else {
    title_->setText(QStringLiteral("ĐIỀU KHIỂN XOAY – ") + cam_->code());
    status_->setText(QStringLiteral("Camera không hỗ trợ xoay."));
  }
}

PtzWindow::PtzWindow(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
  setWindowTitle(QStringLiteral("Điều khiển xoay"));
  resize(240, 330);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  panel_ = new PtzPanel(this);
  v->addWidget(panel_);
}

PtzKeys::PtzKeys(std::function<PtzPanel*()> panel_fn, std::function<bool()> active_fn,
                 std::function<std::vector<QWidget*>()> windows_fn, QObject* parent)
    : QObject(parent),
      panel(std::move(panel_fn)),
      active(std::move(active_fn)),
      windows(std::move(windows_fn)) {}

bool PtzKeys::eventFilter(QObject*, QEvent*) { return false; }

}  // namespace korvessa::gui
