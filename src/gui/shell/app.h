#pragma once

#include <QString>
#include <QTimer>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ipc/heartbeat.h"
#include "core/ipc/status_file.h"
#include "core/model/config.h"
#include "gui/backup/restore.h"
#include "gui/common/prompt.h"

class QApplication;
class QCoreApplication;
class QLockFile;

// The graphical application's process start.
//
// Order: the X11 platform under Wayland and the input-method fix (environment, before Qt
// starts); the application object; the watchdog's heartbeat; name, version, style, the
// standard-button translator, the dialog filter and the wheel guard; the C numeric locale (libmpv
// needs it); the single-instance lock; the configuration loaded and saved back (unless the file
// holds that form already); the hardware-decoding choice; the first-run wizard (in the theme) when
// there was no configuration; the main window built, then the theme, then the window shown
// maximised; its start-up step; the event loop. Everything here runs on the GUI thread.
namespace korvessa::gui {

class FitDialogs;
class WheelGuard;
class MainWindow;
class ViTranslator;

// Set on a new copy of the program started by the restart action without a watchdog: that copy
// waits for the old one to let go of the single-instance lock.
inline constexpr const char* ENV_RESTARTED = "KORVESSA_RESTARTED";
inline constexpr int LOCK_WAIT_MS = 100;             // each try at the lock
inline constexpr int RESTART_LOCK_WAIT_MS = 30000;   // a restarted copy's first try
// From a close going ahead to the end of the process, at most (the players' ends, then
// background work); what is still under way then is not waited for.
inline constexpr int END_WAIT_MS = 4500;

// Process-wide GUI state: made by main() before anything else of the GUI, kept for the
// application's whole life and reached through app_state(). The translator, the dialog and wheel
// filters and the heartbeat timer have no Qt parent; this object owns them.
struct AppState {
  heartbeat::Heartbeat heartbeat;
  bool restart = false;  // set once by the restart action under the watchdog; never reset
  std::unique_ptr<QTimer> hb_timer;  // only with a heartbeat file
  std::unique_ptr<ViTranslator> vi;
  std::unique_ptr<FitDialogs> fit;
  std::unique_ptr<WheelGuard> wheel;
  bool work_left = false;  // background work still under way when start() returned

  AppState();
  ~AppState();
};

// The state attached to the running application object; nullptr when none is.
AppState* app_state();
// Attaches `state` to `app` (nullptr detaches). main() does it; tests too.
void attach_state(QCoreApplication& app, AppState* state);

// What start() does through seams, so tests run it without modal loops or a real service.
struct Startup {
  std::shared_ptr<Prompter> prompter;  // null: qt_prompter()
  // Runs the first-run wizard modally on the configuration; null: the SetupWizard.
  std::function<void(config::Config&)> wizard;
  // Builds the main window (not shown); null: MainWindow on the configuration.
  std::function<std::unique_ptr<MainWindow>(std::shared_ptr<config::Config>)> make_window;
  // Runs the event loop; null: QApplication::exec.
  std::function<int()> exec;
  int lock_wait_ms = LOCK_WAIT_MS;  // patience of the first try at the lock
  RestoreEnv restore;  // what the restore offered for an unusable config.json reaches outside
};

// Builds the Qt application from `argv` (program name first, as the dispatcher left it), runs it
// and returns the exit status: the event loop's result, or 1 when another instance runs or the
// operator quits at the box for an unusable configuration. However start-up ends, the heartbeat's last
// word ("restart" after the restart action, else "quit") is written before this returns or
// throws.
int main(const std::vector<std::string>& argv);

// The start-up sequence on the running application with its attached state; returns 1 (another
// instance runs, or no usable configuration) or the event loop's result. When another instance
// holds the lock, that one is called to the front first and the box then stands in front of it.
// The lock, the call watch and the heartbeat (its last word written then) are given up as soon as
// a close of the main window goes ahead; background work then gets what is left of END_WAIT_MS,
// and `state.work_left` tells whether some was still under way.
int start(QApplication& app, AppState& state, const Startup& seams = {});

// Sets the sheet of theme `name` on the whole application (nothing when it is the sheet already
// set). Errors of the sheet reach the caller and the previous sheet stays.
void load_theme(QApplication& app, const QString& name);

// Takes the single-instance lock: a first try of `first_wait_ms`; a lock left by an owner that
// is now a zombie is removed; then one more try of LOCK_WAIT_MS. False when another instance
// holds it. A lock never goes stale by age. What stands in the lock's name and is no lock a
// running copy could hold (a FIFO, a link, a folder, a device, an oversized file, one this user
// may not read, or not write while its pid is gone, one that names no pid once it is not new) is
// taken away first.
bool take_instance_lock(QLockFile& lock, int first_wait_ms = LOCK_WAIT_MS);

// What the box for an unusable config.json says of the recording service, from the service's
// own fresh report (camera_states: empty when no service runs or its report is old): that it
// records, or that it runs and records no camera; the empty text when nothing is known.
QString service_report_line(const recorder_status::Status& report);

// Gives the boxes shown before the main window (the application has no style sheet yet) the
// theme `name`; a sheet that cannot be built is logged and the boxes stay plain.
void theme_start_box(const QString& name);

// Why config.json cannot be used, as the operator reads it: the loader's own sentence for a
// refused value (it names the field), a plain Vietnamese one for a file that is no JSON or cannot
// be read. No parser or system text reaches it; those go to the log.
QString config_problem_text(const std::exception_ptr& error);

// Loads the configuration for start-up. For an unreadable or refused file (the accounts part too:
// the application never grants access from accounts it cannot trust) a copy is kept aside once
// ("config.json.bad-<yyyyMMdd-HHmmss>") and a box, in the theme, says which file and why, and
// offers to restore from a backup file (the restore flow) or from the newest automatic backup, or
// to quit. The automatic backups are looked for off the GUI thread, behind a busy box, at the
// places of every configuration still readable (the file read leniently, else the newest copy set
// aside that reads), of the default settings (the default recordings folder) and of the newest
// archive found; what the box says of the recording service comes from its own report only. After a restore, or one refused or cancelled, the file is
// loaded again; nullopt only when the operator quits, and the file is then left as it is (the
// recording service records on meanwhile).
std::optional<config::Config> load_config_for_start(Prompter& prompter, RestoreEnv env = {});

// The restart action's process side: under the watchdog, marks the state so that the last
// heartbeat word is "restart"; without one, starts a new copy of the program (`command`, empty:
// the program with this run's arguments) in a session of its own with ENV_RESTARTED set, so it
// waits for this copy's lock. Then quits the event loop. Throws when the copy cannot be started
// (nothing is quit then).
void restart_application(AppState& state, const std::vector<std::string>& command = {});

}  // namespace korvessa::gui
