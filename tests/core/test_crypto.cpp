#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <functional>
#include <set>
#include <system_error>
#include <thread>

#include "core/base/fileio.h"
#include "core/base/jsonio.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/model/crypto.h"
#include "support/temp_home.h"

namespace crypto = korvessa::crypto;
namespace fileio = korvessa::fileio;
namespace process = korvessa::process;
using korvessa::testing::TempHome;

namespace {

// Debian's python3-cryptography is the reference Fernet implementation for the interop tests.
const char* PY_DECRYPT = R"(
import sys, json
from cryptography.fernet import Fernet
f = Fernet(open(sys.argv[1], 'rb').read().strip())
print(json.dumps([f.decrypt(t.encode()).decode('utf-8') for t in sys.argv[2:]]))
)";

// Tokens stamped at the given time: python3 - <key file> <unix time> <passwords...>
const char* PY_ENCRYPT_AT = R"(
import sys, json
from cryptography.fernet import Fernet
f = Fernet(open(sys.argv[1], 'rb').read().strip())
print(json.dumps([f.encrypt_at_time(p.encode(), int(sys.argv[2])).decode() for p in sys.argv[3:]]))
)";

// Tokens that verify under the key but that no encrypt() would make: one whose plain text has an
// invalid PKCS#7 padding, one whose plain text is not UTF-8.
const char* PY_ODD_TOKENS = R"(
import sys, json, os, struct, hmac, hashlib, base64
from cryptography.fernet import Fernet
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
raw = open(sys.argv[1], 'rb').read().strip()
key = base64.urlsafe_b64decode(raw)
iv = os.urandom(16)
enc = Cipher(algorithms.AES(key[16:]), modes.CBC(iv)).encryptor()
data = b'\x80' + struct.pack('>Q', 1700000000) + iv + enc.update(b'\x00' * 16) + enc.finalize()
bad_padding = base64.urlsafe_b64encode(data + hmac.new(key[:16], data, hashlib.sha256).digest())
print(json.dumps({'bad_padding': bad_padding.decode(),
                  'not_utf8': Fernet(raw).encrypt(b'ab\xff\xfe').decode()}))
)";

korvessa::jsonio::Json python(const char* script, std::vector<std::string> args) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = process::run(argv, 60);
  EXPECT_TRUE(r.status.success()) << r.err;
  return korvessa::jsonio::parse(r.out);
}

std::string key_path() { return korvessa::paths::key_file().toStdString(); }
bool key_exists() { return QFileInfo::exists(korvessa::paths::key_file()); }
void write_key_file(const std::string& text) {
  QFile f(korvessa::paths::key_file());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text.data(), static_cast<qint64>(text.size()));
}

class Crypto : public ::testing::Test {
 protected:
  void SetUp() override { crypto::reset_cache(); }
  void TearDown() override { crypto::reset_cache(); }
  TempHome home;
};

// Tests in one process each get the key of their own temporary home, never a key cached from
// the one before (a configuration saved under it would not decrypt in a child process).
TEST(CryptoHomes, EachTemporaryHomeHasItsOwnKey) {
  QString token;
  {
    TempHome first;
    token = crypto::encrypt("kênh");
  }
  TempHome second;
  EXPECT_EQ(crypto::try_decrypt(token), std::nullopt);
  EXPECT_FALSE(crypto::encrypt("kênh").isEmpty());
  EXPECT_TRUE(key_exists());
}

TEST_F(Crypto, EmptyTextNeverTouchesTheKey) {
  EXPECT_EQ(crypto::encrypt(QString()), QString());
  EXPECT_EQ(crypto::decrypt(QString()), QString());
  EXPECT_EQ(crypto::try_decrypt(QString()), QString());
  EXPECT_FALSE(key_exists());
}

