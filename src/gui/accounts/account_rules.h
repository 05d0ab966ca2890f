#pragma once

#include <QString>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/model/config.h"

// The checks of the account dialogs as plain functions: each gives the warning text that refuses
// a step, or nullopt when the step may go on.
namespace korvessa::gui::account_rules {

// The entries of the user-edit dialog at "Lưu". `editing`: the dialog edits an existing record
// (an empty password then keeps the old one); `taken`: the other records' names. The name goes by
// accounts::name_problem. Passwords are compared and counted (in code points) exactly as typed.
std::optional<QString> user_edit_problem(const QString& name, const QString& pw, const QString& pw2,
                                         const std::set<std::string>& taken, bool editing);

// Giving the record of role `old_role` the role `new_role` would leave `users` without an
// administrator.
std::optional<QString> demote_problem(const config::Json& users, const std::string& old_role,
                                      const std::string& new_role);

// Deleting a record of role `role` would leave other accounts without an administrator.
std::optional<QString> delete_problem(const config::Json& users, const std::string& role);

// Two records share a name by accounts::name_problem (a file written before names were kept unique): the login could not
// tell them apart, so the list is not saved until one is renamed or deleted.
std::optional<QString> duplicate_problem(const config::Json& users);

// Login at start or the kiosk lock asked for while no administrator exists.
std::optional<QString> security_problem(const config::Json& users, bool require_login,
                                        bool lock_fullscreen);

// The record that the login dialog accepts: the first record named `name` (among administrators
// only when `admin_only`) whose password is `password`; nullptr otherwise. In administrator mode
// a viewer of the same name (a hand-edited file) never passes.
const config::Json* login_match(const config::Json& users, const std::string& name,
                                const QString& password, bool admin_only);

// Text and data of the automatic-login choices: "(không – hiện ô đăng nhập)" with "", then one
// entry per record, "<name> (<role label>)" with the name.
std::vector<std::pair<QString, QString>> auto_login_entries(const config::Json& users);

// "<name> (<role label>)" as the dialogs list an account.
QString account_text(const config::Json& user);

}  // namespace korvessa::gui::account_rules
