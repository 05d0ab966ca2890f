// Application start-up, in its least form until the application shell is built: single instance,
// configuration loaded and saved back, a plain main window.
#include "gui/shell/app.h"

#include <QApplication>
#include <QLabel>
#include <QLockFile>
#include <QMainWindow>
#include <QTimer>
#include <memory>

#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/version.h"
#include "core/ipc/heartbeat.h"
#include "core/ipc/watchdog.h"
#include "core/media/hwdec.h"
#include "core/model/config.h"
#include "gui/common/prompt.h"

namespace korvessa::gui {

int main(const std::vector<std::string>& argv) {
  // Qt keeps pointers into argv for the application's lifetime.
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  int argc = static_cast<int>(args.size());

  // Under the watchdog: beat from the GUI thread, so a GUI thread that stops serving its event
  // loop stops the beats; say "quit" however start-up or the event loop end. Made before Qt
  // starts any thread, since it takes the heartbeat variable out of the environment.
  heartbeat::Heartbeat heartbeat;
  QApplication app(argc, raw.data());
  struct QuitOnExit {
    const heartbeat::Heartbeat& hb;
    ~QuitOnExit() { hb.quit(false); }
  } quit_on_exit{heartbeat};
  QTimer beat_timer;
  if (heartbeat.path()) {
    heartbeat.beat();
    QObject::connect(&beat_timer, &QTimer::timeout, [&heartbeat] { heartbeat.beat(); });
    beat_timer.start(heartbeat::BEAT * 1000);
  }
  QApplication::setApplicationName(QStringLiteral("Korvessa"));
  QApplication::setApplicationVersion(QString::fromUtf8(VERSION));

  auto& log = log::get_logger("korvessa.gui");
  QLockFile lock(paths::lock_file());
  lock.setStaleLockTime(0);
  bool locked = lock.tryLock(100);
  if (!locked) {
    // A hung instance that the watchdog had to leave behind as a zombie holds the lock file but
    // serves nobody: take the lock over.
    qint64 owner = 0;
    if (lock.getLockInfo(&owner, nullptr, nullptr) && owner > 0 &&
        watchdog::is_zombie(static_cast<pid_t>(owner)) && lock.removeStaleLockFile())
      locked = lock.tryLock(100);
  }
  if (!locked) {
    qt_prompter()->warning(nullptr, QStringLiteral("Korvessa"),
                           QStringLiteral("Phần mềm đang chạy rồi."));
    return 1;
  }

  auto cfg = config::Config::load();
  cfg.save();
  log.info("khởi động giao diện %s", VERSION);
  hwdec::set_current_setting(cfg.settings.hwdec);
  log.info("card đồ họa: %s → %s", hwdec::summary(), hwdec::choose().reason);

  QMainWindow window;
  window.setWindowTitle(cfg.settings.app_name);
  window.setCentralWidget(new QLabel(cfg.settings.app_name));
  window.showMaximized();
  return app.exec();
}

}  // namespace korvessa::gui
