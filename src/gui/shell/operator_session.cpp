#include "gui/shell/operator_session.h"

#include <vector>

#include "gui/accounts/login_dialog.h"
#include "gui/shell/window_logic.h"

namespace korvessa::gui {

namespace {

QString name_of(const config::Json& user) { return QString::fromStdString(user.value("name", std::string())); }

// The records named exactly `name`, in list order.
std::vector<const config::Json*> named(const config::Json& users, const QString& name) {
  std::vector<const config::Json*> out;
  if (users.is_array())
    for (const auto& u : users)
      if (u.is_object() && name_of(u) == name) out.push_back(&u);
  return out;
}

// The account named for the automatic login, if exactly one record has that exact name. An empty
// name names none: it must never match a record without a name and let it in without a password.
// Nor does a name that two records of an old file share (an administrator and the viewer meant to
// be taken): which one was meant cannot be known, so neither is taken without a password. A name
// that is one account with another only under the key (letter case, invisible characters) is not
// that account.
std::optional<config::Json> automatic(const config::Settings& s) {
  if (s.auto_login_user.trimmed().isEmpty()) return std::nullopt;
  const auto found = named(s.users, s.auto_login_user);
  if (found.size() != 1) return std::nullopt;
  return *found.front();
}

}  // namespace

OperatorSession::OperatorSession(const config::Settings& settings, QWidget* dialog_parent, Ask ask)
    : settings_(settings), parent_(dialog_parent), ask_(std::move(ask)) {}

void OperatorSession::set_user(std::optional<config::Json> user) { set(std::move(user)); }

void OperatorSession::set(std::optional<config::Json> user) {
  user_ = std::move(user);
  if (changed) changed();
}

bool OperatorSession::is_admin() const { return window::counts_as_admin(settings_.users, user_); }

bool OperatorSession::allow(Access access, const QString& reason) {
  if (access == Access::anyone || is_admin()) return true;
  LoginDialog dlg(settings_.users, parent_, reason, true);
  return ask_(dlg);
}

bool OperatorSession::login(bool first) {
  const auto& s = settings_;
  if (!s.users.is_array() || s.users.empty()) {
    set(std::nullopt);
    return true;
  }
  if (first) {
    if (auto a = automatic(s)) {
      set(std::move(a));
      return true;
    }
    if (!s.require_login) {
      set(std::nullopt);
      return true;
    }
  }
  const QString current = user_ ? name_of(*user_) : QString();
  LoginDialog dlg(s.users, parent_, QString(), false, current);
  if (!ask_(dlg)) return false;
  set(dlg.user);
  return true;
}

void OperatorSession::logout() { set(automatic(settings_)); }

void OperatorSession::accounts_changed() {
  if (!user_) {
    set(std::nullopt);
    return;
  }
  // The record as saved now: a role taken away (or given) counts from this moment, not from the
  // next login.
  // By exact name; where an old file left twins of that name, the one with the operator's own
  // password record, never its twin.
  const auto found = named(settings_.users, name_of(*user_));
  for (const config::Json* u : found)
    if (found.size() == 1 || (u->value("salt", config::Json()) == user_->value("salt", config::Json()) &&
                              u->value("hash", config::Json()) == user_->value("hash", config::Json()))) {
      set(*u);
      return;
    }
  // Gone (removed or renamed): as after a logout.
  logout();
}

}  // namespace korvessa::gui
