// The login, user-edit and account dialogs offscreen: their checks as tables, and what reaches the
// settings (only an accepted "Lưu").
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <functional>

#include "core/model/accounts.h"
#include "gui/accounts/account_rules.h"
#include "gui/accounts/accounts_dialog.h"
#include "gui/accounts/login_dialog.h"
#include "gui/accounts/user_edit_dialog.h"
#include "support/fake_prompt.h"

namespace korvessa {
namespace {

using config::Json;
using gui::AccountsDialog;
using gui::LoginDialog;
using gui::UserEditDialog;
using testing::FakePrompter;
namespace rules = gui::account_rules;

// Built once: each record costs a full derivation.
const Json& sample_users() {
  static const Json users = [] {
    Json u = Json::array();
    u.push_back(accounts::make_user("xem", accounts::VIEWER, "xem1"));
    u.push_back(accounts::make_user("chu", accounts::ADMIN, "chu1"));
    u.push_back(accounts::make_user("chu2", accounts::ADMIN, "chu2"));
    return u;
  }();
  return users;
}

TEST(UserEditRules, ChecksInOrder) {
  const std::set<std::string> taken{"chu", "Ba", "Quản lý"};
  struct Case {
    QString name, pw, pw2;
    bool editing;
    std::optional<QString> problem;
  };
  const QString mismatch = "Hai lần nhập mật khẩu không giống nhau.";
  const QString short_pw = "Mật khẩu tối thiểu 4 ký tự.";
  const QString hidden = "Tên không được chứa ký tự điều khiển hay ký tự ẩn (xuống dòng, ký tự không thấy được…).";
  const std::vector<Case> cases{
      {"   ", "abcd", "abcd", false, "Chưa nhập tên."},
      {" chu ", "abcd", "abcd", false, "Tên này đã có."},
      // One account whatever the letter case or the Unicode form: the login list shows names.
      {"Chu", "abcd", "abcd", false, "Tên này đã có."},
      {"CHU", "abcd", "abcd", false, "Tên này đã có."},
      {QString::fromUtf8("Qua\xcc\x89n ly\xcc\x81"), "abcd", "abcd", false, "Tên này đã có."},
      {"chu2", "abcd", "abcd", false, std::nullopt},
      {"an", "", "", false, short_pw},
      {"an", "", "", true, std::nullopt},  // edit: keep the old password
      {"an", "", "x", true, mismatch},     // the comparison comes before the length rule
      {"an", "ab", "ac", false, mismatch},
      {"an", "abc", "abc", true, short_pw},
      {"an", "abcd", "abcd", false, std::nullopt},
      {"an", "ẩễỗữ", "ẩễỗữ", false, std::nullopt},  // four letters, many more bytes
      {"an", "    ", "    ", false, std::nullopt},  // spaces are characters, never trimmed
      {"an", "abcd", "abcd ", false, mismatch},
      // Names that look like a taken one, or hide characters: the look-alikes an earlier build took.
      {QString::fromUtf8("ｃｈｕ"), "abcd", "abcd", false, "Tên này đã có."},
      {QString::fromUtf8("QUẢN LÝ"), "abcd", "abcd", false, "Tên này đã có."},
      {QString::fromUtf8("BA"), "abcd", "abcd", true, "Tên này đã có."},
      {QString::fromUtf8("chu\u200b"), "abcd", "abcd", false, hidden},
      {QString::fromUtf8("\u200b"), "abcd", "abcd", false, hidden},
      {QString::fromUtf8("c\u202ehu"), "abcd", "abcd", false, hidden},
      {"c\nhu", "abcd", "abcd", false, hidden},
      {"c\x1bhu", "abcd", "abcd", false, hidden},
      {QString(10000, 'x'), "abcd", "abcd", false, QString::fromUtf8("Tên dài quá 64 ký tự.")},
      {QString::fromUtf8("Quản lý kho"), "abcd", "abcd", false, std::nullopt},
      {QString::fromUtf8("Qua\xcc\x89n ly\xcc\x81 kho"), "abcd", "abcd", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.left(80).toStdString() + "/" + c.pw.toStdString());
    EXPECT_EQ(rules::user_edit_problem(c.name, c.pw, c.pw2, taken, c.editing), c.problem);
  }
  // An old record's own name, left exactly as stored, lets its password change without a rename;
  // only another account's key still refuses it. Changed, it is a new name again.
  const std::string odd = "kho\x1b";
  EXPECT_EQ(rules::user_edit_problem(QString::fromStdString(odd), "abcd", "abcd", taken, true, odd), std::nullopt);
  EXPECT_EQ(rules::user_edit_problem(QString::fromStdString(odd) + "2", "abcd", "abcd", taken, true, odd), hidden);
  EXPECT_EQ(rules::user_edit_problem("chu\x1b", "abcd", "abcd", taken, true, "chu\x1b"), std::nullopt);
  EXPECT_EQ(rules::user_edit_problem("Chu", "", "", taken, true, "Chu"), "Tên này đã có.");
  EXPECT_EQ(rules::user_edit_problem(QString(100, 'y'), "", "", taken, true, std::string(100, 'y')), std::nullopt);
  EXPECT_EQ(rules::user_edit_problem("", "", "", taken, true, ""), "Chưa nhập tên.");
  // A list that holds one account twice by the same rule is not saved.
  const Json users = Json::array({{{"name", "chu"}, {"role", "admin"}}, {{"name", "Chu "}, {"role", "viewer"}}});
  EXPECT_EQ(rules::duplicate_problem(users),
            "Có hai tài khoản cùng tên: \"chu\" và \"Chu \" – hãy đổi tên hoặc xóa một tài khoản rồi lưu lại.");
  EXPECT_EQ(rules::duplicate_problem(Json::array({{{"name", "chu"}}, {{"name", "chu2"}}})), std::nullopt);
  EXPECT_EQ(rules::duplicate_problem(Json::array({{{"name", "admin"}}, {{"name", "ａｄｍｉｎ"}}})),
            "Có hai tài khoản cùng tên: \"admin\" và \"ａｄｍｉｎ\" – hãy đổi tên hoặc xóa một tài khoản rồi lưu lại.");
  EXPECT_EQ(rules::duplicate_problem(Json::array({{{"name", "admin"}}, {{"name", "admin\xe2\x80\x8b"}}})),
            "Có hai tài khoản cùng tên: \"admin\" và \"admin\\u200b\" – hãy đổi tên hoặc xóa một tài khoản rồi lưu lại.");
}

// An old file's twins: one entry per record, named as stored (hidden characters visible, twins of
// one exact name numbered), and the entry picked is the only record its password is checked on.
TEST(LoginDialog, TwinsOfAnOldFileAreListedApartAndEachPassesOnlyWithItsOwnPassword) {
  static const Json users = [] {
    Json u = Json::array();
    u.push_back(accounts::make_user("admin", accounts::ADMIN, "boss1"));
    u.push_back(accounts::make_user("Admin", accounts::VIEWER, "view1"));
    u.push_back(accounts::make_user("admin\xe2\x80\x8b", accounts::VIEWER, "zero1"));
    u.push_back(accounts::make_user("admin", accounts::VIEWER, "twin1"));
    u.push_back(accounts::make_user("admin", accounts::VIEWER, "twin2"));
    u.push_back(accounts::make_user("a\nb", accounts::ADMIN, "line1"));
    return u;
  }();
  {
    LoginDialog dlg(users);
    std::vector<QString> texts;
    for (int i = 0; i < dlg.account_box()->count(); ++i) texts.push_back(dlg.account_box()->itemText(i));
    EXPECT_EQ(texts, (std::vector<QString>{"admin (Quản trị)", "Admin (Người xem)", "admin\\u200b (Người xem)",
                                           "admin (Người xem) – thứ 4", "admin (Người xem) – thứ 5",
                                           "a\\nb (Quản trị)"}));
  }
  struct Case {
    bool admin_only;
    int entry;
    QString password;
    int accepted_record;  // -1: refused
  };
  const Case cases[] = {
      {false, 0, "boss1", 0}, {false, 0, "view1", -1}, {false, 0, "twin1", -1},
      {false, 1, "view1", 1}, {false, 1, "boss1", -1}, {false, 2, "zero1", 2},
      {false, 2, "boss1", -1}, {false, 3, "twin1", 3}, {false, 3, "twin2", -1},
      {false, 4, "twin2", 4}, {false, 4, "boss1", -1}, {false, 5, "line1", 5},
      // Administrator mode: only the two administrators are offered, each with its own password.
      {true, 0, "boss1", 0}, {true, 0, "twin1", -1}, {true, 1, "line1", 5}, {true, 1, "boss1", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.admin_only) + " " + std::to_string(c.entry) + " " + c.password.toStdString());
    LoginDialog dlg(users, nullptr, {}, c.admin_only);
    dlg.account_box()->setCurrentIndex(c.entry);
    dlg.password_edit()->setText(c.password);
    dlg.accept();
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted_record >= 0);
    if (c.accepted_record >= 0) {
      ASSERT_TRUE(dlg.user.has_value());
      EXPECT_EQ(*dlg.user, users[std::size_t(c.accepted_record)]);
    } else {
      EXPECT_FALSE(dlg.user.has_value());
    }
  }
  // The preselected entry is the one named exactly, the first of twins.
  LoginDialog dlg(users, nullptr, {}, false, "Admin");
  EXPECT_EQ(dlg.account_box()->currentIndex(), 1);
}

