// Following config.json: which jobs exist, which survive a reload, and retrying a reload that
// failed part-way; then a hand-over of several cameras at one shared block boundary.
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>

#include "core/base/jsonio.h"
#include "core/base/local_time.h"
#include "core/media/recordings.h"
#include "core/media/streams.h"
#include "core/model/crypto.h"
#include "fixture.h"

namespace korvessa::recorder::test {
namespace {

class Follow : public RecorderTest {
 protected:
  std::unique_ptr<Recorder> rec = make();
  config::Config cfg = base_config();
  long stamp = 1700000000;

  void SetUp() override {
    RecorderTest::SetUp();
    cfg.cameras = {camera(1, "rtsp://127.0.0.1/c1", "rtsp://127.0.0.1/c1s"),
                   camera(2, "rtsp://127.0.0.1/c2"),
                   camera(3, "rtsp://127.0.0.1/c3", "rtsp://127.0.0.1/c3")};
    auto off = camera(4, "rtsp://127.0.0.1/c4");
    off->record = false;
    cfg.cameras.push_back(off);
  }
  void apply() {
    save(cfg, ++stamp);
    rec->reload_if_changed();
  }
  std::vector<JobKey> keys() const {
    std::vector<JobKey> out;
    for (const auto& [key, job] : inside(rec).jobs) out.push_back(key);
    return out;
  }
  // A value only a job that survived keeps (new jobs start with next_start 0.0).
  void mark_all() {
    for (auto& [key, job] : inside(rec).jobs) job.next_start = 42;
  }
  bool kept(JobKey key) const { return inside(rec).jobs.at(key).next_start == 42; }
};

TEST_F(Follow, NothingWithoutAFile) {
  rec->reload_if_changed();
  EXPECT_TRUE(inside(rec).jobs.empty());
  EXPECT_FALSE(log_text().contains("cấu hình:"));
}

TEST_F(Follow, CreatesTheWantedJobsAndRestartsOnlyChangedOnes) {
  apply();
  // Camera 3's sub address equals its main one; camera 4 does not record.
  EXPECT_EQ(keys(), (std::vector<JobKey>{{1, Tier::main}, {1, Tier::sub}, {2, Tier::main}, {3, Tier::main}}));
  EXPECT_EQ(inside(rec).jobs.at({1, Tier::sub}).url, "rtsp://127.0.0.1/c1s");
  EXPECT_EQ(inside(rec).jobs.at({1, Tier::main}).root, rec_root);
  EXPECT_EQ(inside(rec).root, rec_root);
  EXPECT_TRUE(log_text().contains("cấu hình: 3 camera (4 luồng), ổ: Ổ chính=" + rec_root +
                                  ", chia file 30 phút, lưu 60 ngày (nét 14 ngày), giới hạn ổ chính 50 GB"));

  // A new name restarts nothing, and the job keeps the record it was made with.
  mark_all();
  cfg.cameras[0]->name = "Cổng";
  apply();
  for (const JobKey& k : keys()) EXPECT_TRUE(kept(k));
  EXPECT_TRUE(inside(rec).jobs.at({1, Tier::main}).camera->name.isEmpty());

  // A new sub address restarts only that stream.
  cfg.cameras[0]->sub_url = "rtsp://127.0.0.1/c1s-new";
  apply();
  EXPECT_TRUE(kept({1, Tier::main}));
  EXPECT_FALSE(kept({1, Tier::sub}));

  // 30 -> 20 minutes changes the global length: every job restarts. 10 -> 5 does not (15 min floor).
  mark_all();
  cfg.settings.segment_minutes = 20;
  apply();
  for (const JobKey& k : keys()) EXPECT_FALSE(kept(k));
  cfg.settings.segment_minutes = 10;
  apply();
  mark_all();
  cfg.settings.segment_minutes = 5;
  apply();
  for (const JobKey& k : keys()) EXPECT_TRUE(kept(k));
  EXPECT_EQ(inside(rec).segment_seconds, 900);

  // Moving a camera to another location restarts both of its streams with the new root.
  const QString extra = home.root() + "/disk2";
  cfg.settings.extra_storages = config::Json::parse(
      QStringLiteral(R"([{"id": "d2", "name": "Ổ 2", "path": "%1"}])").arg(extra).toStdString());
  cfg.cameras[0]->storage_id = "d2";
  apply();
  EXPECT_FALSE(kept({1, Tier::main}));
  EXPECT_EQ(inside(rec).jobs.at({1, Tier::sub}).root, extra);
  EXPECT_TRUE(kept({2, Tier::main}));

  // Switching recording off removes the jobs; a deleted file leaves no camera at all.
  cfg.cameras[1]->record = false;
  apply();
  EXPECT_FALSE(inside(rec).jobs.count({2, Tier::main}));
  QFile::remove(home.data() + "/config.json");
  rec->reload_if_changed();
  EXPECT_TRUE(inside(rec).jobs.empty());
  EXPECT_TRUE(log_text().contains("cấu hình: 0 camera (0 luồng)"));
}

TEST_F(Follow, ACameraWhoseAddressCannotBeBuiltStopsNoOther) {
  cfg.settings.motion_events = true;
  auto bad = camera(5, "rtsp://[fe80::1/typo");  // stored address with a broken IPv6 host
  bad->username = "admin";                        // so the account has to be put into it
  bad->motion_events = true;
  cfg.cameras.push_back(bad);
  cfg.cameras[1]->motion_events = true;
  EXPECT_ANY_THROW(streams::stream_url(*bad));
  apply();
  EXPECT_EQ(keys(), (std::vector<JobKey>{{1, Tier::main}, {1, Tier::sub}, {2, Tier::main}, {3, Tier::main}}));
  EXPECT_EQ(inside(rec).cfg_mtime, static_cast<double>(stamp));
  EXPECT_EQ(inside(rec).watchers.size(), 1u);
  EXPECT_TRUE(inside(rec).watchers.count(2));
  EXPECT_TRUE(log_text().contains("CAM05: không tạo được địa chỉ luồng"));
}

// Each camera's password is what its token decrypts to under the key on disk or a key the
// service holds. What a test sees of it: the key file put in place by a rename (as a restore
// does), the jobs kept or made, and the alerts.
class FollowKey : public Follow {
 protected:
  QString key_file() const { return home.data() + "/secret.key"; }
  void put_key(const std::string& bytes) {
    testing::write_file(key_file() + ".new", bytes);
    ASSERT_EQ(::rename(QFile::encodeName(key_file() + ".new").constData(), QFile::encodeName(key_file()).constData()), 0);
  }
  bool alerted(const QString& part, AlertLevel level = AlertLevel::bad) {
    for (const Alert& a : rec->alerts())
      if (a.text.contains(part) && a.level == level) return true;
    return false;
  }
  QString url(int camera) const { return inside(rec).jobs.at({camera, Tier::main}).url; }
  static QString token(const std::string& key, const char* password) {
    return QString::fromStdString(crypto::Fernet(key).encrypt(password, 1700000000));
  }
  // Camera 1 has an account and a password under `key`, camera 2 has neither.
  void two_cameras(const std::string& key, const char* password) {
    cfg.cameras = {camera(1, "rtsp://127.0.0.1/c1"), camera(2, "rtsp://127.0.0.1/c2")};
    cfg.cameras[0]->username = "admin";
    cfg.cameras[0]->password_enc = token(key, password);
  }
  QString said(int camera, const char* why) const {
    return QStringLiteral("CAM%1: không giải mã được mật khẩu camera bằng khóa ").arg(camera, 2, 10, QLatin1Char('0')) +
           key_file() + " (" + why + ")";
  }
  const std::string right_key = crypto::Fernet::generate_key();
};

// A key replaced by another machine's or deleted while the service runs: the camera records on
// with the key the service holds (it is never restarted without its password), a warning names
// the camera and the key file, and the service makes no key of its own. The right key back ends
// it.
TEST_F(FollowKey, AKeyThatDecryptsNothingLeavesTheHeldKeyInUse) {
  crypto::reset_cache();
  put_key(right_key);
  two_cameras(right_key, "mk-đúng");
  apply();
  ASSERT_TRUE(url(1).contains("admin:mk-"));
  mark_all();
  const struct {
    const char* step;
    const char* why;
  } steps[] = {{"another machine's key", "khóa khác hoặc mật khẩu hỏng"},
               {"deleted", "không có tệp khóa"},
               {"garbage", "tệp khóa hỏng hoặc không đọc được"}};
  for (const auto& [step, why] : steps) {
    SCOPED_TRACE(step);
    if (std::string(step) == "deleted")
      ASSERT_TRUE(QFile::remove(key_file()));
    else
      put_key(std::string(step) == "garbage" ? std::string(10 << 10, ' ') : crypto::Fernet::generate_key());
    for (int pass = 0; pass < 3; ++pass) rec->follow_config();
    EXPECT_TRUE(kept({1, Tier::main}));
    EXPECT_TRUE(url(1).contains("admin:mk-"));
    EXPECT_TRUE(alerted(said(1, why) + " – vẫn ghi bằng khóa đang dùng", AlertLevel::warn));
    if (std::string(step) == "deleted") EXPECT_FALSE(QFileInfo::exists(key_file())) << "the service made a key";
  }
  // Every thread of the service still converts with the key it holds.
  EXPECT_EQ(inside(rec).cfg->cameras[0]->password(), "mk-đúng");
  put_key(right_key);
  rec->follow_config();
  EXPECT_TRUE(rec->alerts().empty());
  EXPECT_TRUE(kept({1, Tier::main}));
}

// config.json is always followed, whatever one camera's token: beside a camera whose password no
// key here decrypts, a camera added records and a retention change is taken; that camera alone
// gets no job.
TEST_F(FollowKey, TheConfigurationIsFollowedBesideACameraNoKeyDecrypts) {
  crypto::reset_cache();
  put_key(right_key);
  two_cameras(right_key, "mk-đúng");
  cfg.cameras[0]->password_enc = token(crypto::Fernet::generate_key(), "mk-khác");
  cfg.cameras.push_back(camera(3, "rtsp://127.0.0.1/c3"));
  cfg.cameras[2]->username = "admin";
  cfg.cameras[2]->password_enc = token(right_key, "mk-ba");
  apply();
  EXPECT_EQ(keys(), (std::vector<JobKey>{{2, Tier::main}, {3, Tier::main}}));
  const QString alert = said(1, "khóa khác hoặc mật khẩu hỏng") + " – không gọi camera này";
  EXPECT_TRUE(alerted(alert));

  cfg.cameras.push_back(camera(5, "rtsp://127.0.0.1/c5"));
  cfg.settings.retention_days = 7;
  apply();
  EXPECT_EQ(keys(), (std::vector<JobKey>{{2, Tier::main}, {3, Tier::main}, {5, Tier::main}}));
  EXPECT_EQ(inside(rec).cfg->settings.retention_days, 7);
  EXPECT_EQ(inside(rec).cfg_mtime, static_cast<double>(stamp));
  EXPECT_TRUE(alerted(alert));
  EXPECT_EQ(rec->alerts().size(), 1u);
}

// A new file in which a recording camera's token became unreadable: the camera records on with
// the password the service holds while its address is unchanged; moved to another address it gets
// no job. Either way the alert names the camera and the key file.
TEST_F(FollowKey, ARecordingCameraKeepsItsPasswordWhileItsAddressIsUnchanged) {
  crypto::reset_cache();
  put_key(right_key);
  two_cameras(right_key, "mk-một");
  cfg.cameras.push_back(camera(3, "rtsp://127.0.0.1/c3"));
  cfg.cameras[2]->username = "admin";
  cfg.cameras[2]->password_enc = token(right_key, "mk-ba");
  apply();
  mark_all();
  cfg.cameras[2]->password_enc = token(crypto::Fernet::generate_key(), "mk-khác");
  cfg.cameras[2]->name = "Kho";
  apply();
  EXPECT_TRUE(kept({3, Tier::main}));
  EXPECT_TRUE(url(3).contains("admin:mk-ba@")) << url(3).toStdString();
  EXPECT_EQ(inside(rec).cfg->cameras[2]->name, "Kho");
  EXPECT_TRUE(alerted(said(3, "khóa khác hoặc mật khẩu hỏng") + " – vẫn ghi bằng mật khẩu đang dùng"));
  // The file itself keeps its own token: the service writes no password.
  EXPECT_EQ(config::Config::load().cameras[2]->password_enc, cfg.cameras[2]->password_enc);

  cfg.cameras[2]->main_url = "rtsp://127.0.0.1/c3-moi";
  apply();
  EXPECT_FALSE(inside(rec).jobs.count({3, Tier::main}));
  EXPECT_TRUE(alerted(said(3, "khóa khác hoặc mật khẩu hỏng") + " – không gọi camera này"));
  EXPECT_TRUE(kept({1, Tier::main}));
  EXPECT_TRUE(kept({2, Tier::main}));
}

// A restore puts a new key and the configuration written with it in place, in either order:
// while only one has landed the camera records on with the password it has, and when the second
// lands it gets its new password.
TEST_F(FollowKey, ARestoredPairIsTakenWhicheverFileLandsFirst) {
  for (const bool key_first : {true, false}) {
    SCOPED_TRACE(key_first ? "key first" : "configuration first");
    crypto::reset_cache();
    rec = make();
    put_key(right_key);
    two_cameras(right_key, "mk-cũ");
    apply();
    mark_all();
    const std::string new_key = crypto::Fernet::generate_key();
    config::Config restored = cfg.clone();
    restored.cameras[0]->password_enc = token(new_key, "mk-mới");
    restored.cameras.push_back(camera(3, "rtsp://127.0.0.1/c3"));
    if (key_first)
      put_key(new_key);
    else
      save(restored, ++stamp);
    rec->follow_config();
    EXPECT_TRUE(kept({1, Tier::main}));
    EXPECT_TRUE(url(1).contains("admin:mk-c"));
    EXPECT_EQ(inside(rec).jobs.count({3, Tier::main}), key_first ? 0u : 1u) << "the configuration is followed";
    if (key_first)
      save(restored, ++stamp);
    else
      put_key(new_key);
    rec->follow_config();
    EXPECT_TRUE(url(1).contains("admin:mk-m")) << url(1).toStdString();
    EXPECT_TRUE(kept({2, Tier::main}));
    EXPECT_TRUE(inside(rec).jobs.count({3, Tier::main}));
    EXPECT_TRUE(rec->alerts().empty());
  }
}

// Start and running follow one rule: at the start no password is held, so a camera whose token
// the key on disk cannot read gets no job (never called without its password) and is alerted,
// a missing key said as missing; the others record. A key put in place later that decrypts it is
// taken, and the account is in the address.
TEST_F(FollowKey, AtTheStartTheCamerasItCanAreRecorded) {
  crypto::reset_cache();
  two_cameras(right_key, "mk-đúng");
  for (const bool with_key : {false, true}) {
    SCOPED_TRACE(with_key ? "another machine's key" : "no key file");
    rec = make();
    crypto::reset_cache();
    if (with_key) put_key(crypto::Fernet::generate_key());
    apply();
    EXPECT_EQ(keys(), (std::vector<JobKey>{{2, Tier::main}}));
    EXPECT_TRUE(alerted(said(1, with_key ? "khóa khác hoặc mật khẩu hỏng" : "không có tệp khóa") +
                        " – không gọi camera này"));
    EXPECT_EQ(QFileInfo::exists(key_file()), with_key) << "the service made a key";
  }
  put_key(right_key);
  rec->follow_config();
  EXPECT_TRUE(url(1).contains("admin:mk-"));
  EXPECT_TRUE(rec->alerts().empty());
}

TEST_F(Follow, FixedLengthFromTheEnvironment) {
  qputenv("KORVESSA_SEGMENT_SECONDS", "600");
  inside(rec).options = RecorderOptions::from_environment();  // read once, when the service starts
  apply();
  EXPECT_EQ(inside(rec).segment_seconds, 600);
  mark_all();
  cfg.settings.segment_minutes = 45;  // cameras without schedule rules keep recording
  apply();
  for (const JobKey& k : keys()) EXPECT_TRUE(kept(k));
  // A length that is no whole positive number is refused; the jobs stay as they are.
  for (const char* bad : {"abc", "0", "-60"}) {
    qputenv("KORVESSA_SEGMENT_SECONDS", bad);
    inside(rec).options = RecorderOptions::from_environment();
    save(cfg, ++stamp);
    EXPECT_ANY_THROW(rec->reload_if_changed()) << bad;
    EXPECT_EQ(inside(rec).segment_seconds, 600) << bad;
  }
}

TEST_F(Follow, AFailedReloadIsTriedAgainAtTheNextPass) {
  apply();
  const double good = inside(rec).cfg_mtime;
  // A half-written file: the error reaches the loop and the time is not taken as done.
  QFile f(home.data() + "/config.json");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write("{\"settings\": {");
  f.close();
  set_mtime(++stamp);
  EXPECT_ANY_THROW(rec->reload_if_changed());
  EXPECT_EQ(inside(rec).cfg_mtime, good);
  EXPECT_ANY_THROW(rec->reload_if_changed());  // tried again, not skipped
  // The rest of the file lands within the same second (same modification time): taken now.
  cfg.cameras.resize(1);
  save(cfg, stamp);
  rec->reload_if_changed();
  EXPECT_EQ(keys(), (std::vector<JobKey>{{1, Tier::main}, {1, Tier::sub}}));
  EXPECT_EQ(inside(rec).cfg_mtime, static_cast<double>(stamp));
}

TEST_F(Follow, ABrokenFileIsToldOncePerChangeAndAlertedWhileTheLastGoodOneRecords) {
  apply();
  const std::vector<JobKey> before = keys();
  auto write_broken = [&](const char* text) {
    QFile f(home.data() + "/config.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    set_mtime(++stamp);
  };
  auto alert_lines = [&] {
    rec->write_status();
    QStringList out;
    for (const QString& line : QString::fromUtf8(fileio::read_all(recorder_status::path())).split('\n'))
      if (line.startsWith("alert ")) out << line;
    return out;
  };
  const QString told = "không đọc được " + home.data() + "/config.json";
  write_broken("{\"settings\": {");
  for (int pass = 0; pass < 5; ++pass) rec->follow_config();  // every pass retries, one log line
  EXPECT_EQ(log_text().count(told), 1);
  EXPECT_EQ(keys(), before);  // still recording on the last good configuration
  QStringList alerts = alert_lines();
  ASSERT_EQ(alerts.size(), 1);
  // In the operator's words: the path once, the parser's English only in the log.
  EXPECT_EQ(alerts[0], "alert bad Không đọc được cấu hình " + home.data() +
                           "/config.json: JSON không hợp lệ (tệp hỏng hoặc ghi dở) – vẫn ghi theo cấu hình trước");
  EXPECT_TRUE(log_text().contains("json.exception.parse_error"));

  // Saved again, still broken (another way): told once more, the alert names the new error.
  write_broken("[]");
  for (int pass = 0; pass < 3; ++pass) rec->follow_config();
  EXPECT_EQ(log_text().count(told), 2);
  alerts = alert_lines();
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_TRUE(alerts[0].contains("không phải đối tượng JSON")) << alerts[0].toStdString();

  // Mended: loaded, and the alert goes.
  save(cfg, ++stamp);
  rec->follow_config();
  EXPECT_EQ(inside(rec).cfg_mtime, static_cast<double>(stamp));
  EXPECT_TRUE(alert_lines().isEmpty());
  EXPECT_EQ(log_text().count(told), 2);
}

// A config.json that is no regular file (a FIFO, a link to /dev/zero) is refused at once like a
// damaged one, at the start and while running: the loop never waits in open() or reads without
// end, and the last good configuration records on. At the start there is none: the alert says
// that nothing records.
TEST_F(Follow, AConfigurationThatIsNoRegularFileIsRefusedAtOnce) {
  const QString file = home.data() + "/config.json";
  const QByteArray name = QFile::encodeName(file);
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {{"a FIFO", [&] { ASSERT_EQ(::mkfifo(name.constData(), 0600), 0); }},
               {"a link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", name.constData()), 0); }}};
  for (const bool running : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (running ? " while running" : " at the start"));
      rec = make();
      QFile::remove(file);
      if (running) apply();
      const std::vector<JobKey> before = keys();
      QFile::remove(file);
      c.make();
      QElapsedTimer took;
      took.start();
      rec->follow_config();
      EXPECT_LT(took.elapsed(), 2000);
      EXPECT_EQ(keys(), before);
      EXPECT_EQ(before.empty(), !running);
      const std::vector<Alert> alerts = rec->alerts();
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0].text, "Không đọc được cấu hình " + file + ": không phải tệp thường" +
                                    (running ? QString(" – vẫn ghi theo cấu hình trước")
                                             : QString(" – không camera nào được ghi; hãy sửa tệp hoặc khôi phục "
                                                       "cấu hình từ bản sao lưu")));
      QFile::remove(file);
    }
}

