#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/host/backup.h"
#include "core/host/zipio.h"
#include "core/model/config.h"
#include "core/model/crypto.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"

namespace korvessa {
namespace {

using testing::SimClock;
using testing::TempHome;
using testing::write_file;

mode_t mode_of(const QString& path) {
  struct stat st {};
  ::stat(path.toLocal8Bit().constData(), &st);
  return st.st_mode & 07777;
}

// Every file below `root` with its bytes: a whole-tree snapshot to compare before and after.
std::map<QString, std::string> snapshot(const QString& root) {
  std::map<QString, std::string> out;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString f = it.next();
    out[f] = fileio::read_all(f);
  }
  return out;
}

// One digest of every file below `root`, names and bytes: equal before and after means untouched.
QByteArray folder_hash(const QString& root) {
  QCryptographicHash h(QCryptographicHash::Sha256);
  for (const auto& [path, bytes] : snapshot(root)) {
    h.addData(path.toUtf8() + '\0');
    h.addData(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    h.addData(QByteArrayView("\0", 1));
  }
  return h.result().toHex();
}

class Backup : public ::testing::Test {
 protected:
  TempHome home;
  SimClock clock{QDateTime(QDate(2024, 5, 1), QTime(8, 30, 0))};
  QString data = home.data();

  // A configuration with one camera whose password is stored encrypted, a logo and overlays.
  void make_config(const QString& recordings_dir = QStringLiteral("/mnt/dvr1/DVR")) {
    crypto::reset_cache();
    config::Config cfg;
    cfg.settings.app_name = QStringLiteral("Cửa hàng Hoà");
    cfg.settings.recordings_dir = recordings_dir;
    cfg.settings.extra_storages = config::Json::array(
        {{{"id", "a1"}, {"name", "Ổ 2"}, {"path", "~/kho"}, {"limit_gb", 0}},
         {{"id", "a2"}, {"name", "Ổ 3"}, {"path", ""}, {"limit_gb", 0}}});
    auto cam = std::make_shared<config::Camera>();
    cam->number = 1;
    cam->host = QStringLiteral("192.168.1.10");
    cam->set_password(QStringLiteral("mật-khẩu-1"));
    cfg.cameras.push_back(cam);
    cfg.save();
    write_file(data + "/logo.png", "PNG-bytes");
    QDir().mkpath(data + "/osd_backup/sub");
    write_file(data + "/osd_backup/CAM02.xml", "<b/>");
    write_file(data + "/osd_backup/CAM01.xml", "<a/>");
    write_file(data + "/osd_backup/notes.txt", "x");
  }
};

TEST_F(Backup, ExportNamesTheFileAndCarriesTheConfiguration) {
  make_config();
  const QString out = home.root() + "/out";
  QDir().mkpath(out);
  struct Case {
    const char* given;
    const char* written;
  } cases[] = {{"x", "x.krvs-cauhinh"},
               {"x.zip", "x.zip.krvs-cauhinh"},
               {"x.krvs-cauhinh", "x.krvs-cauhinh"},
               {"x.KRVS-CAUHINH", "x.KRVS-CAUHINH.krvs-cauhinh"}};
  for (const Case& c : cases)
    EXPECT_EQ(backup::export_config(out + "/" + c.given, clock), out + "/" + c.written);

  const QString archive = out + "/x.krvs-cauhinh";
  EXPECT_EQ(mode_of(archive), 0600u);
  const auto members = zipio::read_all(archive, {1 << 26, 1 << 24, 1 << 26, 100});
  std::vector<std::string> names;
  for (const auto& m : members) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"korvessa-cauhinh.json", "config.json", "secret.key", "logo.png",
                                             "osd_backup/CAM01.xml", "osd_backup/CAM02.xml"}));
  EXPECT_EQ(members[0].data,
            "{\n  \"app\": \"Korvessa\",\n  \"version\": \"1.1.0\",\n  \"created\": \"2024-05-01T08:30:00\",\n"
            "  \"cameras\": 1,\n  \"name\": \"Cửa hàng Hoà\"\n}");
  EXPECT_EQ(members[1].data, fileio::read_all(data + "/config.json"));

  const backup::Json m = backup::read_manifest(archive);
  EXPECT_EQ(m["has_key"], true);
  EXPECT_EQ(m["settings"]["app_name"], "Cửa hàng Hoà");
  EXPECT_EQ(m["cameras"], 1);
}