TEST_F(Crypto, FirstUseCreatesPrivateKeyFile) {
  crypto::encrypt("x");
  struct stat st {};
  ASSERT_EQ(::stat(key_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string key = fileio::read_all(korvessa::paths::key_file());
  EXPECT_EQ(key.size(), 44u);
  EXPECT_EQ(key.back(), '=');
  EXPECT_NO_THROW(crypto::Fernet{key});
}

TEST_F(Crypto, RoundTripsAndTokenLengths) {
  struct Case {
    std::string plain;
    int token_chars;
  };
  const std::vector<Case> cases = {
      {"a", 100},
      {"12345678", 100},
      {std::string(15, 'p'), 100},
      {std::string(16, 'p'), 120},
      {std::string(31, 'p'), 120},
      {std::string(32, 'p'), 140},
      {std::string(47, 'p'), 140},
      {"Mật khẩu@cổng:/ trước", 120},  // 26 UTF-8 bytes
      {"a@b:c/d", 100},
  };
  for (const auto& c : cases) {
    const QString plain = QString::fromStdString(c.plain);
    const QString t1 = crypto::encrypt(plain), t2 = crypto::encrypt(plain);
    EXPECT_EQ(t1.size(), c.token_chars) << c.plain;
    EXPECT_NE(t1, t2) << "fresh IV per token";
    EXPECT_EQ(crypto::decrypt(t1), plain);
    EXPECT_EQ(crypto::decrypt(t2), plain);
  }
}

TEST_F(Crypto, InteroperatesWithPythonFernet) {
  const std::vector<QString> plains = {"admin123", "Mật khẩu cổng trước", "p@ss:w/rd", "x"};
  std::vector<std::string> tokens;
  for (const auto& p : plains) tokens.push_back(crypto::encrypt(p).toStdString());
  tokens.insert(tokens.begin(), key_path());
  auto back = python(PY_DECRYPT, tokens);
  ASSERT_EQ(back.size(), plains.size());
  for (size_t i = 0; i < plains.size(); ++i)
    EXPECT_EQ(QString::fromStdString(back[i].get<std::string>()), plains[i]);

  // Python's tokens, including ones stamped long ago and far in the future, decrypt here.
  for (const char* when : {"0", "1000000000", "4102444800"}) {
    auto made = python(PY_ENCRYPT_AT, {key_path(), when, "Cổng 1", "secret"});
    EXPECT_EQ(crypto::decrypt(QString::fromStdString(made[0].get<std::string>())), "Cổng 1");
    EXPECT_EQ(crypto::decrypt(QString::fromStdString(made[1].get<std::string>())), "secret");
  }
}

TEST_F(Crypto, PythonKeyWithLineEndIsAccepted) {
  auto r = process::run({"/usr/bin/python3", "-c",
                         "from cryptography.fernet import Fernet; print(Fernet.generate_key().decode())"},
                        60);
  ASSERT_TRUE(r.status.success());
  ASSERT_EQ(r.out.back(), '\n');
  write_key_file(r.out);
  auto made = python(PY_ENCRYPT_AT, {key_path(), "1700000000", "hello"});
  EXPECT_EQ(crypto::decrypt(QString::fromStdString(made[0].get<std::string>())), "hello");
  EXPECT_EQ(fileio::read_all(korvessa::paths::key_file()), r.out) << "never rewritten";
}

TEST_F(Crypto, TokensThatDoNotVerifyGiveEmptyText) {
  const QString good = crypto::encrypt("camera-password");
  QString tampered = good;
  const int mid = static_cast<int>(good.size() / 2);
  tampered[mid] = good[mid] == QChar('A') ? QChar('B') : QChar('A');
  const std::string other = crypto::Fernet(crypto::Fernet::generate_key()).encrypt("camera-password", 1);
  auto odd = python(PY_ODD_TOKENS, {key_path()});

  const std::vector<QString> bad = {
      tampered,
      good.left(good.size() - 4),
      good + "AAAA",
      "not a token at all",
      "gAAAAA",
      QString::fromStdString(other),
      QString::fromStdString(odd["bad_padding"].get<std::string>()),
      good.left(10) + QStringLiteral("ư") + good.mid(11),
      good.left(good.size() - 2),            // its "==" padding dropped
      good.left(8) + "=" + good.mid(9),      // padding inside
      good.left(good.size() - 3) + "===",    // more padding than base64 has
      good.left(20) + "+" + good.mid(21),    // the other alphabet
      good.left(20) + "/" + good.mid(21),
  };
  for (const auto& t : bad) {
    EXPECT_EQ(crypto::try_decrypt(t), std::nullopt) << t.toStdString();
    EXPECT_EQ(crypto::decrypt(t), QString());
  }
  // Authentic but not UTF-8: an error, not a silently wrong password.
  EXPECT_THROW(crypto::decrypt(QString::fromStdString(odd["not_utf8"].get<std::string>())),
               crypto::CryptoError);
}

// A key file is the key with any ASCII white space around it, within the key file's cap; a second
// line, a key cut short or padding beyond the cap are not a key.
TEST_F(Crypto, AKeyFileIsTheKeyWithWhiteSpaceAroundItWithinItsCap) {
  const std::string key = crypto::Fernet::generate_key();
  const QString token = QString::fromStdString(crypto::Fernet(key).encrypt("mk", 1700000000));
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"the key", key, true},
      {"a line end", key + "\n", true},
      {"a Windows line end", key + "\r\n", true},
      {"two line ends", key + "\n\n", true},
      {"a blank before", " " + key, true},
      {"a line end before", "\n" + key, true},
      {"a blank after", key + " ", true},
      {"a tab and a line end after", key + "\t\n", true},
      {"vertical tab and form feed", "\v" + key + "\f", true},
      {"white space up to the cap", std::string(10, ' ') + key + std::string(10, '\n'), true},
      {"white space past the cap", key + std::string(21, ' '), false},
      {"10 MB of blanks", key + std::string(10 << 20, ' '), false},
      {"a second line", key + "\nx", false},
      {"a blank inside", key.substr(0, 20) + " " + key.substr(20), false},
      {"a key cut short", key.substr(0, 43), false},
      {"empty", "", false},
      {"only blanks", " \n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.valid)
      EXPECT_NO_THROW(crypto::Fernet::from_key_file(c.bytes));
    else
      EXPECT_THROW(crypto::Fernet::from_key_file(c.bytes), crypto::CryptoError);
    write_key_file(c.bytes);
    crypto::reset_cache();
    if (c.valid)
      EXPECT_EQ(crypto::decrypt(token), "mk");
    else
      EXPECT_THROW(crypto::decrypt(token), crypto::CryptoError);
  }
}

// secret.key is read as a regular file of a key's size: a link is followed to a regular file, but a
// link to a device, a FIFO or a huge file is refused at once, never read until memory runs out or
// waited on, and never replaced by a key of our own.
TEST_F(Crypto, TheKeyFileIsReadOnlyAsASmallRegularFile) {
  const QString path = korvessa::paths::key_file();
  const std::string good = crypto::Fernet::generate_key();
  const QString token = QString::fromStdString(crypto::Fernet(good).encrypt("mk", 1700000000));
  korvessa::testing::write_file(home.root() + "/elsewhere.key", good + "\n");
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", path.toLocal8Bit().constData()), 0); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.toLocal8Bit().constData(), 0600), 0); }},
      {"a link to a FIFO", [&] {
         ASSERT_EQ(::mkfifo((home.root() + "/fifo").toLocal8Bit().constData(), 0600), 0);
         ASSERT_EQ(::symlink((home.root() + "/fifo").toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0);
       }},
      {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(path)); }},
      {"a file larger than a key", [&] { write_key_file(good + std::string(100, '\n')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    crypto::reset_cache();
    EXPECT_THROW(crypto::read_key_file(path), crypto::CryptoError);
    EXPECT_THROW(crypto::decrypt("gAAAAABl"), crypto::CryptoError);
    EXPECT_THROW(crypto::encrypt("x"), crypto::CryptoError) << "never replaced by a key of our own";
    QDir().rmdir(path);
    QFile::remove(path);
    QFile::remove(home.root() + "/fifo");
  }
  EXPECT_EQ(crypto::read_key_file(path), std::nullopt);
  // A secret.key kept as a link to a regular file is followed.
  ASSERT_EQ(::symlink((home.root() + "/elsewhere.key").toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0);
  crypto::reset_cache();
  EXPECT_EQ(crypto::read_key_file(path), good + "\n");
  EXPECT_EQ(crypto::decrypt(token), "mk");
}

// A token decrypts under whichever of the keys set with use_keys made it; encrypting uses the
// first.
TEST_F(Crypto, EachTokenDecryptsUnderTheKeyOfTheSetThatMadeIt) {
  const std::string a = crypto::Fernet::generate_key(), b = crypto::Fernet::generate_key();
  const QString under_a = QString::fromStdString(crypto::Fernet(a).encrypt("mk-a", 1));
  const QString under_b = QString::fromStdString(crypto::Fernet(b).encrypt("mk-b", 1));
  const QString under_c = QString::fromStdString(crypto::Fernet(crypto::Fernet::generate_key()).encrypt("c", 1));
  crypto::use_keys({std::make_shared<const crypto::Fernet>(b), std::make_shared<const crypto::Fernet>(a)});
  EXPECT_EQ(crypto::decrypt(under_a), "mk-a");
  EXPECT_EQ(crypto::decrypt(under_b), "mk-b");
  EXPECT_EQ(crypto::try_decrypt(under_c), std::nullopt);
  EXPECT_TRUE(crypto::Fernet(b).decrypt(crypto::encrypt("mới").toStdString()).has_value());
  EXPECT_FALSE(key_exists());
  crypto::reset_cache();
}

// Decrypting never makes a key (one made now could never read the stored tokens); only saving a
// password does. A key set with use_key is the process's until reset_cache, whatever the file
// holds, and with none set nothing decrypts and nothing is written.
TEST_F(Crypto, OnlyEncryptingMakesAKeyAndAKeySetIsKept) {
  const std::string other = crypto::Fernet(crypto::Fernet::generate_key()).encrypt("x", 1);
  EXPECT_EQ(crypto::try_decrypt(QString::fromStdString(other)), std::nullopt);
  EXPECT_FALSE(key_exists());
  const QString token = crypto::encrypt("giữ");
  ASSERT_TRUE(key_exists());

  const auto held = crypto::load_key_file();
  ASSERT_TRUE(held);
  crypto::use_key(held);
  write_key_file(crypto::Fernet::generate_key());  // another machine's key lands
  crypto::use_key(held);
  EXPECT_EQ(crypto::decrypt(token), "giữ");
  EXPECT_EQ(crypto::decrypt(crypto::encrypt("mới")), "mới");

  QFile::remove(korvessa::paths::key_file());
  crypto::use_key(nullptr);
  EXPECT_EQ(crypto::try_decrypt(token), std::nullopt);
  EXPECT_THROW(crypto::encrypt("x"), crypto::CryptoError);
  EXPECT_FALSE(key_exists());
  EXPECT_EQ(crypto::encrypt(""), QString());
}

TEST_F(Crypto, EmptyKeyFileFailsEveryConversionAndIsKept) {
  write_key_file("");
  const std::string foreign = crypto::Fernet(crypto::Fernet::generate_key()).encrypt("x", 1);
  for (int round = 0; round < 2; ++round) {  // nothing is cached after a failure
    EXPECT_THROW(crypto::encrypt("x"), crypto::CryptoError);
    EXPECT_THROW(crypto::decrypt(QString::fromStdString(foreign)), crypto::CryptoError);
  }
  EXPECT_EQ(crypto::encrypt(""), QString());
  EXPECT_EQ(QFileInfo(korvessa::paths::key_file()).size(), 0);

  QFile::remove(korvessa::paths::key_file());
  EXPECT_EQ(crypto::decrypt(crypto::encrypt("y")), "y");
}

TEST_F(Crypto, UnwritableDataFolderRaisesSystemError) {
  // Root ignores permission bits; a process's fdinfo folder refuses new files and mode changes
  // for everyone, so nothing the data folder's start-up does can touch a shared system folder.
  QString dir = home.data();
  if (::geteuid() == 0) {
    qputenv("KORVESSA_HOME", "/proc/self/fdinfo");
    dir = "/proc/self/fdinfo";
  } else {
    ASSERT_EQ(::chmod(dir.toLocal8Bit().constData(), 0500), 0);
  }
  EXPECT_THROW(crypto::encrypt("x"), std::system_error);
  EXPECT_EQ(crypto::try_decrypt("gAAAAABl"), std::nullopt) << "decrypting never makes a key";
  EXPECT_EQ(crypto::encrypt(""), QString());
  EXPECT_EQ(crypto::decrypt(""), QString());
  EXPECT_FALSE(QFileInfo::exists(dir + "/secret.key"));
  if (::geteuid() != 0) ::chmod(dir.toLocal8Bit().constData(), 0700);
}

TEST_F(Crypto, ConcurrentFirstUseEndsWithOneKey) {
  constexpr int THREADS = 8;
  std::vector<QString> tokens(THREADS);
  std::vector<std::string> errors(THREADS);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i)
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < THREADS) std::this_thread::yield();
      try {
        tokens[static_cast<size_t>(i)] = crypto::encrypt(QString("pw-%1").arg(i));
      } catch (const std::exception& e) {
        errors[static_cast<size_t>(i)] = e.what();
      }
    });
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");

  // A fresh load from the file decrypts every token: they were all made under the one key.
  crypto::reset_cache();
  for (int i = 0; i < THREADS; ++i)
    EXPECT_EQ(crypto::decrypt(tokens[static_cast<size_t>(i)]), QString("pw-%1").arg(i));
}