TEST(AccountRules, AdministratorsAreKept) {
  Json one_admin = Json::array({sample_users()[0], sample_users()[1]});
  Json only_admin = Json::array({sample_users()[1]});
  Json two_admins = sample_users();
  Json viewers = Json::array({sample_users()[0]});
  EXPECT_TRUE(rules::demote_problem(one_admin, accounts::ADMIN, accounts::VIEWER));
  EXPECT_TRUE(rules::demote_problem(only_admin, accounts::ADMIN, accounts::VIEWER));
  EXPECT_FALSE(rules::demote_problem(two_admins, accounts::ADMIN, accounts::VIEWER));
  EXPECT_FALSE(rules::demote_problem(one_admin, accounts::VIEWER, accounts::ADMIN));
  EXPECT_TRUE(rules::delete_problem(one_admin, accounts::ADMIN));
  EXPECT_FALSE(rules::delete_problem(only_admin, accounts::ADMIN));  // the last account may go
  EXPECT_FALSE(rules::delete_problem(two_admins, accounts::ADMIN));
  EXPECT_FALSE(rules::delete_problem(one_admin, accounts::VIEWER));
  for (const Json& users : {Json::array(), viewers}) {
    EXPECT_TRUE(rules::security_problem(users, true, false));
    EXPECT_TRUE(rules::security_problem(users, false, true));
    EXPECT_FALSE(rules::security_problem(users, false, false));
  }
  EXPECT_FALSE(rules::security_problem(one_admin, true, true));
}