// A file past what a restore takes (a sparse 1 GiB logo; a hundred overlays of 1 MiB, past the
// archive's total) is not read whole and no archive is written that a restore would refuse: the
// refusal names the cause.
TEST_F(Backup, AnExportARestoreWouldRefuseIsNotWritten) {
  make_config();
  const QString logo = data + "/logo.png";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* told;
  } cases[] = {
      {"a 1 GiB logo", [&] { QFile(logo).resize(std::int64_t(1) << 30); }, "Không sao lưu được: «logo.png» lớn quá 16 MB"},
      {"overlays past the total", [&] {
         for (int i = 0; i < 100; ++i) {
           const QString overlay = data + QString("/osd_backup/X%1.xml").arg(i);
           write_file(overlay, "<x/>");
           QFile(overlay).resize(1 << 20);
         }
       }, "Không sao lưu được: các tệp cấu hình cộng lại lớn quá 64 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(logo, "PNG-bytes");
    c.make();
    try {
      backup::export_config(home.root() + "/b", clock);
      ADD_FAILURE() << "exported";
    } catch (const backup::BackupError& e) {
      EXPECT_EQ(std::string(e.what()), c.told);
    }
    EXPECT_FALSE(QFileInfo::exists(home.root() + "/b.krvs-cauhinh"));
  }
}

// Backed up on one data folder, restored into an empty one: the camera password decrypts with
// the restored key.
TEST_F(Backup, RoundTripIntoAFreshDataFolder) {
  make_config(home.root() + "/rec");
  QDir().mkpath(home.root() + "/rec");
  const QString archive = backup::export_config(home.root() + "/b", clock);

  const QString fresh = home.root() + "/fresh data";
  qputenv("KORVESSA_HOME", fresh.toUtf8());
  crypto::reset_cache();
  const backup::RestoreResult r = backup::import_config(archive, clock);
  EXPECT_FALSE(r.backup.has_value());  // nothing to keep: no configuration here before
  EXPECT_EQ(r.missing, QStringList{"~/kho"});
  EXPECT_EQ(mode_of(fresh + "/config.json"), 0600u);
  EXPECT_EQ(mode_of(fresh + "/secret.key"), 0600u);
  EXPECT_EQ(mode_of(fresh + "/logo.png"), 0644u);
  EXPECT_EQ(fileio::read_all(fresh + "/osd_backup/CAM01.xml"), "<a/>");
  EXPECT_FALSE(QFileInfo::exists(fresh + "/osd_backup/notes.txt"));

  crypto::reset_cache();
  const config::Config cfg = config::Config::load();
  ASSERT_EQ(cfg.cameras.size(), 1u);
  EXPECT_EQ(cfg.cameras[0]->password(), QStringLiteral("mật-khẩu-1"));
  qputenv("KORVESSA_HOME", data.toUtf8());
  crypto::reset_cache();
}

