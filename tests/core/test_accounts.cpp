// Account records: byte-compatible hashes, checks and the lookups the dialogs rely on.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <set>

#include "core/model/accounts.h"

namespace korvessa {
namespace {

using config::Json;

Json record(const std::string& name, const std::string& role, const std::string& salt,
            const std::string& hash) {
  Json u = Json::object();
  u["name"] = name;
  u["role"] = role;
  u["salt"] = salt;
  u["hash"] = hash;
  return u;
}

// Computed with Python: hashlib.pbkdf2_hmac('sha256', pw.encode('utf-8'), bytes.fromhex(salt),
// 200000, 32).hex(). The two Vietnamese passwords are the same text in NFC and in NFD.
struct KnownAnswer {
  const char* what;
  QString password;
  std::string salt;
  std::string hash;
};

const std::vector<KnownAnswer>& known_answers() {
  static const std::vector<KnownAnswer> table{
      {"empty password", "", "00112233445566778899aabbccddeeff",
       "beee674c22e98a4355612c6c01fd70d51b62eec0d1013f600b7994fb934e0535"},
      {"ascii", "1234", "00112233445566778899aabbccddeeff",
       "98cd56f19733a361768b76706415776c6f3e161aef907b7e88c5ea3fe5639ab7"},
      {"NFC", QString::fromUtf8("M\xe1\xba\xadt kh\xe1\xba\xa9u"), "00112233445566778899aabbccddeeff",
       "5fec32f9bc6584748625777159c3923cd0036e0cc062e28df2b2af69633d5acb"},
      {"NFD", QString::fromUtf8("Ma\xcc\xa3\xcc\x82t kha\xcc\x82\xcc\x89u"),
       "00112233445566778899aabbccddeeff",
       "1a9d9dadd46b4e1dfb5843e04b9d59c3417f2e123abe1ba0b69f7f38c4e791d4"},
      {"empty salt", "admin", "", "47b7629a98899d92ab242d05a07f42771c5cb11faa5b99b4a275848c2cb17d37"},
      {"spaces kept", "  pass  ", "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
       "7ca8999199064b3aef450ef1144e15c1ff8cd8af9bb05a9e9ae0367368fc9f4d"},
      // Upper-case salt digits and white space between byte groups decode to the same bytes.
      {"salt spelled otherwise", "1234", "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF",
       "98cd56f19733a361768b76706415776c6f3e161aef907b7e88c5ea3fe5639ab7"},
  };
  return table;
}

TEST(Accounts, KnownAnswersOfAnotherImplementation) {
  for (const auto& k : known_answers()) {
    SCOPED_TRACE(k.what);
    const auto salt = accounts::decode_hex(k.salt);
    ASSERT_TRUE(salt);
    EXPECT_EQ(accounts::hash_password(k.password, *salt), k.hash);
    const Json u = record("a", accounts::ADMIN, k.salt, k.hash);
    EXPECT_TRUE(accounts::check(u, k.password));
    EXPECT_FALSE(accounts::check(u, k.password + "x"));
  }
  // The NFC and NFD spellings are different passwords: nothing is normalised.
  const auto& nfc = known_answers()[2];
  const auto& nfd = known_answers()[3];
  EXPECT_FALSE(accounts::check(record("a", "admin", nfc.salt, nfc.hash), nfd.password));
}

TEST(Accounts, RecordsThatNeverMatch) {
  const auto& k = known_answers()[1];  // "1234"
  std::string upper = k.hash;
  for (auto& c : upper) c = static_cast<char>(toupper(c));
  Json no_hash = record("a", "admin", k.salt, k.hash);
  no_hash.erase("hash");
  Json no_salt = record("a", "admin", "", known_answers()[4].hash);
  no_salt.erase("salt");
  struct Case {
    const char* what;
    Json user;
    QString password;
    bool expected;
    bool derives;
  };
  const std::vector<Case> cases{
      {"upper-case stored hash", record("a", "admin", k.salt, upper), "1234", false, true},
      {"hash of another length", record("a", "admin", k.salt, k.hash.substr(0, 63)), "1234", false, true},
      {"odd salt", record("a", "admin", "abc", k.hash), "1234", false, false},
      {"non-hex salt", record("a", "admin", "0g112233445566778899aabbccddeeff", k.hash), "1234", false, false},
      {"space inside a byte", record("a", "admin", "0 0112233445566778899aabbccddeeff", k.hash), "1234", false, false},
      {"no hash", no_hash, "1234", false, false},
      {"no salt is the empty salt", no_salt, "admin", true, true},
      {"salt not text", [&] { Json u = record("a", "admin", k.salt, k.hash); u["salt"] = 5; return u; }(),
       "1234", false, false},
      {"not a record", Json::array(), "1234", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = accounts::derivations();
    EXPECT_EQ(accounts::check(c.user, c.password), c.expected);
    EXPECT_EQ(accounts::derivations() - before, c.derives ? 1u : 0u);
  }
}

TEST(Accounts, MadeRecordsHaveTheStoredShape) {
  const Json a = accounts::make_user("chu", accounts::ADMIN, "bí mật");
  const Json b = accounts::make_user("chu", accounts::ADMIN, "bí mật");
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "role", "salt", "hash"}));
  const QRegularExpression salt_re("^[0-9a-f]{32}$"), hash_re("^[0-9a-f]{64}$");
  EXPECT_TRUE(salt_re.match(QString::fromStdString(a["salt"])).hasMatch());
  EXPECT_TRUE(hash_re.match(QString::fromStdString(a["hash"])).hasMatch());
  EXPECT_NE(a["salt"], b["salt"]);
  EXPECT_NE(a["hash"], b["hash"]);
  EXPECT_TRUE(accounts::check(a, "bí mật"));
  EXPECT_TRUE(accounts::check(b, "bí mật"));
  // What is stored is exactly the derivation over the decoded salt.
  EXPECT_EQ(accounts::hash_password("bí mật", *accounts::decode_hex(a["salt"])), a["hash"]);