// A config.json that is not there records nothing, at the start or once deleted, and the alert
// names it; saved again, it records and the alert goes.
TEST_F(Follow, AMissingConfigurationIsAlertedUntilItIsBack) {
  const QString missing = "Không có tệp cấu hình " + home.data() + "/config.json – không camera nào được ghi; "
                          "hãy khôi phục cấu hình từ bản sao lưu hoặc cài đặt lại camera";
  auto texts = [&] {
    QStringList out;
    for (const Alert& a : rec->alerts()) out << a.text;
    return out;
  };
  rec->follow_config();
  EXPECT_EQ(texts(), QStringList{missing});
  apply();
  EXPECT_FALSE(keys().empty());
  EXPECT_TRUE(texts().isEmpty());
  QFile::remove(home.data() + "/config.json");
  rec->follow_config();
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(texts(), QStringList{missing});
  apply();
  EXPECT_FALSE(keys().empty());
  EXPECT_TRUE(texts().isEmpty());
}

TEST_F(Follow, ValuesOutOfRangeOrOfTheWrongTypeAreRefusedAndTheLastGoodOneRecords) {
  // Kept by the good configuration: no age limit, so a file 400 days old stays.
  cfg.settings.retention_days = 0;
  cfg.settings.hd_days = 0;
  cfg.settings.extra_storages = config::Json::parse(
      QStringLiteral(R"([{"id": "d2", "name": "Ổ 2", "path": "%1"}])").arg(home.root() + "/disk2").toStdString());
  apply();
  const std::vector<JobKey> before = keys();
  const int length = inside(rec).segment_seconds;
  const QDateTime old_start = clk.now().addDays(-400);
  const QString old_dir = recordings::day_dir(rec_root, 1, old_start.date(), Tier::main);
  QDir().mkpath(old_dir);
  const QString old_file = old_dir + "/" + recordings::segment_name(wall::to_local(old_start), 1);
  QFile f(old_file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(4096, 'x'));
  f.close();

  struct Case {
    const char* what;
    std::function<void(config::Json&)> edit;
    const char* named;
  };
  const Case cases[] = {
      {"negative retention", [](config::Json& d) { d["settings"]["retention_days"] = -1; }, "\"retention_days\""},
      {"negative hd days", [](config::Json& d) { d["settings"]["hd_days"] = -3; }, "\"hd_days\""},
      {"file length that overflows", [](config::Json& d) { d["settings"]["segment_minutes"] = 2147483647; },
       "\"segment_minutes\""},
      {"folder that is a number", [](config::Json& d) { d["settings"]["recordings_dir"] = 42; }, "\"recordings_dir\""},
      {"switch that is text", [](config::Json& d) { d["settings"]["record_sub"] = "yes"; }, "\"record_sub\""},
      {"extra disk path that is a number", [](config::Json& d) { d["settings"]["extra_storages"][0]["path"] = 42; },
       "\"path\""},
      {"camera numbered -7", [](config::Json& d) { d["cameras"][0]["number"] = -7; }, "\"number\""},
      {"camera numbered 300", [](config::Json& d) { d["cameras"][1]["number"] = 300; }, "\"number\""},
      {"camera port that is text", [](config::Json& d) { d["cameras"][0]["port"] = "554"; }, "\"port\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config::Json doc = cfg.to_json();
    c.edit(doc);
    fileio::write_atomic(home.data() + "/config.json", jsonio::dump(doc, 2), {});
    set_mtime(++stamp);
    rec->follow_config();
    EXPECT_EQ(keys(), before);
    EXPECT_EQ(inside(rec).segment_seconds, length);
    EXPECT_EQ(inside(rec).root, rec_root);
    rec->clean(true);
    EXPECT_TRUE(QFile::exists(old_file));
    rec->write_status();
    const QString status = QString::fromUtf8(fileio::read_all(recorder_status::path()));
    EXPECT_TRUE(status.contains("alert bad Không đọc được cấu hình " + home.data() + "/config.json: ")) << status.toStdString();
    EXPECT_TRUE(status.contains(c.named)) << status.toStdString();
  }
  // The file mended: followed again, the alert gone.
  save(cfg, ++stamp);
  rec->follow_config();
  rec->write_status();
  EXPECT_FALSE(QString::fromUtf8(fileio::read_all(recorder_status::path())).contains("alert "));
}

// The service does not use the accounts: a refused accounts part never stops recording, neither
// when the service starts on such a file (after a reboot) nor when the file changes under it. The
// file's cameras and settings are taken, and an alert names the field until the file is mended.
TEST_F(Follow, ARefusedAccountsPartRecordsTheFileAndIsAlerted) {
  struct Case {
    const char* what;
    const char* users;  // JSON of "users"
    const char* login;  // JSON of "require_login"
    const char* named;
  };
  const Case cases[] = {
      {"accounts that are text", R"("root")", "true", "\"users\""},
      {"a role of another spelling", R"([{"name": "an", "role": "Admin"}])", "true", "\"role\""},
      {"a second account of an unknown role", R"([{"name": "an", "role": "viewer"}, {"name": "AN", "role": "root"}])",
       "true", "\"role\""},
      {"an account without a name", R"([{"role": "admin"}])", "false", "\"name\""},
      {"login switch that is text", "[]", R"("true")", "\"require_login\""},
  };
  auto status = [&] {
    rec->write_status();
    return QString::fromUtf8(fileio::read_all(recorder_status::path()));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config::Json doc = cfg.to_json();
    doc["settings"]["users"] = config::Json::parse(c.users);
    doc["settings"]["require_login"] = config::Json::parse(c.login);
    doc["settings"]["segment_minutes"] = 60;
    fileio::write_atomic(home.data() + "/config.json", jsonio::dump(doc, 2), {});
    set_mtime(++stamp);
    // A service that starts on the file records its cameras with its settings.
    auto fresh = make();
    fresh->follow_config();
    EXPECT_EQ(inside(fresh).jobs.size(), 4u);
    EXPECT_EQ(inside(fresh).segment_seconds, 3600);
    // A running one follows it the same way.
    rec->follow_config();
    EXPECT_EQ(keys(), (std::vector<JobKey>{{1, Tier::main}, {1, Tier::sub}, {2, Tier::main}, {3, Tier::main}}));
    EXPECT_EQ(inside(rec).segment_seconds, 3600);
    const QString text = status();
    EXPECT_FALSE(text.contains("Không đọc được cấu hình")) << text.toStdString();
    EXPECT_TRUE(text.contains("alert bad Phần tài khoản trong " + home.data() + "/config.json không dùng được (")) << text.toStdString();
    EXPECT_TRUE(text.contains(c.named)) << text.toStdString();
  }
  // Mended: the alert goes. Names an earlier build took (one account under the name rule, an
  // empty one) are the operator's own and no fault.
  cfg.settings.users = config::Json::parse(R"([{"name": "an", "role": "viewer"}, {"name": "AN", "role": "admin"},
                                                {"name": " ", "role": "admin"}])");
  save(cfg, ++stamp);
  rec->follow_config();
  EXPECT_FALSE(status().contains("alert ")) << status().toStdString();
  EXPECT_EQ(inside(rec).segment_seconds, 1800);
}

