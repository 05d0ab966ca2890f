#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "core/host/host_commands.h"

// Read-only probes of the desktop PC: login manager, sleep, blanking, screen lock, compositing
// and automatic updates, for Xfce, Cinnamon, GNOME and MATE. Every failure (missing program,
// time-out, unreadable file, unknown desktop) becomes "not known" or a stated default; nothing
// throws and nothing is written. `root` prefixes the system files read (/etc, /usr/share) so
// tests can give a tree of their own; production passes "".
namespace korvessa::dvrmode {

using Tri = std::optional<bool>;  // yes, no, or not known

// The value as the tool prints it (trimmed), or nullopt when it exits non-zero.
std::optional<std::string> gsettings_get(const std::string& schema, const std::string& key);
std::optional<std::string> xfconf_get(const std::string& channel, const std::string& prop);

// The first "-?\d+" in `text`, else `fallback`.
int num(const std::optional<std::string>& text, int fallback);

// Seconds as whole minutes, rounded up: a time-out of 30 s still blanks or sleeps.
int minutes_of_seconds(long long seconds);

// The account logged in automatically; "" when auto-login is off; nullopt when the login
// manager is not recognised or its file cannot be read.
std::optional<std::string> autologin_user(const QString& root = {});
// The auto-login account from lightdm's own files in merge order ("" for none).
std::string lightdm_files_autologin(const QString& root = {});

// `systemctl is-enabled suspend.target` answers "masked".
bool sleep_masked();
// Idle minutes on mains power before the desktop sleeps (0 = never); nullopt when not known.
std::optional<int> de_sleep_minutes(const QString& de);
// Idle minutes before the screen blanks, switches off or starts its saver; nullopt when not known.
std::optional<int> blank_minutes(const QString& de);

// ~/.config/autostart/<name> holds "Hidden=true".
bool user_autostart_hidden(const std::string& name);

struct LockState {
  Tri not_locked;
  QString description;
  std::vector<Command> cmds;
};
LockState lock_state(const QString& de, const QString& root = {});

struct Compositor {
  Tri on;
  std::vector<Command> cmds;
};
Compositor compositor(const QString& de);

struct AutoUpdate {
  bool on = false;
  QString description;
};
AutoUpdate auto_update();

}  // namespace korvessa::dvrmode
