#include "core/model/crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/base/clock.h"
#include "core/base/fd.h"
#include "core/base/fileio.h"
#include "core/base/paths.h"

namespace korvessa::crypto {

namespace {

constexpr unsigned char VERSION = 0x80;
constexpr size_t TS_LEN = 8, IV_LEN = 16, MAC_LEN = 32, BLOCK = 16;
constexpr size_t HEADER_LEN = 1 + TS_LEN + IV_LEN;

// ---- URL-safe base64 with padding ------------------------------------------------------------

constexpr auto B64_URL = QByteArray::Base64UrlEncoding;

std::string b64_encode(const unsigned char* p, size_t n) {
  return QByteArray(reinterpret_cast<const char*>(p), static_cast<qsizetype>(n))
      .toBase64(B64_URL)
      .toStdString();
}

// Strict decoding: only the URL-safe alphabet, length a multiple of 4, at most two "=" at the end.
// Qt checks the alphabet and the padding but takes unpadded text, which Fernet refuses.
std::optional<std::string> b64_decode(std::string_view s) {
  if (s.size() % 4 != 0) return std::nullopt;
  auto r = QByteArray::fromBase64Encoding(
      QByteArray(s.data(), static_cast<qsizetype>(s.size())),
      B64_URL | QByteArray::AbortOnBase64DecodingErrors);
  if (!r) return std::nullopt;
  return r.decoded.toStdString();
}

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

CipherCtx new_ctx() {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw CryptoError("OpenSSL: không tạo được bộ mã hóa");
  return ctx;
}

std::array<unsigned char, MAC_LEN> hmac(const std::array<unsigned char, 16>& key,
                                        std::string_view data) {
  std::array<unsigned char, MAC_LEN> mac{};
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(), &len) ||
      len != MAC_LEN)
    throw CryptoError("OpenSSL: HMAC thất bại");
  return mac;
}

}  // namespace

// ---- Fernet ------------------------------------------------------------------------------------

Fernet::Fernet(std::string_view key) {
  auto raw = b64_decode(key);
  if (!raw || raw->size() != 32) throw CryptoError("khóa Fernet không hợp lệ");
  std::copy_n(bytes(*raw), 16, signing_key_.begin());
  std::copy_n(bytes(*raw) + 16, 16, encryption_key_.begin());
}

Fernet Fernet::from_key_file(std::string_view bytes) {
  // The key with the white space an editor or another Fernet tool puts around it; the file's size
  // is bounded by its reader, so nothing can hide in that padding.
  constexpr std::string_view blanks = " \t\n\r\v\f";
  if (bytes.size() > MAX_KEY_FILE_BYTES) throw CryptoError("khóa Fernet không hợp lệ");
  std::string_view key = bytes;
  const std::size_t first = key.find_first_not_of(blanks);
  key = first == std::string_view::npos ? std::string_view() : key.substr(first, key.find_last_not_of(blanks) - first + 1);
  if (key.size() != 44) throw CryptoError("khóa Fernet không hợp lệ");
  return Fernet(key);
}

std::string Fernet::generate_key() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) throw CryptoError("OpenSSL: không lấy được số ngẫu nhiên");
  return b64_encode(raw, sizeof raw);
}

std::string Fernet::encrypt(std::string_view plain, std::uint64_t unix_seconds) const {
  std::string data(HEADER_LEN, '\0');
  data[0] = static_cast<char>(VERSION);
  for (size_t i = 0; i < TS_LEN; ++i)
    data[1 + i] = static_cast<char>((unix_seconds >> (8 * (TS_LEN - 1 - i))) & 0xFF);
  auto* iv = reinterpret_cast<unsigned char*>(data.data() + 1 + TS_LEN);
  if (RAND_bytes(iv, IV_LEN) != 1) throw CryptoError("OpenSSL: không lấy được số ngẫu nhiên");

  CipherCtx ctx = new_ctx();
  std::string ct(plain.size() + BLOCK, '\0');
  auto* out = reinterpret_cast<unsigned char*>(ct.data());
  int n1 = 0, n2 = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, encryption_key_.data(), iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out, &n1, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + n1, &n2) != 1)
    throw CryptoError("OpenSSL: mã hóa thất bại");
  data.append(ct.data(), static_cast<size_t>(n1 + n2));
  auto mac = hmac(signing_key_, data);
  data.append(reinterpret_cast<const char*>(mac.data()), mac.size());
  return b64_encode(bytes(data), data.size());
}