TEST_F(Backup, ImportOverAnExistingConfiguration) {
  make_config();
  const QString archive = backup::export_config(home.root() + "/b", clock);
  EXPECT_FALSE(backup::key_changes(archive));
  // This machine: another key with a password made under it, its own CAM01 overlay, one less
  // overlay.
  const std::string old_config = fileio::read_all(data + "/config.json");
  const std::string other_key = crypto::Fernet::generate_key();
  write_file(data + "/secret.key", other_key);
  crypto::reset_cache();
  config::Config mine = config::Config::load();
  mine.cameras.at(0)->set_password(QStringLiteral("của máy này"));
  mine.save();
  const std::string mine_config = fileio::read_all(data + "/config.json");
  EXPECT_TRUE(backup::key_changes(archive));
  write_file(data + "/osd_backup/CAM01.xml", "<mine/>");
  QFile::remove(data + "/osd_backup/CAM02.xml");

  const backup::RestoreResult r = backup::import_config(archive, clock);
  ASSERT_TRUE(r.backup.has_value());
  EXPECT_EQ(*r.backup, data + "/truoc-khi-khoi-phuc-20240501-083000.krvs-cauhinh");
  EXPECT_EQ(backup::read_manifest(*r.backup)["has_key"], true);
  EXPECT_EQ(fileio::read_all(data + "/config.json"), old_config);
  EXPECT_NE(fileio::read_all(data + "/secret.key"), other_key);
  EXPECT_EQ(fileio::read_all(data + "/osd_backup/CAM01.xml"), "<mine/>");  // never overwritten
  EXPECT_EQ(fileio::read_all(data + "/osd_backup/CAM02.xml"), "<b/>");     // added
  EXPECT_EQ(r.missing, (QStringList{"/mnt/dvr1/DVR", "~/kho"}));

  // The safety archive restores the key that was replaced.
  backup::import_config(*r.backup, clock);
  EXPECT_EQ(fileio::read_all(data + "/secret.key"), other_key);

  // An archive without a key whose passwords this machine's key cannot decrypt is refused, by
  // camera: restored, the camera would have no password.
  const QString foreign = home.root() + "/foreign.krvs-cauhinh";
  write_file(foreign, zipio::build({{"korvessa-cauhinh.json", "{}"}, {"config.json", old_config}}));
  const QByteArray before_foreign = folder_hash(data);
  try {
    backup::import_config(foreign, clock);
    ADD_FAILURE() << "accepted";
  } catch (const backup::BackupError& e) {
    EXPECT_EQ(std::string(e.what()),
              "File sao lưu không kèm khóa secret.key và khóa của máy này không giải mã được mật khẩu của camera "
              "CAM01. Hãy dùng file sao lưu có kèm khóa.");
  }
  EXPECT_EQ(folder_hash(data), before_foreign);

  // An archive without a logo removes this one; one without a key keeps this machine's key.
  const QString no_logo = home.root() + "/nologo.krvs-cauhinh";
  write_file(no_logo, zipio::build({{"korvessa-cauhinh.json", "{}"}, {"config.json", mine_config}}));
  backup::import_config(no_logo, clock);
  EXPECT_FALSE(QFileInfo::exists(data + "/logo.png"));
  EXPECT_EQ(fileio::read_all(data + "/secret.key"), other_key);
  EXPECT_FALSE(backup::key_changes(no_logo));
}

// A failure half-way through the renames puts the previous key and configuration back.
TEST_F(Backup, FailedImportRollsBackFromTheSafetyArchive) {
  make_config();
  const QString archive = backup::export_config(home.root() + "/b", clock);
  write_file(data + "/secret.key", "old key");
  const std::string old_config = R"({"version": 1, "settings": {"app_name": "Cũ"}, "cameras": []})";
  write_file(data + "/config.json", old_config);
  QFile::remove(data + "/logo.png");
  QDir().mkpath(data + "/logo.png/in-the-way");  // the logo's rename fails after key and config

  EXPECT_THROW(backup::import_config(archive, clock), std::system_error);
  EXPECT_EQ(fileio::read_all(data + "/secret.key"), "old key");
  EXPECT_EQ(fileio::read_all(data + "/config.json"), old_config);
  for (const QString& f : QDir(data).entryList(QDir::Files))
    EXPECT_FALSE(f.contains(".tmp")) << f.toStdString();
}

