#pragma once

#include <QString>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/model/accounts.h"
#include "core/model/config.h"

// The checks of the account dialogs as plain functions: each gives the warning text that refuses
// a step, or nullopt when the step may go on.
namespace korvessa::gui::account_rules {

// The warning for a name that accounts::name_problem refuses; nullopt for none.
std::optional<QString> name_problem_text(accounts::NameProblem problem);

// The entries of the user-edit dialog at "Lưu". `editing`: the dialog edits an existing record
// (an empty password then keeps the old one) stored as `stored_name`; `taken`: the other records'
// names. A new name goes by accounts::name_problem; the record's own stored name left exactly as
// it was needs only to differ from the others under the key. Passwords are compared and counted
// (in code points) exactly as typed.
std::optional<QString> user_edit_problem(const QString& name, const QString& pw, const QString& pw2,
                                         const std::set<std::string>& taken, bool editing,
                                         const std::string& stored_name = {});

// Giving the record of role `old_role` the role `new_role` would leave `users` without an
// administrator.
std::optional<QString> demote_problem(const config::Json& users, const std::string& old_role,
                                      const std::string& new_role);

// Deleting a record of role `role` would leave other accounts without an administrator.
std::optional<QString> delete_problem(const config::Json& users, const std::string& role);

// Two records are one account under accounts::name_key (a file written before names were kept
// unique, which loads and works as it is): the dialog does not save such a list until one of them
// is renamed or deleted, and says so with this text.
std::optional<QString> duplicate_problem(const config::Json& users);
// The places in `users` of every record whose name is one account with another record's name
// (accounts::name_key), in list order: the rows the accounts dialog marks as twins.
std::vector<std::size_t> twin_records(const config::Json& users);

// Login at start or the kiosk lock asked for while no administrator exists.
std::optional<QString> security_problem(const config::Json& users, bool require_login,
                                        bool lock_fullscreen);

// The record that the login dialog accepts: the one at `index` of `users` (the entry picked), when
// its name is still exactly `name`, it is an administrator when `admin_only`, and `password` is its
// password; nullptr otherwise. Another record of the same or a like name is never tried in its
// place, so a twin left by an old file neither lets in nor locks out the other.
const config::Json* login_match(const config::Json& users, std::size_t index, const std::string& name,
                                const QString& password, bool admin_only);

// The places in `users` of the records a list offers, in list order (only administrators when
// `admin_only`).
std::vector<std::size_t> account_records(const config::Json& users, bool admin_only);

// "<name> (<role label>)" as the dialogs list an account, the name as accounts::shown_name shows it.
QString account_text(const config::Json& user);
// The texts of the records of `users` at the places `records`, in that order, each distinct: where
// two would read the same (twins of one exact name, long names cut alike) each of them ends in
// " – thứ N", N its place among `records`.
std::vector<QString> account_texts(const config::Json& users, const std::vector<std::size_t>& records);

// Text and data of the automatic-login choices: "(không – hiện ô đăng nhập)" with "", then one
// entry per record (account_texts) with the name.
std::vector<std::pair<QString, QString>> auto_login_entries(const config::Json& users);

}  // namespace korvessa::gui::account_rules
