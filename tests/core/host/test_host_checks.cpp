/*
 * Tests how the host checks read a machine: small parsers and command lists first, then single
 * probes, then the whole list that check() builds and failing() filters. The probes learn about
 * the desktop from environment variables, configuration files and the output of command-line
 * tools, so the tests steer them with EnvGuard, a temporary home, a private system root and fake
 * tools. Two tests drive the real gsettings and xfconf-query and skip where these are missing. A
 * setting that cannot be read is mostly std::nullopt, kept apart from 0, false and the empty
 * string, which are real answers.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <poll.h>

#include "core/base/fileio.h"
#include "core/base/process.h"
#include "core/host/host_checks.h"
#include "core/host/host_commands.h"
#include "core/host/host_probes.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"

namespace korvessa {
namespace {

using namespace dvrmode;
using testing::EnvGuard;
using testing::FakeTools;
using testing::TempHome;
using testing::write_file;

// DESKTOP_SESSION is used when XDG_CURRENT_DESKTOP is unset or empty, so "" with "mate" gives
// mate. Case and prefixes do not matter: "ubuntu:GNOME" gives gnome. With no desktop named, the
// key is "?".
TEST(HostCommands, DesktopKeyNumbersAndPhrases) {
  struct Case {
    const char* current;
    const char* session;
    const char* key;
  } cases[] = {{"XFCE", nullptr, "xfce"},       {"X-Cinnamon", nullptr, "cinnamon"}, {"ubuntu:GNOME", nullptr, "gnome"},
               {"Unity", nullptr, "gnome"},     {"KDE", nullptr, "kde"},             {nullptr, nullptr, "?"},
               {"", "mate", "mate"},            {nullptr, "xubuntu", "gnome"},       {"", "", "?"}};
  for (const Case& c : cases) {
    EnvGuard a("XDG_CURRENT_DESKTOP", c.current), b("DESKTOP_SESSION", c.session);
    EXPECT_EQ(desktop(), c.key) << (c.current ? c.current : "-") << " " << (c.session ? c.session : "-");
  }
  EXPECT_EQ(num(std::nullopt, 7), 7);
  EXPECT_EQ(num(std::string("abc"), 7), 7);
  EXPECT_EQ(num(std::string("-15 x"), 7), -15);
  EXPECT_EQ(num(std::string("uint32 300"), 0), 32);  // the first run of digits, wherever it stands
  // Seconds are rounded up, so 61 becomes 2. Rounding down would turn a 30-second delay into 0,
  // which minutes() words as never.
  for (auto [secs, mins] : std::vector<std::pair<int, int>>{{0, 0}, {-5, 0}, {1, 1}, {30, 1}, {60, 1}, {61, 2}, {1200, 20}})
    EXPECT_EQ(minutes_of_seconds(secs), mins) << secs;
  EXPECT_EQ(minutes(0), "không bao giờ");
  EXPECT_EQ(minutes(-3), "không bao giờ");
  EXPECT_EQ(minutes(15), "sau 15 phút");
  // An unknown desktop yields no commands, and neither does the sleep fix on KDE.
  EXPECT_TRUE(noblank_cmds("?").empty());
  EXPECT_TRUE(de_nosleep_cmds("kde").empty());
  EXPECT_EQ(noblank_cmds("xfce").size(), 4u);
}

TEST(HostCommands, RunnerResults) {
  // A missing tool gives code 127 and empty output, like a shell's "command not found". The
  // time-out below shares that code and is marked by timed_out.
  const CommandResult missing = run({"korvessa-no-such-tool"});
  EXPECT_EQ(missing.code, 127);
  EXPECT_EQ(missing.out, "");
  // Output is trimmed and leaves out stderr. A non-zero exit still delivers its text, which
  // matters for tools such as systemctl is-enabled that print "masked" and exit with 1.
  const CommandResult failed = run({"sh", "-c", "echo '  masked '; echo oops >&2; exit 1"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "masked");
  const CommandResult slow = run({"sleep", "5"}, 0.2);
  EXPECT_EQ(slow.code, 127);
  EXPECT_TRUE(slow.timed_out);
}

class HostProbes : public ::testing::Test {
 protected:
  TempHome home;
  // Declared after home because its value is built from home.root(), and members are initialised
  // in declaration order.
  EnvGuard config_home{"XDG_CONFIG_HOME", (home.root() + "/.config").toUtf8().constData()};
};

// The real gsettings with its key-file store in the test's home.
TEST_F(HostProbes, GnomeSettingsThroughTheRealGsettings) {
  if (process::find_executable("gsettings").empty() ||
      !QFileInfo::exists("/usr/share/glib-2.0/schemas/org.gnome.desktop.session.gschema.xml"))
    GTEST_SKIP() << "gsettings or the GNOME desktop schemas are not installed";
  // This backend stores under XDG_CONFIG_HOME, which the fixture has redirected; the usual one
  // would change the settings of whoever runs the tests.
  EnvGuard backend("GSETTINGS_BACKEND", "keyfile");
  struct Case {
    const char* value;
    std::optional<int> minutes;
  } cases[] = {{"uint32 300", 5}, {"uint32 0", 0}, {"uint32 30", 1}, {"uint32 61", 2}};
  // The type prefix must go before the number is read: "uint32 300" is 300 seconds, thus 5
  // minutes, while num() on the raw text would find 32. A stored 0 comes back as 0, not as
  // unknown.
  for (const Case& c : cases) {
    ASSERT_EQ(run(gs("org.gnome.desktop.session", "idle-delay", c.value)).code, 0);
    EXPECT_EQ(blank_minutes("gnome"), c.minutes) << c.value;
  }
  // A 30-second delay blanks the screen: the check fails instead of reading it as "never".
  run(gs("org.gnome.desktop.session", "idle-delay", "uint32 30"));
  EnvGuard de("XDG_CURRENT_DESKTOP", "GNOME");
  std::vector<Item> items = check(config::Settings{}, {home.root() + "/sysroot"});
  auto noblank = std::find_if(items.begin(), items.end(), [](const Item& i) { return i.key == "noblank"; });
  ASSERT_NE(noblank, items.end());
  EXPECT_EQ(noblank->ok, std::optional<bool>(false));
  EXPECT_EQ(noblank->current, "tự tắt sau 1 phút không dùng chuột");

  // Nothing is stored for the lock yet, so the schema's default applies and it counts as on. The
  // state also carries the command that turns the lock off; probing again after running it shows
  // that probe and fix use the same key.
  LockState lock = lock_state("gnome");
  EXPECT_EQ(lock.not_locked, std::optional<bool>(false));
  EXPECT_EQ(lock.description, "có khóa");
  ASSERT_EQ(lock.cmds.size(), 1u);
  EXPECT_EQ(run(lock.cmds[0]).code, 0);
  EXPECT_EQ(lock_state("gnome").not_locked, std::optional<bool>(true));
  // A schema this machine lacks reads as not known, never as a pass.
  EXPECT_EQ(de_sleep_minutes("gnome"), std::nullopt);
  EXPECT_EQ(lock_state("cinnamon").not_locked, std::nullopt);
}

// A private session bus for xfconf-query; its daemon xfconfd is started on demand by the bus.
class SessionBus {
 public:
  // Leaves address_ empty when no address can be had, so the test can skip instead of failing.
  SessionBus() {
    if (process::find_executable("dbus-daemon").empty()) return;
    // --nofork keeps the daemon as the direct child, and --print-address=1 sends its address to
    // the pipe read below.
    child_ = process::Child::spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    std::string out;
    // The address may arrive in pieces, so reading goes on until a newline. A silent daemon costs
    // about 10 seconds: 100 waits of 100 ms.
    for (int i = 0; i < 100 && out.find('\n') == std::string::npos; ++i) {
      pollfd p{child_.stdout_fd(), POLLIN, 0};
      ::poll(&p, 1, 100);
      child_.read_available(process::Pipe::out, out);
    }
    if (out.find('\n') != std::string::npos) address_ = out.substr(0, out.find('\n'));
  }
  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  process::Child child_;
  std::string address_;
};

TEST_F(HostProbes, XfceSettingsThroughTheRealXfconf) {
  if (process::find_executable("xfconf-query").empty() || run({"xfconf-query", "--version"}).code != 0)
    GTEST_SKIP() << "xfconf-query is not installed";
  SessionBus bus;
  if (!bus.ok()) GTEST_SKIP() << "no session bus";
  // Commands started from here on inherit this address and so reach the private bus.
  EnvGuard addr("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  const std::string ch = "xfce4-power-manager";
  // On failure ASSERT_EQ leaves this lambda, not the test, so the expectations after the call
  // still run.
  auto set = [&](const char* prop, const char* type, const char* value) {
    ASSERT_EQ(run(xf(ch, std::string("/xfce4-power-manager/") + prop, type, value)).code, 0);
  };
  EXPECT_EQ(blank_minutes("xfce"), 10);   // nothing set: the power manager's defaults
  EXPECT_EQ(de_sleep_minutes("xfce"), 0);  // unset inactivity is its "never"
  set("blank-on-ac", "int", "0");
  set("dpms-on-ac-off", "int", "20");
  // A timeout of 0 means never and drops out; the smaller of the others counts. So 0 with 20 gives
  // 20, and below 5 with 3 gives 3.
  EXPECT_EQ(blank_minutes("xfce"), 20);
  set("blank-on-ac", "int", "5");
  set("dpms-on-ac-off", "int", "3");
  EXPECT_EQ(blank_minutes("xfce"), 3);
  set("blank-on-ac", "int", "0");
  set("dpms-enabled", "bool", "false");
  // With DPMS disabled its stored 3 no longer counts, and blanking is at 0, so the screen stays
  // on.
  EXPECT_EQ(blank_minutes("xfce"), 0);
  set("inactivity-on-ac", "uint", "30");
  EXPECT_EQ(de_sleep_minutes("xfce"), 30);
  for (const Command& c : de_nosleep_cmds("xfce")) EXPECT_EQ(run(c).code, 0);
  EXPECT_EQ(de_sleep_minutes("xfce"), 0);
  EXPECT_EQ(compositor("xfce").on, std::optional<bool>(true));  // unset counts as on
  EXPECT_EQ(run(compositor("xfce").cmds.at(0)).code, 0);
  EXPECT_EQ(compositor("xfce").on, std::optional<bool>(false));
}

TEST_F(HostProbes, WithoutTheToolsNothingPasses) {
  EnvGuard path("PATH", (home.root() + "/empty").toUtf8().constData());
  for (const char* de : {"xfce", "gnome", "cinnamon", "mate", "kde"}) {
    // Unknown must not become 0 here, as 0 would claim that the screen never blanks or the machine
    // never sleeps.
    EXPECT_EQ(blank_minutes(de), std::nullopt) << de;
    EXPECT_EQ(de_sleep_minutes(de), std::nullopt) << de;
  }
  // Sleep counts as not blocked when that cannot be confirmed.
  EXPECT_FALSE(sleep_masked());
  EXPECT_EQ(auto_update().description, "tắt (người dùng tự cập nhật)");
}

TEST_F(HostProbes, LoginManagers) {
  const QString root = home.root() + "/sysroot";
  FakeTools tools(home.root() + "/bin");
  EXPECT_EQ(autologin_user(root), std::nullopt);  // neither lightdm nor gdm

  QDir().mkpath(root + "/etc/gdm3");
  // The user counts only if automatic login is switched on too; "True" and spaces around = are
  // accepted. A false or commented-out switch gives an empty string: the display manager is known
  // but logs nobody in. The nullopt above means that no display manager was found.
  struct Gdm {
    const char* text;
    const char* user;
  } gdm[] = {{"[daemon]\nAutomaticLoginEnable=True\nAutomaticLogin = bob\n", "bob"},
             {"[daemon]\nAutomaticLoginEnable=false\nAutomaticLogin=bob\n", ""},
             {"[daemon]\n# AutomaticLoginEnable=true\nAutomaticLogin=bob\n", ""}};
  for (const Gdm& g : gdm) {
    write_file(root + "/etc/gdm3/custom.conf", g.text);
    EXPECT_EQ(autologin_user(root), std::optional<std::string>(g.user)) << g.text;
  }

  // lightdm present: its dump when it prints a seat section, else its files in merge order.
  QDir().mkpath(root + "/etc/lightdm/lightdm.conf.d");
  QDir().mkpath(root + "/usr/share/lightdm/lightdm.conf.d");
  // Of two assignments in the dump the later one wins, so kho replaces cam.
  tools.add_simple("lightdm", "[Seat:*]\nA  autologin-user=cam\nB  autologin-user=kho\n");
  EXPECT_EQ(autologin_user(root), std::optional<std::string>("kho"));
  tools.add_simple("lightdm", "[Seat:*]\nA  autologin-user=\n");
  EXPECT_EQ(autologin_user(root), std::optional<std::string>(""));
  tools.add_simple("lightdm", "", 1);
  write_file(root + "/usr/share/lightdm/lightdm.conf.d/50-a.conf", "[Seat:*]\nautologin-user=alice\n");
  EXPECT_EQ(autologin_user(root), std::optional<std::string>("alice"));
  write_file(root + "/etc/lightdm/lightdm.conf.d/10-b.conf", "[Seat:seat0]\nautologin-user=eve\n[Seat:*]\n");
  // The main file is merged after both lightdm.conf.d directories, so its empty user under
  // [SeatDefaults] overrides alice.
  write_file(root + "/etc/lightdm/lightdm.conf", "autologin-user=mallory\n[SeatDefaults]\nautologin-user=\n");
  EXPECT_EQ(lightdm_files_autologin(root), "");
}

// The check list read from stand-in tools on an unknown desktop.
TEST_F(HostProbes, CheckListAndFailing) {
  FakeTools tools(home.root() + "/bin");
  EnvGuard de("XDG_CURRENT_DESKTOP", "KDE"), session("XDG_SESSION_TYPE", "wayland"), user("LOGNAME", "kho");
  tools.add("systemctl", "case \"$*\" in *suspend.target*) echo masked;; *mintupdate*) echo enabled;; esac; exit 0");
  tools.add_simple("loginctl", "Linger=no\n");
  tools.add_simple("apt-config", "APT::Periodic::Unattended-Upgrade \"1\";\n");
  tools.add_simple("unattended-upgrade", "");
  // The time zone holds a second =, which must survive: a line is split at its first = only.
  const char* ntp = "NTP=yes\nNTPSynchronized=no\nTimezone=Asia/Ho_Chi_Minh=x\n";
  tools.add_simple("timedatectl", ntp);

  config::Settings s;
  s.auto_backup = false;
  CheckEnv env{home.root() + "/sysroot", 4600000000ULL, true};
  std::vector<Item> items = check(s, env);
  std::vector<std::string> keys;
  for (const Item& it : items) keys.push_back(it.key.toStdString());
  // The order matters to code further down, which takes the ntp item by index 8 and the disk item
  // as the last one.
  EXPECT_EQ(keys, (std::vector<std::string>{"service", "autologin", "gui_autostart", "bios", "nosleep", "nolock",
                                            "noblank", "noautoupdate", "ntp", "gui_watchdog", "auto_backup",
                                            "alarm_sound", "x11", "sysdisk"}));
  // Captures items by reference, so it also searches the list assigned to items later on. The key
  // must be present, because the search result is dereferenced.
  auto at = [&](const char* key) { return *std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.key == key; }); };
  EXPECT_EQ(at("service").current, "CHƯA bật");
  EXPECT_EQ(at("autologin").fix, FixKind::guide);
  EXPECT_EQ(at("bios").ok, std::nullopt);
  EXPECT_EQ(at("nosleep").current, "đã chặn ngủ ở mức hệ thống");
  EXPECT_EQ(at("nolock").current, "không rõ (màn hình nền lạ)");
  EXPECT_EQ(at("noblank").ok, std::nullopt);
  EXPECT_EQ(at("noautoupdate").current, "Mint Update tự cập nhật, unattended-upgrades");
  EXPECT_EQ(at("ntp").current, "đang bật, chưa khớp giờ (máy có vào mạng Internet không?) · múi giờ Asia/Ho_Chi_Minh=x");
  EXPECT_EQ(at("x11").ok, std::optional<bool>(false));
  EXPECT_EQ(at("sysdisk").current, "5 GB");
  // 4.6 GB is shown rounded as 5 GB, yet fails because the exact byte count is compared.
  EXPECT_EQ(at("sysdisk").ok, std::optional<bool>(false));

  std::vector<std::string> bad;
  for (const Item& it : failing(items)) bad.push_back(it.key.toStdString());
  // x11 and sysdisk are false as well, but appear neither here nor among the recommended ones.
  // bios and noblank, whose state is unknown, are left out too.
  EXPECT_EQ(bad, (std::vector<std::string>{"service", "gui_autostart"}));
  bad.clear();
  for (const Item& it : failing(items, {Level::recommended})) bad.push_back(it.key.toStdString());
  EXPECT_EQ(bad, (std::vector<std::string>{"noautoupdate", "auto_backup"}));

  // Network time that is off fails even when the clock is in step. Only the exact word yes counts
  // as on, so "Yes" reads as off. In the last case the tool exits with 1, and its NTP=yes is
  // disregarded.
  struct Ntp {
    const char* out;
    int code;
    std::optional<bool> ok;
    const char* current;
  } cases[] = {{"NTP=no\nNTPSynchronized=yes\nTimezone=UTC\n", 0, false, "TẮT, đã khớp giờ · múi giờ UTC"},
               {"NTP=no\nNTPSynchronized=no\n", 0, false, "TẮT · múi giờ ?"},
               {"NTP=Yes\n", 0, false, "TẮT · múi giờ ?"},
               {"NTP=yes\n", 1, std::nullopt, "không rõ"}};
  for (const Ntp& c : cases) {
    tools.add_simple("timedatectl", c.out, c.code);
    const Item it = check(s, env).at(8);
    EXPECT_EQ(it.ok, c.ok) << c.out;
    EXPECT_EQ(it.current, c.current);
  }
  // The limit is strict: 5,000,000,000 bytes fails and one more passes, though both show 5 GB. 4.5
  // GB lies halfway and shows as 4 GB.
  for (auto [bytes, ok, text] : std::vector<std::tuple<unsigned long long, bool, const char*>>{
           {5000000000ULL, false, "5 GB"}, {5000000001ULL, true, "5 GB"}, {4500000000ULL, false, "4 GB"}}) {
    env.free_root_bytes = bytes;
    EXPECT_EQ(check(s, env).back().ok, std::optional<bool>(ok));
    EXPECT_EQ(check(s, env).back().current, text);
  }
  env.free_root_bytes = std::nullopt;
  EXPECT_EQ(check(s, env).back().key, "x11");  // free space unreadable: no sysdisk item

  // A desktop nobody names, sleep not blocked by the system: what cannot be read is shown as
  // unknown, but a machine that may sleep is not ready, so the check still fails.
  EnvGuard no_de("XDG_CURRENT_DESKTOP", nullptr), no_session("DESKTOP_SESSION", nullptr),
      x11_session("XDG_SESSION_TYPE", "x11");
  // Prints nothing, so no sleep target is reported as masked any more.
  tools.add("systemctl", "exit 0");
  items = check(s, env);
  EXPECT_EQ(at("nosleep").ok, std::nullopt);
  EXPECT_EQ(at("nosleep").current, "không rõ");
  EXPECT_EQ(at("x11").ok, std::optional<bool>(true));
  EXPECT_EQ(at("x11").current, "X11 · màn hình nền không rõ");
  QStringList failed;
  for (const Item& it : failing(items)) failed << it.key;
  EXPECT_TRUE(failed.contains("nosleep")) << failed.join(' ').toStdString();
}

// This machine as it is: the list stands whatever the host lacks, in its order, the items this
// test's home and settings decide read as they should, and nothing is written.
TEST_F(HostProbes, ThisMachine) {
  config::Settings s;
  s.gui_watchdog = true;
  s.auto_backup = false;
  s.alarm_sound = true;
  const std::vector<Item> items = check(s);
  QStringList keys;
  for (const Item& it : items) {
    keys << it.key;
    EXPECT_FALSE(it.title.isEmpty()) << it.key.toStdString();
    EXPECT_FALSE(it.current.isEmpty()) << it.key.toStdString();
  }
  // The compositor item comes only where one is known; the free space of / is always readable here.
  keys.removeAll("nocompositor");
  EXPECT_EQ(keys.join(' ').toStdString(),
            "service autologin gui_autostart bios nosleep nolock noblank noautoupdate ntp gui_watchdog "
            "auto_backup alarm_sound x11 sysdisk");
  const auto item = [&](const char* key) {
    return *std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.key == key; });
  };
  EXPECT_EQ(item("gui_autostart").ok, std::optional<bool>(false));  // a fresh home has no entry
  EXPECT_EQ(item("gui_autostart").current, "chưa bật");
  EXPECT_EQ(item("bios").ok, std::nullopt);
  EXPECT_EQ(item("bios").current, "chưa xác nhận – phần mềm không tự kiểm tra được");
  EXPECT_EQ(item("gui_watchdog").ok, std::optional<bool>(true));
  EXPECT_EQ(item("auto_backup").ok, std::optional<bool>(false));
  EXPECT_EQ(item("auto_backup").current, "tắt");
  EXPECT_EQ(item("alarm_sound").current, "bật");
  EXPECT_TRUE(item("sysdisk").current.endsWith(" GB"));
  EXPECT_FALSE(QFileInfo::exists(home.root() + "/.config/autostart"));
}

// Without systemctl and loginctl the service item cannot tell; the rest of the list still comes.
TEST_F(HostProbes, ServiceItemWithoutTheTools) {
  QDir().mkpath(home.root() + "/.config/systemd/user");
  // The unit file is there, so it is the missing tools that keep the service state unknown.
  write_file(home.root() + "/.config/systemd/user/korvessa-recorder.service", "[Unit]\n");
  EnvGuard path("PATH", (home.root() + "/empty").toUtf8().constData());
  const std::vector<Item> items = check(config::Settings{});
  EXPECT_EQ(items.front().ok, std::nullopt);
  EXPECT_TRUE(items.front().current.startsWith("không rõ (")) << items.front().current.toStdString();
  // Thirteen items remain without the two optional ones, compositor and free disk space.
  EXPECT_GE(items.size(), 13u);
}

}  // namespace
}  // namespace korvessa