TEST(LoginDialog, OffersAndChecksByMode) {
  Json users = sample_users();
  // A hand-edited duplicate: a viewer named like an administrator, listed first.
  Json dup = users;
  dup.insert(dup.begin(), accounts::make_user("chu", accounts::VIEWER, "xem1"));
  struct Case {
    const char* what;
    const Json* users;
    bool admin_only;
    QString default_user;
    int offered;
    QString selected;
    QString password;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"login, default", &users, false, "chu2", 3, "chu2", "chu2", true},
      {"login, unknown default", &users, false, "ai", 3, "xem", "xem1", true},
      {"login, wrong password", &users, false, "chu", 3, "chu", "xem1", false},
      {"admin, viewer default", &users, true, "xem", 2, "chu", "chu1", true},
      {"admin, viewer password", &users, true, "", 2, "chu", "xem1", false},
      {"admin, duplicate name", &dup, true, "chu", 2, "chu", "xem1", false},
      {"admin, duplicate name, admin password", &dup, true, "chu", 2, "chu", "chu1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoginDialog dlg(*c.users, nullptr, {}, c.admin_only, c.default_user);
    EXPECT_EQ(dlg.account_box()->count(), c.offered);
    EXPECT_EQ(dlg.account_box()->currentData().toString(), c.selected);
    dlg.password_edit()->setText(c.password);
    dlg.accept();
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
    EXPECT_EQ(dlg.user.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(accounts::member(*dlg.user, "name"), c.selected.toStdString());
      if (c.admin_only) {
        EXPECT_EQ(accounts::member(*dlg.user, "role"), accounts::ADMIN);
      }
    }
  }
}