std::optional<std::string> Fernet::decrypt(std::string_view token) const {
  auto raw = b64_decode(token);
  if (!raw || raw->size() < HEADER_LEN + BLOCK + MAC_LEN) return std::nullopt;
  const std::string& d = *raw;
  if (static_cast<unsigned char>(d[0]) != VERSION) return std::nullopt;
  const size_t body = d.size() - MAC_LEN;
  if ((body - HEADER_LEN) % BLOCK != 0) return std::nullopt;
  auto mac = hmac(signing_key_, std::string_view(d).substr(0, body));
  if (CRYPTO_memcmp(mac.data(), d.data() + body, MAC_LEN) != 0) return std::nullopt;

  CipherCtx ctx = new_ctx();
  const auto* iv = bytes(d) + 1 + TS_LEN;
  const int ct_len = static_cast<int>(body - HEADER_LEN);
  std::string plain(static_cast<size_t>(ct_len) + BLOCK, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int n1 = 0, n2 = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, encryption_key_.data(), iv) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &n1, bytes(d) + HEADER_LEN, ct_len) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + n1, &n2) != 1)
    return std::nullopt;  // bad padding inside an authentic token
  plain.resize(static_cast<size_t>(n1 + n2));
  return plain;
}

// ---- the per-process key ---------------------------------------------------------------------

namespace {

// The cipher of secret.key. Readers take a copy of the pointer under `cache_mu`, so they see
// either no cipher or a whole one; `generation` lets a load that overlapped reset_cache() avoid
// caching a key read before the restore replaced the file. `pinned`: the key was set by
// use_keys() (possibly none) and the file is not consulted.
using Ring = std::vector<std::shared_ptr<const Fernet>>;
std::mutex cache_mu;
Ring cache;
bool pinned = false;
std::uint64_t generation = 0;
// Serialises loading inside this process, so threads of one process never race to create the
// key file (between processes the exclusive creation decides).
std::mutex load_mu;

struct Cached {
  Ring keys;
  bool settled = false;  // `keys` is the answer (cached or pinned), even when empty
  std::uint64_t generation = 0;
};

Cached cached() {
  std::lock_guard<std::mutex> g(cache_mu);
  return {cache, pinned || !cache.empty(), generation};
}

[[noreturn]] void throw_errno(const std::string& what, int err) {
  throw std::system_error(err, std::generic_category(), what);
}

// Puts `tmp` in place as `path` unless `path` exists: link() (or, where the file system has no
// hard links, a rename that never replaces) is atomic, so the name appears only with the whole key
// behind it. False when another process's key got there first.
bool place_if_absent(const std::string& tmp, const std::string& path) {
  if (::link(tmp.c_str(), path.c_str()) == 0) return true;
  int err = errno;
  if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    err = errno;
  }
  if (err == EEXIST) return false;
  throw_errno("tạo " + path, err);
}

