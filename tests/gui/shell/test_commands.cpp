// The window's commands as a table, the operator session's guard, and the window running every
// command through that one guard.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QKeySequence>
#include <QMenuBar>
#include <map>
#include <set>

#include "core/model/config.h"
#include "gui/accounts/login_dialog.h"
#include "gui/live/player.h"
#include "gui/shell/commands.h"
#include "gui/shell/main_window.h"
#include "gui/shell/operator_session.h"
#include "support/fake_prompt.h"
#include "support/temp_home.h"
#include "../live/fakes.h"

namespace korvessa::gui {
namespace {

using config::Json;

TEST(Commands, EachCommandOnceWithItsShortcutAndAccess) {
  std::set<Command> seen;
  std::map<QString, Command> by_key;
  for (const CommandInfo& c : command_table()) {
    EXPECT_TRUE(seen.insert(c.id).second) << c.text;
    EXPECT_FALSE(QString::fromUtf8(c.text).isEmpty());
    if (*c.shortcut) {
      const QKeySequence key(QString::fromLatin1(c.shortcut));
      EXPECT_FALSE(key.isEmpty()) << c.shortcut;
      EXPECT_TRUE(by_key.emplace(key.toString(), c.id).second) << "shortcut taken twice: " << c.shortcut;
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(Command::export_stretch) + 1);  // every enumerator
  EXPECT_EQ(action_text(command_info(Command::appearance)), "Giao diện && logo…");

  // The window's shortcuts.
  const std::map<QKeySequence, Command> keys = {
      {QKeySequence("Ctrl+L"), Command::login},       {QKeySequence("Ctrl+Q"), Command::quit},
      {QKeySequence("Ctrl+N"), Command::add_camera},  {QKeySequence(Qt::Key_F2), Command::show_live},
      {QKeySequence(Qt::Key_F3), Command::show_playback}, {QKeySequence("Ctrl+E"), Command::export_video},
      {QKeySequence(Qt::Key_PageUp), Command::previous_page},
      {QKeySequence(Qt::Key_PageDown), Command::next_page},
      {QKeySequence("Ctrl+S"), Command::snapshot},    {QKeySequence(Qt::Key_F11), Command::full_screen},
  };
  EXPECT_EQ(by_key.size(), keys.size());
  for (const auto& [key, id] : keys) EXPECT_EQ(by_key[key.toString()], id) << key.toString().toStdString();

  // What an administrator alone may do.
  const std::set<Command> anyone = {Command::disk_health, Command::outages,       Command::about,
                                    Command::login,       Command::logout,        Command::quit,
                                    Command::show_live,   Command::show_playback, Command::export_video,
                                    Command::previous_page, Command::next_page,   Command::snapshot,
                                    Command::full_screen};
  for (const CommandInfo& c : command_table())
    EXPECT_EQ(c.access, anyone.count(c.id) ? Access::anyone : Access::admin) << c.text;
}

TEST(Commands, MenusShowEachCommandOnceAndTheTileMenuTakesItsFromTheSystemMenu) {
  std::set<Command> system;
  for (Menu m : {Menu::system, Menu::cameras, Menu::view, Menu::tile_system}) {
    std::set<Command> in_menu;
    for (const auto& entry : menu_layout(m)) {
      if (entry) {
        EXPECT_TRUE(in_menu.insert(*entry).second) << command_info(*entry).text;
      }
    }
    if (m == Menu::system) system = in_menu;
    if (m == Menu::tile_system) {
      for (Command c : in_menu) EXPECT_TRUE(system.count(c)) << command_info(c).text;
    }
  }
}

// The session against accounts: who counts as administrator, what the guard asks, logging in and
// out. `asked` answers the login dialog and records it.
struct SessionTest : ::testing::Test {
  config::Settings settings;
  std::vector<QString> asked;  // reasons of the dialogs shown
  bool accept = false;
  std::optional<Json> logs_in;  // the account an accepted login dialog gives
  int changes = 0;
  OperatorSession session{settings, nullptr, [this](QDialog& d) {
                            asked.push_back(d.windowTitle());
                            if (accept && logs_in) static_cast<LoginDialog&>(d).user = logs_in;
                            return accept;
                          }};
  SessionTest() { session.changed = [this] { ++changes; }; }
  void accounts(const char* json) { settings.users = Json::parse(json); }
};

TEST_F(SessionTest, WithoutAnAdministratorAccountNothingIsAsked) {
  EXPECT_TRUE(session.is_admin());
  EXPECT_TRUE(session.allow(Access::admin));
  EXPECT_TRUE(session.login(true));
  EXPECT_EQ(session.user(), std::nullopt);
  accounts(R"([{"name":"bo","role":"viewer"}])");
  EXPECT_TRUE(session.allow(Access::admin));
  EXPECT_TRUE(asked.empty());
}

TEST_F(SessionTest, TheGuardAsksAViewerOncePerRun) {
  accounts(R"([{"name":"an","role":"admin"},{"name":"bo","role":"viewer"}])");
  session.set_user(settings.users[1]);
  struct Case {
    Access access;
    bool accept;
    bool allowed;
    size_t asked;
  };
  const Case cases[] = {{Access::anyone, false, true, 0},
                        {Access::admin, false, false, 1},
                        {Access::admin, true, true, 1}};
  for (const Case& c : cases) {
    asked.clear();
    accept = c.accept;
    EXPECT_EQ(session.allow(c.access), c.allowed);
    EXPECT_EQ(asked.size(), c.asked);
  }
  EXPECT_FALSE(session.is_admin());  // the password covered that one run only
  session.set_user(settings.users[0]);
  asked.clear();
  EXPECT_TRUE(session.allow(Access::admin));
  EXPECT_TRUE(asked.empty());
}

TEST_F(SessionTest, LoginAtStartLoginLaterAndLogout) {
  accounts(R"([{"name":"an","role":"admin"},{"name":"quầy","role":"viewer"}])");
  // At start: nobody named for the automatic login and none required: a guest, no dialog.
  EXPECT_TRUE(session.login(true));
  EXPECT_EQ(session.user(), std::nullopt);
  EXPECT_TRUE(asked.empty());
  // An empty automatic login names no account, not even one without a name (a hand-edited list
  // the session was handed): login required, the dialog comes.
  {
    config::Settings odd = settings;
    odd.users = config::Json::parse(R"([{"name":"","role":"admin"},{"name":"an","role":"viewer"}])");
    odd.require_login = true;
    OperatorSession strict(odd, nullptr, [&](QDialog&) { asked.push_back("login"); return false; });
    EXPECT_FALSE(strict.login(true));
    EXPECT_EQ(strict.user(), std::nullopt);
    EXPECT_EQ(asked.size(), 1u);
    asked.clear();
  }
  // The automatic account.
  settings.auto_login_user = "quầy";
  EXPECT_TRUE(session.login(true));
  EXPECT_EQ(session.user(), settings.users[1]);
  EXPECT_TRUE(asked.empty());
  // Later, through the dialog: refused changes nothing, accepted takes its account.
  const int before = changes;
  accept = false;
  EXPECT_FALSE(session.login());
  EXPECT_EQ(session.user(), settings.users[1]);
  EXPECT_EQ(changes, before);
  accept = true;
  logs_in = settings.users[0];
  EXPECT_TRUE(session.login());
  EXPECT_TRUE(session.is_admin());
  // Logging out goes back to the automatic account, or a guest without one.
  session.logout();
  EXPECT_EQ(session.user(), settings.users[1]);
  settings.auto_login_user.clear();
  session.logout();
  EXPECT_EQ(session.user(), std::nullopt);
  // Login required at start and no automatic account: the dialog, and a refusal is false.
  settings.require_login = true;
  accept = false;
  asked.clear();
  EXPECT_FALSE(session.login(true));
  EXPECT_EQ(asked.size(), 1u);
}

// Every administrator command a viewer starts asks for the password once, and refused, does
// nothing at all; the menus carry the table's one action per command.
TEST(CommandsInTheWindow, EveryAdministratorCommandPassesTheOneGuard) {
  korvessa::testing::TempHome home;
  auto cfg = std::make_shared<config::Config>();
  cfg->settings.users = Json::parse(R"([{"name":"an","role":"admin"},{"name":"bo","role":"viewer"}])");
  auto c = std::make_shared<config::Camera>();
  c->number = 1;
  c->host = "10.0.0.1";
  cfg->cameras = {c};
  cfg->save();
  auto prompter = std::make_shared<korvessa::testing::FakePrompter>();
  std::vector<QString> dialogs;
  WindowSeams seams;
  seams.tiles.create_player = [](unsigned long long, const QString&) {
    return std::make_unique<live::testing::FakePlayer>(std::make_shared<live::testing::FakeScreen>());
  };
  seams.ram = [] { return window::RamUsage{40, 1.5, 7.7}; };
  seams.run_dialog = [&](QDialog& d) {
    dialogs.push_back(d.windowTitle());
    return int(QDialog::Rejected);
  };
  MainWindow w(cfg, prompter, {}, seams);
  w.session().set_user(cfg->settings.users[1]);
  w.picked = 1;
  for (const CommandInfo& info : command_table()) {
    if (info.access != Access::admin) continue;
    SCOPED_TRACE(info.text);
    dialogs.clear();
    prompter->boxes.clear();
    bool ran = false;
    EXPECT_FALSE(w.run(info.id, [&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(w.run(info.id));
    EXPECT_EQ(dialogs, (std::vector<QString>{"Mật khẩu quản trị", "Mật khẩu quản trị"}));
    EXPECT_TRUE(prompter->boxes.empty());
  }
  EXPECT_EQ(config::Config::load().cameras.size(), 1u);

  // The menu bar's entries are the table's actions.
  std::set<QAction*> in_bar;
  for (QAction* menu : w.menuBar()->actions())
    for (QAction* a : menu->menu()->actions()) in_bar.insert(a);
  for (const auto& entry : menu_layout(Menu::system)) {
    if (entry) {
      EXPECT_TRUE(in_bar.count(w.action(*entry))) << command_info(*entry).text;
    }
  }
}

}  // namespace
}  // namespace korvessa::gui

namespace korvessa::gui {
namespace {

TEST_F(SessionTest, EditedAccountsAreLookedUpAgainForTheOperator) {
  accounts(R"([{"name":"an","role":"admin"},{"name":"bo","role":"viewer"}])");
  session.set_user(settings.users[0]);
  // Its own role changed to viewer: it counts at once, not from the next login.
  accounts(R"([{"name":"an","role":"viewer"},{"name":"bo","role":"admin"}])");
  session.accounts_changed();
  ASSERT_TRUE(session.user().has_value());
  EXPECT_EQ(session.user()->value("role", std::string()), "viewer");
  EXPECT_FALSE(session.is_admin());
  // Renamed or removed: logged out, to the automatic account when there is one, else a guest.
  settings.auto_login_user = "bo";
  accounts(R"([{"name":"an2","role":"admin"},{"name":"bo","role":"viewer"}])");
  session.accounts_changed();
  ASSERT_TRUE(session.user().has_value());
  EXPECT_EQ(session.user()->value("name", std::string()), "bo");
  settings.auto_login_user = "";
  accounts(R"([{"name":"an2","role":"admin"}])");
  session.accounts_changed();
  EXPECT_EQ(session.user(), std::nullopt);
  EXPECT_FALSE(session.is_admin());
}

// The automatic login takes one record by its exact stored name, never one that is the same
// account only under the name rule, and never one of twins of that exact name (an old file's
// administrator beside the viewer meant to be taken).
TEST_F(SessionTest, AutomaticLoginTakesOnlyTheOneRecordOfItsExactName) {
  struct Case {
    const char* users;
    const char* automatic;
    int taken;  // index of the record taken; -1: none (login asked, as required)
  };
  const Case cases[] = {
      {R"([{"name":"Admin","role":"admin"},{"name":"admin","role":"viewer"}])", "admin", 1},
      {R"([{"name":"Admin","role":"admin"},{"name":"admin","role":"viewer"}])", "ADMIN", -1},
      {R"([{"name":"admin\u200b","role":"admin"},{"name":"quầy","role":"viewer"}])", "admin", -1},
      {R"([{"name":"admin","role":"admin"},{"name":"quầy","role":"viewer"}])", "admin\u200b", -1},
      {R"([{"name":"ａｄｍｉｎ","role":"admin"},{"name":"quầy","role":"viewer"}])", "admin", -1},
      {R"([{"name":"nguoixem","role":"admin"},{"name":"nguoixem","role":"viewer"}])", "nguoixem", -1},
      {R"([{"name":"","role":"admin"},{"name":"quầy","role":"viewer"}])", "", -1},
      {R"([{"name":" ","role":"admin"},{"name":"quầy","role":"viewer"}])", " ", -1},
      {R"([{"name":"an","role":"admin"},{"name":"Quầy","role":"viewer"}])", "quầy", -1},
      {R"([{"name":"an","role":"admin"},{"name":"Qua\u0300y","role":"viewer"}])", "Qua\u0300y", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.users) + " / " + c.automatic);
    settings.users = Json::parse(c.users);
    settings.auto_login_user = QString::fromStdString(Json::parse(std::string("\"") + c.automatic + "\"").get<std::string>());
    settings.require_login = true;
    session.set_user(std::nullopt);  // a refused login leaves the operator as it was
    asked.clear();
    accept = false;
    const bool passed = session.login(true);
    EXPECT_EQ(passed, c.taken >= 0);
    EXPECT_EQ(asked.size(), c.taken >= 0 ? 0u : 1u);
    EXPECT_EQ(session.user(), c.taken >= 0 ? std::optional<Json>(settings.users[std::size_t(c.taken)]) : std::nullopt);
    session.set_user(std::nullopt);
    session.logout();  // the same rule
    EXPECT_EQ(session.user(), c.taken >= 0 ? std::optional<Json>(settings.users[std::size_t(c.taken)]) : std::nullopt);
  }
}

// After the accounts were edited, an operator who logged in as one of two records of one exact
// name (an old file) is looked up as that record, never its twin.
TEST_F(SessionTest, EditedAccountsFindTheOperatorsOwnRecordAmongTwins) {
  accounts(R"([{"name":"an","role":"admin","salt":"01","hash":"aa"},{"name":"an","role":"viewer","salt":"02","hash":"bb"}])");
  session.set_user(settings.users[1]);
  session.accounts_changed();
  EXPECT_EQ(session.user(), settings.users[1]);
  EXPECT_FALSE(session.is_admin());
  // Its own record gone, the twin left: logged out, not taken as the twin.
  accounts(R"([{"name":"an","role":"admin","salt":"01","hash":"aa"},{"name":"an","role":"admin","salt":"03","hash":"cc"}])");
  session.accounts_changed();
  EXPECT_EQ(session.user(), std::nullopt);
}

}  // namespace
}  // namespace korvessa::gui
