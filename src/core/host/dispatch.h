#pragma once

#include <string>
#include <vector>

// The command-line dispatcher: chooses the process's role (recording service, GUI watchdog or
// application) from its arguments, its environment and the gui_watchdog setting.
namespace korvessa::dispatch {

enum class Role { recorder, version, info, watchdog, application };

struct Decision {
  Role role;
  // The arguments after the program name that the role receives: unchanged for the watchdog,
  // without the first "--no-watchdog" for the application.
  std::vector<std::string> args;
};

// `args` are the arguments after the program name. `heartbeat` is the value of the watchdog's
// heartbeat variable (empty counts as absent). `gui_watchdog` is asked only when the process was
// started plainly (it loads the configuration, which may throw).
template <class WatchdogSetting>
Decision decide(std::vector<std::string> args, const std::string& heartbeat,
                WatchdogSetting&& gui_watchdog) {
  auto has = [&](const char* opt) {
    for (const auto& a : args)
      if (a == opt) return true;
    return false;
  };
  if (has("--recorder")) return {Role::recorder, args};
  if (has("--version")) return {Role::version, args};
  if (has("--info")) return {Role::info, args};
  if (heartbeat.empty() && !has("--no-watchdog") && gui_watchdog()) return {Role::watchdog, args};
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (*it == "--no-watchdog") {
      args.erase(it);
      break;
    }
  }
  return {Role::application, args};
}

// The six lines of --info.
std::string info_text();

}  // namespace korvessa::dispatch