TEST_F(Follow, HandOverAtASharedBlockBoundaryKeepsTheLoopOnTime) {
  mode("stubborn");  // the old processes ignore SIGINT: the worst case for the loop
  clk.set_now(QDateTime(QDate(2025, 3, 14), QTime(7, 59, 30)));  // a Friday
  cfg.settings.segment_schedules = config::Json::parse(R"([{"id": "default", "name": "x",
      "weekday": [{"start": "08:00", "end": "12:00", "minutes": 15}], "weekend": [], "holiday": []}])");
  cfg.settings.record_sub = false;
  apply();
  ASSERT_EQ(inside(rec).jobs.size(), 3u);
  rec->supervise();
  std::vector<pid_t> first;
  for (auto& [key, job] : inside(rec).jobs) {
    ASSERT_FALSE(job.proc.empty());
    EXPECT_EQ(job.plan_until, QDateTime(QDate(2025, 3, 14), QTime(8, 0)));
    first.push_back(job.proc.pid());
  }
  clk.advance(19);  // 07:59:49: not yet
  rec->supervise();
  EXPECT_TRUE(inside(rec).retiring.empty());
  mode("record");  // the next processes stop when asked
  clk.advance(1);  // 07:59:50: the next processes start, the old ones retire at 07:59:57
  QElapsedTimer t;
  t.start();
  rec->supervise();
  ASSERT_EQ(inside(rec).retiring.size(), 3u);
  for (auto& [key, job] : inside(rec).jobs) {
    EXPECT_EQ(job.plan_until, QDateTime(QDate(2025, 3, 14), QTime(12, 0)));
    EXPECT_TRUE(std::find(first.begin(), first.end(), job.proc.pid()) == first.end());
  }
  for (const Retiring& r : inside(rec).retiring) EXPECT_DOUBLE_EQ(r.deadline, clk.monotonic() + 7);
  EXPECT_TRUE(log_text().contains("CAM01: chuyển khung giờ chia file lúc 08:00"));
  clk.advance(7);
  rec->supervise();
  EXPECT_EQ(log_text().count("đã tắt tiến trình của khung giờ trước"), 3);
  clk.advance(STOP_GRACE);
  rec->supervise();
  EXPECT_TRUE(inside(rec).retiring.empty());
  EXPECT_LT(t.elapsed(), 2000);  // none of it waited for the stubborn processes
  std::vector<Job*> all;
  for (auto& [key, job] : inside(rec).jobs) all.push_back(&job);
  inside(rec).stop_all(all);
}

}  // namespace
}  // namespace korvessa::recorder::test