TEST_F(Crypto, CachedKeyOutlivesTheFileUntilReset) {
  const QString token = crypto::encrypt("giữ nguyên");
  const std::string old_key = fileio::read_all(korvessa::paths::key_file());
  QFile::remove(korvessa::paths::key_file());
  EXPECT_EQ(crypto::decrypt(token), "giữ nguyên") << "a running process keeps its key";

  crypto::reset_cache();  // a missing key file: nothing decrypts, and no key is made
  EXPECT_EQ(crypto::try_decrypt(token), std::nullopt);
  EXPECT_FALSE(key_exists()) << "a key made now could never read the stored passwords";

  write_key_file(old_key);  // put back: a missing file was not cached, so it is read now
  EXPECT_EQ(crypto::decrypt(token), "giữ nguyên");
  write_key_file(crypto::Fernet::generate_key());  // a loaded key is kept until the reset
  EXPECT_EQ(crypto::decrypt(token), "giữ nguyên") << "not noticed before the reset";
  crypto::reset_cache();
  EXPECT_EQ(crypto::try_decrypt(token), std::nullopt);
}

}  // namespace

namespace {

// One process of the race below: waits for the start signal (a file appearing), converts once and
// writes the token, or the error, to its result file. Run only by that test.
TEST(CryptoRaceChild, DISABLED_EncryptOnce) {
  const QString result = qEnvironmentVariable("KORVESSA_CRYPTO_RESULT");
  const QString go = qEnvironmentVariable("KORVESSA_CRYPTO_GO");
  ASSERT_FALSE(result.isEmpty() || go.isEmpty()) << "run by KeyCreationRacesBetweenProcesses";
  while (!QFileInfo::exists(go)) std::this_thread::yield();
  std::string text;
  try {
    text = "token " + crypto::encrypt(QStringLiteral("pw")).toStdString();
  } catch (const std::exception& e) {
    text = std::string("error ") + e.what();
  }
  korvessa::testing::write_file(result, text);
}

// Processes that all make their first conversion at once: none ever reads an empty or half-written
// key (the key gets its name only once whole), the losers use the winner's key, and no temporary
// file is left behind.
TEST_F(Crypto, KeyCreationRacesBetweenProcesses) {
  constexpr int ROUNDS = 12, PROCESSES = 8;
  const std::string self = korvessa::paths::app_exe().toStdString();
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    const QString dir = home.root() + QStringLiteral("/race%1").arg(round);
    ASSERT_TRUE(QDir().mkpath(dir + "/data"));
    const QString go = dir + "/go";
    std::vector<process::Child> children;
    for (int i = 0; i < PROCESSES; ++i) {
      process::Options opts;
      opts.stdout_mode = process::Output::discard;
      opts.stderr_mode = process::Output::discard;
      opts.env_set = {{"KORVESSA_HOME", (dir + "/data").toStdString()},
                      {"KORVESSA_CRYPTO_GO", go.toStdString()},
                      {"KORVESSA_CRYPTO_RESULT", (dir + QStringLiteral("/result%1").arg(i)).toStdString()}};
      children.push_back(process::Child::spawn(
          {self, "--gtest_filter=CryptoRaceChild.DISABLED_EncryptOnce", "--gtest_also_run_disabled_tests"}, opts));
    }
    korvessa::testing::write_file(go, "");
    for (auto& c : children) ASSERT_TRUE(c.wait_for(60)) << "a racing process hangs";

    qputenv("KORVESSA_HOME", (dir + "/data").toLocal8Bit());
    crypto::reset_cache();
    for (int i = 0; i < PROCESSES; ++i) {
      const std::string text = fileio::read_all(dir + QStringLiteral("/result%1").arg(i));
      ASSERT_EQ(text.rfind("token ", 0), 0u) << text;
      EXPECT_EQ(crypto::decrypt(QString::fromStdString(text.substr(6))), "pw") << "made under another key";
    }
    EXPECT_EQ(QDir(dir + "/data").entryList(QDir::Files | QDir::Hidden), QStringList{"secret.key"});
  }
}

}  // namespace
