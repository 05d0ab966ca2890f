/*
 * Checks how the recorder's systemd unit and the GUI's autostart entry are written, switched and
 * queried. Tests in the fixture run in a temporary home with fake systemctl and loginctl, whose
 * answers come from FAKE_* variables and whose logged command lines are compared in order. Status
 * queries run commands too, so a test looks at the log before querying or clears it first. The
 * last test builds the texts directly to check quoting. Where systemd-analyze or
 * desktop-file-validate is installed, it judges the text as well.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <string>

#include "core/base/fileio.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/host/autostart.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"

namespace korvessa {
namespace {

using testing::FakeTools;
using testing::TempHome;
using testing::write_file;

// Keeps the variable's value and puts it back at the end, whatever the test sets meanwhile.
struct Keep : testing::EnvGuard {
  // An unset variable reads as an empty array, so the guard then receives "" and not null.
  explicit Keep(const char* name) : EnvGuard(name, qgetenv(name).constData()) {}
};

std::string read(const QString& path) { return fileio::read_all(path); }

class Autostart : public ::testing::Test {
 protected:
  TempHome home;
  // Declared after home because its folder lies under home's root.
  FakeTools tools{home.root() + "/bin"};
  // Reads USER while the fixture is being built, so it holds the real value before SetUp replaces
  // it.
  Keep user_guard{"USER"};

  void SetUp() override {
    // A fixed name, so the expected loginctl line can end in [kho] on any machine.
    qputenv("USER", "kho");
    // The subcommand is the second word because --user comes first. The :- defaults treat an empty
    // variable like an unset one, so a variable put back as "" still answers "enabled" or
    // "active". Both queries exit 0 whatever word they print, so only the word can tell the states
    // apart. A non-empty FAKE_ENABLE_FAILS goes to stderr and makes enable exit 1.
    tools.add("systemctl",
              "case \"$2\" in is-enabled) printf '%s\\n' \"${FAKE_ENABLED:-enabled}\";;"
              " is-active) printf '%s\\n' \"${FAKE_ACTIVE:-active}\";;"
              " enable) [ -n \"$FAKE_ENABLE_FAILS\" ] && { printf '%s' \"$FAKE_ENABLE_FAILS\" >&2; exit 1; };;"
              " esac; exit 0");
    tools.add("loginctl", "[ \"$1\" = show-user ] && printf 'Linger=%s\\n' \"${FAKE_LINGER:-no}\"; exit 0");
  }
};

// The caller passes the whole Environment line for KORVESSA_HOME, or "" for none, which still
// leaves a blank line before ExecStart. The program path goes in without quotes, so the comparison
// needs a path that the unit writer would not quote, such as one without blanks.
std::string expected_unit(const QString& home_line) {
  const std::string exe = paths::app_exe().toStdString();
  return "[Unit]\n"
         "Description=Korvessa - dich vu ghi hinh camera\n"
         "StartLimitIntervalSec=0\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "WorkingDirectory=" + paths::project_dir().toStdString() + "\n"
         "Environment=KORVESSA_PACKAGE_DIR=" + paths::package_dir().toStdString() + "\n" +
         home_line.toStdString() + "\n"
         "ExecStart=" + exe + " --recorder\n"
         "Restart=always\n"
         "RestartSec=5\n"
         "TimeoutStopSec=20\n"
         "KillSignal=SIGTERM\n"
         "KillMode=mixed\n"  // the recorders get the service's one SIGINT, not systemd's SIGTERM too
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

TEST_F(Autostart, InstallWritesTheUnitThenReloadsEnablesAndLingers) {
  // A data folder with a blank in its path is carried quoted, so systemd reads it as one value.
  const QString data = home.root() + "/du lieu";
  qputenv("KORVESSA_HOME", data.toUtf8());
  EXPECT_FALSE(autostart::service_enabled());  // no unit: no command at all
  EXPECT_TRUE(tools.calls().empty());

  autostart::install_service();
  EXPECT_EQ(read(autostart::unit_path()),
            expected_unit("Environment=\"KORVESSA_HOME=" + data + "\""));
  // Compared before the status queries below, which would add their own systemctl lines to the
  // log.
  EXPECT_EQ(tools.calls(), (std::vector<std::string>{
                               "systemctl [--user] [daemon-reload]",
                               "systemctl [--user] [enable] [korvessa-recorder.service]",
                               "loginctl [enable-linger] [kho]"}));
  EXPECT_TRUE(autostart::service_installed());
  EXPECT_TRUE(autostart::service_enabled());
  EXPECT_TRUE(autostart::service_active());

  // Again over an installed unit, now without KORVESSA_HOME: rewritten, no error.
  qunsetenv("KORVESSA_HOME");
  tools.clear();
  autostart::install_service();
  EXPECT_EQ(read(autostart::unit_path()), expected_unit(""));
  EXPECT_EQ(tools.calls().size(), 3u);
  // Points back at the fixture's data folder, since this test first changed the variable and then
  // removed it.
  qputenv("KORVESSA_HOME", home.data().toUtf8());

  if (!process::find_executable("systemd-analyze").empty()) {
    // Judges the second unit, the one without KORVESSA_HOME. Both streams must be empty, so even a
    // warning fails the test.
    process::RunResult r =
        process::run({"systemd-analyze", "verify", "--man=no", autostart::unit_path().toStdString()}, 60);
    EXPECT_EQ(r.out + r.err, "");
  }
}

// When enable fails, install_service throws with what systemctl wrote to stderr, trimmed: "boom\n"
// loses its line end. Two blanks trim to nothing, so the built-in Vietnamese sentence is used
// instead.
TEST_F(Autostart, FailedEnableLeavesTheUnitAndSkipsLinger) {
  struct Case {
    const char* stderr_text;
    const char* message;
  } cases[] = {{"  ", "không bật được dịch vụ"}, {"Failed to enable unit: boom\n", "Failed to enable unit: boom"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    qputenv("FAKE_ENABLE_FAILS", c.stderr_text);
    // Made before the qputenv below, so it saves the earlier value; it is restored at the end of
    // each round.
    Keep g("FAKE_ENABLED");
    qputenv("FAKE_ENABLED", "disabled");
    tools.clear();
    try {
      autostart::install_service();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(autostart::service_installed());
    EXPECT_FALSE(autostart::service_enabled());
    for (const auto& call : tools.calls()) EXPECT_EQ(call.find("loginctl"), std::string::npos);
  }
  qunsetenv("FAKE_ENABLE_FAILS");
}

TEST_F(Autostart, QueriesTakeOnlyTheExactWord) {
  QDir().mkpath(QFileInfo(autostart::unit_path()).absolutePath());
  // A unit file must exist, or service_enabled answers false without asking systemctl and the rows
  // would prove nothing.
  write_file(autostart::unit_path(), "[Unit]\n");
  Keep e("FAKE_ENABLED"), a("FAKE_ACTIVE"), l("FAKE_LINGER");
  struct Case {
    const char* enabled;
    const char* active;
    // The near misses rule out looser matching: "enabled-runtime" begins with "enabled", and
    // "inactive" contains "active".
    bool is_enabled, is_active;
  } cases[] = {{"enabled", "active", true, true},
               {"enabled-runtime", "activating", false, false},
               {"static", "reloading", false, false},
               {"linked", "inactive", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enabled);
    qputenv("FAKE_ENABLED", c.enabled);
    qputenv("FAKE_ACTIVE", c.active);
    EXPECT_EQ(autostart::service_enabled(), c.is_enabled);
    EXPECT_EQ(autostart::service_active(), c.is_active);
  }
  qputenv("FAKE_LINGER", "yes");
  EXPECT_TRUE(autostart::linger_enabled());
  qputenv("FAKE_LINGER", "no");
  EXPECT_FALSE(autostart::linger_enabled());
  // Without USER the user word is empty, not left out.
  qunsetenv("USER");
  tools.clear();
  autostart::linger_enabled();
  EXPECT_EQ(tools.calls(), std::vector<std::string>{"loginctl [show-user] [] [-p] [Linger]"});
}

TEST_F(Autostart, UninstallAndStartStop) {
  autostart::uninstall_service();  // nothing installed: nothing runs
  EXPECT_TRUE(tools.calls().empty());
  autostart::install_service();
  tools.clear();
  EXPECT_TRUE(autostart::start_service());
  EXPECT_TRUE(autostart::stop_service());
  // The unit has to be disabled and stopped before the closing daemon-reload; the log below fixes
  // that order.
  autostart::uninstall_service();
  EXPECT_FALSE(autostart::service_installed());
  EXPECT_EQ(tools.calls(), (std::vector<std::string>{
                               "systemctl [--user] [start] [korvessa-recorder.service]",
                               "systemctl [--user] [stop] [korvessa-recorder.service]",
                               "systemctl [--user] [disable] [--now] [korvessa-recorder.service]",
                               "systemctl [--user] [daemon-reload]"}));
}

TEST_F(Autostart, WithoutSystemctlOnlyTheFileQueryAnswers) {
  Keep path("PATH");
  // Nothing creates this folder, so neither the fake tools nor the real ones can be found.
  qputenv("PATH", (home.root() + "/empty").toUtf8());
  EXPECT_FALSE(autostart::service_installed());
  EXPECT_THROW(autostart::start_service(), std::system_error);
  EXPECT_THROW(autostart::install_service(), std::system_error);
  EXPECT_TRUE(autostart::service_installed());  // the file was written before systemctl failed
  // The same query returns false when there is no unit; now that the file exists it goes on to
  // systemctl and throws.
  EXPECT_THROW(autostart::service_enabled(), std::system_error);
}

TEST_F(Autostart, AutostartEntry) {
  EXPECT_FALSE(autostart::gui_autostart_enabled());
  autostart::set_gui_autostart(false);  // no entry, twice: no error
  autostart::set_gui_autostart(false);

  autostart::set_gui_autostart(true, QStringLiteral("Cửa hàng 50%"));
  const std::string exe = paths::gui_command().toStdString();
  // The percent sign stays single in Name, while a percent in Exec is doubled, as the last test
  // shows.
  EXPECT_EQ(read(autostart::autostart_path()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Cửa hàng 50%\n"
            "Comment=Phan mem dau ghi camera\n"
            "Exec=" + exe + "\n"
            "Path=" + paths::project_dir().toStdString() + "\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n"
            "X-GNOME-Autostart-Delay=5\n");
  EXPECT_TRUE(autostart::gui_autostart_enabled());
  if (!process::find_executable("desktop-file-validate").empty()) {
    process::RunResult r =
        process::run({"desktop-file-validate", autostart::autostart_path().toStdString()}, 60);
    EXPECT_TRUE(r.status.success()) << r.out << r.err;
  }

  // A desktop switches an entry off with Hidden=true (exact letters); a rewrite switches it on.
  struct Case {
    const char* extra;
    // The second row has no final line end, so the last line must count without one. The last row
    // is not valid UTF-8 and must neither fail the query nor switch the entry off.
    bool on;
  } cases[] = {{"Hidden=true\n", false}, {"X-Foo=1\nHidden=true", false}, {"hidden=true\n", true},
               {"Hidden=TRUE\n", true}, {"\xff\xfe\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    write_file(autostart::autostart_path(), read(autostart::autostart_path()) + c.extra);
    EXPECT_EQ(autostart::gui_autostart_enabled(), c.on);
    // Also clears the appended Hidden=true, so the next row starts from an entry that is on.
    autostart::set_gui_autostart(true);
    EXPECT_TRUE(autostart::gui_autostart_enabled());
  }

  // A name that would end the line early is refused and the entry stays as it was.
  const std::string before = read(autostart::autostart_path());
  // Written as it is, the first name would add a line Hidden=true and so switch off the very entry
  // being enabled.
  for (const char* bad : {"Cửa hàng\nHidden=true", "A\rB", "tab\there", "bell\x07"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(autostart::set_gui_autostart(true, QString::fromUtf8(bad)), std::invalid_argument);
    EXPECT_EQ(read(autostart::autostart_path()), before);
  }
  // Switching off deletes the file; it does not write Hidden=true.
  autostart::set_gui_autostart(false);
  EXPECT_FALSE(QFileInfo::exists(autostart::autostart_path()));
}

// Paths with blanks, quotes, percent and dollar signs and backslashes reach systemd and the
// desktop as the exact words.
TEST(AutostartText, QuotesWhatItCarries) {
  QTemporaryDir tmp;
  const QString exe = tmp.path() + "/My App/kor$vessa%d";
  QDir().mkpath(tmp.path() + "/My App");
  // A real executable has to stand at this odd path, because systemd-analyze checks that the
  // ExecStart program exists.
  ASSERT_TRUE(QFile::copy("/bin/true", exe));
  autostart::UnitInputs in;
  in.frozen = true;
  in.korvessa_home = QStringLiteral("/srv/a \"b\" 100%\\x");
  in.recorder_command = {exe, QStringLiteral("--recorder"), QStringLiteral("a$b")};
  const std::string unit = autostart::unit_text(in);
  // In the program word only the percent is doubled and the dollar stays single, while in a later
  // argument a$b becomes a$$b.
  const std::string quoted_exe = "\"" + tmp.path().toStdString() + "/My App/kor$vessa%%d\"";
  // The value /srv/a "b" 100%\x becomes /srv/a \"b\" 100%%\\x inside the outer quotes. The lines
  // must be adjacent, so with frozen set no package folder line may come between them.
  EXPECT_NE(unit.find("\nType=simple\nEnvironment=\"KORVESSA_HOME=/srv/a \\\"b\\\" 100%%\\\\x\"\n"
                      "ExecStart=" + quoted_exe + " --recorder a$$b\n"),
            std::string::npos)
      << unit;
  EXPECT_EQ(unit.find("WorkingDirectory"), std::string::npos);
  if (!process::find_executable("systemd-analyze").empty()) {
    testing::write_file(tmp.path() + "/q.service", unit);
    process::RunResult r =
        process::run({"systemd-analyze", "verify", "--man=no", (tmp.path() + "/q.service").toStdString()}, 60);
    EXPECT_EQ(r.out + r.err, "");
  }

  const std::string entry = autostart::entry_text(QStringLiteral(" a\\b"),
                                                  QStringLiteral("/opt/My App/k\"v$%"), true, {});
  // A leading blank would be lost when the entry is read, so it is written as \s; the backslash is
  // doubled.
  EXPECT_NE(entry.find("\nName=\\sa\\\\b\n"), std::string::npos) << entry;
  // Exec is escaped twice: quoting turns " into \" and $ into \$, then the entry's string rule
  // doubles each backslash, giving \\" and \\$. The percent becomes %%. The empty line stands
  // where the entry in the test above has Path.
  EXPECT_NE(entry.find("\nExec=\"/opt/My App/k\\\\\"v\\\\$%%\"\n\nTerminal=false\n"), std::string::npos)
      << entry;
  if (!process::find_executable("desktop-file-validate").empty()) {
    testing::write_file(tmp.path() + "/k.desktop", entry);
    process::RunResult r =
        process::run({"desktop-file-validate", (tmp.path() + "/k.desktop").toStdString()}, 60);
    EXPECT_TRUE(r.status.success()) << r.out << r.err;
  }

  for (const QString& bad : {QStringLiteral("/a\nb"), QStringLiteral("/a\tb"), QStringLiteral("/a\x7f")}) {
    autostart::UnitInputs b = in;
    b.korvessa_home = bad;
    EXPECT_THROW(autostart::unit_text(b), std::invalid_argument);
    // Starts again from the good inputs, so the next throw can come only from the command and not
    // from the bad home.
    b = in;
    b.recorder_command[0] = bad;
    EXPECT_THROW(autostart::unit_text(b), std::invalid_argument);
    EXPECT_THROW(autostart::entry_text("x", bad, true, {}), std::invalid_argument);
  }
}

}  // namespace
}  // namespace korvessa