  Json c = accounts::make_user("xem", accounts::VIEWER, "");
  EXPECT_TRUE(accounts::check(c, ""));
  EXPECT_FALSE(accounts::check(c, " "));
  const std::string old_salt = c["salt"];
  accounts::set_password(c, "mới1");
  EXPECT_NE(c["salt"], old_salt);
  EXPECT_FALSE(accounts::check(c, ""));
  EXPECT_TRUE(accounts::check(c, "mới1"));
  keys.clear();
  for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "role", "salt", "hash"}));
  EXPECT_EQ(c["name"], "xem");
  EXPECT_EQ(c["role"], accounts::VIEWER);
}

TEST(Accounts, LookupsAndTheAdministratorRule) {
  Json users = Json::array();
  EXPECT_EQ(accounts::find(users, "a"), nullptr);
  EXPECT_TRUE(accounts::admins(users).empty());
  EXPECT_EQ(accounts::check_admin(users, "x"), nullptr);

  users.push_back(accounts::make_user("Xem", accounts::VIEWER, "same"));
  EXPECT_TRUE(accounts::admins(users).empty());  // viewers only: everybody counts as administrator
  users.push_back(accounts::make_user("Chu", accounts::ADMIN, "same"));
  users.push_back(accounts::make_user("Chu2", accounts::ADMIN, "same"));
  users.push_back(accounts::make_user("Xem", accounts::ADMIN, "other"));  // hand-edited duplicate
  Json odd = Json::object();
  odd["role"] = accounts::ADMIN;
  users.push_back(odd);  // no name, no secret
  users.push_back(42);

  EXPECT_EQ(accounts::find(users, "Xem"), &users[0]);  // the first of two of that name
  EXPECT_EQ(accounts::find(users, "xem"), nullptr);
  EXPECT_EQ(accounts::find(users, "Xem "), nullptr);
  EXPECT_EQ(accounts::admins(users).size(), 4u);
  // The viewer's password matches no administrator; of two administrators with it, the first.
  EXPECT_EQ(accounts::check_admin(users, "same"), &users[1]);
  EXPECT_EQ(accounts::check_admin(users, "other"), &users[3]);
  EXPECT_EQ(accounts::check_admin(users, "nobody"), nullptr);
  EXPECT_EQ(accounts::role_label(accounts::ADMIN), "Quản trị");
  EXPECT_EQ(accounts::role_label(accounts::VIEWER), "Người xem");
  EXPECT_EQ(accounts::role_label("owner"), "owner");
}