// Archives made by another zip writer, each shaped to escape the data folder or exhaust memory.
TEST_F(Backup, HostileArchivesAreRefusedAndWriteNothing) {
  make_config();
  const QString dir = home.root() + "/hostile";
  QDir().mkpath(dir);
  const std::string script = R"PY(
import sys, zipfile, os
out = sys.argv[1]
cfg = open(sys.argv[2], 'rb').read()
man = b'{"app": "Korvessa", "name": "x"}'
def make(name, members):
    with zipfile.ZipFile(os.path.join(out, name), 'w', zipfile.ZIP_DEFLATED) as z:
        for n, d in members:
            z.writestr(n, d)
base = [('korvessa-cauhinh.json', man), ('config.json', cfg)]
make('dotdot', base + [('../escaped.json', b'{}')])
make('absolute', base + [(out + '/abs.xml', b'x')])
make('osd_up', base + [('osd_backup/../../up.xml', b'x')])
make('backslash', base + [('osd_backup\\..\\..\\bs.xml', b'x')])
make('control', base + [('osd_backup/a\nb.xml', b'x')])
make('bomb', base + [('osd_backup/CAM09.xml', b'\0' * (40 << 20))])
make('no_manifest', [('config.json', cfg)])
make('wrong_types', [('korvessa-cauhinh.json', man), ('config.json', b'{"settings": [], "cameras": {}}')])
make('manifest_not_json', [('korvessa-cauhinh.json', b'{nope'), ('config.json', cfg)])
make('twice', base + [('config.json', b'{"settings": {"app_name": "other"}}')])
acct = b'{"name": "%s", "role": "%s", "salt": "00", "hash": "11"}'
make('one_name_twice', [('korvessa-cauhinh.json', man), ('config.json', b'{"settings": {"users": ['
     + acct % (b'admin', b'viewer') + b', ' + acct % (b'Admin ', b'admin') + b']}}')])
make('no_name', [('korvessa-cauhinh.json', man), ('config.json', b'{"settings": {"users": ['
     + acct % (b'', b'admin') + b']}}')])
make('nul', base + [('osd_backup/AB/../../nul.xml', b'x')])
data = open(os.path.join(out, 'nul'), 'rb').read().replace(b'osd_backup/AB', b'osd_backup/A\0')
open(os.path.join(out, 'nul'), 'wb').write(data)
open(os.path.join(out, 'not_zip'), 'wb').write(b'plain text, not an archive\n')
)PY";
  const process::RunResult py =
      process::run({"python3", "-c", script, dir.toStdString(), (data + "/config.json").toStdString()}, 120);
  ASSERT_TRUE(py.status.success()) << py.err;

  const std::string damaged = backup::DAMAGED;
  struct Case {
    const char* file;
    std::string message_start;
  } cases[] = {
      {"dotdot", damaged + "tên tệp không an toàn «../escaped.json»"},
      {"absolute", damaged + "tên tệp không an toàn «/"},
      {"osd_up", damaged + "tên tệp không an toàn «osd_backup/../../up.xml»"},
      {"backslash", damaged + "tên tệp không an toàn «osd_backup\\..\\..\\bs.xml»"},
      {"control", damaged + "tên tệp không an toàn «osd_backup/a\\x0ab.xml»"},
      {"bomb", damaged + "tệp «osd_backup/CAM09.xml» trong file sao lưu quá lớn"},
      {"no_manifest", backup::NOT_A_BACKUP},
      {"wrong_types", damaged + "config.json"},
      {"manifest_not_json", damaged + "tệp mô tả korvessa-cauhinh.json không phải JSON hợp lệ"},
      {"twice", damaged + "tên tệp «config.json» có hai lần trong file sao lưu"},
      {"nul", damaged + "tên tệp không an toàn «osd_backup/A"},
      {"not_zip", damaged + "không phải file nén zip hợp lệ"},
  };
  const auto before = snapshot(home.root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      backup::import_config(dir + "/" + c.file, clock);
      ADD_FAILURE() << "accepted";
    } catch (const backup::BackupError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
    }
    EXPECT_EQ(snapshot(home.root()), before);
  }
  EXPECT_THROW(backup::read_manifest(home.root() + "/none"), backup::BackupError);
  EXPECT_THROW(backup::read_manifest("/dev/zero"), backup::BackupError);  // never read endlessly
  // Names that the name rule would refuse today (one account twice under it, an empty one) are an
  // earlier build's honest backup: restored as they are, like the file they came from loads.
  auto account = [](const char* name, const char* role) {
    return config::Json{{"name", name}, {"role", role}, {"salt", "00"}, {"hash", "11"}};
  };
  const std::pair<const char*, config::Json> restored[] = {
      {"one_name_twice", config::Json::array({account("admin", "viewer"), account("Admin ", "admin")})},
      {"no_name", config::Json::array({account("", "admin")})},
  };
  for (const auto& [file, users] : restored) {
    SCOPED_TRACE(file);
    EXPECT_NO_THROW(backup::import_config(dir + "/" + file, clock));
    EXPECT_EQ(config::Config::load().settings.users, users);
  }
}

