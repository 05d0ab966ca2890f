#pragma once

#include <sys/types.h>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

#include "core/base/clock.h"
#include "core/ipc/status_file.h"

// The application's handle on the recording service: whether one runs, starting and stopping
// it, and reading what it reports in its status file.
//
// The service counts as running exactly while `recorder.pid` names a live process whose command
// line is the service's. Nothing is cached: every call reads the pid file, /proc and the status
// file afresh. Every function blocks its caller (in the application, the GUI thread) while it
// runs and takes no lock.
namespace korvessa::recorder_ctl {

// Seconds `stop` waits for the service to go: its pass under way, the recorders' stop grace
// (which covers ffmpeg's 10 s input time-out, so a frozen camera's file is still finished), the
// wait after SIGKILL and the join of its threads.
inline constexpr double STOP_TIMEOUT = 25.0;
inline constexpr double STATUS_MAX_AGE = 30.0;   // a status report older than this is ignored

QString pid_file();     // <data folder>/recorder.pid
QString status_file();  // <data folder>/recorder.status

// True when `pid` is a live recording service: its command line holds "--recorder" as an
// argument after the program path, or "korvessa.recorder" anywhere. A zombie (empty command
// line) or a missing process is not.
bool is_service_process(pid_t pid);

// The process id of the running service, or nullopt. A missing or garbled pid file, a pid of 0
// or below, a pid whose process is not the service, and anything in the pid file's place that is
// no regular file of a few bytes (a folder, a FIFO, a device, an oversized file) all give
// nullopt, at once. Other failures to read the pid file throw std::system_error.
std::optional<pid_t> running_pid();

// Starts the service unless one runs: through its systemd unit when the unit is installed and
// starts, else as a detached process in a session of its own with its standard streams on
// /dev/null, the application's environment and the parent of the package folder as its working
// folder. Returns at once. `command` replaces paths::recorder_command() (empty: the default).
// Throws when systemctl cannot be run or the process cannot be created, and, rather than start a
// process of its own, when a folder holds the pid file's name (a service may run unseen behind it).
void start(const QStringList& command = {});

// How a stop ended.
enum class Stopped {
  orderly,        // no service process is left: it ended within the grace, or none ran
  killed,         // it still ran at the grace and SIGKILL ended it (its recorders still finish
                  // their files: they get their SIGINT from the service's exit guard)
  still_running,  // not even SIGKILL ended it within KILL_WAIT (a process the kernel holds)
};
inline constexpr double KILL_WAIT = 5.0;  // seconds allowed after SIGKILL

// Stops the service: through the unit when installed, then SIGTERM to a service process that
// still runs, waiting at most `timeout` seconds; past that, SIGKILL (logged as a warning) and up
// to KILL_WAIT more. A service is gone when the pid file no longer names a service and the
// signalled process is no longer the service. Callers that need it gone (formatting its disk,
// restarting it) refuse to go on at `still_running`; `killed` is theirs to tell the operator.
// Throws when systemctl cannot be run or the signal cannot be sent for a reason other than the
// process having ended.
Stopped stop(double timeout = STOP_TIMEOUT, Clock& clock = system_clock());

// Reads the status file of the running service. Empty when no service runs, the file is
// missing or empty, its first line is not a readable "updated <time>" line, or the report is
// more than STATUS_MAX_AGE seconds old (a time in the future counts as fresh). A file that
// cannot be read for another reason, or is not valid UTF-8, throws.
recorder_status::Status camera_states(const Clock& clock = system_clock());

// True when a service runs but has said nothing for longer than STATUS_MAX_AGE: neither the
// time of its status report nor that of its pid file (written when it started) is that recent.
// A service that has just started is not stale before it had the time to write its report.
bool status_stale(const Clock& clock = system_clock());

// The parsing step of camera_states for a status text already read, judged fresh against `now`.
recorder_status::Status parse_status(const QString& text, const QDateTime& now);

}  // namespace korvessa::recorder_ctl
