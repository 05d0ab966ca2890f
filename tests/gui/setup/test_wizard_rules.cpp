#include <gtest/gtest.h>

#include <QSet>

#include "core/model/accounts.h"
#include "gui/setup/wizard_rules.h"

namespace korvessa::gui::wizard_rules {
void PrintTo(const Candidate& c, std::ostream* os) { *os << c.label.toStdString() << " -> " << c.folder.toStdString(); }
}  // namespace korvessa::gui::wizard_rules

namespace korvessa::gui {
namespace {

namespace rules = wizard_rules;
using rules::Candidate;

TEST(WizardRules, SizesInGigabytesAndTerabytes) {
  const std::int64_t GIB = 1073741824LL;
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 GB"},
      {static_cast<std::int64_t>(931.5 * GIB), "932 GB"},
      {static_cast<std::int64_t>(2.5 * GIB), "2 GB"},
      {1099511627775LL, "1024 GB"},
      {1099511627776LL, "1.0 TB"},
      {static_cast<std::int64_t>(3.64 * 1099511627776.0), "3.6 TB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(rules::gb(n), text) << n;
}

disks::Disk disk(const char* path, const char* model, const char* transport, std::vector<QStringList> mounts) {
  disks::Disk d;
  d.path = path;
  d.model = model;
  d.transport = transport;
  d.size = 2000LL * 1073741824LL;
  for (auto& m : mounts) {
    disks::Partition p;
    p.mountpoints = m;
    d.partitions.push_back(p);
  }
  return d;
}

TEST(WizardRules, DataDisksOfferedBelowMntAndMediaOnly) {
  const std::vector<disks::Disk> list = {
      disk("/dev/sda", "Samsung SSD", "sata", {{"/"}, {"/mnt/also"}}),        // system disk
      disk("/dev/sdb", "WD Purple", "sata", {{"/mnt/dvr1"}, {"/srv/x", "/media/x/y"}}),
      disk("/dev/sdc", "Stick", "usb", {{"/media/stick"}}),                   // USB
      disk("/dev/sdd", "", "sata", {{"/mnt"}, {"/mnt/gone"}, {"/mnt/dvr2"}}),  // model empty
  };
  const auto free_at = [](const QString& p) -> std::int64_t {
    if (p == "/mnt/gone") throw std::runtime_error("gone");
    return 10LL * 1073741824LL;
  };
  const auto got = rules::disk_candidates(list, free_at);
  const std::vector<Candidate> want = {
      {"💽 /mnt/dvr1 – WD Purple 2.0 TB, trống 10 GB", "/mnt/dvr1/DVR"},
      {"💽 /media/x/y – WD Purple 2.0 TB, trống 10 GB", "/media/x/y/DVR"},
      {"💽 /mnt/dvr2 – /dev/sdd 2.0 TB, trống 10 GB", "/mnt/dvr2/DVR"},
  };
  EXPECT_EQ(got, want);

  // Without a disk listing only the mount points directly below /mnt count, whatever disk.
  const std::vector<removable::Mount> table = {
      {"/dev/sda1", "/", "ext4"},        {"/dev/sdb1", "/mnt/dvr1", "ext4"}, {"/dev/sdc1", "/mnt", "ext4"},
      {"/dev/sdd1", "/mnt/a/b", "ext4"}, {"/dev/sde1", "/media/x", "vfat"}, {"/dev/sdf1", "/mnt/usb", "vfat"}};
  const std::vector<Candidate> fallback = {{"💽 /mnt/dvr1, trống 10 GB", "/mnt/dvr1/DVR"},
                                           {"💽 /mnt/usb, trống 10 GB", "/mnt/usb/DVR"}};
  EXPECT_EQ(rules::mount_candidates(table, free_at), fallback);
}

TEST(WizardRules, StorageListEntriesAndSelection) {
  const QString home = "/home/an/DVR_Recordings";
  const QString home_label = "⚠ /home/an/DVR_Recordings (ổ hệ thống – chỉ nên dùng để thử)";
  const Candidate dvr1{"💽 dvr1", "/mnt/dvr1/DVR"};
  const Candidate dvr2{"💽 dvr2", "/mnt/dvr2/DVR"};
  struct Case {
    const char* what;
    std::vector<Candidate> candidates;
    QString current, custom;
    QStringList folders;
    int index;
  };
  const Case cases[] = {
      {"first start, system disk only", {}, home, "", {home}, 0},
      {"first start, one data disk", {dvr1}, home, "", {"/mnt/dvr1/DVR", home}, 0},
      {"configured folder is a candidate", {dvr1, dvr2}, "/mnt/dvr2/DVR", "", {"/mnt/dvr1/DVR", "/mnt/dvr2/DVR", home}, 1},
      {"configured folder elsewhere", {dvr1}, "/srv/rec", "", {"/mnt/dvr1/DVR", "/srv/rec", home}, 1},
      {"nothing configured", {dvr1}, "", "", {"/mnt/dvr1/DVR", home}, 0},
      {"hand pick wins", {dvr1}, "/srv/rec", "/data/x", {"/mnt/dvr1/DVR", "/srv/rec", "/data/x", home}, 2},
      {"hand pick of home", {dvr1}, home, home, {"/mnt/dvr1/DVR", home}, 1},
      {"hand pick of a candidate", {dvr1, dvr2}, "/mnt/dvr2/DVR", "/mnt/dvr2/DVR", {"/mnt/dvr1/DVR", "/mnt/dvr2/DVR", home}, 1},
  };
  for (const auto& c : cases) {
    const auto list = rules::storage_list(c.candidates, c.current, c.custom, home);
    QStringList folders;
    for (const auto& e : list.entries) folders << e.folder;
    EXPECT_EQ(folders, c.folders) << c.what;
    EXPECT_EQ(list.index, c.index) << c.what;
    EXPECT_EQ(list.entries.back().label, home_label) << c.what;
  }
}

TEST(WizardRules, FolderEntriesLabelled) {
  const auto list = rules::storage_list({}, "/srv/rec", "/data/x", "/home/an/DVR_Recordings");
  ASSERT_EQ(list.entries.size(), 3u);
  EXPECT_EQ(list.entries[0].label, "📁 /srv/rec");
  EXPECT_EQ(list.entries[1].label, "📁 /data/x");
}

TEST(WizardRules, FreeSpaceProbeAndSystemDiskWarning) {
  const QSet<QString> existing = {"/", "/mnt", "/mnt/dvr1", "/home", "/home/an"};
  const auto exists = [&](const QString& p) { return existing.contains(p); };
  EXPECT_EQ(rules::existing_ancestor("/mnt/dvr1/DVR/x", exists), "/mnt/dvr1");
  EXPECT_EQ(rules::existing_ancestor("/nowhere/deep", exists), "/");
  EXPECT_EQ(rules::existing_ancestor("/mnt/dvr1", exists), "/mnt/dvr1");
  const std::pair<const char*, bool> system[] = {
      {"/home/an", true}, {"/home/an/DVR_Recordings", true}, {"/home/anna", true}, {"/", true},
      {"/mnt/dvr1", false}, {"/home", false}};
  for (const auto& [probe, want] : system) EXPECT_EQ(rules::on_system_disk(probe, "/home/an"), want) << probe;
  EXPECT_EQ(rules::free_hint(0, false),
            "Còn trống: <b>0 GB</b>. Một camera 2K thường dùng khoảng 10–30 GB/ngày (bản nét). Ổ đầy thì bản ghi cũ "
            "nhất tự xóa để luôn ghi tiếp.");
  EXPECT_TRUE(rules::free_hint(0, true).endsWith("<br>⚠ Đây là ổ hệ thống – đầy ổ có thể làm máy chạy chậm."));
}

TEST(WizardRules, CameraLines) {
  config::Camera a(7);
  a.host = "192.168.1.64";
  EXPECT_EQ(rules::camera_line(a), "CAM07  –  192.168.1.64");
  a.name = "Cổng";
  EXPECT_EQ(rules::camera_line(a), "CAM07 - Cổng  –  192.168.1.64");
  config::Camera b(100);
  b.main_url = "rtsp://admin:secret1@10.0.0.5:554/live";
  EXPECT_EQ(rules::camera_line(b), "CAM100  –  rtsp://admin:***@10.0.0.5:554/live");
}

TEST(WizardRules, AccountChecks) {
  using P = rules::AccountProblem;
  struct Case {
    const char *name, *pw, *pw2;
    P want;
    bool viewer = true;
  };
  const Case cases[] = {
      {"admin", "1234", "1234", P::none},    {"admin", "123", "123", P::missing},
      {"   ", "12345", "12345", P::missing}, {"admin", "mậtkh", "mậtkh", P::none},
      {"admin", "12345", "12346", P::mismatch}, {"admin", "123", "999", P::missing},
      {"admin", " 1234", "1234", P::mismatch}, {"admin", "🙂🙂🙂🙂", "🙂🙂🙂🙂", P::none},
      // The viewer's reserved name: taken only while no viewer is wanted.
      {"nguoixem", "1234", "1234", P::reserved_name}, {" nguoixem ", "1234", "1234", P::reserved_name},
      {"nguoixem", "1234", "1234", P::none, false},
      // One account whatever the letter case: the login list could not tell the two apart.
      {"Nguoixem", "1234", "1234", P::reserved_name}, {"NGUOIXEM", "1234", "1234", P::reserved_name},
      {"nguoixem2", "1234", "1234", P::none},
      // The look-alikes an earlier build took: one account with the viewer's, or hiding characters.
      {"ｎｇｕｏｉｘｅｍ", "1234", "1234", P::reserved_name}, {"NGUOİXEM", "1234", "1234", P::reserved_name},
      {"nguoixem\u200b", "1234", "1234", P::hidden_character}, {"\u200b", "1234", "1234", P::hidden_character},
      {"ad\u2060min", "1234", "1234", P::hidden_character}, {"ad\ufeffmin", "1234", "1234", P::hidden_character},
      {"ad\nmin", "1234", "1234", P::hidden_character},     {"ad\x1bmin", "1234", "1234", P::hidden_character},
      {"admin\u202e", "1234", "1234", P::hidden_character}, {"ad\u200dmin", "1234", "1234", P::hidden_character},
      {"ad\u200bmin", "123", "123", P::missing},  // the short password is said first
      {"Quản lý", "1234", "1234", P::none},      {"Qua\u0309n ly\u0301", "1234", "1234", P::none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rules::check_account(QString::fromUtf8(c.name), c.pw, c.pw2, c.viewer), c.want) << c.name << "/" << c.pw << c.viewer;
  EXPECT_EQ(rules::check_account(QString(10000, 'a'), "1234", "1234", true), P::too_long);
  EXPECT_EQ(rules::check_account(QString(64, 'a'), "1234", "1234", true), P::none);
  EXPECT_EQ(rules::check_account(QString("ad") + QChar(0) + "min", "1234", "1234", true), P::hidden_character);
  EXPECT_EQ(rules::account_problem_text(P::hidden_character),
            "Tên không được chứa ký tự điều khiển hay ký tự ẩn (xuống dòng, ký tự không thấy được…).");
  EXPECT_EQ(rules::account_problem_text(P::too_long), "Tên dài quá 64 ký tự.");
  EXPECT_EQ(rules::account_problem_text(P::missing), "Nhập tên đăng nhập và mật khẩu (ít nhất 4 ký tự).");
  EXPECT_EQ(rules::account_problem_text(P::mismatch), "Hai lần nhập mật khẩu không giống nhau.");
}

TEST(WizardRules, AccountsWrittenOverSameNames) {
  config::Settings s;
  s.auto_login_user = "old";
  s.users = config::Json::array({{{"name", "boss"}, {"role", "viewer"}},
                                 {{"name", "nguoixem"}, {"role", "viewer"}},
                                 {{"name", "kho"}, {"role", "viewer"}},
                                 {{"name", " Boss"}, {"role", "viewer"}}});
  rules::write_accounts(s, "boss", "pass1", false);
  ASSERT_EQ(s.users.size(), 2u);
  EXPECT_EQ(s.users[0]["name"], "kho");
  EXPECT_EQ(s.users[1]["name"], "boss");
  EXPECT_EQ(s.users[1]["role"], accounts::ADMIN);
  EXPECT_TRUE(accounts::check(s.users[1], "pass1"));
  EXPECT_EQ(s.auto_login_user, "old");

  rules::write_accounts(s, "boss", "pass2", true);
  ASSERT_EQ(s.users.size(), 3u);
  EXPECT_EQ(s.users[0]["name"], "kho");
  EXPECT_EQ(s.users[1]["name"], "boss");
  EXPECT_TRUE(accounts::check(s.users[1], "pass2"));
  EXPECT_EQ(s.users[2]["name"], "nguoixem");
  EXPECT_EQ(s.users[2]["role"], accounts::VIEWER);
  EXPECT_TRUE(accounts::check(s.users[2], ""));
  EXPECT_EQ(s.auto_login_user, "nguoixem");
}

}  // namespace
}  // namespace korvessa::gui
