/*
 * Tests that fixing host items changes the intended settings and files and reports an outcome for
 * the items it handles. fix() splits the work by kind: desktop commands run as the user, app items
 * change the settings object or enable the service, and root jobs are gathered into one pkexec
 * call whose printed lines are matched back to the items. The first tests replace the tools and
 * the privileged call with fakes. DvrModeScript runs the shell script itself as root, inside a
 * mount namespace with its own /etc.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/base/fileio.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/host/host_fixes.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"

namespace korvessa {
namespace {

using namespace dvrmode;
using testing::EnvGuard;
using testing::FakeTools;
using testing::TempHome;
using testing::write_file;

// The title is the key with T- in front, so an outcome shows which item it came from.
Item item(const char* key, FixKind kind, std::vector<Command> cmds = {}, const char* job = "") {
  Item it;
  it.key = key;
  it.title = QStringLiteral("T-") + key;
  it.fix = kind;
  it.user_cmds = std::move(cmds);
  it.root_job = job;
  return it;
}

class HostFixes : public ::testing::Test {
 protected:
  TempHome home;
  // Must follow home, since the fake tools are placed inside it.
  FakeTools tools{home.root() + "/bin"};
  EnvGuard login{"LOGNAME", "kho"};
  config::Settings settings;
};

TEST_F(HostFixes, UserAndAppItems) {
  // xset succeeds and xfconf-query fails, so an item that uses both ends up partly fixed.
  tools.add_simple("xset", "");
  tools.add_simple("xfconf-query", "", 1);
  tools.add_simple("systemctl", "", 1, "");  // enabling the unit fails with no text
  settings.gui_watchdog = settings.auto_backup = settings.alarm_sound = false;
  const std::vector<Item> items{
      item("noblank", FixKind::user, noblank_cmds("xfce")),                 // two of four fail
      item("nocompositor", FixKind::user, {xf("xfwm4", "/general/use_compositing", "bool", "false")}),
      item("empty", FixKind::user),                                          // nothing to run: fixed
      item("bios", FixKind::guide, {{"xset", "s", "off"}}),                  // never applied
      item("gui_watchdog", FixKind::app), item("auto_backup", FixKind::app), item("alarm_sound", FixKind::app),
      item("service", FixKind::app)};
  const FixOutcome out = fix(items, settings);
  EXPECT_EQ(out.done, (QStringList{"T-empty", "T-gui_watchdog", "T-auto_backup", "T-alarm_sound"}));
  // A message names the first failed command, cut to four words and an ellipsis. bios is in
  // neither list, as a guide item is left to the user.
  EXPECT_EQ(out.errors, (QStringList{"T-noblank: mới sửa được một phần (xfconf-query -c xfce4-power-manager -p…)",
                                     "T-nocompositor: chưa sửa được (xfconf-query -c xfwm4 -p…)",
                                     "T-service: không bật được dịch vụ"}));
  EXPECT_TRUE(settings.gui_watchdog && settings.auto_backup && settings.alarm_sound);
  for (const std::string& call : tools.calls()) EXPECT_EQ(call.find("pkexec"), std::string::npos);
}

TEST_F(HostFixes, HidingASystemAutostartEntry) {
  const QString root = home.root() + "/sysroot";
  QDir().mkpath(root + "/etc/xdg/autostart");
  write_file(root + "/etc/xdg/autostart/light-locker.desktop",
             "[Desktop Entry]\nHidden=false\nName=Light Locker\nExec=light-locker\n");
  // The system entry is copied into the home, its old Hidden line dropped and Hidden=true added at
  // the end. A user's entry overrides the system one of the same name, so no root rights are
  // needed.
  ASSERT_TRUE(apply_user(hide_autostart_cmd("light-locker.desktop"), root));
  const QString dir = paths::home_dir() + "/.config/autostart/";
  EXPECT_EQ(fileio::read_all(dir + "light-locker.desktop"),
            "[Desktop Entry]\nName=Light Locker\nExec=light-locker\nHidden=true\n");
  // With no system entry to copy, a minimal one is written, named after the file.
  ASSERT_TRUE(apply_user(hide_autostart_cmd("xfce4-screensaver.desktop"), root));
  EXPECT_EQ(fileio::read_all(dir + "xfce4-screensaver.desktop"),
            "[Desktop Entry]\nType=Application\nName=xfce4-screensaver.desktop\nHidden=true\n");
  // A name with path parts would lead out of the autostart directory, so it is refused.
  EXPECT_FALSE(apply_user(hide_autostart_cmd("../../escape.desktop"), root));
  EXPECT_FALSE(apply_user({"korvessa-no-such-tool", "x"}));

  // The lock fix of an Xfce desktop, as one item: its hide command and two settings.
  tools.add_simple("xfconf-query", "");
  const FixOutcome out = fix({item("nolock", FixKind::user,
                                   {hide_autostart_cmd("light-locker.desktop"),
                                    xf("xfce4-screensaver", "/lock/enabled", "bool", "false")})},
                             settings, {{}, {}, root});
  EXPECT_EQ(out.done, QStringList{"T-nolock"});
}

TEST_F(HostFixes, OnePrivilegedRunForAllRootJobs) {
  std::vector<std::vector<std::string>> runs;
  FixEnv env;
  env.check_script = [](const QString&) {};
  process::RunResult answer;
  // Takes the place of the pkexec call: records the arguments and returns whatever the current
  // case has put in answer, captured by reference.
  env.run_root = [&](const std::vector<std::string>& argv, double timeout) {
    runs.push_back(argv);
    EXPECT_EQ(timeout, ROOT_TIMEOUT);
    return answer;
  };
  tools.add_simple("gsettings", "");
  const std::vector<Item> items{item("autologin", FixKind::root, {}, "autologin"),
                                item("nosleep", FixKind::root, de_nosleep_cmds("gnome"), "nosleep"),
                                item("ntp", FixKind::root, {}, "ntp")};
  auto normal = [](int code, std::string out, std::string err = "") {
    process::RunResult r;
    r.status = {process::ExitKind::normal, code, 0};
    r.out = std::move(out);
    r.err = std::move(err);
    return r;
  };
  struct Case {
    process::RunResult result;
    QStringList done, errors;
  };
  process::RunResult timed;
  timed.status = {process::ExitKind::timed_out, -1, 9};
  process::RunResult missing;
  missing.not_found = true;
  const QString none = QStringLiteral(" – các mục cần quyền quản trị chưa được sửa");
  // Result lines outrank the exit code. In the first case a bare ERROR becomes "lỗi", the escape
  // byte is shown as \x1b, a bare OK is skipped and a job without an item goes by its own name.
  // Code 126 without output means cancelled; with "OK ntp", ntp is done and the other two are
  // reported as lacking a result. Code 1 without result lines gives one error for the whole run,
  // quoting the last line of stderr.
  const Case cases[] = {
      {normal(1, "OK autologin\nERROR nosleep\nERROR ntp không đồng bộ được\x1b[31m\nOK\nOK other\n"),
       {"T-autologin", "other"},
       {"T-nosleep: lỗi", "T-ntp: không đồng bộ được\\x1b[31m"}},
      {normal(126, ""), {}, {CANCELLED_TEXT}},
      {normal(126, "OK ntp\n"), {"T-ntp"}, {"T-autologin: không có kết quả từ tập lệnh quản trị",
                                            "T-nosleep: không có kết quả từ tập lệnh quản trị"}},
      {normal(1, "", "line1\nbash: cannot open\n"), {}, {"Tập lệnh quản trị dvr_mode.sh lỗi (mã 1): bash: cannot open" + none}},
      {timed, {}, {"Quá 300 giây chưa xong (chờ mật khẩu quản trị)" + none}},
      {missing, {}, {"Không chạy được pkexec" + none}},
  };
  for (const Case& c : cases) {
    answer = c.result;
    const FixOutcome out = fix(items, settings, env);
    EXPECT_EQ(out.done, c.done);
    EXPECT_EQ(out.errors, c.errors);
  }
  ASSERT_FALSE(runs.empty());
  // The three jobs travel in one call, in item order, so the password is asked for once.
  EXPECT_EQ(runs[0], (std::vector<std::string>{"/usr/bin/pkexec", script().toStdString(), "kho", "autologin",
                                               "nosleep", "ntp"}));
  EXPECT_EQ(tools.calls().size(), 6u);  // the nosleep item's own desktop command, once per run

  // When the script check throws, its message becomes the only error and the root call is not
  // made.
  env.check_script = [](const QString&) { throw std::invalid_argument("Không chạy tập lệnh quản trị x: y."); };
  runs.clear();
  EXPECT_EQ(fix(items, settings, env).errors, QStringList{"Không chạy tập lệnh quản trị x: y."});
  EXPECT_TRUE(runs.empty());
}

// The root script in a mount namespace of its own, with a private /etc: crafted user names are
// refused before anything is written, and auto-login lands in the display manager's files.
class DvrModeScript : public ::testing::Test {
 protected:
  TempHome home;
  QString etc = home.root() + "/etc";

  // Being root is not enough, as a container can still forbid mount namespaces, so one is tried
  // first. Without it the script would work on the machine's real /etc.
  void SetUp() override {
    if (::geteuid() != 0 || process::find_executable("unshare").empty() ||
        !process::run({"unshare", "-m", "true"}, 10).status.success())
      GTEST_SKIP() << "no private mount namespace here";
    QDir().mkpath(etc);
    // Bad has an account too, so its refusal comes from the form of the name, not from a failed
    // lookup.
    write_file(etc + "/passwd", "root:x:0:0:root:/root:/bin/bash\nkho:x:1000:1000::/home/kho:/bin/bash\n"
                                "Bad:x:1001:1001::/home/bad:/bin/bash\n");
    write_file(etc + "/group", "root:x:0:\nkho:x:1000:\n");
    write_file(etc + "/nsswitch.conf", "passwd: files\ngroup: files\n");
    // Debian reaches awk through /etc/alternatives, which the private /etc must keep.
    QDir().mkpath(etc + "/alternatives");
    // Links to the resolved program, because /usr/bin/awk may itself lead back through
    // /etc/alternatives and form a loop.
    QFile::link(QFileInfo("/usr/bin/awk").canonicalFilePath(), etc + "/alternatives/awk");
  }
  // `prelude`: more shell commands inside the namespace before the script; `env`: more
  // NAME=value words for its environment.
  process::RunResult run_script(const std::string& uid, const std::vector<std::string>& args,
                                const std::string& prelude = "true", const std::string& env = "") {
    // The inner shell gets the private /etc as $1 and the uid as $2; after the shift, bash, the
    // script and its arguments remain. These stay separate words, so a newline in a user name
    // arrives unchanged. prelude and env are pasted into the shell text, so the caller must quote
    // them. The mounts vanish with the namespace, but files written to /etc stay in etc for the
    // test to read.
    std::vector<std::string> argv{"unshare", "-m", "sh", "-c",
                                  "mount --bind \"$1\" /etc && " + prelude +
                                      " && uid=$2 && shift 2 && exec env -i PKEXEC_UID=\"$uid\" " + env + " \"$@\"",
                                  "sh", etc.toStdString(), uid, "/bin/bash",
                                  (testing::test_data_dir() + "/dvr_mode.sh").toStdString()};
    argv.insert(argv.end(), args.begin(), args.end());
    return process::run(argv, 60);
  }
};

TEST_F(DvrModeScript, RefusesCraftedUsersAndWritesAutologin) {
  // A refusal covers the whole run: an unknown job after autologin stops autologin as well, so the
  // arguments must be checked before the first job starts.
  struct Case {
    const char* uid;
    std::vector<std::string> args;
  } refused[] = {
      {"1000", {"root", "autologin"}},          // not the account pkexec names
      {"1000", {"kho\nautologin-user=x", "autologin"}},
      {"1000", {"kho", "autologin", "rm -rf"}},  // an unknown job
      {"0", {"root", "autologin"}},
      {"4294967296", {"root", "autologin"}},    // 2^32: getent wraps it round to root
      {"4294967295", {"root", "autologin"}},    // (uid_t)-1, nobody's id
      {"99999999999", {"root", "autologin"}},
      {"", {"kho", "autologin"}},
      {"1001", {"Bad", "autologin"}},           // not a plain login name
      {"1000", {"kho"}},
  };
  // With this directory in place, a missing lightdm.conf.d shows that nothing was written, not
  // that no display manager was found.
  QDir().mkpath(etc + "/lightdm");
  for (const Case& c : refused) {
    const process::RunResult r = run_script(c.uid, c.args);
    EXPECT_EQ(r.status.code, 2) << r.out << r.err;
    EXPECT_FALSE(QFileInfo::exists(etc + "/lightdm/lightdm.conf.d")) << c.args[0];
  }
  const process::RunResult ok = run_script("1000", {"kho", "autologin"});
  EXPECT_EQ(ok.out, "OK autologin\n") << ok.err;
  EXPECT_EQ(fileio::read_all(etc + "/lightdm/lightdm.conf.d/90-korvessa-autologin.conf"),
            "[Seat:*]\nautologin-user=kho\nautologin-user-timeout=0\n");

  // Takes lightdm away so that the script turns to GDM's file.
  QDir(etc + "/lightdm").removeRecursively();
  QDir().mkpath(etc + "/gdm3");
  // The commented-out switch becomes an active line, kho replaces old, and the [security] section
  // stays.
  write_file(etc + "/gdm3/custom.conf", "[daemon]\n#AutomaticLoginEnable = false\nAutomaticLogin=old\n[security]\n");
  EXPECT_EQ(run_script("1000", {"kho", "autologin"}).out, "OK autologin\n");
  EXPECT_EQ(fileio::read_all(etc + "/gdm3/custom.conf"),
            "[daemon]\nAutomaticLoginEnable=true\nAutomaticLogin=kho\n[security]\n");
}

// pkexec's caller cannot end a root run, so the script ends itself at its time limit: a job that
// hangs is cut off and reported, the jobs after it are not started.
TEST_F(DvrModeScript, AHungJobEndsAtTheScriptsOwnTimeLimit) {
  // exec puts sleep in the shell's place, so ending that one process ends the job. Its 120 seconds
  // exceed both the script's limit and the 60 of run_script().
  const QString hang = testing::write_script(home.root(), "hang", "#!/bin/sh\nexec sleep 120\n");
  QDir().mkpath(etc + "/lightdm");
  const process::RunResult r =
      run_script("1000", {"kho", "ntp", "autologin"}, "mount --bind '" + hang.toStdString() + "' /usr/bin/timedatectl",
                 "KORVESSA_TIME_LIMIT=1");
  ASSERT_EQ(r.status.kind, process::ExitKind::normal) << r.out << r.err;  // not the run's own 60 s time-out
  EXPECT_EQ(r.status.code, 1);
  EXPECT_EQ(r.out, "ERROR ntp Quá 1 giây chưa xong\nERROR autologin Quá 1 giây – chưa làm\n") << r.err;
  // autologin would have created this directory, so its absence confirms that the second job was
  // not started.
  EXPECT_FALSE(QFileInfo::exists(etc + "/lightdm/lightdm.conf.d"));
}

}  // namespace
}  // namespace korvessa
