/*
 * Runs outside programs for the host checks and builds the commands that change desktop settings.
 * run() reduces a process result to a code, trimmed text and a time-out mark. The builders only
 * return word lists; nothing is executed until apply_user() passes such a list to run(). desktop()
 * supplies the key by which the two command tables choose.
 */
#include "core/host/host_commands.h"

#include "core/base/process.h"

namespace korvessa::dvrmode {

CommandResult run(const Command& cmd, double timeout_seconds) {
  CommandResult r;
  if (cmd.empty()) return r;
  process::Options opts;
  opts.stderr_mode = process::Output::discard;
  const process::RunResult p = process::run(cmd, timeout_seconds, opts);
  // Cases that set no code keep the initial 127 and empty text, as does an empty command.
  switch (p.status.kind) {
    case process::ExitKind::normal:
      r.code = p.status.code;
      r.out = QString::fromLocal8Bit(p.out.data(), qsizetype(p.out.size())).trimmed().toStdString();
      break;
    case process::ExitKind::crashed:
    case process::ExitKind::killed:
      // Signal 9 becomes -9, so callers that test for code 0 see a failure; output printed before
      // the end is kept.
      r.code = -p.status.signal;
      r.out = QString::fromLocal8Bit(p.out.data(), qsizetype(p.out.size())).trimmed().toStdString();
      break;
    case process::ExitKind::timed_out:
      r.timed_out = true;
      break;
    case process::ExitKind::launch_failed:
    case process::ExitKind::too_much_output:
      break;
  }
  return r;
}

QString desktop() {
  QString v = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
  if (v.isEmpty()) v = qEnvironmentVariable("DESKTOP_SESSION");
  v = v.toLower();
  // The value may hold more than the name: "X-Cinnamon" is lowercased and found as "cinnamon".
  for (const char* key : {"xfce", "cinnamon", "mate", "gnome"})
    if (v.contains(QLatin1String(key))) return QLatin1String(key);
  if (v.contains("ubuntu") || v.contains("unity")) return QStringLiteral("gnome");
  return v.isEmpty() ? QStringLiteral("?") : v;
}

Command gs(const std::string& schema, const std::string& key, const std::string& value) {
  return {"gsettings", "set", schema, key, value};
}

Command xf(const std::string& channel, const std::string& prop, const std::string& type,
           const std::string& value) {
  return {"xfconf-query", "-c", channel, "-p", prop, "-n", "-t", type, "-s", value};
}

// This is no real program; apply_user() has to catch it before looking for an executable.
Command hide_autostart_cmd(const std::string& name) { return {HIDE_AUTOSTART, name}; }

std::vector<Command> de_nosleep_cmds(const QString& de) {
  // de_sleep_minutes() reads 14 or less as never, so this value makes the check pass.
  if (de == "xfce") return {xf("xfce4-power-manager", "/xfce4-power-manager/inactivity-on-ac", "uint", "14")};
  if (de == "cinnamon") return {gs("org.cinnamon.settings-daemon.plugins.power", "sleep-inactive-ac-timeout", "0")};
  // The inner quotes belong to the value: gsettings parses it itself and no shell strips them.
  if (de == "gnome") return {gs("org.gnome.settings-daemon.plugins.power", "sleep-inactive-ac-type", "'nothing'")};
  if (de == "mate") return {gs("org.mate.power-manager", "sleep-computer-ac", "0")};
  return {};
}

// For xfce the xset commands change the running X session, while the xfconf ones store the
// setting.
std::vector<Command> noblank_cmds(const QString& de) {
  if (de == "xfce")
    return {xf("xfce4-power-manager", "/xfce4-power-manager/blank-on-ac", "int", "0"),
            xf("xfce4-power-manager", "/xfce4-power-manager/dpms-enabled", "bool", "false"),
            {"xset", "s", "off"},
            {"xset", "-dpms"}};
  if (de == "cinnamon")
    return {gs("org.cinnamon.desktop.session", "idle-delay", "uint32 0"),
            gs("org.cinnamon.settings-daemon.plugins.power", "sleep-display-ac", "0")};
  if (de == "gnome") return {gs("org.gnome.desktop.session", "idle-delay", "uint32 0")};
  if (de == "mate")
    return {gs("org.mate.session", "idle-delay", "0"), gs("org.mate.power-manager", "sleep-display-ac", "0")};
  return {};
}

QString minutes(int m) {
  return m <= 0 ? QStringLiteral("không bao giờ") : QStringLiteral("sau %1 phút").arg(m);
}

}  // namespace korvessa::dvrmode
