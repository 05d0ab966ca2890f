#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Camera passwords at rest: Fernet tokens (AES-128-CBC with PKCS#7 padding, HMAC-SHA256,
// URL-safe base64 with padding) under the per-user key file secret.key. Key and tokens follow the
// published Fernet format exactly, so a config.json with the secret.key of the same data folder
// decrypts on any installation and with any other Fernet implementation.
//
// Thread-safety: every function may be called from any thread. The key is loaded at the first
// non-empty conversion and kept for the life of the process (until reset_cache()).
namespace korvessa::crypto {

// The key file holds no valid key, or a verified token does not hold UTF-8 text.
struct CryptoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One Fernet key: immutable once built, safe to use from several threads at once.
class Fernet {
 public:
  // `key` is the 44-character URL-safe base64 text of 32 bytes (signing key, then encryption
  // key). Throws CryptoError for anything else.
  explicit Fernet(std::string_view key);
  // The key of a secret.key file's bytes, read as every process reads it (surrounding ASCII
  // white space ignored). Throws CryptoError when they hold no valid key.
  static Fernet from_key_file(std::string_view bytes);

  // A fresh random key in its text form (44 characters ending in "=").
  static std::string generate_key();

  // Token of `plain` stamped with `unix_seconds`, with a fresh random IV.
  std::string encrypt(std::string_view plain, std::uint64_t unix_seconds) const;
  // The plain bytes, or nothing when the token does not verify under this key (altered,
  // truncated, not a token, another key, bad padding). The time stamp is not checked.
  std::optional<std::string> decrypt(std::string_view token) const;

 private:
  std::array<unsigned char, 16> signing_key_{};
  std::array<unsigned char, 16> encryption_key_{};
};

// Clear text to token. Empty text gives empty text without touching the key file.
// Throws std::system_error when the key file cannot be created or read, CryptoError when it
// holds no valid key.
QString encrypt(const QString& plain);

// Token to clear text. Empty token gives empty text without touching the key file; a token that
// does not verify gives empty text. Errors as for encrypt(); CryptoError also when the token
// verifies but its content is not UTF-8.
QString decrypt(const QString& token);

// As decrypt(), but tells a token that does not verify (nothing) apart from an empty password.
std::optional<QString> try_decrypt(const QString& token);

// Forgets the loaded key; the next non-empty conversion reads secret.key again. Called by the
// configuration restore after it has put a restored key file in place.
void reset_cache();

}  // namespace korvessa::crypto
