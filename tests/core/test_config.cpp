/*
 * Exercises the configuration store: camera and settings records, the JSON file they are kept in,
 * the camera list operations and the password cipher. Fixture tests put raw text into config.json
 * under a temporary home, load it through Config::load, and compare the records, or the file after
 * save(), with expected values. Raw bytes are read back beside parsed JSON, so layout, member
 * order and refusals that must leave the file alone can be told apart from what the loader makes
 * of them. Log output and concurrent saving are tested through a helper program, because both
 * involve separate processes working on the same path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <system_error>

#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/jsonio.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/model/config.h"
#include "core/model/crypto.h"
#include "support/temp_home.h"

namespace config = korvessa::config;
namespace crypto = korvessa::crypto;
namespace fileio = korvessa::fileio;
namespace process = korvessa::process;
using config::Camera;
using config::Config;
using config::Json;
using korvessa::testing::TempHome;

namespace {

// Each test gets its own instance, and so its own home and its own config.json path. No file
// exists until the test calls write() or saves a Config, which lets a test cover the missing-file
// case by doing neither.
class ConfigStore : public ::testing::Test {
 protected:
  // The home member is built before SetUp runs and destroyed after TearDown, so both resets happen
  // while this test's home exists. Key material cached under one home must not be used to read
  // tokens under the next.
  void SetUp() override { crypto::reset_cache(); }
  void TearDown() override { crypto::reset_cache(); }

  QString file() const { return home.data() + "/config.json"; }
  // Takes raw bytes with an explicit length, so a byte order mark, broken UTF-8 or an empty text
  // reaches the disk unchanged. The assertion returns from this helper alone: the calling test
  // goes on after a failed open.
  void write(const std::string& text) const {
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.data(), static_cast<qint64>(text.size()));
  }
  std::string read() const { return fileio::read_all(file()); }
  // Parses the file without going through Config::load, so a test sees the members really written
  // and not defaults filled in for absent ones.
  Json saved() const { return korvessa::jsonio::parse(read()); }

  TempHome home;
};

// Gives the numbers in memory order with duplicates kept, so one comparison checks membership,
// order and repeats together.
std::vector<int> numbers(const Config& cfg) {
  std::vector<int> out;
  for (const auto& c : cfg.cameras) out.push_back(c->number);
  return out;
}

// The order is that of the Json object itself. The tests compare it with declaration order, which
// is not alphabetical, so the Json type has to preserve insertion order.
std::vector<std::string> keys(const Json& obj) {
  std::vector<std::string> out;
  for (const auto& [k, v] : obj.items()) out.push_back(k);
  return out;
}

// Appends straight to the list instead of calling upsert(), which would sort it and replace equal
// numbers. Tests can thus start from unsorted, repeated or out-of-range numbers.
Config with_cameras(std::vector<std::pair<int, QString>> cams) {
  Config cfg;
  for (auto& [n, name] : cams) {
    auto c = std::make_shared<Camera>(n);
    c->name = name;
    cfg.cameras.push_back(c);
  }
  return cfg;
}

// What the process derives from a home is the current home's, however many homes the tests
// before used: the default folders, and the once-per-token warning in that home's log.
TEST(ConfigRecords, DefaultsAndWarningsFollowEachHome) {
  // The second round is the real check: a default folder or a warned-token record kept from the
  // first home would give a wrong path or no warning there.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TempHome home;
    korvessa::log::detail::reset_sink();  // the log goes to this home
    const config::Settings s;
    EXPECT_EQ(s.recordings_dir, home.root() + "/DVR_Recordings");
    EXPECT_EQ(s.snapshot_dir, home.root() + "/Pictures/Korvessa");
    Camera cam(4);
    cam.password_enc = "khong-phai-ma";
    // Both calls must throw, while the log may hold one warning for the two: the token is reported
    // once, but the failure is never swallowed.
    EXPECT_THROW(cam.password(), crypto::CryptoError);
    EXPECT_THROW(cam.password(), crypto::CryptoError);
    QFile log(home.data() + "/logs/events.log");
    // An unopened log yields an empty text, so the count below is 0 and the test fails there
    // instead of passing unnoticed.
    const QString text = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    EXPECT_EQ(text.count("không giải mã được mật khẩu của camera CAM04"), 1) << text.toStdString();
  }
  // The last round's home is already gone here, so the reset keeps later tests from logging
  // through a sink set up for it.
  korvessa::log::detail::reset_sink();
}

TEST(ConfigRecords, CodeAndDisplayName) {
  struct Case {
    int number;
    QString name, code, display;
  };
  // The code pads to two digits and grows beyond that: 7 gives CAM07, 100 gives CAM100. A name of
  // two blanks counts as a name and is not trimmed, so the display text ends in three spaces, one
  // from the separator and two from the name.
  const std::vector<Case> cases = {
      {7, "", "CAM07", "CAM07"},
      {7, "Cổng trước", "CAM07", "CAM07 - Cổng trước"},
      {1, "  ", "CAM01", "CAM01 -   "},
      {100, "", "CAM100", "CAM100"},
      {256, "Kho", "CAM256", "CAM256 - Kho"},
  };
  for (const auto& c : cases) {
    Camera cam(c.number);
    cam.name = c.name;
    EXPECT_EQ(cam.code(), c.code);
    EXPECT_EQ(cam.display_name(), c.display);
  }
}

// The member order is part of the file format, since saving writes the members in this sequence. A
// new field has to be added here at the place where it is declared.
TEST(ConfigRecords, StoredKeysInDeclarationOrder) {
  EXPECT_EQ(keys(config::to_json(Camera(1))),
            (std::vector<std::string>{"number", "name", "brand", "conn", "host", "port", "username",
                                      "password_enc", "channel", "main_url", "sub_url",
                                      "onvif_port", "enabled", "record", "schedule_id",
                                      "storage_id", "device_id", "mac", "motion_events",
                                      "motion_source", "motion_sensitivity", "record_mode"}));
  EXPECT_EQ(keys(config::to_json(config::Settings{})),
            (std::vector<std::string>{
                "app_name", "layout", "show_time", "keep_aspect", "recordings_dir",
                "storage_limit_gb", "segment_minutes", "retention_days", "hd_days", "record_sub",
                "hd_cleanup", "auto_record", "segment_schedules", "weekend_days", "holidays",
                "auto_find_ip", "extra_storages", "start_fullscreen", "snapshot_dir", "theme",
                "show_brand_bar", "users", "require_login", "auto_login_user", "lock_fullscreen",
                "motion_events", "alarm_sound", "alarm_minutes", "auto_backup", "gui_watchdog",
                "bios_power_done", "dvr_mode_remind", "cam_time_sync", "hwdec", "block_shortcuts",
                "smart_pre", "smart_post", "smart_keep_hours", "export_burn_time"}));
  // No temporary home is set up in this test, so the folder defaults are compared by their endings
  // and not by full path.
  const config::Settings s;
  EXPECT_TRUE(s.recordings_dir.endsWith("/DVR_Recordings"));
  EXPECT_TRUE(s.snapshot_dir.endsWith("/Pictures/Korvessa"));
  EXPECT_EQ(s.weekend_days, (std::vector<int>{5, 6}));
}

TEST_F(ConfigStore, MissingFileGivesDefaultsAndWritesNothing) {
  const Config cfg = Config::load();
  EXPECT_EQ(cfg.settings, config::Settings{});
  EXPECT_TRUE(cfg.cameras.empty());
  // Looks for folders as well as files, so a load that created a data subfolder as a side effect
  // would fail here too.
  EXPECT_TRUE(QDir(home.data()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// A document with every field away from its default loads and saves back to itself, and a save
// followed by a load gives equal records: a field missing from the tables that drive loading and
// saving would come back at its default.
TEST_F(ConfigStore, EveryFieldRoundTrips) {
  const Json doc = Json::parse(R"({"version": 1,
    "settings": {"app_name": "Cửa hàng", "layout": 9, "show_time": false, "keep_aspect": false,
      "recordings_dir": "/srv/rec", "storage_limit_gb": 0, "segment_minutes": 15,
      "retention_days": 0, "hd_days": 3, "record_sub": false, "hd_cleanup": false,
      "auto_record": false, "segment_schedules": [{"id": "s1", "rules": [{"minutes": 5.0}]}],
      "weekend_days": [0, 6], "holidays": [{"date": "2024-02-10", "name": "Tết"}],
      "auto_find_ip": false, "extra_storages": [{"id": "d1", "path": "/mnt/a"}],
      "start_fullscreen": true, "snapshot_dir": "/srv/snap", "theme": "dark",
      "show_brand_bar": false, "users": [{"name": "admin", "role": "admin"}],
      "require_login": true, "auto_login_user": "admin", "lock_fullscreen": true,
      "motion_events": false, "alarm_sound": false, "alarm_minutes": 1, "auto_backup": false,
      "gui_watchdog": false, "bios_power_done": true, "dvr_mode_remind": false,
      "cam_time_sync": true, "hwdec": "vaapi", "block_shortcuts": false, "smart_pre": 5,
      "smart_post": 10, "smart_keep_hours": 0, "export_burn_time": false},
    "cameras": [{"number": 12, "name": "Kho", "brand": "hikvision", "conn": "onvif",
      "host": "10.0.0.5", "port": 8554, "username": "root", "password_enc": "tok", "channel": 3,
      "main_url": "rtsp://a/1", "sub_url": "rtsp://a/2", "onvif_port": 8080, "enabled": false,
      "record": false, "schedule_id": "s1", "storage_id": "d1", "device_id": "SN-1",
      "mac": "aa:bb:cc:dd:ee:ff", "motion_events": false, "motion_source": "software",
      "motion_sensitivity": 9, "record_mode": "smart"}]})");
  write(doc.dump());
  const Config cfg = Config::load();
  // Compares with the literal document and not with a second load, so a field skipped by both
  // loading and saving still shows up as a difference.
  EXPECT_EQ(cfg.to_json(), doc);
  EXPECT_NE(cfg.settings, config::Settings{});

  cfg.save();
  const Config back = Config::load();
  EXPECT_EQ(back.settings, cfg.settings);
  ASSERT_EQ(back.cameras.size(), 1u);
  // The list holds shared pointers, so both sides are dereferenced to compare the records;
  // comparing the pointers would fail even for equal cameras.
  EXPECT_EQ(*back.cameras[0], *cfg.cameras[0]);
}

TEST_F(ConfigStore, LoadDropsUnknownMembersAndSaveCanonicalises) {
  write(R"({"version": 7, "extra": 1,
            "cameras": [{"number": 3},
                        {"number": 1, "name": "Cổng", "foo": [1], "password": "clear"}]})");
  Config cfg = Config::load();
  EXPECT_EQ(cfg.settings, config::Settings{});
  // The file lists 3 before 1, so this order shows that loading sorts by number.
  ASSERT_EQ(numbers(cfg), (std::vector<int>{1, 3}));
  EXPECT_EQ(cfg.cameras[0]->name, "Cổng");
  // A camera stored with nothing but its number equals a freshly built one, so absent members take
  // the constructor's defaults.
  EXPECT_EQ(*cfg.cameras[1], Camera(3));
  EXPECT_EQ(cfg.cameras[0]->password(), QString()) << "a clear password member is ignored";

  cfg.save();
  const Json doc = saved();
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"version", "settings", "cameras"}));
  // The file said 7: the version read is neither refused nor carried along, and saving writes 1.
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["settings"], config::to_json(config::Settings{}));
  EXPECT_EQ(doc["cameras"][0], config::to_json(*cfg.cameras[0]));
  EXPECT_FALSE(doc["cameras"][0].contains("foo"));
  EXPECT_FALSE(doc["cameras"][0].contains("password"));
}

TEST_F(ConfigStore, DuplicateNumbersLoadInFileOrder) {
  write(R"({"cameras": [{"number": 4, "name": "a"}, {"number": 2}, {"number": 4, "name": "b"}]})");
  Config cfg = Config::load();
  // The sort on loading is stable: 4a, 2, 4b becomes 2, 4a, 4b. Duplicates are kept rather than
  // merged, and lookups depend on this order because camera(4) returns the first match.
  ASSERT_EQ(numbers(cfg), (std::vector<int>{2, 4, 4}));
  EXPECT_EQ(cfg.cameras[1]->name, "a");
  EXPECT_EQ(cfg.cameras[2]->name, "b");
  EXPECT_EQ(cfg.camera(4), cfg.cameras[1]) << "the record itself, the first of them";
  EXPECT_EQ(cfg.camera(9), nullptr);
  // Numbers run from 1 to 256 and a repeated one is taken once: 256 minus the two distinct numbers
  // 2 and 4 leaves 254.
  EXPECT_EQ(cfg.free_numbers().size(), 254u);

  Config up = cfg.clone();
  auto fresh = std::make_shared<Camera>(4);
  // Replaces both records numbered 4 with the new one, so a list with duplicates becomes unique
  // for that number. The clone takes the change, leaving cfg with its three records for the
  // removal below.
  up.upsert(fresh);
  EXPECT_EQ(numbers(up), (std::vector<int>{2, 4}));
  EXPECT_EQ(up.camera(4), fresh);

  cfg.remove(4);
  EXPECT_EQ(numbers(cfg), (std::vector<int>{2}));
}

TEST(ConfigCameras, UpsertRemoveAndFreeNumbers) {
  struct Case {
    std::vector<int> before;
    int cam;
    std::optional<int> old_number;
    std::vector<int> after;
  };
  // The third case starts unsorted and comes back as 1, 2, 3, so upsert() sorts the whole list and
  // does not merely insert at a position. The last one passes an old number that is absent, which
  // has to be harmless.
  const std::vector<Case> upserts = {
      {{1, 3, 7}, 4, std::nullopt, {1, 3, 4, 7}},
      {{2, 5, 9}, 5, 2, {5, 9}},   // renumbered 2 -> 5 overwrites the existing 5
      {{3, 1}, 2, std::nullopt, {1, 2, 3}},
      {{}, 1, 8, {1}},
  };
  for (const auto& c : upserts) {
    Config cfg;
    for (int n : c.before) cfg.cameras.push_back(std::make_shared<Camera>(n));
    auto cam = std::make_shared<Camera>(c.cam);
    cfg.upsert(cam, c.old_number);
    EXPECT_EQ(numbers(cfg), c.after);
    // Compares pointers: upsert() stores the caller's own record and no copy, so later changes
    // through that pointer show in the list.
    EXPECT_EQ(cfg.camera(c.cam), cam);
  }

  Config cfg = with_cameras({{5, ""}, {1, ""}, {3, ""}});
  cfg.remove(1);
  // Removing a number that is not there changes nothing and does not throw.
  cfg.remove(42);
  EXPECT_EQ(numbers(cfg), (std::vector<int>{5, 3})) << "remove keeps the order";

  // 300 and 0 lie outside 1 to 256 and use up no free number, so 256 minus the three taken (1, 2
  // and 5) leaves 253, beginning with 3, 4, 6.
  Config some = with_cameras({{1, ""}, {2, ""}, {5, ""}, {300, ""}, {0, ""}});
  auto free = some.free_numbers();
  ASSERT_EQ(free.size(), 253u);
  EXPECT_EQ(std::vector<int>(free.begin(), free.begin() + 3), (std::vector<int>{3, 4, 6}));
  EXPECT_EQ(free.back(), 256);

  Config full;
  for (int n = 256; n >= 1; --n) full.cameras.push_back(std::make_shared<Camera>(n));
  EXPECT_TRUE(full.free_numbers().empty());
}

TEST_F(ConfigStore, SaveSortsTheFileNotTheMemory) {
  Config cfg = with_cameras({{7, "b"}, {1, "a"}, {7, "c"}});
  cfg.save();
  // Saving takes a const view of the order: the list stays 7, 1, 7 in memory while the file gets
  // 1, 7, 7. The two sevens keep their relative order, b before c.
  EXPECT_EQ(numbers(cfg), (std::vector<int>{7, 1, 7}));
  const Json doc = saved();
  EXPECT_EQ(doc["cameras"][0]["name"], "a");
  EXPECT_EQ(doc["cameras"][1]["name"], "b");
  EXPECT_EQ(doc["cameras"][2]["name"], "c");
}

TEST_F(ConfigStore, SavedFileIsPrivateAndLeavesNoTemporary) {
  write("{}");
  ::chmod(file().toLocal8Bit().constData(), 0644);
  // The file was opened up to 0644 just before, so the 0600 checked below must come from save()
  // itself; keeping the mode of the file being replaced would fail.
  Config().save();
  struct stat st {};
  ASSERT_EQ(::stat(file().toLocal8Bit().constData(), &st), 0);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so those must be clear
  // as well.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Hidden files are listed too, since a temporary with a leading dot would otherwise go unseen.
  EXPECT_EQ(QDir(home.data()).entryList(QDir::Files | QDir::Hidden),
            QStringList{"config.json"});
  EXPECT_NE(read().back(), '\n');
}

TEST_F(ConfigStore, FailedSaveLeavesTargetUntouched) {
  // The parent folder is absent and must stay so: save() reports the error instead of creating the
  // path.
  EXPECT_THROW(Config().save(home.root() + "/missing/config.json"), std::system_error);
  EXPECT_FALSE(QFileInfo::exists(home.root() + "/missing"));

  // The target is a folder: the rename fails, the folder and its content stay as they were.
  QDir(home.data()).mkpath("config.json/inner");
  EXPECT_THROW(Config().save(), std::system_error);
  EXPECT_TRUE(QFileInfo(home.data() + "/config.json/inner").isDir());
  // After the failed rename the temporary has to be cleaned up as well; config.json is a folder
  // here, so the list of files must be empty.
  EXPECT_EQ(QDir(home.data()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

TEST_F(ConfigStore, MalformedFilesFailToLoadAndStayUntouched) {
  // An empty file is an error, unlike a missing one, which gives defaults. A null or mistyped
  // section is refused and not read as absent. One bad camera stops the whole load, because a
  // record without an integer number cannot be identified: 2.5, a quoted "1" and 99999999999,
  // which does not fit an int, are all refused.
  const std::vector<std::string> bad = {
      "",
      "[]",
      "null",
      "\xEF\xBB\xBF{}",
      "{\"settings\": {\"app_name\": \"\xC3\x28\"}}",
      "{\"cameras\": [}",
      "{\"settings\": null}",
      "{\"settings\": [1]}",
      "{\"cameras\": null}",
      "{\"cameras\": 3}",
      "{\"cameras\": false}",
      "{\"cameras\": \"CAM01\"}",
      "{\"cameras\": {\"number\": 1}}",
      "{\"cameras\": [{\"number\": 1}, 2]}",
      "{\"cameras\": [{\"name\": \"x\"}]}",
      "{\"cameras\": [{\"number\": \"1\"}]}",
      "{\"cameras\": [{\"number\": 1}, {\"number\": 2.5}]}",
      "{\"cameras\": [{\"number\": null}]}",
      "{\"cameras\": [{\"number\": 99999999999}]}",
  };
  for (const auto& text : bad) {
    write(text);
    EXPECT_ANY_THROW(Config::load()) << text;
    // Compares bytes after the failed load, so the loader may not repair, rewrite or replace a
    // file it could not read; its content stays there for the user to mend.
    EXPECT_EQ(read(), text);
  }
  QFile::remove(file());
  // A folder in place of the file exists but cannot be read. It must raise an error and not be
  // taken for a missing file, which would load as an empty configuration.
  QDir(home.data()).mkpath("config.json");
  EXPECT_THROW(Config::load(), std::system_error) << "unreadable";
}

// Values whose JSON type does not fit the field keep the default; the rest of the file loads.
TEST_F(ConfigStore, MistypedValuesFallBackToDefaults) {
  // Numbers written as 1e3 or 2.0 are whole in value but floating point in JSON, so integer fields
  // do not take them. A list is accepted or dropped as a unit: keeping the valid part of [5, "6"]
  // would give {5}, where the default {5, 6} is expected.
  write(R"({"settings": {"layout": "9", "show_time": 1, "app_name": 5, "weekend_days": [5, "6"],
                         "holidays": {}, "storage_limit_gb": 50.5, "retention_days": 1e3,
                         "hd_days": 99999999999, "theme": "dark"},
            "cameras": [{"number": 2, "port": "554", "enabled": "yes", "name": null,
                         "channel": 2.0, "host": "10.0.0.2", "password_enc": 7}]})");
  const Config cfg = Config::load();
  config::Settings want;
  want.theme = "dark";
  EXPECT_EQ(cfg.settings, want);
  Camera cam(2);
  cam.host = "10.0.0.2";
  ASSERT_EQ(cfg.cameras.size(), 1u);
  EXPECT_EQ(*cfg.cameras[0], cam);
}

// The security settings fail closed in both modes: a value that cannot be read refuses the file
// (a default would mean no accounts, no login, no lock), and the error names the field.
TEST_F(ConfigStore, MistypedSecuritySettingsRefuseTheFileInEveryMode) {
  const std::string admin = R"({"name": "an", "role": "admin", "salt": "00", "hash": "11"})";
  const std::string viewer = R"({"name": "bo", "role": "viewer", "salt": "00", "hash": "11"})";
  // The field is the innermost name at fault: a user entry with a bad role reports "role", while
  // an entry that is not an object at all reports "users".
  struct Case {
    std::string settings;
    const char* field;
  };
  const std::vector<Case> cases = {
      {R"("users": "root")", "users"},
      {R"("users": {"name": "an", "role": "admin"})", "users"},
      {R"("users": null)", "users"},
      {R"("users": [)" + admin + R"(, "bo"])", "users"},
      {R"("users": [{"name": "an", "role": "Admin"}])", "role"},
      {R"("users": [{"name": "an", "role": ["admin"]}])", "role"},
      {R"("users": [{"name": "an", "role": "root"}])", "role"},
      {R"("users": [{"name": "an"}])", "role"},
      {R"("users": [{"role": "admin"}])", "name"},
      {R"("users": [{"name": 7, "role": "admin"}])", "name"},
      {R"("users": [{"name": "an", "role": "admin", "hash": 0}])", "hash"},
      {R"("users": [{"name": "an", "role": "admin", "salt": null}])", "salt"},
      {R"("require_login": "true")", "require_login"},
      {R"("require_login": 1)", "require_login"},
      {R"("lock_fullscreen": "yes")", "lock_fullscreen"},
      {R"("block_shortcuts": null)", "block_shortcuts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // Every case starts with a valid require_login. Where the case sets that member again, the
    // text holds it twice, and the expected refusal means the later value is the one judged.
    const std::string text = R"({"settings": {"require_login": true, )" + c.settings + "}}";
    write(text);
    for (auto mode : {config::Strictness::lenient, config::Strictness::strict}) {
      try {
        Config::load({}, mode);
        // Reached when load() returns normally. An exception of another type is not caught below
        // and fails the test on its own.
        ADD_FAILURE() << "loaded";
      } catch (const config::ConfigError& e) {
        EXPECT_EQ(e.field, c.field);
        // Searches for the name inside quotes, so the message must cite the field itself and a
        // word that merely contains it does not count.
        EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.field + "\""), std::string::npos) << e.what();
      }
      // validate() returns the refusal instead of throwing it, and has to agree with load() on the
      // same text and mode.
      const auto refused = config::validate(korvessa::jsonio::parse(text), mode);
      ASSERT_TRUE(refused.has_value());
      EXPECT_EQ(refused->field, c.field);
    }
    EXPECT_EQ(read(), text);
  }
  // What the account dialog writes stays good, and so does a file from before salts were kept.
  const std::string good = R"({"settings": {"users": [)" + admin + ", " + viewer +
                           R"(, {"name": "cu", "role": "viewer"}], "require_login": true, "lock_fullscreen": false,
                           "block_shortcuts": true, "auto_login_user": ""}})";
  write(good);
  const Config cfg = Config::load({}, config::Strictness::strict);
  // The third user has neither salt nor hash, so those two may be absent, though a present one of
  // the wrong type is refused above.
  EXPECT_EQ(cfg.settings.users.size(), 3u);
  EXPECT_TRUE(cfg.settings.require_login);
  EXPECT_EQ(config::validate(korvessa::jsonio::parse(good)), std::nullopt);
  // Names are read as stored: files that earlier builds wrote with twins under the name rule, or
  // names a new account may not take, load in every mode with every record as it is (the login
  // tells them apart by the record picked), so nobody is locked out of an old file.
  const std::vector<std::string> names_as_stored = {
      admin + ", " + viewer + ", " + admin,
      R"({"name": "", "role": "admin"})",
      R"({"name": " \t ", "role": "admin"})",
      admin + R"(, {"name": "An", "role": "viewer"})",
      admin + R"(, {"name": " an", "role": "viewer"})",
      "{\"name\": \"Qu\u1ea3n l\u00fd\", \"role\": \"admin\"}, "
      "{\"name\": \"Qua\u0309n ly\u0301\", \"role\": \"viewer\"}",
      R"({"name": "admin", "role": "admin"}, {"name": "Admin", "role": "admin"})",
      R"({"name": "admin", "role": "admin"}, {"name": "admin\u200b", "role": "viewer"}, {"name": "\u200b", "role": "viewer"})",
      R"({"name": "a\nb\u001b\u0000", "role": "viewer"}, {"name": ")" + std::string(10000, 'x') + R"(", "role": "admin"})",
  };
  for (const std::string& users : names_as_stored) {
    // One of the names is 10000 characters long, so the trace is cut short to keep a failure
    // message readable.
    SCOPED_TRACE(users.substr(0, 120));
    const std::string text = R"({"settings": {"require_login": true, "users": [)" + users + "]}}";
    write(text);
    const Json stored = korvessa::jsonio::parse(text)["settings"]["users"];
    for (auto mode : {config::Strictness::lenient, config::Strictness::strict}) {
      const Config loaded = Config::load({}, mode);
      // The expected list is parsed from the very text written, so trimming, case folding, Unicode
      // normalisation or dropping a twin would all show as a difference.
      EXPECT_EQ(loaded.settings.users, stored);
      EXPECT_TRUE(loaded.settings.require_login);
      // Tolerating a bad accounts part must not invent a refusal when the part is good.
      EXPECT_FALSE(Config::load({}, mode, config::AccountsPart::tolerated).accounts_refused.has_value());
      EXPECT_EQ(config::validate(korvessa::jsonio::parse(text), mode), std::nullopt);
    }
  }
}

// The recording service loads a file whose accounts part is refused: the cameras and the other
// settings as stored, the accounts closed, the refusal reported with its field. Whatever else is
// wrong still stops the file.
TEST_F(ConfigStore, ARefusedAccountsPartIsClosedWhenTolerated) {
  const std::string cameras = R"("cameras": [{"number": 3, "name": "Cổng"}])";
  write(R"({"settings": {"retention_days": 7, "require_login": false, "auto_login_user": "an",
            "users": [{"name": "an", "role": "admin"}, {"name": "AN", "role": "root"}]}, )" + cameras + "}");
  // Without the tolerated argument the same file is refused outright, so a caller has to ask for
  // this behaviour.
  EXPECT_THROW(Config::load({}, config::Strictness::strict), config::ConfigError);
  for (auto mode : {config::Strictness::lenient, config::Strictness::strict}) {
    const Config cfg = Config::load({}, mode, config::AccountsPart::tolerated);
    ASSERT_TRUE(cfg.accounts_refused.has_value());
    EXPECT_EQ(cfg.accounts_refused->field, "role");
    EXPECT_EQ(numbers(cfg), std::vector<int>{3});
    EXPECT_EQ(cfg.cameras[0]->name, "Cổng");
    EXPECT_EQ(cfg.settings.retention_days, 7);
    // Closed means stricter than the file: the valid first user goes along with the bad one, login
    // is required although the file says false, and the automatic login is cleared although it
    // names that valid user.
    EXPECT_TRUE(cfg.settings.users.empty());
    EXPECT_TRUE(cfg.settings.require_login);
    EXPECT_TRUE(cfg.settings.auto_login_user.isEmpty());
    // A copy has to keep the refusal, or its closed accounts would look like the user's real
    // settings.
    EXPECT_TRUE(cfg.clone().accounts_refused.has_value());
  }
  // Saved (as the service does when a camera moved), the accounts part goes back as stored and is
  // refused again; members the file lacked stay absent.
  {
    Config cfg = Config::load({}, config::Strictness::strict, config::AccountsPart::tolerated);
    cfg.cameras[0]->host = "10.0.0.9";
    cfg.save();
    const Json settings = saved()["settings"];
    // What goes back is the stored part, not the closed values held in memory: the bad role and
    // require_login false return as they were. Writing the memory state would wipe the accounts on
    // a routine save.
    EXPECT_EQ(settings["users"], Json::parse(R"([{"name": "an", "role": "admin"}, {"name": "AN", "role": "root"}])"));
    EXPECT_EQ(settings["require_login"], false);
    EXPECT_EQ(settings["auto_login_user"], "an");
    // Members the file did not have are not filled in with defaults, so the accounts part comes
    // out no larger than it went in.
    EXPECT_FALSE(settings.contains("lock_fullscreen"));
    EXPECT_FALSE(settings.contains("block_shortcuts"));
    EXPECT_EQ(Config::load({}, config::Strictness::strict, config::AccountsPart::tolerated).cameras[0]->host, "10.0.0.9");
    // Saving must not turn a refused file into an accepted one, so the role is still reported.
    EXPECT_EQ(config::validate(saved())->field, "role");
  }
  // A mistyped automatic login belongs to the accounts part too: read leniently, it stops nothing.
  write(R"({"settings": {"auto_login_user": 5, "users": [{"name": "an", "role": "admin"}]}, )" + cameras + "}");
  Config cfg = Config::load({}, config::Strictness::strict, config::AccountsPart::tolerated);
  EXPECT_FALSE(cfg.accounts_refused.has_value());
  EXPECT_EQ(cfg.settings.users.size(), 1u);
  EXPECT_TRUE(cfg.settings.auto_login_user.isEmpty());
  // A value the service acts on is refused as before.
  write(R"({"settings": {"retention_days": -1, "users": "x"}, )" + cameras + "}");
  // The file has two faults. Tolerance covers the users value, but the negative retention still
  // stops the load.
  EXPECT_THROW(Config::load({}, config::Strictness::strict, config::AccountsPart::tolerated), config::ConfigError);
}

TEST_F(ConfigStore, ALargerFileThanAnyConfigurationIsNotRead) {
  // The JSON text is 16 bytes and the padding is blanks, which JSON allows after a value, so size
  // alone decides. Here the file is 16 bytes over the limit; below, 16 + MAX - 20 puts it 4 bytes
  // under and it loads.
  write("{\"settings\": {}}" + std::string(config::MAX_FILE_BYTES, ' '));
  EXPECT_THROW(Config::load(), std::system_error);
  write("{\"settings\": {}}" + std::string(config::MAX_FILE_BYTES - 20, ' '));
  EXPECT_NO_THROW(Config::load());
}

// config.json is written exactly as Python's json.dumps(data, indent=2, ensure_ascii=False)
// writes the same data.
TEST_F(ConfigStore, FileMatchesPythonJsonByteForByte) {
  Config cfg;
  cfg.settings.app_name = "Cửa hàng \"Ánh Dương\" \\ chi nhánh";
  // The values cover number and container forms that writers lay out differently: 5.0 must keep
  // its fraction, 1e-05 its exponent form, and the empty object and null have their own spelling.
  cfg.settings.segment_schedules = Json::array(
      {{{"id", "s1"}, {"name", "Giờ cao điểm"},
        {"rules", Json::array({{{"days", "weekday"}, {"start", 480}, {"minutes", 5.0}},
                               {{"minutes", 0.5}, {"weight", -2.25}, {"tiny", 1e-05}}})},
        {"empty", Json::object()}, {"none", nullptr}}});
  cfg.settings.holidays = Json::array({{{"date", "2025-01-29"}, {"name", "Tết Nguyên Đán"}}});
  cfg.settings.users = Json::array({{{"name", "quản lý"}, {"salt", "ab"}}});
  // Covers escapes for control characters, and DEL, U+2028 and a character beyond the 16-bit
  // range. The literal is split after \x1f and \x7f because the d and e that follow are hex digits
  // and would be read as part of the escape.
  const std::vector<QString> names = {
      "Cổng trước", "dòng 1\ndòng 2", QString("c\x01t\x1f" "d\x7f" "e\t\r\b\f"),
      QString::fromUtf8("\xe2\x80\xa8 sep \xf0\x9f\x93\xb7"), "/ slash", ""};
  for (int i = 0; i < static_cast<int>(names.size()); ++i) {
    // Numbers count down from 6 to 1, so the list is in reverse order and the file also depends on
    // the sort done by save().
    auto c = std::make_shared<Camera>(names.size() - i);
    c->name = names[static_cast<size_t>(i)];
    cfg.cameras.push_back(c);
  }
  cfg.save();
  const std::string ours = read();
  EXPECT_NE(ours.find("Cổng trước"), std::string::npos) << "raw UTF-8";
  EXPECT_NE(ours.find("dòng 1\\ndòng 2"), std::string::npos);
  EXPECT_NE(ours.find("\"minutes\": 5.0"), std::string::npos);

  // Python loads our file and dumps it again. The ordered hook keeps the member order, and writing
  // to the byte buffer avoids the console's encoding, so the output equals our file exactly when
  // our layout matches Python's.
  auto r = process::run(
      {"/usr/bin/python3", "-c",
       "import sys, json, collections\n"
       "d = json.load(open(sys.argv[1], encoding='utf-8'),"
       " object_pairs_hook=collections.OrderedDict)\n"
       "sys.stdout.buffer.write(json.dumps(d, indent=2, ensure_ascii=False).encode('utf-8'))\n",
       file().toStdString()},
      60);
  ASSERT_TRUE(r.status.success()) << r.err;
  EXPECT_EQ(ours, r.out);
}

TEST_F(ConfigStore, CloneCopiesCameraRecords) {
  Config cfg = with_cameras({{1, "a"}, {2, "b"}});
  cfg.settings.holidays.push_back({{"date", "2024-09-02"}});
  Config copy = cfg.clone();
  ASSERT_EQ(copy.cameras.size(), 2u);
  // The pointers must differ while the records are equal. Copying the Config plainly would share
  // the camera records, and an edit in the copy would then change the original.
  EXPECT_NE(copy.cameras[0], cfg.cameras[0]);
  EXPECT_EQ(*copy.cameras[0], *cfg.cameras[0]);
  copy.cameras[0]->name = "changed";
  copy.settings.holidays.clear();
  EXPECT_EQ(cfg.cameras[0]->name, "a");
  EXPECT_EQ(cfg.settings.holidays.size(), 1u);
}

TEST_F(ConfigStore, PasswordGoesThroughTheCipher) {
  Camera cam(5);
  cam.set_password("Mật khẩu:@/");
  // A Fernet token holds 1 version byte, 8 of time, 16 of IV, the padded ciphertext and 32 of
  // HMAC. Here 15 bytes pad to 16, which makes 73 in all, and base64 turns that into 25 groups of
  // 4 characters, 100 in total.
  EXPECT_EQ(cam.password_enc.size(), 100);  // 15 UTF-8 bytes
  EXPECT_EQ(cam.password(), "Mật khẩu:@/");
  EXPECT_FALSE(config::to_json(cam).dump().find("Mật") != std::string::npos);

  // An empty password is stored as an empty string and not as a token of nothing, so "no password"
  // can be told from the stored field alone.
  cam.set_password("");
  EXPECT_EQ(cam.password_enc, QString());
  EXPECT_EQ(cam.password(), QString());

  // A token made under another key is not "no password": the camera would be called without the
  // one it has. The error names the camera and the key file, never the token.
  cam.password_enc = QString::fromStdString(
      crypto::Fernet(crypto::Fernet::generate_key()).encrypt("other", 1700000000));
  // The second round shows that a failed decryption is not remembered as an empty password: the
  // error comes again with the same text.
  for (int round = 0; round < 2; ++round) {
    try {
      (void)cam.password();
      ADD_FAILURE() << "an undecryptable password read as a text";
    } catch (const crypto::CryptoError& e) {
      EXPECT_EQ(std::string(e.what()), "không giải mã được mật khẩu của camera CAM05 bằng khóa " +
                                           korvessa::paths::key_file().toStdString() + " (khóa khác hoặc hỏng)");
    }
  }
}

// What goes to the log is checked in a separate process, whose log file lies in this test's data
// folder: an unreadable password token is reported once per camera and token, by camera, and the
// token never appears; a mistyped value names its key.
TEST_F(ConfigStore, LoadAndPasswordWarningsReachTheLog) {
  const std::string foreign =
      crypto::Fernet(crypto::Fernet::generate_key()).encrypt("bí mật", 1700000000);
  // Camera 5 carries two faults, a port given as text and a token from a foreign key. Camera 6 has
  // neither and must add no warning.
  write(R"({"cameras": [{"number": 5, "port": "554", "password_enc": ")" + foreign +
        R"("}, {"number": 6}]})");
  const QString peer = korvessa::testing::test_peers_dir() + "/korvessa-config-stress";
  auto r = process::run({peer.toStdString(), "read", file().toStdString()}, 60);
  ASSERT_TRUE(r.status.success()) << r.err;

  const std::string log = fileio::read_all(home.data() + "/logs/events.log");
  // Counts occurrences by searching on from one character past each match.
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  // One warning for the port and one for the password. CAM05 stands once in each, so a second
  // password report would raise both counts to 3.
  EXPECT_EQ(count("WARNING korvessa.config"), 2u) << log;
  EXPECT_EQ(count("CAM05"), 2u) << log;  // the port warning and the one password warning
  EXPECT_EQ(count("\"port\""), 1u) << log;
  // Looks for the first 20 characters of the token, so a shortened token in the log is caught as
  // well as a full one.
  EXPECT_EQ(count(foreign.substr(0, 20)), 0u) << log;
  EXPECT_EQ(count("bí mật"), 0u) << log;
}

// Two processes save different configurations in a loop while a third loads in a loop: every
// load succeeds and gives one of the two documents whole.
TEST_F(ConfigStore, ConcurrentSavesNeverTearTheFile) {
  const std::string peer = (korvessa::testing::test_peers_dir() + "/korvessa-config-stress").toStdString();
  const std::string path = file().toStdString();
  process::Options opts;
  opts.stdout_mode = process::Output::discard;
  opts.stderr_mode = process::Output::inherit;
  // One save is finished before the others start. Otherwise the loader could run first, find no
  // file and get the defaults, which are neither of the two documents.
  ASSERT_TRUE(process::run({peer, "save", path, "1", "1"}, 60, opts).status.success());

  std::vector<process::Child> kids;
  kids.push_back(process::Child::spawn({peer, "save", path, "1", "300"}, opts));
  kids.push_back(process::Child::spawn({peer, "save", path, "2", "300"}, opts));
  kids.push_back(process::Child::spawn({peer, "load", path, "600"}, opts));
  for (auto& k : kids) {
    // The wait has a limit, so a process that hangs fails the test instead of blocking the run; an
    // empty result means the time ran out.
    auto st = k.wait_for(300);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(st->success()) << process::describe(*st);
  }
  // Two savers working at once must not leave temporaries behind, hidden ones included.
  EXPECT_EQ(QDir(home.data()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.json"});
}

}  // namespace