// A refusal is a Vietnamese sentence naming the member at fault; what the zip reader, the JSON
// parser or the system said is kept as the detail for the log, and no path of this machine (a
// temporary copy) reaches the sentence.
TEST_F(Backup, RefusalsNameTheMemberInVietnameseAndKeepTheLibraryTextForTheLog) {
  make_config();
  const std::string cfg = fileio::read_all(data + "/config.json");
  const QString dir = home.root() + "/refused";
  QDir().mkpath(dir);
  const std::string manifest = R"({"app": "Korvessa"})";
  std::string big = cfg;
  big.insert(1, std::string(5 << 20, ' '));  // valid JSON, over the loader's limit
  write_file(dir + "/big", zipio::build({{"korvessa-cauhinh.json", manifest}, {"config.json", big}}));
  write_file(dir + "/not_json", zipio::build({{"korvessa-cauhinh.json", manifest}, {"config.json", "{nope"}}));
  const std::string whole = zipio::build({{"korvessa-cauhinh.json", manifest}, {"config.json", cfg}});
  write_file(dir + "/cut", whole.substr(0, whole.size() / 2));
  const std::string script = R"PY(
import sys, zipfile, os
out, cfg = sys.argv[1], open(sys.argv[2], 'rb').read()
def make(name):
    with zipfile.ZipFile(os.path.join(out, name), 'w', zipfile.ZIP_STORED) as z:
        z.writestr('korvessa-cauhinh.json', b'{}')
        z.writestr('config.json', cfg)
        z.writestr('logo.png', b'PNG-BYTES-STORED')
    return open(os.path.join(out, name), 'rb').read()
data = make('crc').replace(b'PNG-BYTES-STORED', b'PNG-BYTES-ALTERD')
open(os.path.join(out, 'crc'), 'wb').write(data)
data = make('inconsistent')
at = data.find(b'logo.png')  # the local header's copy of the name; the directory keeps its own
open(os.path.join(out, 'inconsistent'), 'wb').write(data[:at] + b'logo.pnx' + data[at + 8:])
)PY";
  const process::RunResult py =
      process::run({"python3", "-c", script, dir.toStdString(), (data + "/config.json").toStdString()}, 120);
  ASSERT_TRUE(py.status.success()) << py.err;

  const std::string damaged = backup::DAMAGED;
  struct Case {
    const char* file;
    std::string shown;
    bool has_detail;
  } cases[] = {
      {"big", damaged + "tệp config.json lớn quá 4 MB", false},
      {"not_json", damaged + "tệp config.json không phải JSON hợp lệ", true},
      {"cut", damaged + "không phải file nén zip hợp lệ (file hỏng hoặc bị cắt dở)", true},
      {"crc", damaged + "không đọc được tệp «logo.png» trong file sao lưu (hỏng hoặc nén kiểu không hỗ trợ)", true},
      {"inconsistent", damaged + "không phải file nén zip hợp lệ (file hỏng hoặc bị cắt dở)", true},
      {"none", damaged + "không mở được file (ổ đã bị rút ra hoặc không có quyền đọc?)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      backup::read_manifest(dir + "/" + c.file);
      ADD_FAILURE() << "accepted";
    } catch (const backup::BackupError& e) {
      EXPECT_EQ(std::string(e.what()), c.shown);
      EXPECT_EQ(e.detail.empty(), !c.has_detail) << e.detail;
    }
  }
}

