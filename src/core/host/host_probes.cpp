/*
 * Finds out how the Linux host is set up by asking its command-line tools and reading its
 * configuration files. Small helpers fetch one setting or file and return no value when there is
 * no answer; num() and minutes_of_seconds() turn the text into numbers, and the functions above
 * them choose the source by desktop key. "Not known" is kept apart from "off" where the result
 * type allows it, so that the checks can decide what it means. lock_state() and compositor() also
 * return the commands that change what they read, so the names in the probe and in the command
 * must match.
 */
#include "core/host/host_probes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "core/base/fileio.h"
#include "core/base/paths.h"
#include "core/base/process.h"

namespace korvessa::dvrmode {

namespace {

// A settings read: the value, "unset" (the tool answered that it has none) or unreadable (the
// tool could not run or did not answer in time). Unreadable is never taken for a default.
struct Read {
  std::optional<std::string> value;
  bool readable = false;
};

Read read_xf(const std::string& channel, const std::string& prop) {
  const CommandResult r = run({"xfconf-query", "-c", channel, "-p", prop}, SETTINGS_TIMEOUT);
  if (r.code == 0) return {r.out, true};
  // An exit code such as 1 means xfconf-query ran but has no such property: readable, without a
  // value. 127 is what run() leaves when the program could not be started.
  return {std::nullopt, r.code != 127 && !r.timed_out};
}

std::optional<std::string> read_text(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return QString::fromLocal8Bit(f.readAll()).toStdString();
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// gsettings prints an unsigned 32-bit number as "uint32 <n>".
std::optional<std::string> without_uint32(const std::optional<std::string>& v) {
  if (!v) return v;
  std::string s = *v;
  // "uint32 300" becomes "300". Without this num() would pick the 32 out of the type name, and
  // five minutes would be reported as one.
  if (s.rfind("uint32 ", 0) == 0) s = s.substr(7);
  return s;
}

}  // namespace

std::optional<std::string> gsettings_get(const std::string& schema, const std::string& key) {
  const CommandResult r = run({"gsettings", "get", schema, key}, SETTINGS_TIMEOUT);
  if (r.code != 0) return std::nullopt;
  return r.out;
}

// Here an unset property and an unreadable one look the same; callers that must tell them apart
// use read_xf().
std::optional<std::string> xfconf_get(const std::string& channel, const std::string& prop) {
  return read_xf(channel, prop).value;
}

// Takes the first integer found anywhere in the text. No text, no digits or a number too large for
// int gives the fallback.
int num(const std::optional<std::string>& text, int fallback) {
  static const QRegularExpression re(QStringLiteral("-?\\d+"));
  if (!text) return fallback;
  const QRegularExpressionMatch m = re.match(q(*text));
  if (!m.hasMatch()) return fallback;
  bool ok = false;
  const int v = m.captured(0).toInt(&ok);
  return ok ? v : fallback;
}

int minutes_of_seconds(long long seconds) {
  if (seconds <= 0) return 0;
  // Rounds up, so 61 seconds give 2 and 1 second gives 1: a short time-out must not turn into 0,
  // which means never. The cap keeps the result within int.
  return int(std::min<long long>((seconds + 59) / 60, 1LL << 30));
}

std::string lightdm_files_autologin(const QString& root) {
  QStringList files;
  // The order is the precedence: the files under /usr/share, then those under /etc, each folder
  // sorted by name, and lightdm.conf last. Later files override earlier ones.
  for (const QString& dir : {root + "/usr/share/lightdm/lightdm.conf.d", root + "/etc/lightdm/lightdm.conf.d"}) {
    QStringList names = QDir(dir).entryList({QStringLiteral("*.conf")}, QDir::Files | QDir::Hidden);
    QStringList paths;
    for (const QString& n : names) paths << dir + "/" + n;
    std::sort(paths.begin(), paths.end());
    files << paths;
  }
  files << root + "/etc/lightdm/lightdm.conf";
  std::string answer;
  for (const QString& f : files) {
    const auto text = read_text(f);
    if (!text) continue;
    QString section;
    for (const QString& raw : q(*text).split('\n')) {
      const QString line = raw.trimmed();
      if (line.startsWith('[')) {
        section = line;
      } else if ((section == "[Seat:*]" || section == "[SeatDefaults]") && line.startsWith("autologin-user=")) {
        // The last assignment wins, an empty one too: "autologin-user=cam" in a conf.d file
        // followed by "autologin-user=" in lightdm.conf gives "", so a password is needed. Lines
        // starting with '#' do not match.
        answer = line.mid(line.indexOf('=') + 1).trimmed().toStdString();
      }
    }
  }
  return answer;
}

std::optional<std::string> autologin_user(const QString& root) {
  if (QFileInfo(root + "/etc/lightdm").isDir()) {
    process::Options opts;
    const process::RunResult r = process::run({"lightdm", "--show-config"}, 10.0, opts);
    std::string text;
    // Both streams are searched, because lightdm may print its configuration on stderr.
    if (r.status.kind == process::ExitKind::normal) text = r.out + r.err;
    // Without a seat section the output is of no use, and the configuration files are read
    // directly instead.
    if (text.find("[Seat") != std::string::npos) {
      // The optional single character admits the source mark that lightdm prints before a key, so
      // "A  autologin-user=cam" yields "cam". The last match wins; no match leaves "", a password
      // login.
      static const QRegularExpression re(QStringLiteral("^\\s*\\S?\\s*autologin-user=(\\S*)"),
                                         QRegularExpression::MultilineOption);
      std::string last;
      auto it = re.globalMatch(q(text));
      while (it.hasNext()) last = it.next().captured(1).toStdString();
      return last;
    }
    return lightdm_files_autologin(root);
  }
  // Reached only when there is no /etc/lightdm folder. If this file is missing too, the login
  // manager counts as not recognised.
  const QString gdm = root + "/etc/gdm3/custom.conf";
  if (!QFileInfo::exists(gdm)) return std::nullopt;
  const auto text = read_text(gdm);
  if (!text) return std::nullopt;
  static const QRegularExpression enable(QStringLiteral("^\\s*AutomaticLoginEnable\\s*=\\s*true"),
                                         QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
  // A configured name alone is not enough: unless automatic login is switched on, the answer is
  // "", a password login.
  if (!enable.match(q(*text)).hasMatch()) return std::string();
  // Only blanks may stand between the key and '=', so an AutomaticLoginEnable line is not taken
  // for the name.
  static const QRegularExpression who(QStringLiteral("^\\s*AutomaticLogin\\s*=\\s*(\\S+)"),
                                      QRegularExpression::MultilineOption);
  const auto m = who.match(q(*text));
  return m.hasMatch() ? m.captured(1).toStdString() : std::string();
}

// Compares the printed word because systemctl exits non-zero for a masked unit. If it cannot run,
// the text is empty and the answer is false.
bool sleep_masked() { return run({"systemctl", "is-enabled", "suspend.target"}).out == "masked"; }

// The result is in minutes: 0 means the machine never sleeps by itself, no value means not known.
std::optional<int> de_sleep_minutes(const QString& de) {
  if (de == "xfce") {
    // An unset property is the power manager's default, 14, which it shows as "never".
    const Read r = read_xf("xfce4-power-manager", "/xfce4-power-manager/inactivity-on-ac");
    if (!r.readable) return std::nullopt;
    const int v = num(r.value, 14);
    // The property is already in minutes: 14 or less is never, 15 is the first real delay.
    return v <= 14 ? 0 : v;
  }
  if (de == "cinnamon" || de == "mate") {
    const auto v = de == "cinnamon"
                       ? gsettings_get("org.cinnamon.settings-daemon.plugins.power", "sleep-inactive-ac-timeout")
                       : gsettings_get("org.mate.power-manager", "sleep-computer-ac");
    if (!v) return std::nullopt;
    // These two settings are in seconds: 1800 gives 30.
    return minutes_of_seconds(num(v, 0));
  }
  if (de == "gnome") {
    const auto type = gsettings_get("org.gnome.settings-daemon.plugins.power", "sleep-inactive-ac-type");
    const auto timeout = gsettings_get("org.gnome.settings-daemon.plugins.power", "sleep-inactive-ac-timeout");
    if (!type) return std::nullopt;
    // A search rather than a comparison, because gsettings prints strings with their quotes. It
    // comes before the time-out, which has no effect with this type.
    if (type->find("nothing") != std::string::npos) return 0;
    if (!timeout) return std::nullopt;  // it may sleep: unknown when, never "never"
    return minutes_of_seconds(num(without_uint32(timeout), 0));
  }
  return std::nullopt;
}

std::optional<int> blank_minutes(const QString& de) {
  if (de == "xfce") {
    const std::string ch = "xfce4-power-manager";
    const Read dpms = read_xf(ch, "/xfce4-power-manager/dpms-enabled");
    const Read blank = read_xf(ch, "/xfce4-power-manager/blank-on-ac");
    const Read off = read_xf(ch, "/xfce4-power-manager/dpms-on-ac-off");
    // One missing answer makes the whole result unknown, since the unread value might be the
    // shorter delay.
    if (!dpms.readable || !blank.readable || !off.readable) return std::nullopt;
    std::vector<int> candidates{num(blank.value, 10)};
    // The screen can go dark by blanking or by DPMS, so the shortest delay above 0 counts. DPMS is
    // taken as on unless it reads "false". Blank 0 with the other two unset gives {0, 15} and so
    // 15; blank 0 with DPMS "false" gives 0, never.
    if (dpms.value != std::optional<std::string>("false")) candidates.push_back(num(off.value, 15));
    int best = 0;
    for (int c : candidates)
      if (c > 0 && (best == 0 || c < best)) best = c;
    return best;
  }
  if (de == "cinnamon" || de == "gnome") {
    const auto v = gsettings_get(de == "gnome" ? "org.gnome.desktop.session" : "org.cinnamon.desktop.session",
                                 "idle-delay");
    if (!v) return std::nullopt;
    // idle-delay is in seconds here: "uint32 300" gives 5.
    return minutes_of_seconds(num(without_uint32(v), 0));
  }
  if (de == "mate") {
    const auto v = gsettings_get("org.mate.session", "idle-delay");
    if (!v) return std::nullopt;
    // MATE stores this delay in minutes, so it is not converted.
    return num(v, 0);
  }
  return std::nullopt;
}

// Reads the per-user copy that hide_autostart() writes; without such a file the entry counts as
// not hidden.
bool user_autostart_hidden(const std::string& name) {
  const auto text = read_text(paths::home_dir() + "/.config/autostart/" + q(name));
  return text && text->find("Hidden=true") != std::string::npos;
}

LockState lock_state(const QString& de, const QString& root) {
  if (de == "xfce") {
    QStringList lockers;
    // A locker counts only if its system autostart entry exists and the user has not hidden it,
    // which is why hiding the entry is enough to make this check pass.
    if (QFileInfo::exists(root + "/etc/xdg/autostart/light-locker.desktop") &&
        !user_autostart_hidden("light-locker.desktop"))
      lockers << "light-locker";
    // An unset or unreadable setting counts as locking enabled; the program and an active
    // autostart entry must also be present before it is reported.
    if (xfconf_get("xfce4-screensaver", "/lock/enabled") != std::optional<std::string>("false") &&
        !process::find_executable("xfce4-screensaver").empty() &&
        QFileInfo::exists(root + "/etc/xdg/autostart/xfce4-screensaver.desktop") &&
        !user_autostart_hidden("xfce4-screensaver.desktop"))
      lockers << "xfce4-screensaver";
    // The same commands are returned whether or not a locker was found, so they cover both lockers
    // and the lock on suspend.
    std::vector<Command> cmds{
        hide_autostart_cmd("light-locker.desktop"), xf("xfce4-screensaver", "/lock/enabled", "bool", "false"),
        xf("xfce4-power-manager", "/xfce4-power-manager/lock-screen-suspend-hibernate", "bool", "false")};
    if (!lockers.isEmpty())
      return {false, "có khóa (" + lockers.join(", ") + ") khi màn hình tự tắt", cmds};
    return {true, QStringLiteral("không khóa"), cmds};
  }
  std::string schema;
  if (de == "cinnamon") schema = "org.cinnamon.desktop.screensaver";
  if (de == "gnome") schema = "org.gnome.desktop.screensaver";
  if (de == "mate") schema = "org.mate.screensaver";
  // For an unfamiliar desktop the state is not known and there is no command to offer.
  if (schema.empty()) return {std::nullopt, QStringLiteral("không rõ (màn hình nền lạ)"), {}};
  const auto v = gsettings_get(schema, "lock-enabled");
  if (!v) return {std::nullopt, QStringLiteral("không rõ"), {}};
  const bool locks = *v == "true";
  return {!locks, locks ? QStringLiteral("có khóa") : QStringLiteral("không khóa"), {gs(schema, "lock-enabled", "false")}};
}

Compositor compositor(const QString& de) {
  if (de == "xfce") {
    const Read r = read_xf("xfwm4", "/general/use_compositing");
    // An unset property counts as compositing on; only an unreadable one gives no answer.
    const Tri on = r.readable ? Tri(r.value != std::optional<std::string>("false")) : std::nullopt;
    return {on, {xf("xfwm4", "/general/use_compositing", "bool", "false")}};
  }
  if (de == "mate") {
    const auto v = gsettings_get("org.mate.Marco.general", "compositing-manager");
    return {v ? Tri(*v == "true") : std::nullopt, {gs("org.mate.Marco.general", "compositing-manager", "false")}};
  }
  // For the remaining desktops nothing is reported, and check() then omits the item.
  return {std::nullopt, {}};
}

AutoUpdate auto_update() {
  QStringList updaters;
  // If systemctl cannot run, the text is empty and this updater counts as off.
  if (run({"systemctl", "is-enabled", "mintupdate-automation-upgrade.timer"}).out == "enabled")
    updaters << QStringLiteral("Mint Update tự cập nhật");
  const CommandResult apt = run({"apt-config", "dump", "APT::Periodic::Unattended-Upgrade"});
  // Both are needed: the apt setting must be "1" and the unattended-upgrade program must be
  // installed, as the setting has no effect without it.
  if (apt.code == 0 && apt.out.find("Unattended-Upgrade \"1\"") != std::string::npos &&
      !process::find_executable("unattended-upgrade").empty())
    updaters << QStringLiteral("unattended-upgrades");
  if (updaters.isEmpty()) return {false, QStringLiteral("tắt (người dùng tự cập nhật)")};
  return {true, updaters.join(", ")};
}

}  // namespace korvessa::dvrmode