// The rule for a new account name: one key (NFKC, case folding, invisible characters dropped),
// no control or invisible character, at most 64 characters. The look-alikes are those an earlier
// build took beside "admin".
TEST(Accounts, NewNamesAreRefusedWhenTheyLookLikeATakenOneOrHideCharacters) {
  const std::set<QString> taken = accounts::name_keys({"admin", "Quản lý", "nguoixem", "strasse"});
  struct Case {
    QString name;
    accounts::NameProblem problem;
  };
  using P = accounts::NameProblem;
  const QString nul = QString("ad") + QChar(0) + QString("min");
  const Case cases[] = {
      {"", P::empty},
      {"  \t", P::empty},
      {QString::fromUtf8("\u3000"), P::empty},  // an ideographic space is white space too
      {"admin", P::taken},
      {"Admin", P::taken},
      {" ADMIN ", P::taken},
      {QString::fromUtf8("Qua\xcc\x89n ly\xcc\x81"), P::taken},  // decomposed
      {QString::fromUtf8("QUẢN LÝ"), P::taken},
      {"NguoiXem", P::taken},
      {QString::fromUtf8("ａｄｍｉｎ"), P::taken},  // full width
      {QString::fromUtf8("ADMİN"), P::taken},        // İ folds to i and a dot nobody sees
      {QString::fromUtf8("STRAẞE"), P::taken},
      {QString::fromUtf8("straße"), P::taken},
      {QString::fromUtf8("admin\u200b"), P::hidden_character},
      {QString::fromUtf8("admin\u200d"), P::hidden_character},
      {QString::fromUtf8("admin\u2060"), P::hidden_character},
      {QChar(0xfeff) + QString("admin"), P::hidden_character},  // (fromUtf8 would drop it)
      {QString::fromUtf8("admin\u202e"), P::hidden_character},
      {QString::fromUtf8("ad\u00admin"), P::hidden_character},  // a soft hyphen
      {QString::fromUtf8("\u200b"), P::hidden_character},
      {QString::fromUtf8("\u3164"), P::hidden_character},       // a Hangul filler (a letter, and blank)
      {QString::fromUtf8("ad\u034fmin"), P::hidden_character},  // combining grapheme joiner
      {QString::fromUtf8("a\u2028b"), P::hidden_character},
      {"ad\nmin", P::hidden_character},
      {"ad\x1b[2Jmin", P::hidden_character},
      {nul, P::hidden_character},
      {QString(QChar(0xd800)) + "x", P::hidden_character},  // a lone surrogate
      {QString(10000, 'a'), P::too_long},
      {QString(65, 'a'), P::too_long},
      {QString(64, 'b'), P::none},
      {QString::fromUtf8("Qua\xcc\x89n ly\xcc\x81 ") + QString(56, 'c'), P::none},  // 64 once composed
      {"admin2", P::none},
      {"ad min", P::none},
      {QString::fromUtf8("Quan ly"), P::none},
      {QString::fromUtf8("Quản lý kho"), P::none},
      {QString::fromUtf8("Nguyễn Văn Đức"), P::none},
      {QString::fromUtf8("ADMIN\u0130X"), P::none},
      {QString::fromUtf8("Ị"), P::none},  // Vietnamese dot below stays a letter of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.left(80).toStdString());
    EXPECT_EQ(accounts::name_problem(c.name, taken), c.problem);
  }
  EXPECT_EQ(accounts::name_key(QString::fromUtf8("ADMİN")), "admin");
  EXPECT_EQ(accounts::name_key(QString::fromUtf8("I\u0307\u0301")), QString::fromUtf8("í"));
  EXPECT_NE(accounts::name_key(QString::fromUtf8("Ị")), accounts::name_key("I"));
  EXPECT_NE(accounts::name_key(QString::fromUtf8("Hà")), accounts::name_key("Ha"));
  // An empty automatic login finds no record, even one with an empty name.
  Json users = Json::array();
  users.push_back(accounts::make_user("", accounts::ADMIN, "pw"));
  EXPECT_EQ(accounts::find(users, ""), nullptr);
}

// Stored names as lists show them: what a new name may not hold, visible; no more than 64
// characters.
TEST(Accounts, StoredNamesAreShownWithTheirHiddenCharactersVisible) {
  const std::pair<std::string, QString> cases[] = {
      {"admin", "admin"},
      {"Quản lý", QString::fromUtf8("Quản lý")},
      {"admin\xe2\x80\x8b", "admin\\u200b"},
      {"\xef\xbb\xbf" "admin", "\\ufeffadmin"},
      {"\xe2\x80\xae" "nimda", "\\u202enimda"},
      {"a\nb\tc\x1b" "d", "a\\nb\\tc\\x1bd"},
      {std::string("a\0b", 3), "a\\x00b"},
      {std::string(10000, 'x'), QString(64, 'x') + QChar(0x2026)},
      {std::string(64, 'x'), QString(64, 'x')},
      {"\xff", QString(QChar(0xfffd))},
  };
  for (const auto& [stored, shown] : cases) {
    SCOPED_TRACE(stored.substr(0, 80));
    EXPECT_EQ(accounts::shown_name(stored), shown);
  }
}

}  // namespace
}  // namespace korvessa