TEST(LoginDialog, CountsFailuresAndStaysOpen) {
  LoginDialog dlg(sample_users(), nullptr, "Chức năng này cần quyền Quản trị.", true);
  EXPECT_EQ(dlg.windowTitle(), "Mật khẩu quản trị");
  for (int n = 1; n <= 3; ++n) {
    dlg.password_edit()->setText("sai");
    dlg.accept();
    EXPECT_EQ(dlg.message()->text(), QString("Sai mật khẩu (lần %1).").arg(n));
    EXPECT_EQ(dlg.password_edit()->selectedText(), "sai");
    EXPECT_NE(dlg.result(), QDialog::Accepted);
  }
  dlg.password_edit()->setText("chu1");
  dlg.accept();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);

  // No account at all: every attempt fails with the message.
  LoginDialog empty(Json::array());
  EXPECT_EQ(empty.account_box()->currentIndex(), -1);
  empty.accept();
  EXPECT_EQ(empty.message()->text(), "Sai mật khẩu (lần 1).");
  // Styled as a result line, which every theme keeps readable.
  EXPECT_EQ(empty.message()->objectName(), "ResultLine");
  EXPECT_EQ(empty.message()->property("state").toString(), "error");
  EXPECT_FALSE(empty.user);
}

// Runs the account dialog with user-edit dialogs answered by `fill` (which may leave them
// rejected by returning false).
struct AccountsFixture {
  config::Settings settings;
  std::shared_ptr<FakePrompter> prompts = std::make_shared<FakePrompter>();
  std::unique_ptr<AccountsDialog> dlg;
  std::function<bool(UserEditDialog&)> fill;

  void open() {
    dlg = std::make_unique<AccountsDialog>(settings, nullptr, prompts);
    dlg->run_dialog = [this](QDialog& d) {
      auto& edit = dynamic_cast<UserEditDialog&>(d);
      if (!fill || !fill(edit)) return int(QDialog::Rejected);
      edit.accept();
      return edit.result();
    };
  }
  void select(int row) { dlg->table()->setCurrentCell(row, 0); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& u : dlg->users()) out.push_back(accounts::member(u, "name"));
    return out;
  }
};

std::function<bool(UserEditDialog&)> enter(QString name, QString pw, int role = -1) {
  return [=](UserEditDialog& e) {
    e.name()->setText(name);
    if (role >= 0) e.role()->setCurrentIndex(role);
    e.pw()->setText(pw);
    e.pw2()->setText(pw);
    return true;
  };
}

