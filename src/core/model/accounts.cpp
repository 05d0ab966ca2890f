/*
 * Keeps user accounts as JSON objects with a name, a role, a hex salt and a hex PBKDF2 hash, and
 * checks passwords against them. make_user and set_password store a fresh salt with its hash;
 * check decodes that salt, derives again and compares. New names are judged by name_problem, which
 * compares folded keys made by name_key, so names that differ only in case or compatibility form
 * collide. Lookups with find, in contrast, compare the stored name exactly. The only changing
 * shared state is an atomic counter of derivations.
 */
#include "core/model/accounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <QList>
#include <QStringDecoder>

#include <atomic>
#include <stdexcept>

namespace korvessa::accounts {

namespace {

// Raised before each derivation starts, so one that fails is counted as well. It is atomic because
// hashing may run on several threads.
std::atomic<std::uint64_t> derivation_count{0};

std::string to_hex(const unsigned char* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0x0f]);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A fixed ASCII set, since the result of isspace() depends on the locale.
bool ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

QByteArray random_salt() {
  QByteArray salt(SALT_BYTES, '\0');
  // RAND_bytes reports success only with 1. Going on after a failure would leave the salt all
  // zeros, the same for every user.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), SALT_BYTES) != 1)
    throw std::runtime_error("không lấy được số ngẫu nhiên của hệ thống");
  return salt;
}

void fill_secret(config::Json& user, const QString& password) {
  // A new salt for each password gives two users with the same password different hashes, and
  // makes a reused password hash differently.
  const QByteArray salt = random_salt();
  user["salt"] = to_hex(reinterpret_cast<const unsigned char*>(salt.constData()), salt.size());
  user["hash"] = hash_password(password, salt);
}

}  // namespace

const std::vector<std::pair<std::string, QString>>& ROLE_LABELS() {
  static const std::vector<std::pair<std::string, QString>> labels{
      {ADMIN, QStringLiteral("Quản trị")}, {VIEWER, QStringLiteral("Người xem")}};
  return labels;
}

QString role_label(const std::string& role) {
  for (const auto& [key, label] : ROLE_LABELS())
    if (key == role) return label;
  // A role without a label is shown by its stored name.
  return QString::fromStdString(role);
}

// Neither the iteration count nor the digest is stored in the user record, so changing either
// makes every existing hash stop matching. The password is hashed as its plain UTF-8 bytes, with
// no normalisation, and the 32-byte key becomes 64 hex digits.
std::string hash_password(const QString& password, const QByteArray& salt) {
  const QByteArray pw = password.toUtf8();
  unsigned char key[32];
  ++derivation_count;
  if (PKCS5_PBKDF2_HMAC(pw.constData(), pw.size(),
                        reinterpret_cast<const unsigned char*>(salt.constData()), salt.size(),
                        ITERATIONS, EVP_sha256(), sizeof key, key) != 1)
    throw std::runtime_error("PBKDF2 failed");
  std::string out = to_hex(key, sizeof key);
  // OPENSSL_cleanse is used because the compiler may drop a plain memset on a buffer that is not
  // read again.
  OPENSSL_cleanse(key, sizeof key);
  return out;
}

