#include "core/model/accounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <stdexcept>

namespace korvessa::accounts {

namespace {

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

bool ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

QByteArray random_salt() {
  QByteArray salt(SALT_BYTES, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), SALT_BYTES) != 1)
    throw std::runtime_error("không lấy được số ngẫu nhiên của hệ thống");
  return salt;
}

void fill_secret(config::Json& user, const QString& password) {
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
  return QString::fromStdString(role);
}

std::string hash_password(const QString& password, const QByteArray& salt) {
  const QByteArray pw = password.toUtf8();
  unsigned char key[32];
  ++derivation_count;
  if (PKCS5_PBKDF2_HMAC(pw.constData(), pw.size(),
                        reinterpret_cast<const unsigned char*>(salt.constData()), salt.size(),
                        ITERATIONS, EVP_sha256(), sizeof key, key) != 1)
    throw std::runtime_error("PBKDF2 failed");
  std::string out = to_hex(key, sizeof key);
  OPENSSL_cleanse(key, sizeof key);
  return out;
}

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

void set_password(config::Json& user, const QString& password) { fill_secret(user, password); }

std::string member(const config::Json& user, const char* key) {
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
  const auto salt = decode_hex(salt_it != user.end() ? salt_it->get<std::string>() : std::string());
  if (!salt) return false;
  const std::string derived = hash_password(password, *salt);
  const std::string& stored = hash_it->get_ref<const std::string&>();
  // The length is no secret (always 64 here); the bytes are compared in constant time.
  if (stored.size() != derived.size()) return false;
  return CRYPTO_memcmp(stored.data(), derived.data(), derived.size()) == 0;
}

QString name_key(const QString& name) {
  return name.trimmed().normalized(QString::NormalizationForm_C).toCaseFolded();
}

NameProblem name_problem(const QString& name, const std::set<QString>& taken_keys) {
  const QString key = name_key(name);
  if (key.isEmpty()) return NameProblem::empty;
  return taken_keys.count(key) ? NameProblem::taken : NameProblem::none;
}

std::set<QString> name_keys(const std::set<std::string>& names) {
  std::set<QString> keys;
  for (const std::string& n : names) keys.insert(name_key(QString::fromStdString(n)));
  return keys;
}

const config::Json* find(const config::Json& users, const std::string& name) {
  if (!users.is_array() || name.empty()) return nullptr;
  for (const auto& u : users) {
    if (!u.is_object()) continue;
    const auto it = u.find("name");
    if (it != u.end() && it->is_string() && it->get_ref<const std::string&>() == name) return &u;
  }
  return nullptr;
}

config::Json* find(config::Json& users, const std::string& name) {
  return const_cast<config::Json*>(find(static_cast<const config::Json&>(users), name));
}

std::vector<config::Json> admins(const config::Json& users) {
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
