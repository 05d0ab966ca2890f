#pragma once

#include <QString>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/host/host_commands.h"
#include "core/model/config.h"

// DVR mode: the checks of the Linux host for unattended round-the-clock recording. `check`
// probes the host afresh each call (it blocks while its probes run) and touches no shared state
// besides reading four flags of the settings; any thread.
namespace korvessa::dvrmode {

enum class Level { critical, recommended, info };
// The stored names ("critical", …) and the labels users see ("Bắt buộc", …).
QString level_name(Level level);
QString level_label(Level level);

// How an item is fixed.
enum class FixKind {
  none,   // information only
  app,    // the program's own unit, autostart entry or settings switch
  root,   // one privileged run of the root script (root_job), plus its user_cmds as the user
  user,   // user_cmds as the user
  guide,  // by hand, as the hint says
};
bool fixable(FixKind kind);  // user, root and app

struct Item {
  QString key;
  QString title;
  Level level = Level::info;
  std::optional<bool> ok;  // yes, no, not known
  // A finding that cannot be read counts as not met (still shown as not known): for a check
  // whose miss stops recording, not knowing is no safer than a no.
  bool unknown_fails = false;
  QString current;
  FixKind fix = FixKind::none;
  QString hint;
  QString root_job;
  std::vector<Command> user_cmds;
};

// data_dir()/dvr_mode.sh.
QString script();

// Where the probes look and what they ask; tests replace the parts that read the machine.
struct CheckEnv {
  QString root;                                // prefix of the system files read
  std::optional<unsigned long long> free_root_bytes;  // unset: statvfs("/")
  bool use_free_root = false;
};

// The check list in its fixed order (13 to 15 items).
std::vector<Item> check(const config::Settings& settings, const CheckEnv& env = {});

// The item is not met: an explicit no, or not known where that counts as not met.
bool not_met(const Item& item);

// The items whose level is one of `levels` and which are not met, in order.
std::vector<Item> failing(const std::vector<Item>& items, const std::set<Level>& levels = {Level::critical});

// The login name: LOGNAME, USER, LNAME, USERNAME (first set and non-empty), else the account of
// the real user id.
QString login_name();

}  // namespace korvessa::dvrmode
