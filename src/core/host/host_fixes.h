#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "core/base/process.h"
#include "core/host/host_checks.h"

// Applying the chosen host fixes: the program's own switches and unit, the desktop user's
// settings commands, and one privileged run of dvr_mode.sh for every root job at once. Blocks
// while its commands run (the root run up to ROOT_TIMEOUT, its password prompt included), so
// callers run it off the GUI thread; it touches only the settings record it is given.
namespace korvessa::dvrmode {

inline constexpr double ROOT_TIMEOUT = 300.0;

inline constexpr const char* CANCELLED_TEXT =
    "Chưa nhập mật khẩu quản trị (đã hủy) – các mục cần quyền quản trị chưa được sửa";

struct FixOutcome {
  QStringList done;    // titles of the items fixed
  QStringList errors;  // one text per failure
};

// What the fixes reach outside; tests replace the root run and the script check.
struct FixEnv {
  std::function<process::RunResult(const std::vector<std::string>&, double)> run_root;
  std::function<void(const QString&)> check_script;  // throws when root must not run it
  QString root;                                       // prefix of /etc/xdg/autostart
};

// Carries out one user command: the hide pseudo-command writes a per-user copy of the system
// autostart entry with "Hidden=true"; any other command runs (10 s) and must exit 0. A program
// that is not found is not run. True when it took effect.
bool apply_user(const Command& cmd, const QString& root = {});

// The root command line: {pkexec, script(), login name, jobs...}.
std::vector<std::string> root_command(const QStringList& jobs);

// Fixes every item given (kinds app, user, root; others are passed over). An item is reported
// fixed only when every one of its commands worked. Settings switches change `settings` in
// memory; the caller saves.
FixOutcome fix(const std::vector<Item>& items, config::Settings& settings, const FixEnv& env = {});

}  // namespace korvessa::dvrmode
