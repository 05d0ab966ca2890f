#include "gui/accounts/account_rules.h"

#include <QList>

#include "core/model/accounts.h"

namespace korvessa::gui::account_rules {

std::optional<QString> user_edit_problem(const QString& name, const QString& pw, const QString& pw2,
                                         const std::set<std::string>& taken, bool editing) {
  switch (accounts::name_problem(name, accounts::name_keys(taken))) {
    case accounts::NameProblem::empty:
      return QStringLiteral("Chưa nhập tên.");
    case accounts::NameProblem::taken:
      return QStringLiteral("Tên này đã có.");
    case accounts::NameProblem::none:
      break;
  }
  if (pw != pw2) return QStringLiteral("Hai lần nhập mật khẩu không giống nhau.");
  const auto length = pw.toUcs4().size();
  if ((!editing || !pw.isEmpty()) && length < 4) return QStringLiteral("Mật khẩu tối thiểu 4 ký tự.");
  return std::nullopt;
}

std::optional<QString> demote_problem(const config::Json& users, const std::string& old_role,
                                      const std::string& new_role) {
  if (old_role == accounts::ADMIN && new_role != accounts::ADMIN && accounts::admins(users).size() == 1)
    return QStringLiteral("Phải còn ít nhất một tài khoản Quản trị.");
  return std::nullopt;
}

std::optional<QString> delete_problem(const config::Json& users, const std::string& role) {
  const size_t count = users.is_array() ? users.size() : 0;
  if (role == accounts::ADMIN && accounts::admins(users).size() == 1 && count > 1)
    return QStringLiteral("Phải còn ít nhất một tài khoản Quản trị (xóa các tài khoản khác trước).");
  return std::nullopt;
}

std::optional<QString> duplicate_problem(const config::Json& users) {
  if (!users.is_array()) return std::nullopt;
  std::set<QString> seen;
  for (const auto& u : users) {
    if (!u.is_object()) continue;
    const std::string name = accounts::member(u, "name");
    const QString text = QString::fromStdString(name);
    const bool taken = accounts::name_problem(text, seen) == accounts::NameProblem::taken;
    seen.insert(accounts::name_key(text));
    if (taken)
      return QStringLiteral("Có hai tài khoản cùng tên \"%1\" – hãy đổi tên hoặc xóa một tài khoản rồi lưu lại.")
          .arg(QString::fromStdString(name));
  }
  return std::nullopt;
}

std::optional<QString> security_problem(const config::Json& users, bool require_login,
                                        bool lock_fullscreen) {
  if ((require_login || lock_fullscreen) && accounts::admins(users).empty())
    return QStringLiteral("Cần tạo ít nhất một tài khoản Quản trị trước khi bật bảo mật.");
  return std::nullopt;
}

const config::Json* login_match(const config::Json& users, const std::string& name,
                                const QString& password, bool admin_only) {
  if (!users.is_array()) return nullptr;
  for (const auto& u : users) {
    if (!u.is_object()) continue;
    const auto it = u.find("name");
    if (it == u.end() || !it->is_string() || it->get_ref<const std::string&>() != name) continue;
    if (admin_only && accounts::member(u, "role") != accounts::ADMIN) continue;
    return accounts::check(u, password) ? &u : nullptr;
  }
  return nullptr;
}

QString account_text(const config::Json& user) {
  return QString::fromStdString(accounts::member(user, "name")) + QStringLiteral(" (") +
         accounts::role_label(accounts::member(user, "role")) + QStringLiteral(")");
}

std::vector<std::pair<QString, QString>> auto_login_entries(const config::Json& users) {
  std::vector<std::pair<QString, QString>> out{{QStringLiteral("(không – hiện ô đăng nhập)"), QString()}};
  if (users.is_array())
    for (const auto& u : users)
      if (u.is_object())
        out.emplace_back(account_text(u), QString::fromStdString(accounts::member(u, "name")));
  return out;
}

}  // namespace korvessa::gui::account_rules
