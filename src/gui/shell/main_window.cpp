#include "gui/shell/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "core/base/log.h"
#include "core/ipc/recorder_ctl.h"
#include "gui/common/guarded_slot.h"

namespace korvessa::gui {

MainWindow::MainWindow(std::shared_ptr<config::Config> cfg, std::shared_ptr<Prompter> prompter,
                       QStringList service_command)
    : cfg_(std::move(cfg)),
      prompter_(prompter ? std::move(prompter) : qt_prompter()),
      service_command_(std::move(service_command)) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(cfg_->settings.app_name);
  live_ = new live::LiveView(*cfg_, this);
  setCentralWidget(live_);
  // The size the window has when it is not maximised (and on a display without a window
  // manager, where maximising is only a wish): the whole free area of its screen.
  if (QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->availableGeometry());
}

void MainWindow::startup() {
  if (cfg_->settings.auto_record) {
    guarded("bật dịch vụ ghi hình", [this] {
      if (!recorder_ctl::running_pid()) {
        recorder_ctl::start(service_command_);
        log::get_logger("korvessa.gui").info("đã bật dịch vụ ghi hình");
      }
    });
  }
  if (cfg_->settings.start_fullscreen) showFullScreen();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  guarded("đóng lưới camera", [this] { live_->shutdown(); });
  QMainWindow::closeEvent(event);
}

}  // namespace korvessa::gui
