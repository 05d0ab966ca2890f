#include "gui/accounts/account_rules.h"

#include <QList>
#include <map>

#include "core/model/accounts.h"

namespace korvessa::gui::account_rules {

std::optional<QString> name_problem_text(accounts::NameProblem problem) {
  switch (problem) {
    case accounts::NameProblem::empty:
      return QStringLiteral("Chưa nhập tên.");
    case accounts::NameProblem::hidden_character:
      return QStringLiteral("Tên không được chứa ký tự điều khiển hay ký tự ẩn (xuống dòng, ký tự không thấy được…).");
    case accounts::NameProblem::too_long:
      return QStringLiteral("Tên dài quá %1 ký tự.").arg(accounts::MAX_NAME_CHARS);
    case accounts::NameProblem::taken:
      return QStringLiteral("Tên này đã có.");
    case accounts::NameProblem::none:
      break;
  }
  return std::nullopt;
}

std::optional<QString> user_edit_problem(const QString& name, const QString& pw, const QString& pw2,
                                         const std::set<std::string>& taken, bool editing,
                                         const std::string& stored_name) {
  const std::set<QString> keys = accounts::name_keys(taken);
  auto problem = accounts::name_problem(name, keys);
  // A record's own stored name, kept as it is, is no new name: a password can be changed without a
  // rename, though another account's key still refuses it (the twins must part).
  using P = accounts::NameProblem;
  if (editing && name.toStdString() == stored_name && (problem == P::hidden_character || problem == P::too_long))
    problem = keys.count(accounts::name_key(name)) ? P::taken : P::none;
  if (auto text = name_problem_text(problem)) return text;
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
  // Each key with the first name it was seen under: twins that look different ("admin" and
  // "Admin") are both named, so the operator sees which two rows of the table are meant.
  std::map<QString, std::string> seen;
  for (const auto& u : users) {
    if (!u.is_object()) continue;
    const std::string name = accounts::member(u, "name");
    const auto [first, fresh] = seen.emplace(accounts::name_key(QString::fromStdString(name)), name);
    if (fresh) continue;
    const QString shown = accounts::shown_name(name), earlier = accounts::shown_name(first->second);
    const QString names = shown == earlier ? QStringLiteral(" \"%1\"").arg(shown)
                                           : QStringLiteral(": \"%1\" và \"%2\"").arg(earlier, shown);
    return QStringLiteral("Có hai tài khoản cùng tên") + names +
           QStringLiteral(" – hãy đổi tên hoặc xóa một tài khoản rồi lưu lại.");
  }
  return std::nullopt;
}

std::vector<std::size_t> twin_records(const config::Json& users) {
  std::vector<std::size_t> out;
  if (!users.is_array()) return out;
  std::vector<QString> keys(users.size());
  std::map<QString, int> count;
  for (std::size_t i = 0; i < users.size(); ++i) {
    if (!users[i].is_object()) continue;
    keys[i] = accounts::name_key(QString::fromStdString(accounts::member(users[i], "name")));
    ++count[keys[i]];
  }
  for (std::size_t i = 0; i < users.size(); ++i)
    if (users[i].is_object() && count[keys[i]] > 1) out.push_back(i);
  return out;
}

std::optional<QString> security_problem(const config::Json& users, bool require_login,
                                        bool lock_fullscreen) {
  if ((require_login || lock_fullscreen) && accounts::admins(users).empty())
    return QStringLiteral("Cần tạo ít nhất một tài khoản Quản trị trước khi bật bảo mật.");
  return std::nullopt;
}

const config::Json* login_match(const config::Json& users, std::size_t index, const std::string& name,
                                const QString& password, bool admin_only) {
  if (!users.is_array() || index >= users.size()) return nullptr;
  const config::Json& u = users[index];
  if (!u.is_object()) return nullptr;
  const auto it = u.find("name");
  if (it == u.end() || !it->is_string() || it->get_ref<const std::string&>() != name) return nullptr;
  if (admin_only && accounts::member(u, "role") != accounts::ADMIN) return nullptr;
  return accounts::check(u, password) ? &u : nullptr;
}

QString account_text(const config::Json& user) {
  return accounts::shown_name(accounts::member(user, "name")) + QStringLiteral(" (") +
         accounts::role_label(accounts::member(user, "role")) + QStringLiteral(")");
}

std::vector<QString> account_texts(const config::Json& users, const std::vector<std::size_t>& records) {
  std::vector<QString> texts;
  std::map<QString, int> count;
  for (std::size_t i : records) ++count[texts.emplace_back(account_text(users.at(i)))];
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (count[texts[i]] > 1) texts[i] += QStringLiteral(" – thứ %1").arg(i + 1);
  return texts;
}

std::vector<std::pair<QString, QString>> auto_login_entries(const config::Json& users) {
  std::vector<std::pair<QString, QString>> out{{QStringLiteral("(không – hiện ô đăng nhập)"), QString()}};
  const auto records = account_records(users, false);
  const auto texts = account_texts(users, records);
  for (std::size_t i = 0; i < records.size(); ++i)
    out.emplace_back(texts[i], QString::fromStdString(accounts::member(users[records[i]], "name")));
  return out;
}

std::vector<std::size_t> account_records(const config::Json& users, bool admin_only) {
  std::vector<std::size_t> out;
  if (users.is_array())
    for (std::size_t i = 0; i < users.size(); ++i)
      if (users[i].is_object() && (!admin_only || accounts::member(users[i], "role") == accounts::ADMIN))
        out.push_back(i);
  return out;
}

}  // namespace korvessa::gui::account_rules
