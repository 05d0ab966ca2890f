#pragma once

#include <QString>
#include <QStringList>
#include <string>

// The per-user systemd unit of the recording service and the desktop autostart entry of the
// application. Both live below the home folder (never moved by KORVESSA_HOME), so no
// administrator rights are needed. Nothing is cached or stored: every query reads the files or
// asks systemctl/loginctl afresh.
//
// Every function may be called from any thread; each blocks while its commands run (20 s at most
// per systemctl call, so install_service can take about a minute). Errors are thrown:
// std::runtime_error when systemctl or loginctl cannot be started or outlive their time-out, or
// when enabling fails; std::invalid_argument when a value for the files holds a control
// character; std::system_error for the files themselves.
namespace korvessa::autostart {

inline constexpr const char* SERVICE = "korvessa-recorder.service";
inline constexpr double SYSTEMCTL_TIMEOUT = 20.0;  // seconds; the unit allows its service 20 s to stop
inline constexpr double LINGER_QUERY_TIMEOUT = 10.0;
inline constexpr double LINGER_ENABLE_TIMEOUT = 20.0;

// <home>/.config/systemd/user/korvessa-recorder.service
QString unit_path();
// <home>/.config/autostart/korvessa.desktop
QString autostart_path();

// What the unit file carries, gathered from the running process by `install_service`.
struct UnitInputs {
  bool frozen = true;                 // an installed build: no development lines
  QString project_dir;                // development form only: the service's working folder
  QString package_dir;                // development form only: where its data lies
  QString korvessa_home;              // empty: the service uses the default data folder
  QStringList recorder_command;       // first word an absolute path
};

// The unit file text. Values are quoted and escaped as systemd reads them (words with blanks or
// quotes in double quotes, backslash escapes, "%%" for a percent sign, "$$" for a dollar sign in
// an argument). Throws std::invalid_argument when a value holds a control character.
std::string unit_text(const UnitInputs& in);

// The desktop entry text for `app_name` starting `gui_command` (development form: `project_dir`
// in "Path="). The name and the paths are escaped by the desktop-entry rules (the command quoted
// as one argument when it needs it, "%%" for a percent sign). Throws std::invalid_argument when
// the name or a path holds a control character.
std::string entry_text(const QString& app_name, const QString& gui_command, bool frozen,
                       const QString& project_dir);

// True when the unit file exists. Starts no process.
bool service_installed();
// The unit file exists and `systemctl --user is-enabled` / `is-active` answers exactly
// "enabled" / "active". Without a unit file no command runs.
bool service_enabled();
bool service_active();

// Writes the unit file (atomically), reloads the user manager, enables the unit and switches on
// lingering for $USER. Does not start the service. When enabling fails, throws
// std::runtime_error with systemctl's error text (or "không bật được dịch vụ"); the unit file
// stays written and lingering is not requested.
void install_service();
// With a unit file: disable --now, delete the file, reload. Without one: nothing at all.
void uninstall_service();

// systemctl --user start|stop <unit>. True when it exits with status 0. Callers check
// service_installed first.
bool start_service();
bool stop_service();

// loginctl show-user $USER -p Linger holds "Linger=yes".
bool linger_enabled();

// The entry exists and does not hold "Hidden=true" (a desktop's startup settings switch an entry
// off that way).
bool gui_autostart_enabled();
// On: writes the entry (atomically), dropping anything a desktop added to it. Off: deletes it
// (a missing entry is no error).
void set_gui_autostart(bool on, const QString& app_name = QStringLiteral("Korvessa"));

}  // namespace korvessa::autostart
