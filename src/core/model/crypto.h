#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Camera passwords at rest: Fernet tokens (AES-128-CBC with PKCS#7 padding, HMAC-SHA256,
// URL-safe base64 with padding) under the per-user key file secret.key. Key and tokens follow the
// published Fernet format exactly, so a config.json with the secret.key of the same data folder
// decrypts on any installation and with any other Fernet implementation.
//
// Thread-safety: every function may be called from any thread. The key is loaded at the first
// non-empty conversion and kept for the life of the process (until reset_cache()). Only
// encrypt() creates a key file (saving a password needs one); decrypting never does, since a new
// key could never read the tokens already stored.
namespace korvessa::crypto {

// The key file holds no valid key, or a verified token does not hold UTF-8 text.
struct CryptoError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A key file is a key and a little white space; anything larger is not read further.
inline constexpr std::size_t MAX_KEY_FILE_BYTES = 64;

// One Fernet key: immutable once built, safe to use from several threads at once.
class Fernet {
 public:
  // `key` is the 44-character URL-safe base64 text of 32 bytes (signing key, then encryption
  // key). Throws CryptoError for anything else.
  explicit Fernet(std::string_view key);
  // The key of a secret.key file's bytes: the 44 characters of the key, with any ASCII white
  // space (space, tab, line feed, carriage return, vertical tab, form feed) around them, at most
  // MAX_KEY_FILE_BYTES in all. Throws CryptoError for anything else.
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


// The bytes of the key file at `path`, or nothing when no file is there. Read as fileio::read_all
// reads a stored file (a link is followed, the file reached must be regular: a link to a device or
// a FIFO would never end or never answer), at most MAX_KEY_FILE_BYTES of it. Throws
// std::system_error when it cannot be read, CryptoError when it is not a regular file or larger.
std::optional<std::string> read_key_file(const QString& path);

// The key of secret.key as read_key_file and from_key_file take it; nothing when there is no key
// file. Throws as they do.
std::shared_ptr<const Fernet> load_key_file();

// Clear text to token. Empty text gives empty text without touching the key file. Creates the
// key file when there is none (and no key was set with use_keys()).
// Throws std::system_error when the key file cannot be created or read, CryptoError when it
// holds no valid key.
QString encrypt(const QString& plain);

// Token to clear text. Empty token gives empty text without touching the key file; a token that
// does not verify, or any token while there is no key, gives empty text. Never creates a key file.
// Throws std::system_error when the key file cannot be read, CryptoError when it holds no valid
// key or the token verifies but its content is not UTF-8.
QString decrypt(const QString& token);

// As decrypt(), but tells a token that does not verify (nothing) apart from an empty password.
std::optional<QString> try_decrypt(const QString& token);

// Makes `keys` the keys of this process until reset_cache(): the key file is no longer read or
// created. A token decrypts under whichever of them made it (a token verifies under its own key
// only); encrypt() uses the first. With none every non-empty encrypt() fails with CryptoError
// and no token decrypts. The recording service sets the keys of the passwords it records with.
void use_keys(std::vector<std::shared_ptr<const Fernet>> keys);
// use_keys() with `key` alone, or with none when it is null.
void use_key(std::shared_ptr<const Fernet> key);

// Forgets the loaded key (and those set with use_keys()); the next non-empty conversion reads
// secret.key again. Called by the configuration restore after it has put a restored key file in
// place.
void reset_cache();

}  // namespace korvessa::crypto