TEST(AccountsDialog, FirstAccountIsAnAdministratorAndTheLastOneStays) {
  AccountsFixture f;
  f.open();
  EXPECT_EQ(f.dlg->auto_user()->count(), 1);
  bool role_locked = false;
  f.fill = [&](UserEditDialog& e) {
    role_locked = !e.role()->isEnabled() && e.role()->currentIndex() == 0;
    return enter("  chu ", "chu1", 1)(e);  // a viewer role asked for: the lock keeps admin
  };
  f.dlg->add();
  EXPECT_TRUE(role_locked);
  f.fill = enter("xem", "xem1", 1);
  f.dlg->add();
  ASSERT_EQ(f.names(), (std::vector<std::string>{"chu", "xem"}));
  EXPECT_EQ(accounts::member(f.dlg->users()[0], "role"), accounts::ADMIN);
  EXPECT_EQ(accounts::member(f.dlg->users()[1], "role"), accounts::VIEWER);
  EXPECT_EQ(f.dlg->table()->item(1, 1)->text(), "Người xem");

  // The only administrator can be neither demoted (nothing of that edit applies) nor deleted.
  f.select(0);
  const Json before = f.dlg->users()[0];
  f.fill = enter("moi", "moi12", 1);
  f.dlg->edit();
  EXPECT_EQ(f.dlg->users()[0], before);
  f.dlg->remove();
  ASSERT_EQ(f.prompts->boxes.size(), 2u);
  EXPECT_EQ(f.prompts->boxes[0].text, "Phải còn ít nhất một tài khoản Quản trị.");
  EXPECT_EQ(f.prompts->boxes[1].text,
            "Phải còn ít nhất một tài khoản Quản trị (xóa các tài khoản khác trước).");

  // Deleting asks; No keeps the account, Yes removes it; then the last administrator may go.
  f.select(1);
  f.dlg->remove();
  EXPECT_EQ(f.prompts->boxes.back().text, "Xóa tài khoản xem?");
  EXPECT_EQ(f.names().size(), 2u);
  f.prompts->questions = {true, true};
  f.dlg->remove();
  f.select(0);
  f.dlg->remove();
  EXPECT_TRUE(f.dlg->users().empty());
  EXPECT_TRUE(f.settings.users.empty());  // nothing written before "Lưu"
}

TEST(AccountsDialog, EditsKeepOrReplaceTheSecret) {
  AccountsFixture f;
  f.settings.users = sample_users();
  f.settings.auto_login_user = "xem";
  f.open();
  EXPECT_EQ(f.dlg->auto_user()->currentData().toString(), "xem");
  f.select(0);
  const Json before = f.dlg->users()[0];
  f.fill = enter("nguoi xem", "");  // renamed, password fields empty
  f.dlg->edit();
  EXPECT_EQ(accounts::member(f.dlg->users()[0], "salt"), accounts::member(before, "salt"));
  EXPECT_EQ(accounts::member(f.dlg->users()[0], "hash"), accounts::member(before, "hash"));
  // The automatic login followed the old name and falls back to none.
  EXPECT_EQ(f.dlg->auto_user()->currentIndex(), 0);
  f.fill = enter("nguoi xem", "moi12");
  f.dlg->edit();
  EXPECT_NE(accounts::member(f.dlg->users()[0], "salt"), accounts::member(before, "salt"));
  EXPECT_TRUE(accounts::check(f.dlg->users()[0], "moi12"));
  // With two administrators either may become a viewer.
  f.select(2);
  f.fill = enter("chu2", "", 1);
  f.dlg->edit();
  EXPECT_EQ(accounts::member(f.dlg->users()[2], "role"), accounts::VIEWER);
  // Taken names exclude the record itself only.
  std::vector<int> results;
  f.fill = [&](UserEditDialog& e) {
    e.name()->setText("chu");
    e.accept();
    results.push_back(e.result());
    return false;
  };
  f.select(1);
  f.dlg->edit();
  f.select(2);
  f.dlg->edit();
  EXPECT_EQ(results, (std::vector<int>{QDialog::Accepted, QDialog::Rejected}));
  EXPECT_EQ(f.prompts->boxes.back().text, "Tên này đã có.");
  EXPECT_EQ(f.settings.users, sample_users());  // still nothing written
}