// Blanks are skipped between pairs but not inside one: "0a ff" gives two bytes, "0 a" fails, and
// so does a single digit at the end. Empty text gives an empty array, which differs from the
// nullopt of a failure.
std::optional<QByteArray> decode_hex(const std::string& text) {
  QByteArray out;
  size_t i = 0;
  while (i < text.size()) {
    if (ascii_space(text[i])) {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.append(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

config::Json make_user(const std::string& name, const std::string& role, const QString& password) {
  config::Json user = config::Json::object();
  user["name"] = name;
  user["role"] = role;
  fill_secret(user, password);
  return user;
}

// Only the salt and the hash are replaced; name, role and any other members of the record stay.
void set_password(config::Json& user, const QString& password) { fill_secret(user, password); }

std::string member(const config::Json& user, const char* key) {
  // A missing member, one of another type and a record that is no object all give "", so callers
  // can compare the result directly.
  if (!user.is_object()) return {};
  const auto it = user.find(key);
  if (it == user.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool check(const config::Json& user, const QString& password) {
  if (!user.is_object()) return false;
  const auto salt_it = user.find("salt");
  const auto hash_it = user.find("hash");
  // Members of another type come only from a hand-edited file: such a record never matches.
  if (salt_it != user.end() && !salt_it->is_string()) return false;
  if (hash_it == user.end() || !hash_it->is_string()) return false;
  // A record without a salt is derived with an empty one, while a salt that is not valid hex never
  // matches.
  const auto salt = decode_hex(salt_it != user.end() ? salt_it->get<std::string>() : std::string());
  if (!salt) return false;
  const std::string derived = hash_password(password, *salt);
  const std::string& stored = hash_it->get_ref<const std::string&>();
  // The length is no secret (always 64 here); the bytes are compared in constant time.
  if (stored.size() != derived.size()) return false;
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must be equal by
  // now. Derived hashes use lower-case digits, so a stored hash in upper case does not match.
  return CRYPTO_memcmp(stored.data(), derived.data(), derived.size()) == 0;
}

namespace {

// The code point at `i` of `text` (a lone surrogate as itself), and how many units it took.
std::pair<char32_t, qsizetype> code_point_at(QStringView text, qsizetype i) {
  const QChar c = text[i];
  // The bounds test comes before text[i + 1] is read, so a high surrogate at the very end is
  // returned alone.
  if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
    return {QChar::surrogateToUcs4(c, text[i + 1]), 2};
  return {c.unicode(), 1};
}

// What a new name may not hold: controls, format characters (bidirectional overrides, joiners,
// the byte-order mark), lone surrogates, line and paragraph separators, and whatever else the key
// erases as default-ignorable (variation selectors, fillers): each would make two names look alike
// or make one look like something else.
bool hidden_character(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
  }
}

const icu::Normalizer2& casefold() {
  UErrorCode err = U_ZERO_ERROR;
  // The instance belongs to ICU and must not be deleted.
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCCasefoldInstance(err);
  if (U_FAILURE(err) || !n) throw std::runtime_error(std::string("ICU NFKC_Casefold: ") + u_errorName(err));
  return *n;
}

icu::UnicodeString normalized(const icu::Normalizer2& n, const icu::UnicodeString& in) {
  UErrorCode err = U_ZERO_ERROR;
  icu::UnicodeString out = n.normalize(in, err);
  if (U_FAILURE(err)) throw std::runtime_error(std::string("ICU normalize: ") + u_errorName(err));
  return out;
}

// Drops U+0307 COMBINING DOT ABOVE where Unicode's After_Soft_Dotted holds (a soft-dotted letter
// before it, no starter or other mark above between): the letter shows its own dot, so the one
// added is invisible. Case folding leaves it from İ (U+0130). True when something was dropped.
bool drop_invisible_dots(icu::UnicodeString& s) {
  icu::UnicodeString out;
  bool after_soft_dotted = false, dropped = false;
  for (int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    i += U16_LENGTH(c);
    const uint8_t cc = u_getCombiningClass(c);
    if (c == 0x0307 && after_soft_dotted) {
      dropped = true;
      continue;
    }
    // Each starter sets the state anew and a mark of class 230 (above) clears it, while marks of
    // other classes, such as a dot below, leave it as it was. İ folds to "i" plus U+0307, and
    // dropping that mark gives it the same key as "i".
    if (cc == 0) after_soft_dotted = u_hasBinaryProperty(c, UCHAR_SOFT_DOTTED);
    else if (cc == 230) after_soft_dotted = false;
    out.append(c);
  }
  if (dropped) s = out;
  return dropped;
}

}  // namespace

QString name_key(const QString& name) {
  const icu::Normalizer2& n = casefold();
  icu::UnicodeString folded =
      normalized(n, icu::UnicodeString(reinterpret_cast<const UChar*>(name.utf16()), static_cast<int32_t>(name.size())));
  // Dropping a mark may let the marks after it compose: normalised once more.
  if (drop_invisible_dots(folded)) folded = normalized(n, folded);
  // getBuffer() is not NUL-terminated, so the length is passed along, and QString copies the text
  // before folded is destroyed. Trimming comes last because compatibility folding can itself
  // produce a space at the start, as it does for U+00A8.
  return QString(reinterpret_cast<const QChar*>(folded.getBuffer()), folded.length()).trimmed();
}

NameProblem name_problem(const QString& name, const std::set<QString>& taken_keys) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return NameProblem::empty;
  for (qsizetype i = 0; i < trimmed.size();) {
    const auto [c, units] = code_point_at(trimmed, i);
    if (hidden_character(c)) return NameProblem::hidden_character;
    i += units;
  }
  // Counted in composed code points, so "e" followed by a combining accent is one character, and a
  // name of exactly MAX_NAME_CHARS passes.
  if (trimmed.normalized(QString::NormalizationForm_C).toUcs4().size() > MAX_NAME_CHARS)
    return NameProblem::too_long;
  const QString key = name_key(trimmed);
  if (key.isEmpty()) return NameProblem::empty;
  // taken_keys must hold results of name_key, as name_keys returns them; raw names would miss
  // matches.
  return taken_keys.count(key) ? NameProblem::taken : NameProblem::none;
}

std::set<QString> name_keys(const std::set<std::string>& names) {
  // Names with the same key merge into one entry, so the set can be smaller than its input.
  std::set<QString> keys;
  for (const std::string& n : names) keys.insert(name_key(QString::fromStdString(n)));
  return keys;
}

QString shown_name(const std::string& name) {
  // A byte-order mark in front is part of the name here, to be shown like any hidden character.
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  const QString text = utf8(QByteArrayView(name.data(), qsizetype(name.size())));
  QString out;
  qsizetype i = 0;
  // The limit counts characters read, not written: an escape such as "\x1b" counts as one but adds
  // four, so the result can be longer than MAX_NAME_CHARS.
  for (int shown = 0; i < text.size() && shown < MAX_NAME_CHARS; ++shown) {
    const auto [c, units] = code_point_at(text, i);
    if (!hidden_character(c)) out += QStringView(text).mid(i, units);
    else if (c == U'\n') out += QStringLiteral("\\n");
    else if (c == U'\t') out += QStringLiteral("\\t");
    else if (c <= 0xff) out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    else out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
    i += units;
  }
  // The ellipsis appears only when text is left over, so a name of exactly the maximum length is
  // shown without it.
  if (i < text.size()) out += QChar(0x2026);
  return out;
}

const config::Json* find(const config::Json& users, const std::string& name) {
  // An empty name finds nothing, even if a record holds an empty name. With duplicates the first
  // record wins.
  if (!users.is_array() || name.empty()) return nullptr;
  for (const auto& u : users) {
    if (!u.is_object()) continue;
    const auto it = u.find("name");
    if (it != u.end() && it->is_string() && it->get_ref<const std::string&>() == name) return &u;
  }
  return nullptr;
}

config::Json* find(config::Json& users, const std::string& name) {
  // Removing const is valid because the array was passed in as non-const. The pointer leads into
  // that array, so adding or erasing users may invalidate it.
  return const_cast<config::Json*>(find(static_cast<const config::Json&>(users), name));
}

std::vector<config::Json> admins(const config::Json& users) {
  // Holds copies, so changes to them do not reach the user list.
  std::vector<config::Json> out;
  if (!users.is_array()) return out;
  for (const auto& u : users)
    if (u.is_object() && member(u, "role") == ADMIN) out.push_back(u);
  return out;
}

const config::Json* check_admin(const config::Json& users, const QString& password) {
  if (!users.is_array()) return nullptr;
  for (const auto& u : users)
    if (u.is_object() && member(u, "role") == ADMIN && check(u, password)) return &u;
  return nullptr;
}

std::uint64_t derivations() { return derivation_count.load(); }

}  // namespace korvessa::accounts
