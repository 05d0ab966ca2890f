#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/base/fileio.h"
#include "core/host/backup.h"
#include "core/model/config.h"
#include "core/storage/config_backups.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"

namespace korvessa {
namespace {

using testing::SimClock;
using testing::TempHome;
using testing::write_file;

void set_mtime(const QString& path, double epoch) {
  struct utimbuf t {static_cast<time_t>(epoch), static_cast<time_t>(epoch)};
  ::utime(path.toLocal8Bit().constData(), &t);
}

class DailyBackup : public ::testing::Test {
 protected:
  TempHome home;
  SimClock clock{QDateTime(QDate(2024, 5, 1), QTime(8, 0, 0))};
  config::Settings settings;
  QString main_root = home.root() + "/rec";
  QString extra_root = home.root() + "/extra";

  void SetUp() override {
    QDir().mkpath(main_root);
    QDir().mkpath(extra_root);
    settings.recordings_dir = main_root;
    settings.extra_storages = config::Json::array({{{"id", "x1"}, {"name", "Ổ 2"}, {"path", extra_root.toStdString()}}});
  }
  void save_config() {
    config::Config cfg;
    cfg.settings = settings;
    cfg.save();
  }
  QStringList listing(const QString& root) {
    return QDir(root + "/" + backup::AUTO_DIR).entryList(QDir::Files, QDir::Name);
  }
};

TEST_F(DailyBackup, OnePerDayPerDiskRewrittenWhenTheConfigurationChanges) {
  EXPECT_TRUE(backup::auto_backup(settings, {}, clock).empty());  // no configuration yet
  EXPECT_FALSE(QFileInfo::exists(main_root + "/" + backup::AUTO_DIR));

  save_config();
  const QString name = "cauhinh-2024-05-01.krvs-cauhinh";
  const auto first = backup::auto_backup(settings, {}, clock);
  EXPECT_EQ(first, (std::vector<QString>{main_root + "/_SaoLuuCauHinh/" + name,
                                         extra_root + "/_SaoLuuCauHinh/" + name}));
  struct stat st {};
  ::stat(first[0].toLocal8Bit().constData(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the archive holds the key to the camera passwords

  EXPECT_TRUE(backup::auto_backup(settings, {}, clock).empty());  // nothing changed
  // A configuration source newer than today's archive makes it rewritten in place.
  set_mtime(first[0], 1000);
  set_mtime(first[1], 1000);
  EXPECT_EQ(backup::auto_backup(settings, {}, clock).size(), 2u);
  EXPECT_EQ(listing(main_root), QStringList{name});
}

// A configuration whose names one account twice under today's name rule ("admin" and "Admin", as
// earlier builds took them) still gets its daily copies, and they restore with both accounts.
TEST_F(DailyBackup, CopiesOfAccountsAnEarlierBuildTookAreWrittenAndRestored) {
  settings.users = config::Json::parse(R"([{"name": "admin", "role": "admin", "salt": "00", "hash": "11"},
      {"name": "Admin", "role": "viewer", "salt": "00", "hash": "22"}, {"name": "admin\u200b", "role": "viewer"}])");
  save_config();
  const auto written = backup::auto_backup(settings, {}, clock);
  ASSERT_EQ(written.size(), 2u);
  for (const QString& copy : written) {
    SCOPED_TRACE(copy.toStdString());
    config::Config other;
    other.save();  // another configuration in place, replaced by the restore
    backup::import_config(copy, clock);
    EXPECT_EQ(config::Config::load().settings.users, settings.users);
  }
}

TEST_F(DailyBackup, ThirtyFiveDaysLeaveThirtyAndAFailingDiskDoesNotStopTheNext) {
  save_config();
  write_file(main_root + "/" + backup::AUTO_DIR, "a file where the folder belongs");
  for (int day = 0; day < 35; ++day) {
    const QDateTime now(QDate(2024, 5, 1).addDays(day), QTime(8, 0, 0));
    const auto written = backup::auto_backup(settings, now, clock);
    ASSERT_EQ(written.size(), 1u) << day;
    EXPECT_TRUE(written[0].startsWith(extra_root));
  }
  const QStringList kept = listing(extra_root);
  ASSERT_EQ(kept.size(), backup::AUTO_KEEP);
  EXPECT_EQ(kept.first(), "cauhinh-2024-05-06.krvs-cauhinh");
  EXPECT_EQ(kept.last(), "cauhinh-2024-06-04.krvs-cauhinh");
  // A temporary file left by a failed write is neither counted nor deleted.
  write_file(extra_root + "/_SaoLuuCauHinh/cauhinh-2024-06-05.krvs-cauhinh.tmp.ab12", "");
  backup::auto_backup(settings, QDateTime(QDate(2024, 6, 5), QTime(8, 0)), clock);
  EXPECT_EQ(listing(extra_root).size(), backup::AUTO_KEEP + 1);
}

// A link where a disk's archive folder belongs (a disk from another PC) is not followed: the
// archive lands in a folder of its own and nothing is written or pruned where the link points.
TEST_F(DailyBackup, ALinkInTheArchiveFoldersPlaceIsNotFollowed) {
  save_config();
  const QString elsewhere = home.root() + "/elsewhere";
  QDir().mkpath(elsewhere);
  for (int day = 1; day <= backup::AUTO_KEEP + 5; ++day)
    write_file(elsewhere + QString("/cauhinh-2024-03-%1.krvs-cauhinh").arg(day, 2, 10, QChar('0')), "theirs");
  ASSERT_TRUE(QFile::link(elsewhere, main_root + "/" + backup::AUTO_DIR));
  const auto written = backup::auto_backup(settings, {}, clock);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files).size(), backup::AUTO_KEEP + 5);
  EXPECT_FALSE(QFileInfo(main_root + "/" + backup::AUTO_DIR).isSymLink());
  EXPECT_EQ(listing(main_root), QStringList{"cauhinh-2024-05-01.krvs-cauhinh"});
}

TEST_F(DailyBackup, FindersLookInTheLocationsAndAtTheMountPlaces) {
  save_config();
  const backup::SearchRoots where{home.root() + "/mnt", home.root() + "/media"};
  const QString media_dir = home.root() + "/media/kho/DISK/DVR/_SaoLuuCauHinh";
  const QString mnt_dir = home.root() + "/mnt/dvr1/_SaoLuuCauHinh";
  QDir().mkpath(media_dir);
  QDir().mkpath(mnt_dir);
  QDir().mkpath(home.root() + "/mnt/dvr2");
  write_file(home.root() + "/mnt/dvr2/_SaoLuuCauHinh", "not a folder");
  write_file(media_dir + "/cauhinh-2024-04-01.krvs-cauhinh", "a");
  write_file(mnt_dir + "/cauhinh-2024-04-01.krvs-cauhinh", "b");
  write_file(mnt_dir + "/other.krvs-cauhinh", "c");
  set_mtime(media_dir + "/cauhinh-2024-04-01.krvs-cauhinh", 2000);
  set_mtime(mnt_dir + "/cauhinh-2024-04-01.krvs-cauhinh", 1000);
  // Names that are no date, or a date still to come, are never offered as the newest backup.
  for (const char* name : {"cauhinh-9999-12-31", "cauhinh-2024-05-02", "cauhinh-2024-02-30", "cauhinh-zz",
                           "cauhinh-2024-4-01", "cauhinh-٢٠٢٤-04-01"})
    write_file(mnt_dir + "/" + name + ".krvs-cauhinh", "d");
  backup::auto_backup(settings, {}, clock);
  write_file(main_root + "/_SaoLuuCauHinh/cauhinh-9999-12-31.krvs-cauhinh", "e");
  // Only regular files are archives: a link named like one leads anywhere, a folder is none.
  write_file(home.root() + "/elsewhere", "f");
  for (const QString& d : {mnt_dir, main_root + "/_SaoLuuCauHinh"})
    ASSERT_EQ(::symlink(QFile::encodeName(home.root() + "/elsewhere").constData(),
                        QFile::encodeName(d + "/cauhinh-2024-04-20.krvs-cauhinh").constData()), 0);
  QDir().mkpath(media_dir + "/cauhinh-2024-04-21.krvs-cauhinh");

  EXPECT_EQ(backup::find_auto_backups(nullptr, where, clock),
            (QStringList{media_dir + "/cauhinh-2024-04-01.krvs-cauhinh", mnt_dir + "/cauhinh-2024-04-01.krvs-cauhinh"}));
  const QStringList with = backup::find_auto_backups(&settings, where, clock);
  ASSERT_EQ(with.size(), 4);
  EXPECT_TRUE(with[0].startsWith(main_root) || with[0].startsWith(extra_root));
  EXPECT_EQ(with[2], media_dir + "/cauhinh-2024-04-01.krvs-cauhinh");  // newer of the same name first
  EXPECT_EQ(backup::auto_backups(settings, clock),
            (QStringList{main_root + "/_SaoLuuCauHinh/cauhinh-2024-05-01.krvs-cauhinh",
                         extra_root + "/_SaoLuuCauHinh/cauhinh-2024-05-01.krvs-cauhinh"}));
}

}  // namespace
}  // namespace korvessa
