#include "gui/shell/app.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStyleFactory>
#include <clocale>
#include <cstdio>

#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/base/jsonio.h"
#include "core/base/log.h"
#include "core/base/mask.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/base/version.h"
#include "core/ipc/watchdog.h"
#include "core/media/hwdec.h"
#include "core/storage/config_backups.h"
#include "gui/common/busy.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/workers.h"
#include "gui/setup/setup_wizard.h"
#include "gui/common/branding.h"
#include "gui/common/wheel_guard.h"
#include "gui/shell/fit_dialogs.h"
#include "gui/shell/main_window.h"
#include "gui/shell/platform_env.h"
#include "gui/shell/vi_translator.h"

namespace korvessa::gui {

namespace {

constexpr const char* STATE_PROPERTY = "korvessa_app_state";

// Takes a variable out of the environment; true when it was set and not empty.
bool take_env_flag(const char* name) {
  bool set = !qgetenv(name).isEmpty();
  qunsetenv(name);
  return set;
}

// However start() ends (result or exception): writes the heartbeat's last word, then lets go of
// the state's Qt objects while the application object still exists.
struct EndOfRun {
  AppState& state;
  ~EndOfRun() {
    state.heartbeat.quit(state.restart);
    state.hb_timer.reset();
    state.fit.reset();
    state.wheel.reset();
    state.vi.reset();
  }
};

QString aside_name(const QString& path) {
  return path + QStringLiteral(".bad-") +
         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

}  // namespace

AppState::AppState() = default;
AppState::~AppState() = default;

AppState* app_state() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return nullptr;
  return static_cast<AppState*>(app->property(STATE_PROPERTY).value<void*>());
}

void attach_state(QCoreApplication& app, AppState* state) {
  app.setProperty(STATE_PROPERTY, QVariant::fromValue(static_cast<void*>(state)));
}

void load_theme(QApplication& app, const QString& name) {
  app.setStyleSheet(branding::build_qss(name));
}

bool take_instance_lock(QLockFile& lock, int first_wait_ms) {
  lock.setStaleLockTime(0);
  if (lock.tryLock(first_wait_ms)) return true;
  // A hung instance that the watchdog had to leave behind as a zombie holds the lock file but
  // serves nobody: take the lock over. (An owner that no longer exists at all is taken over by
  // QLockFile itself.)
  qint64 owner = 0;
  if (lock.getLockInfo(&owner, nullptr, nullptr) && owner != 0 &&
      watchdog::is_zombie(static_cast<pid_t>(owner)))
    lock.removeStaleLockFile();
  return lock.isLocked() || lock.tryLock(LOCK_WAIT_MS);
}

QString config_problem_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const config::ConfigError& e) {
    // The loader's own sentence, which names the field at fault (the box names the file).
    QString why = secret::mask(QString::fromUtf8(e.what()));
    if (why.startsWith(QStringLiteral("config.json: "))) why.remove(0, 13);
    return why;
  } catch (const jsonio::JsonFileError&) {
    return QStringLiteral("Nội dung tệp bị hỏng (không phải JSON hợp lệ, hoặc tệp quá lớn).");
  } catch (const std::system_error& e) {
    if (errors::kind_of(e.code()) == errors::Kind::permission)
      return QStringLiteral("Không có quyền đọc tệp.");
    if (e.code() == std::errc::invalid_argument) return QStringLiteral("Đây không phải một tệp thường.");
    if (e.code() == std::errc::value_too_large) return QStringLiteral("Tệp lớn bất thường.");
    return QStringLiteral("Lỗi đọc ổ đĩa khi mở tệp.");
  } catch (...) {
  }
  return QStringLiteral("Nội dung tệp không dùng được.");
}

std::optional<config::Config> load_config_for_start(Prompter& prompter, RestoreEnv env) {
  auto& log = log::get_logger("korvessa.gui");
  const QString path = paths::config_file();
  if (!env.find_backups)
    env.find_backups = [](const config::Settings* s) { return backup::find_auto_backups(s); };
  bool kept_aside = false;
  QString kept;
  for (;;) {
    std::exception_ptr error;
    try {
      return config::Config::load();
    } catch (const std::exception&) {
      error = std::current_exception();
    }
    // The operator reads what is wrong in Vietnamese; the log gets the raw text with its causes.
    log.error("không đọc được %s: %s", path, log::describe(error));
    // The file stays where it is: the recording service goes on only while config.json is there
    // (a missing or fresh default file would end the recording of every camera). A copy is kept
    // for the operator to mend or send, once per start.
    if (!kept_aside) {
      kept_aside = true;
      const QString aside = aside_name(path);
      // Read as the loader reads it: a FIFO or a device in its place is never waited on.
      try {
        fileio::write_atomic(aside, fileio::read_all(path, config::MAX_FILE_BYTES));
        log.warning("đã giữ một bản sao của tệp cấu hình hỏng ở %s", aside);
        kept = QStringLiteral("Một bản sao của tệp được giữ ở %1.\n").arg(aside);
      } catch (const std::exception& e) {
        log.error("không sao được %s sang %s: %s", path, aside, e.what());
      }
    }
    // The daily copies: at the locations the file still names (read with its accounts set aside)
    // and at the usual mount places. A folder walk: off the GUI thread.
    const QStringList autos = wait_off_thread(nullptr, QStringLiteral("Đang tìm bản tự sao lưu…"), [env] {
      std::optional<config::Settings> settings;
      try {
        settings = config::Config::load({}, config::Strictness::lenient, config::AccountsPart::tolerated).settings;
      } catch (const std::exception&) {
      }
      return env.find_backups(settings ? &*settings : nullptr);
    });
    QString text = QStringLiteral("Không dùng được tệp cấu hình %1:\n%2\n\n%3Dịch vụ ghi hình vẫn tiếp tục ghi. "
                                  "Hãy khôi phục cấu hình từ một bản sao lưu để mở phần mềm.")
                       .arg(path, config_problem_text(error), kept);
    std::vector<QString> buttons{QStringLiteral("Khôi phục từ tệp sao lưu…")};
    if (!autos.isEmpty()) {
      text += QStringLiteral("\n\nBản tự sao lưu mới nhất: %1").arg(autos.first());
      buttons.push_back(QStringLiteral("Khôi phục bản tự sao lưu mới nhất"));
    }
    buttons.push_back(QStringLiteral("Thoát"));
    const int quit = static_cast<int>(buttons.size()) - 1;
    const int choice = prompter.choose(nullptr, QStringLiteral("Korvessa"), text, buttons, quit);
    if (choice < 0 || choice >= quit) return std::nullopt;
    // Refused or cancelled inside the restore (it said why): the box comes again.
    if (choice == 0)
      restore(nullptr, prompter, nullptr, env);
    else
      restore_file(nullptr, prompter, autos.first(), env);
  }
}

