#pragma once

#include <QString>

// The per-user systemd unit of the recording service: where it is, whether it is installed, and
// starting and stopping it through systemctl.
namespace korvessa::autostart {

inline constexpr const char* SERVICE = "korvessa-recorder.service";
inline constexpr double SYSTEMCTL_TIMEOUT = 20.0;  // seconds; the unit allows its service 20 s to stop

// <home>/.config/systemd/user/korvessa-recorder.service (always below the home folder).
QString unit_path();

// True when the unit file exists. Starts no process.
bool service_installed();

// systemctl --user start|stop <unit>, output captured, at most SYSTEMCTL_TIMEOUT seconds. True when
// it exits with status 0. A missing systemctl or one still running at the limit throws
// std::runtime_error.
bool start_service();
bool stop_service();

}  // namespace korvessa::autostart
