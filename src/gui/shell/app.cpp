#include "gui/shell/app.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStyleFactory>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <ctime>
#include <cstdlib>
#include <cstdio>
#include <thread>

#include "core/base/errors.h"
#include "core/base/fd.h"
#include "core/base/fileio.h"
#include "core/base/jsonio.h"
#include "core/base/log.h"
#include "core/base/mask.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/base/version.h"
#include "core/host/backup.h"
#include "core/ipc/recorder_ctl.h"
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
#include "gui/shell/instance_call.h"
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

// True when the configuration file already holds exactly what saving `cfg` would write, as a
// private regular file. The start saves the file back in this version's form; one already in it
// is left alone, as its write and fsync would hold the window's start on a busy disk for nothing.
bool saved_as_is(const config::Config& cfg) {
  const QString path = paths::config_file();
  struct stat st {};
  if (::stat(fileio::path_bytes(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0600)
    return false;
  try {
    return fileio::read_all(path, config::MAX_FILE_BYTES) == jsonio::dump(cfg.to_json(), 2);
  } catch (const std::exception&) {
    return false;
  }
}

QString aside_name(const QString& path) {
  return path + QStringLiteral(".bad-") +
         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

// The settings of a configuration file read as leniently as the application reads, with its
// accounts set aside; nullopt when even that fails.
std::optional<config::Settings> readable_settings(const QString& path) {
  try {
    return config::Config::load(path, config::Strictness::lenient, config::AccountsPart::tolerated).settings;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// What the box for an unusable config.json tells and offers, gathered off the GUI thread.
struct Findings {
  QStringList autos;  // automatic backups, newest first
  QString service;    // what the service's own report says it does; empty: nothing known
};

Findings look_around(const QString& path, const RestoreEnv& env) {
  Findings out;
  // Every configuration that can still be read names places: the file itself, else the newest
  // copy set aside at an earlier start that reads; the default recordings folder always.
  std::vector<config::Settings> known;
  if (auto s = readable_settings(path)) {
    known.push_back(*s);
  } else {
    QDir dir = QFileInfo(path).dir();
    const QStringList aside = dir.entryList({QFileInfo(path).fileName() + QStringLiteral(".bad-*")},
                                            QDir::Files, QDir::Name | QDir::Reversed);
    for (qsizetype i = 0; i < aside.size() && i < 10; ++i)
      if (auto s = readable_settings(dir.filePath(aside[i]))) {
        known.push_back(*s);
        break;
      }
  }
  known.emplace_back();
  std::vector<QStringList> found;
  for (const config::Settings& s : known) found.push_back(env.find_backups(&s));
  out.autos = backup::newest_first(found);
  // The newest archive's own locations (a disk moved here may hold newer copies beside it).
  if (!out.autos.isEmpty()) {
    try {
      const config::Json manifest = backup::read_manifest(out.autos.first());
      const config::Settings archived = config::settings_from_json(manifest.value("settings", config::Json::object()));
      found.push_back(env.find_backups(&archived));
      out.autos = backup::newest_first(found);
    } catch (const std::exception& e) {
      log::get_logger("korvessa.gui").warning("không đọc được cài đặt của %s: %s", out.autos.first(), e.what());
    }
  }
  try {
    out.service = service_report_line(recorder_ctl::camera_states());
  } catch (const std::exception& e) {
    log::get_logger("korvessa.gui").warning("không đọc được trạng thái dịch vụ ghi hình: %s", e.what());
  }
  return out;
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
  const QString sheet = branding::build_qss(name);
  // The same sheet again (settings saved without a new theme) would only polish every widget anew.
  if (sheet != app.styleSheet()) app.setStyleSheet(sheet);
}

void theme_start_box(const QString& name) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app || !app->styleSheet().isEmpty()) return;
  try {
    load_theme(*app, name);
  } catch (const std::exception& e) {
    log::get_logger("korvessa.gui").warning("không dựng được giao diện màu %s: %s", name, e.what());
  }
}

QString service_report_line(const recorder_status::Status& report) {
  if (report.empty()) return {};
  for (const auto& [key, stream] : report.streams)
    if (stream.state == recorder_status::StreamState::recording)
      return QStringLiteral("Dịch vụ ghi hình vẫn tiếp tục ghi.");
  return QStringLiteral("Dịch vụ ghi hình đang chạy nhưng không ghi camera nào.");
}

namespace {

// Far beyond Qt's record of a lock (a pid, the application's and the host's names, an id).
constexpr qint64 MAX_LOCK_BYTES = 4096;

// A copy that makes its lock writes its record at once: a lock that names no pid for longer was
// cut short (a power cut right after it was made) and would never read as stale to Qt.
constexpr std::time_t RECORD_WRITTEN_WITHIN_S = 10;

// Whether a regular file in the lock's name may be a running copy's lock: one Qt can read and
// take over when stale (this user may read and write it, it names a pid); one this user may only
// read while the pid it names runs; one that names no pid only while it is new.
bool may_be_a_lock(const std::string& name, const struct stat& st) {
  UniqueFd fd(::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const bool writable = fd.valid();
  if (!writable) fd = UniqueFd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  char buf[MAX_LOCK_BYTES];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf);
  bool ok = false;
  const qint64 pid = n > 0 ? QByteArray(buf, n).split('\n').value(0).trimmed().toLongLong(&ok) : 0;
  if (!ok || pid <= 0 || pid > 0x7fffffff) return std::time(nullptr) - st.st_mtime < RECORD_WRITTEN_WITHIN_S;
  return writable || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// QLockFile reads the record of a lock it cannot take and waits on what it reads: a FIFO in the
// lock's name held the start for ever, a link to a device or a huge file was read on without
// end, and a folder, a file it may not read or remove and one cut short before its record
// counted as an owner that runs. None of them is a running copy's lock (a small regular file):
// each goes (a link itself, a folder with entries moved aside whole), so the lock judges only
// what it wrote.
void clear_lock_name(const QString& path) {
  auto& log = log::get_logger("korvessa.gui");
  const std::string name = fileio::path_bytes(path);
  struct stat st {};
  if (::lstat(name.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode) && st.st_size <= MAX_LOCK_BYTES && may_be_a_lock(name, st)) return;
  QString moved;
  std::error_code e;
  if (S_ISREG(st.st_mode)) {
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) e = {errno, std::generic_category()};
  } else {
    e = fileio::free_own_name(path, fileio::FolderInName::move_aside, &moved);
  }
  if (e)
    log.error("không bỏ được %s (không phải khóa của phần mềm): %s", path, e.message());
  else if (!moved.isEmpty())
    log.warning("%s là một thư mục, không phải khóa của phần mềm – đã chuyển nó sang %s", path, moved);
  else
    log.warning("%s không phải khóa của phần mềm – đã bỏ", path);
}

}  // namespace

bool take_instance_lock(QLockFile& lock, int first_wait_ms) {
  // Qt's own lock of the removal of a stale lock is read the same way.
  for (const QString& name : {lock.fileName(), lock.fileName() + QStringLiteral(".rmlock")}) clear_lock_name(name);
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
    // The boxes from here on (the busy box included) in the theme the file names, if it can say.
    const std::optional<config::Settings> readable = readable_settings(path);
    theme_start_box(readable ? readable->theme : config::Settings{}.theme);
    // The daily copies and the service's own report: folder walks and file reads, off the GUI
    // thread.
    const Findings found = wait_off_thread(nullptr, QStringLiteral("Đang tìm bản tự sao lưu…"),
                                           [env, path] { return look_around(path, env); });
    const QStringList& autos = found.autos;
    QString text = QStringLiteral("Không dùng được tệp cấu hình %1:\n%2\n\n%3").arg(path, config_problem_text(error), kept);
    if (!found.service.isEmpty()) text += found.service + QLatin1Char(' ');
    text += QStringLiteral("Hãy khôi phục cấu hình từ một bản sao lưu để mở phần mềm.");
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
    // The running window comes to the front first, so this box, shown after it, stands before it.
    call_running_instance();
    const std::optional<config::Settings> s = readable_settings(paths::config_file());
    theme_start_box(s ? s->theme : config::Settings{}.theme);
    prompter->warning_in_front(QStringLiteral("Korvessa"), QStringLiteral("Phần mềm đang chạy rồi."));
    return 1;
  }

  const bool first_run = !QFileInfo::exists(paths::config_file());
  auto loaded = load_config_for_start(*prompter, seams.restore);
  if (!loaded) return 1;
  auto cfg = std::make_shared<config::Config>(std::move(*loaded));
  if (!saved_as_is(*cfg)) cfg->save();
  auto& log = log::get_logger("korvessa.gui");
  log.info("khởi động giao diện %s", VERSION);
  hwdec::set_current_setting(cfg->settings.hwdec);
  log.info("card đồ họa: %s → %s", hwdec::summary(), hwdec::choose().reason);

  if (first_run) {
    load_theme(app, cfg->settings.theme);  // the wizard in the theme
    if (seams.wizard) {
      seams.wizard(*cfg);
    } else {
      // Finish starts the service itself, before a box about autostart can wait on someone.
      SetupEnv env;
      env.start_service = [] {
        recorder_ctl::start();
        // The window's own start follows soon after: it must find this service running (its pid
        // file written) rather than start a second one.
        for (int i = 0; i < 50 && !recorder_ctl::running_pid(); ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
      };
      SetupWizard wizard(*cfg, nullptr, prompter, std::move(env));
      wizard.exec();
    }
    // What the wizard saved when finished, or the defaults written above when cancelled.
    cfg = std::make_shared<config::Config>(config::Config::load());
  }

  std::unique_ptr<MainWindow> window =
      seams.make_window ? seams.make_window(cfg) : std::make_unique<MainWindow>(cfg, prompter);
  // The theme's sheet comes once the window's widgets exist, and each widget is polished under it
  // once, at the window's first showing. Built under the sheet, every widget had its sizes and
  // fonts worked out against it again at each step of the build: a quarter of a second and more
  // of a loaded PC's start, before the window could show.
  load_theme(app, cfg->settings.theme);
  window->show_at_start();
  // A second start of the program brings this window to the front (it says so in its own box).
  auto calls = std::make_unique<CallWatch>([w = window.get()] {
    if (!w->isVisible()) return;  // closing: nothing to show
    if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->raise();
    w->activateWindow();
  });
  QElapsedTimer closing;
  window->on_closing = [&] {
    // From here on a new copy may start and must not be told that the program runs while this
    // one only lets its players go and tidies up: the lock and the call watch go now, and the
    // watchdog reads the last word now (no beat may cover it later).
    closing.start();
    calls.reset();
    lock.unlock();
    if (state.hb_timer) state.hb_timer->stop();
    state.heartbeat.quit(state.restart);
  };
  window->startup();
  const int status = seams.exec ? seams.exec() : QApplication::exec();
  window.reset();  // closes its dialogs: an export dialog cancels its run
  calls.reset();
  lock.unlock();
  // Background work (a cancelled export tidying its temporary folder) gets what is left of the
  // end's time; main() does not wait for what is still under way then.
  const qint64 spent = closing.isValid() ? closing.elapsed() : 0;
  state.work_left = !wait_for_background_work(static_cast<int>(std::max<qint64>(END_WAIT_MS - spent, 500)));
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
  int status = 1;
  {
    EndOfRun end_of_run{*state};
    Startup seams;
    if (restarted) seams.lock_wait_ms = RESTART_LOCK_WAIT_MS;
    status = start(app, *state, seams);
  }
  attach_state(app, nullptr);
  if (state->work_left) {
    // A task that outlives the end's time (a camera test waiting out its time-out) would hold the
    // process in the application object's end, which waits for every task: the configuration is
    // saved and the heartbeat's last word written, so the process ends here.
    log::get_logger("korvessa.gui").warning("việc nền chưa xong khi đóng – kết thúc không chờ");
    std::_Exit(status);
  }
  return status;
}

}  // namespace korvessa::gui