// Creates the key file (mode 0600) unless something exists under its name. The key is written to
// a temporary sibling, synced, and only then given its name, so a process that reads secret.key
// while another makes the first key never finds it empty or half written; of two processes making
// one at once the loser drops its own and reads the winner's. The file and its folder are synced
// before any token made with the key can be saved: a key lost in a power cut would make every
// saved password unreadable for good. A failed write leaves no key file behind.
void create_key_file(const QString& path) {
  const std::string name = path.toStdString();
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0) return;
  std::string tmp = name + ".tmp.XXXXXX";
  int raw = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (raw < 0) throw_errno("tạo " + name, errno);
  QFile file;  // owns the descriptor and closes it
  file.open(raw, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
  try {
    const std::string key = Fernet::generate_key();
    if (::fchmod(raw, 0600) != 0) throw_errno("chmod " + tmp, errno);
    ssize_t n;
    do n = ::write(raw, key.data(), key.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) throw_errno("ghi " + name, errno);
    if (static_cast<size_t>(n) != key.size())
      throw_errno("ghi " + name, ENOSPC);
    if (::fsync(raw) != 0) throw_errno("fsync " + name, errno);
    file.close();
    place_if_absent(tmp, name);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  ::unlink(tmp.c_str());  // the key lives on under its own name (or the other process's did)
  fileio::sync_dir(QFileInfo(path).absolutePath());
}

std::shared_ptr<const Fernet> key_of(const std::string& text, const QString& path) {
  try {
    return std::make_shared<const Fernet>(Fernet::from_key_file(text));
  } catch (const CryptoError&) {
    throw CryptoError("tệp khóa " + path.toStdString() + " không chứa khóa hợp lệ");
  }
}

// The keys in use, the one that encrypts first; none: no key file (and `create` false), or none
// set by use_keys().
Ring get(bool create) {
  if (Cached c = cached(); c.settled) return c.keys;
  std::lock_guard<std::mutex> load(load_mu);
  const Cached c = cached();
  if (c.settled) return c.keys;
  const QString path = paths::key_file();
  if (create) create_key_file(path);
  // The key in use is always the one read back from the file.
  const std::optional<std::string> text = read_key_file(path);
  if (!text) return {};  // nothing cached: a key saved later is read then
  Ring ring{key_of(*text, path)};
  std::lock_guard<std::mutex> g(cache_mu);
  if (generation == c.generation) cache = ring;
  return ring;
}

QString strict_utf8(const std::string& b) {
  // Python-compatible decoding: invalid sequences are errors and an initial BOM is kept.
  QStringDecoder dec(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  QString s = dec(QByteArrayView(b.data(), static_cast<qsizetype>(b.size())));
  if (dec.hasError()) throw CryptoError("mật khẩu giải mã không phải văn bản UTF-8");
  return s;
}

}  // namespace

std::optional<std::string> read_key_file(const QString& path) {
  try {
    return fileio::read_all(path, MAX_KEY_FILE_BYTES);
  } catch (const std::system_error& e) {
    const std::string name = fileio::path_bytes(path);
    if (e.code() == std::errc::no_such_file_or_directory) return std::nullopt;
    // Something that is not a key file at all holds no valid key, as an edited one does.
    if (e.code() == std::errc::invalid_argument) throw CryptoError("tệp khóa " + name + " không phải tệp thường");
    if (e.code() == std::errc::value_too_large) throw CryptoError("tệp khóa " + name + " lớn hơn một khóa");
    throw;
  }
}

std::shared_ptr<const Fernet> load_key_file() {
  const QString path = paths::key_file();
  const std::optional<std::string> text = read_key_file(path);
  if (!text) return nullptr;
  return key_of(*text, path);
}

QString encrypt(const QString& plain) {
  if (plain.isEmpty()) return {};
  const QByteArray utf8 = plain.toUtf8();
  const auto now = static_cast<std::uint64_t>(system_clock().time());
  const Ring keys = get(true);
  if (keys.empty()) throw CryptoError("chưa có khóa mã hóa mật khẩu camera (" + paths::key_file().toStdString() + ")");
  return QString::fromLatin1(
      keys.front()->encrypt(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), now));
}

std::optional<QString> try_decrypt(const QString& token) {
  if (token.isEmpty()) return QString();
  const QByteArray raw = token.toUtf8();
  // A token verifies under the key it was made with and no other, so trying each is safe.
  for (const auto& key : get(false))
    if (auto plain = key->decrypt(std::string_view(raw.constData(), static_cast<size_t>(raw.size()))))
      return strict_utf8(*plain);
  return std::nullopt;  // no key, or none that makes this token
}

QString decrypt(const QString& token) { return try_decrypt(token).value_or(QString()); }

void use_keys(std::vector<std::shared_ptr<const Fernet>> keys) {
  std::erase(keys, nullptr);
  std::lock_guard<std::mutex> g(cache_mu);
  cache = std::move(keys);
  pinned = true;
  ++generation;
}

void use_key(std::shared_ptr<const Fernet> key) {
  use_keys(key ? Ring{std::move(key)} : Ring{});
}

void reset_cache() {
  std::lock_guard<std::mutex> g(cache_mu);
  cache.clear();
  pinned = false;
  ++generation;
}

}  // namespace korvessa::crypto
