#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/model/config.h"

// Operator accounts as the configuration stores them (`users`): the roles, the records and their
// password hashes. The only code that derives or checks a password.
//
// A record is a JSON object with exactly these text members, in this order: "name", "role",
// "salt" (16 random bytes as 32 lower-case hex digits) and "hash" (PBKDF2-HMAC-SHA256 over the
// UTF-8 of the password as typed and the salt bytes, ITERATIONS rounds, 32 bytes as 64 lower-case
// hex digits). Neither the algorithm nor the round count is stored: every check uses ITERATIONS,
// so records stay readable by any PBKDF2 implementation.
//
// While a list holds no administrator record, every operator counts as administrator
// (`admins(users).empty()`).
//
// No state of its own; functions work on what they are given. A derivation takes a noticeable
// fraction of a second by design; callers run one per user action.
namespace korvessa::accounts {

inline const std::string ADMIN = "admin";
inline const std::string VIEWER = "viewer";
inline constexpr int ITERATIONS = 200000;
inline constexpr int SALT_BYTES = 16;

// (role, label shown to the operator), administrator first.
const std::vector<std::pair<std::string, QString>>& ROLE_LABELS();
// The label of `role`; the role text itself when it has none.
QString role_label(const std::string& role);

// The derivation as 64 lower-case hex digits.
std::string hash_password(const QString& password, const QByteArray& salt);

// Decodes hex text into bytes: two digits per byte, either letter case, ASCII white space allowed
// between two-digit groups. nullopt for an odd digit count or any other character.
std::optional<QByteArray> decode_hex(const std::string& text);

// A new record with a fresh salt from the system's CSPRNG. Validates nothing; the record is not
// put into any list. Throws std::runtime_error when the random source fails.
config::Json make_user(const std::string& name, const std::string& role, const QString& password);

// A fresh salt and hash in `user` (in place); "name" and "role" and the member order stay.
void set_password(config::Json& user, const QString& password);

// True exactly when `password` is the record's password. A salt that is not hex text is false
// without a derivation; the comparison of the stored hash takes the same time wherever the two
// texts differ, and an upper-case or other-length stored hash never matches.
bool check(const config::Json& user, const QString& password);

// Account names. Two names are one account when their keys agree: Unicode's caseless identifier
// match (NFKC, case folding, default-ignorable code points removed: ICU's NFKC_Casefold), white
// space around the name dropped, and a dot above on a letter that already carries its dot (i, j)
// dropped, since nobody sees it ("ADMİN" folds to "admi" + U+0307 + "n"). So "admin", "Admin",
// "ａｄｍｉｎ", "admin" + U+200B, a composed and a decomposed "Quản lý" are one account.
//
// The rule for a name given to a new or renamed account (the account dialogs, the setup wizard):
// not empty once trimmed, no control, format or other invisible character (categories Cc, Cf,
// Cs, Zl, Zp and every default-ignorable code point the key would erase), at most MAX_NAME_CHARS
// characters (code points of its NFC form), and no other account's key. Names stay stored as given
// (trimmed). Stored lists are not held to it: a configuration or archive written before holds
// names as they are, twins under the key included, and they load; such lists are told apart by
// their exact names and positions (LoginDialog, the accounts dialog), never by the key.
enum class NameProblem { none, empty, hidden_character, too_long, taken };
inline constexpr int MAX_NAME_CHARS = 64;
// The key names are compared by. Throws std::runtime_error when ICU's data cannot be had.
QString name_key(const QString& name);
// `name` as typed for a new or renamed account, judged against the keys (name_key) of the names
// already taken.
NameProblem name_problem(const QString& name, const std::set<QString>& taken_keys);
// The keys of `names`.
std::set<QString> name_keys(const std::set<std::string>& names);
// A stored name as a list or label shows it: every character a new name may not hold written as
// a visible escape ("\n", "\x1b", "\u200b"), so names that differ only by them look different,
// cut after MAX_NAME_CHARS characters with "…". Bytes that are not UTF-8 show as U+FFFD.
QString shown_name(const std::string& name);

// The first record whose "name" equals `name` exactly; nullptr when none and for an empty name.
const config::Json* find(const config::Json& users, const std::string& name);
config::Json* find(config::Json& users, const std::string& name);

// The records whose "role" is exactly ADMIN, in list order (copies).
std::vector<config::Json> admins(const config::Json& users);

// The first administrator record whose password is `password`; nullptr when none. A viewer's
// password never passes.
const config::Json* check_admin(const config::Json& users, const QString& password);

// A record's text member, empty when absent or not text.
std::string member(const config::Json& user, const char* key);

// Derivations run by this process so far (each one costs ITERATIONS rounds).
std::uint64_t derivations();

}  // namespace korvessa::accounts