// Archives whose configuration loads as JSON but must not be put in place, and a current
// configuration so damaged that only a restore can mend it. Each row compares the whole data
// folder (its log included) before and after: a refused archive changes nothing.
TEST_F(Backup, RestoreChecksTheKeyAndTheValuesBeforeWritingAnything) {
  make_config();
  const std::string good_config = fileio::read_all(data + "/config.json");
  const std::string good_key = fileio::read_all(data + "/secret.key");
  const config::Json cfg_doc = config::Json::parse(good_config);
  const auto with_settings = [&](const config::Json& patch) {
    config::Json doc = cfg_doc;
    for (const auto& [k, v] : patch.items()) doc["settings"][k] = v;
    return doc.dump();
  };
  const config::Json user = {{"name", "an"}, {"role", "admin"}, {"salt", std::string(32, 'a')},
                             {"hash", std::string(64, 'b')}};
  config::Json bad_role = user;
  bad_role["role"] = "Admin";
  std::string random44(44, '\0');
  for (std::size_t i = 0; i < random44.size(); ++i) random44[i] = char((i * 97 + 13) % 256);

  const std::string other_key = crypto::Fernet::generate_key();
  struct Case {
    const char* name;
    std::string config;
    std::optional<std::string> key;
    bool damage_current;  // this machine's config.json is broken before the restore
    bool accepted;
    const char* named = "";  // what the refusal names
    std::optional<std::string> here_key = {};  // this machine's key file (none: good_key; "": no file)
  } cases[] = {
      {"key of 3 bytes", good_config, std::string("abc"), false, false, "secret.key"},
      {"key of 44 random bytes", good_config, random44, false, false, "secret.key"},
      {"key padded with 10 MB of blanks", good_config, good_key + std::string(10 << 20, ' '), false, false,
       "secret.key"},
      {"key of another machine", good_config, crypto::Fernet::generate_key(), false, false, "CAM01"},
      {"no key, this machine's another", good_config, std::nullopt, false, false, "CAM01", other_key},
      {"no key, none on this machine", good_config, std::nullopt, false, false, "CAM01", std::string()},
      {"no key, this machine's unreadable", good_config, std::nullopt, false, false, "CAM01", std::string(100, 'x')},
      {"no key, this machine's decrypts", good_config, std::nullopt, false, true, "", good_key},
      {"mistyped number", with_settings({{"retention_days", "7"}}), good_key, false, false, "\"retention_days\""},
      {"users as text", with_settings({{"users", "root"}}), good_key, false, false, "\"users\""},
      {"unknown role", with_settings({{"users", config::Json::array({bad_role})}}), good_key, false, false, "\"role\""},
      {"require_login as text", with_settings({{"require_login", "true"}}), good_key, false, false,
       "\"require_login\""},
      // One account twice, as an earlier build could write it: an honest backup, restored as it is.
      {"same account twice", with_settings({{"users", config::Json::array({user, user})}}), good_key, false, true},
      {"damaged current configuration", good_config, good_key, true, true},
  };
  const QString dir = home.root() + "/archives";
  QDir().mkpath(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<zipio::Member> members{{"korvessa-cauhinh.json", R"({"app": "Korvessa"})"}, {"config.json", c.config}};
    if (c.key) members.push_back({"secret.key", *c.key});
    const QString archive = dir + "/a.krvs-cauhinh";
    write_file(archive, zipio::build(members));

    // A data folder that has never logged: whatever a check would write shows.
    write_file(data + "/config.json", c.damage_current ? std::string("{\"settings\": {nope") : good_config);
    QFile::remove(data + "/secret.key");
    if (!c.here_key || !c.here_key->empty()) write_file(data + "/secret.key", c.here_key.value_or(good_key));
    log::detail::reset_sink();
    QDir(data + "/logs").removeRecursively();
    crypto::reset_cache();
    const auto before = snapshot(data);
    const QByteArray before_hash = folder_hash(data);

    std::optional<backup::RestoreResult> r;
    try {
      r = backup::import_config(archive, clock);
    } catch (const backup::BackupError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
    EXPECT_EQ(r.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(folder_hash(data), before_hash);
      continue;
    }
    EXPECT_NE(folder_hash(data), before_hash);
    // The safety copy holds the damaged file as it was, and the restored passwords decrypt.
    ASSERT_TRUE(r->backup);
    for (const auto& m : zipio::read_all(*r->backup, {1 << 26, 1 << 24, 1 << 26, 100})) {
      if (m.name == "config.json") {
        EXPECT_EQ(m.data, before.at(data + "/config.json"));
      }
    }
    crypto::reset_cache();
    EXPECT_EQ(config::Config::load().cameras.at(0)->password(), QStringLiteral("mật-khẩu-1"));
    QFile::remove(*r->backup);
  }
}

// A backup some of whose passwords the key that would be in force cannot decrypt (a disabled
// camera's too) is restored: those tokens kept as stored, the cameras named to be typed again. One
// none of whose passwords decrypt is still refused, naming the key.
TEST_F(Backup, SomeUnreadablePasswordsAreRestoredAndNamedNoneReadableIsRefused) {
  make_config();
  const std::string key = fileio::read_all(data + "/secret.key");
  const std::string foreign_key = crypto::Fernet::generate_key();
  const QString foreign = QString::fromStdString(crypto::Fernet(foreign_key).encrypt("mk-khác", 1700000000));
  config::Config cfg = config::Config::load();
  auto kho = std::make_shared<config::Camera>(2);
  kho->name = QStringLiteral("Kho");
  kho->enabled = false;
  kho->password_enc = foreign;
  cfg.cameras.push_back(kho);
  cfg.cameras.push_back(std::make_shared<config::Camera>(3));  // no password at all
  cfg.save();
  const std::string some = fileio::read_all(data + "/config.json");
  cfg.cameras[0]->password_enc = foreign;
  cfg.save();
  const std::string none = fileio::read_all(data + "/config.json");
  make_config();

  const QString archive = home.root() + "/a.krvs-cauhinh";
  for (const bool with_key : {true, false}) {
    SCOPED_TRACE(with_key ? "the archive's key" : "this machine's key");
    std::vector<zipio::Member> members{{"korvessa-cauhinh.json", "{}"}, {"config.json", some}};
    if (with_key) members.push_back({"secret.key", key + "\n"});
    write_file(archive, zipio::build(members));
    crypto::reset_cache();
    const backup::RestoreResult r = backup::import_config(archive, clock);
    EXPECT_EQ(r.unreadable_passwords, QStringList{"CAM02 - Kho"});
    crypto::reset_cache();
    const config::Config restored = config::Config::load();
    EXPECT_EQ(restored.cameras.at(0)->password(), QStringLiteral("mật-khẩu-1"));
    EXPECT_EQ(restored.cameras.at(1)->password_enc, foreign) << "kept as stored";
    QFile::remove(*r.backup);

    members[1].data = none;
    write_file(archive, zipio::build(members));
    crypto::reset_cache();
    const QByteArray before = folder_hash(data);
    try {
      backup::import_config(archive, clock);
      ADD_FAILURE() << "accepted";
    } catch (const backup::BackupError& e) {
      EXPECT_NE(std::string(e.what()).find("secret.key"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("CAM01, CAM02"), std::string::npos) << e.what();
    }
    EXPECT_EQ(folder_hash(data), before);
  }
}

// A small archive that inflates to a long list of empty records: read in one linear pass and
// answered like any other archive, accepted exactly when the loader takes the configuration.
TEST_F(Backup, ATinyArchiveOfManyEmptyRecordsIsAnsweredLikeAnyOther) {
  make_config();
  config::Json doc = config::Json::parse(fileio::read_all(data + "/config.json"));
  std::string records = "[";
  for (int i = 0; i < 200000; ++i) records += i ? ",{}" : "{}";
  records += "]";
  std::string text = doc.dump();
  const std::string holidays = "\"holidays\":[]";
  ASSERT_NE(text.find(holidays), std::string::npos);
  text.replace(text.find(holidays), holidays.size(), "\"holidays\":" + records);
  const std::string zip = zipio::build({{"korvessa-cauhinh.json", "{}"}, {"config.json", text}});
  ASSERT_LT(zip.size(), 4000u);
  const QString archive = home.root() + "/tiny.krvs-cauhinh";
  write_file(archive, zip);
  write_file(home.root() + "/as-config.json", text);

  bool loads = true;
  try {
    config::Config::load(home.root() + "/as-config.json", config::Strictness::strict);
  } catch (const std::exception&) {
    loads = false;
  }
  const QByteArray before = folder_hash(data);
  bool accepted = true;
  try {
    backup::import_config(archive, clock);
  } catch (const backup::BackupError&) {
    accepted = false;
  }
  EXPECT_EQ(accepted, loads);
  if (!accepted) {
    EXPECT_EQ(folder_hash(data), before);
  }
}

}  // namespace
}  // namespace korvessa