TEST(AccountsDialog, SaveChecksSecurityAndWritesOnlyItsFields) {
  AccountsFixture f;
  f.settings.users = Json::array({sample_users()[0]});  // a viewer only
  f.settings.auto_login_user = "nobody";
  f.settings.block_shortcuts = false;
  f.open();
  const config::Settings before = f.settings;
  f.dlg->require_login()->setChecked(true);
  f.dlg->accept();
  EXPECT_EQ(f.prompts->boxes.back().title, "Bảo mật");
  EXPECT_EQ(f.settings, before);
  f.dlg->require_login()->setChecked(false);
  f.dlg->block_keys()->setChecked(true);
  f.dlg->auto_user()->setCurrentIndex(1);
  f.dlg->accept();
  EXPECT_EQ(f.dlg->result(), QDialog::Accepted);
  EXPECT_EQ(f.settings.auto_login_user, "xem");
  EXPECT_TRUE(f.settings.block_shortcuts);
  config::Settings expected = before;
  expected.auto_login_user = "xem";
  expected.block_shortcuts = true;
  EXPECT_EQ(f.settings, expected);

  // A stored automatic login that names no account shows as none and is saved empty.
  AccountsFixture g;
  g.settings.users = sample_users();
  g.settings.auto_login_user = "nobody";
  g.open();
  EXPECT_EQ(g.dlg->auto_user()->currentIndex(), 0);
  g.dlg->accept();
  EXPECT_EQ(g.settings.auto_login_user, "");
}

TEST(AccountsDialog, TwoAccountsOfOneNameAreNotSavedUntilOneIsRenamed) {
  // As an earlier wizard could leave it: an administrator and the auto-login viewer both
  // "nguoixem", so the automatic login picked the administrator.
  AccountsFixture f;
  f.settings.users = Json::array({accounts::make_user("nguoixem", accounts::ADMIN, "abcd"),
                                  accounts::make_user("nguoixem", accounts::VIEWER, "")});
  f.settings.auto_login_user = "nguoixem";
  f.open();
  // Named as the list opens, before any Save.
  EXPECT_FALSE(f.dlg->twins_note()->isHidden());
  EXPECT_EQ(f.dlg->twins_note()->text(),
            "⚠ Có hai tài khoản cùng tên \"nguoixem\" – hãy đổi tên hoặc xóa một tài khoản rồi lưu lại.");
  for (int row : {0, 1}) EXPECT_EQ(f.dlg->table()->item(row, 0)->text(), "⚠ nguoixem") << row;
  const config::Settings before = f.settings;
  f.dlg->accept();
  EXPECT_NE(f.dlg->result(), QDialog::Accepted);
  EXPECT_EQ(f.settings, before);
  ASSERT_EQ(f.prompts->boxes.size(), 1u);
  EXPECT_EQ(f.prompts->boxes[0].title, "Tài khoản");
  EXPECT_EQ(f.prompts->boxes[0].text,
            "Có hai tài khoản cùng tên \"nguoixem\" – hãy đổi tên hoặc xóa một tài khoản rồi lưu lại.");
  // The administrator renamed: saved.
  f.select(0);
  f.fill = enter("chu", "");
  f.dlg->edit();
  EXPECT_EQ(f.names(), (std::vector<std::string>{"chu", "nguoixem"}));
  EXPECT_TRUE(f.dlg->twins_note()->isHidden());
  EXPECT_EQ(f.dlg->table()->item(1, 0)->text(), "nguoixem");
  f.dlg->accept();
  EXPECT_EQ(f.dlg->result(), QDialog::Accepted);
  EXPECT_EQ(accounts::member(f.settings.users[0], "name"), "chu");
}

}  // namespace
}  // namespace korvessa
