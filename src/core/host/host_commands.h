#pragma once

#include <QString>
#include <string>
#include <vector>

// The small shared pieces of the host checks: the command runner, the desktop key, the builders
// of the commands that change one desktop setting, and the minutes phrase. No state; any thread.
namespace korvessa::dvrmode {

// A command: the program first, each argument one word (no shell, no splitting).
using Command = std::vector<std::string>;

// What a command gave: its exit code and its standard output, trimmed. A program that cannot be
// started or outlives its time-out gives 127 and "" (`timed_out` tells the second apart); a
// child ended by a signal gives minus the signal number.
struct CommandResult {
  int code = 127;
  std::string out;
  bool timed_out = false;
};

inline constexpr double DEFAULT_TIMEOUT = 10.0;
inline constexpr double SETTINGS_TIMEOUT = 5.0;

CommandResult run(const Command& cmd, double timeout_seconds = DEFAULT_TIMEOUT);

// The running desktop from XDG_CURRENT_DESKTOP (else DESKTOP_SESSION), lowercased: "xfce",
// "cinnamon", "mate" or "gnome" when one of them occurs in it (in that order; "ubuntu" and
// "unity" count as gnome), else the value itself, "?" when both are empty.
QString desktop();

// "gsettings set <schema> <key> <value>".
Command gs(const std::string& schema, const std::string& key, const std::string& value);
// "xfconf-query -c <channel> -p <prop> -n -t <type> -s <value>" (creates the property if needed).
Command xf(const std::string& channel, const std::string& prop, const std::string& type,
           const std::string& value);
// The pseudo-command that hides the system autostart entry `name` for this user.
inline constexpr const char* HIDE_AUTOSTART = "__hide_autostart__";
Command hide_autostart_cmd(const std::string& name);

// The commands that keep the desktop's power manager from sleeping on mains power, and those
// that keep the screen on; empty for a desktop other than the four.
std::vector<Command> de_nosleep_cmds(const QString& de);
std::vector<Command> noblank_cmds(const QString& de);

// "không bao giờ" for 0 or less, else "sau <m> phút".
QString minutes(int m);

}  // namespace korvessa::dvrmode