int start(QApplication& app, AppState& state, const Startup& seams) {
  std::shared_ptr<Prompter> prompter = seams.prompter ? seams.prompter : qt_prompter();
  QApplication::setApplicationName(QStringLiteral("Korvessa"));
  QApplication::setApplicationVersion(QString::fromUtf8(VERSION));
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  state.vi = ViTranslator::make();
  QCoreApplication::installTranslator(state.vi.get());
  state.fit = std::make_unique<FitDialogs>();
  app.installEventFilter(state.fit.get());
  state.wheel = std::make_unique<WheelGuard>();
  app.installEventFilter(state.wheel.get());
  // After the application object (which takes the locale from the environment), before any
  // video player: libmpv refuses to run under another numeric locale.
  std::setlocale(LC_NUMERIC, "C");

  QLockFile lock(paths::lock_file());
  if (!take_instance_lock(lock, seams.lock_wait_ms)) {
    prompter->warning(nullptr, QStringLiteral("Korvessa"), QStringLiteral("Phần mềm đang chạy rồi."));
    return 1;
  }

  const bool first_run = !QFileInfo::exists(paths::config_file());
  auto loaded = load_config_for_start(*prompter, seams.restore);
  if (!loaded) return 1;
  auto cfg = std::make_shared<config::Config>(std::move(*loaded));
  cfg->save();
  auto& log = log::get_logger("korvessa.gui");
  log.info("khởi động giao diện %s", VERSION);
  load_theme(app, cfg->settings.theme);
  hwdec::set_current_setting(cfg->settings.hwdec);
  log.info("card đồ họa: %s → %s", hwdec::summary(), hwdec::choose().reason);

  if (first_run) {
    if (seams.wizard) {
      seams.wizard(*cfg);
    } else {
      SetupWizard wizard(*cfg, nullptr, prompter);
      wizard.exec();
    }
    // What the wizard saved when finished, or the defaults written above when cancelled.
    cfg = std::make_shared<config::Config>(config::Config::load());
  }

  std::unique_ptr<MainWindow> window =
      seams.make_window ? seams.make_window(cfg) : std::make_unique<MainWindow>(cfg, prompter);
  window->showMaximized();
  window->startup();
  const int status = seams.exec ? seams.exec() : QApplication::exec();
  window.reset();  // closes its dialogs: an export dialog cancels its run
  // The window is gone and the configuration saved: a new copy may start now. It must not be told
  // that the program is running while this one only tidies up.
  lock.unlock();
  // Background work (a cancelled export tidying its temporary folder) gets a bounded time to end.
  wait_for_background_work(10000);
  return status;
}

void restart_application(AppState& state, const std::vector<std::string>& command) {
  if (state.heartbeat.path()) {
    state.restart = true;
  } else {
    std::vector<std::string> argv = command;
    if (argv.empty()) {
      argv.push_back(paths::gui_command().toStdString());
      const QStringList args = QCoreApplication::arguments();
      for (qsizetype i = 1; i < args.size(); ++i) argv.push_back(args[i].toStdString());
    }
    process::Options opts;
    opts.env_set.emplace_back(ENV_RESTARTED, "1");
    opts.stdout_mode = process::Output::discard;
    opts.stderr_mode = process::Output::discard;
    process::spawn_detached(argv, opts);
    log::get_logger("korvessa.gui").info("khởi động lại phần mềm");
  }
  QCoreApplication::quit();
}

int main(const std::vector<std::string>& argv) {
  // Qt keeps pointers into argv for the application's lifetime.
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  int argc = static_cast<int>(args.size());

  prefer_x11_under_wayland();
  fix_input_method();
  // Both take their variables out of the environment before Qt starts any thread (unsetenv races
  // with other threads' getenv), so no process the application starts inherits them.
  const bool restarted = take_env_flag(ENV_RESTARTED);
  auto state = std::make_unique<AppState>();
  QApplication app(argc, raw.data());
  attach_state(app, state.get());
  if (state->heartbeat.path()) {
    // Beat from the GUI thread, so a GUI thread that stops serving its event loop stops the beats.
    state->heartbeat.beat();
    state->hb_timer = std::make_unique<QTimer>();
    QObject::connect(state->hb_timer.get(), &QTimer::timeout,
                     guarded_slot("heartbeat", [hb = &state->heartbeat] { hb->beat(); }));
    state->hb_timer->start(heartbeat::BEAT * 1000);
  }
  EndOfRun end_of_run{*state};
  Startup seams;
  if (restarted) seams.lock_wait_ms = RESTART_LOCK_WAIT_MS;
  int status = start(app, *state, seams);
  attach_state(app, nullptr);
  return status;
}

}  // namespace korvessa::gui
