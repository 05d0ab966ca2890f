#include <gtest/gtest.h>

#include <climits>

#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QRegularExpression>

#include "core/storage/locations.h"
#include "support/temp_home.h"

namespace loc = korvessa::locations;
using korvessa::config::Camera;
using korvessa::config::Json;
using korvessa::config::Settings;
using korvessa::testing::TempHome;

namespace {

std::string u8s(const QString& s) { return s.toStdString(); }

class Locations : public ::testing::Test {
 protected:
  TempHome home;
  Settings settings;

  void SetUp() override {
    settings.recordings_dir = home.root() + "/DVR_Recordings";
    settings.extra_storages = Json::array();
  }
  void extra(Json entry) { settings.extra_storages.push_back(std::move(entry)); }
  QStringList ids() const {
    QStringList out;
    for (const auto& l : loc::locations(settings)) out << l.id;
    return out;
  }
};

}  // namespace

TEST_F(Locations, MainLocationAloneFromDefaults) {
  settings.recordings_dir = "~/DVR_Recordings/";
  auto all = loc::locations(settings);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0], (loc::Location{"main", "Ổ chính", home.root() + "/DVR_Recordings", 53687091200}));
  EXPECT_TRUE(all[0].is_main());
  settings.storage_limit_gb = 0;
  EXPECT_EQ(loc::locations(settings)[0].limit_bytes, 0);
}

TEST_F(Locations, MainLimitNegativeMeansNoLimit) {
  const std::pair<int, std::int64_t> cases[] = {
      {50, 50 * loc::GIB}, {1, loc::GIB}, {0, 0}, {-1, 0}, {-50, 0}, {INT_MIN, 0},
      {INT_MAX, std::int64_t(INT_MAX) * loc::GIB}};
  for (const auto& [gb, bytes] : cases) {
    settings.storage_limit_gb = gb;
    EXPECT_EQ(loc::locations(settings)[0].limit_bytes, bytes) << gb;
  }
}

TEST_F(Locations, ExtraEntriesReadAndSkipped) {
  extra({{"id", "a1"}, {"path", "~/dvr2"}});                              // name from the folder
  extra({{"name", "no id"}, {"path", u8s(home.root() + "/x")}});               // no id
  extra({{"id", ""}, {"path", u8s(home.root() + "/y")}});                      // empty id
  extra({{"id", "b2"}, {"name", "no path"}});                             // no path
  extra({{"id", "c3"}, {"path", ""}});                                    // empty path
  extra({{"id", "d4"}, {"name", ""}, {"path", u8s(home.root() + "//z/./")}});  // empty name
  extra({{"id", "e5"}, {"name", "Kho"}, {"path", u8s(home.root() + "/x")}});   // /x unclaimed by the id-less entry
  extra(Json::array());                                                   // not an entry
  auto all = loc::locations(settings);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1], (loc::Location{"a1", "dvr2", home.root() + "/dvr2", 0}));
  EXPECT_EQ(all[2], (loc::Location{"d4", "z", home.root() + "/z", 0}));
  EXPECT_EQ(all[3].name, "Kho");
  EXPECT_FALSE(all[1].is_main());
}

TEST_F(Locations, SameFolderCountsOnce) {
  QDir().mkpath(settings.recordings_dir);
  QDir().mkpath(home.root() + "/disk");
  QFile::link(settings.recordings_dir, home.root() + "/link-to-main");
  QFile::link(home.root() + "/disk", home.root() + "/link-to-disk");
  extra({{"id", "m1"}, {"path", u8s(settings.recordings_dir + "/")}});
  extra({{"id", "m2"}, {"path", "~/DVR_Recordings"}});
  extra({{"id", "m3"}, {"path", u8s(home.root() + "/link-to-main")}});
  extra({{"id", "m4"}, {"path", u8s(home.root() + "/sub/../DVR_Recordings")}});
  extra({{"id", "d1"}, {"path", u8s(home.root() + "/link-to-disk")}});
  extra({{"id", "d2"}, {"path", u8s(home.root() + "/disk")}});
  extra({{"id", "n1"}, {"path", u8s(home.root() + "/later/new")}});  // need not exist
  extra({{"id", "n2"}, {"path", u8s(home.root() + "/later/./new/")}});
  EXPECT_EQ(ids(), (QStringList{"main", "d1", "n1"}));
  // The written path is kept, not the resolved one.
  EXPECT_EQ(loc::locations(settings)[1].path, home.root() + "/link-to-disk");
}

TEST_F(Locations, LimitInWholeGib) {
  struct Case {
    Json value;
    std::int64_t bytes;
  };
  const std::vector<Case> cases = {
      {1.9, 1073741824},         {"20", 21474836480},  {" 20 ", 21474836480}, {0, 0},
      {nullptr, 0},              {20, 21474836480},    {"1.5", 0},            {"abc", 0},
      {true, 0},                 {-3, 0},              {"-3", 0},             {Json::array(), 0},
      {1e300, 8589934591LL * loc::GIB},
  };
  for (const auto& c : cases) {
    settings.extra_storages = Json::array();
    extra({{"id", "a"}, {"path", "/srv/x"}, {"limit_gb", c.value}});
    auto all = loc::locations(settings);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].limit_bytes, c.bytes) << c.value.dump();
  }
  settings.extra_storages = Json::array();
  extra({{"id", "a"}, {"path", "/srv/x"}});
  EXPECT_EQ(loc::locations(settings)[1].limit_bytes, 0);
}

TEST_F(Locations, CameraLocationAndRoots) {
  extra({{"id", "aa"}, {"name", "A"}, {"path", "/srv/a"}});
  extra({{"id", "bb"}, {"name", "B"}, {"path", "/srv/b"}});
  extra({{"id", "aa"}, {"name", "A again"}, {"path", "/srv/c"}});  // first id wins
  extra({{"id", "gone"}, {"path", u8s(settings.recordings_dir)}});       // skipped as a repeat
  Camera cam(1);
  const std::vector<std::pair<QString, QString>> cases = {
      {"", "main"}, {"main", "main"}, {"bb", "bb"}, {"aa", "aa"}, {"zz", "main"}, {"gone", "main"}};
  for (const auto& [sid, want] : cases) {
    cam.storage_id = sid;
    EXPECT_EQ(loc::location_for(settings, cam).id, want) << sid.toStdString();
  }
  cam.storage_id = "aa";
  EXPECT_EQ(loc::location_for(settings, cam).name, "A");
  EXPECT_EQ(loc::roots(settings),
            (QStringList{settings.recordings_dir, "/srv/a", "/srv/b", "/srv/c"}));
}

TEST_F(Locations, AddStorageAppendsThreeKeys) {
  QString id1 = loc::add_storage(settings, "Ổ 2", "/srv/two/");
  QString id2 = loc::add_storage(settings, "Ổ 2 again", "/srv/two");
  QRegularExpression hex8("^[0-9a-f]{8}$");
  EXPECT_TRUE(hex8.match(id1).hasMatch()) << id1.toStdString();
  EXPECT_TRUE(hex8.match(id2).hasMatch());
  EXPECT_NE(id1, id2);
  ASSERT_EQ(settings.extra_storages.size(), 2u);
  EXPECT_EQ(settings.extra_storages[0].dump(),
            Json({{"id", id1.toStdString()}, {"name", "Ổ 2"}, {"path", "/srv/two/"}}).dump());
  EXPECT_EQ(ids(), (QStringList{"main", id1}));
}

TEST(LocationsMount, MissingMountPoints) {
  TempHome home;
  EXPECT_TRUE(loc::mount_missing("/mnt/korvessa-no-such-disk/DVR"));
  EXPECT_TRUE(loc::mount_missing("/mnt/korvessa-no-such-disk"));
  EXPECT_TRUE(loc::mount_missing("/media/anna/DISK1/DVR"));
  EXPECT_FALSE(loc::mount_missing("/mnt"));
  EXPECT_FALSE(loc::mount_missing("/media/anna"));
  EXPECT_FALSE(loc::mount_missing("/home/anna/DVR_Recordings"));
  EXPECT_FALSE(loc::mount_missing("/srv/dvr"));
  EXPECT_FALSE(loc::mount_missing(home.root() + "/x"));
  // A link elsewhere that points below /mnt is judged by its target.
  QFile::link("/mnt/korvessa-no-such-disk/DVR", home.root() + "/usb");
  EXPECT_TRUE(loc::mount_missing(home.root() + "/usb"));
  QFile::link("/srv", home.root() + "/srv-link");
  EXPECT_FALSE(loc::mount_missing(home.root() + "/srv-link/dvr"));
  // An existing folder on the same file system as its parent is no mount point.
  QDir().mkpath(home.root() + "/plain");
  EXPECT_FALSE(loc::is_mount_point(home.root() + "/plain"));
  EXPECT_TRUE(loc::is_mount_point("/"));
  EXPECT_TRUE(loc::is_mount_point("/proc"));
}

TEST(LocationsPaths, CanonicalAndNormalized) {
  TempHome home;
  QDir().mkpath(home.root() + "/real");
  QFile::link(home.root() + "/real", home.root() + "/ln");
  QString real = QDir(home.root() + "/real").canonicalPath();
  EXPECT_EQ(loc::canonical_path(home.root() + "/ln/a/../b/"), real + "/b");
  EXPECT_EQ(loc::canonical_path(home.root() + "/ln/missing/x"), real + "/missing/x");
  EXPECT_EQ(loc::canonical_path("/"), "/");
  EXPECT_EQ(loc::canonical_path("rel"), QDir::current().canonicalPath() + "/rel");
  EXPECT_EQ(loc::normalized("//a//./b/"), "/a/b");
  EXPECT_EQ(loc::normalized("a/../b"), "a/../b");
  EXPECT_EQ(loc::normalized("./"), ".");
  EXPECT_EQ(loc::expand_user("~"), home.root());
  EXPECT_EQ(loc::expand_user("~/x"), home.root() + "/x");
  EXPECT_EQ(loc::expand_user("a/~"), "a/~");
  EXPECT_EQ(loc::expand_user("~root/x"), "/root/x");
}

TEST(LocationsPaths, DiskUsage) {
  TempHome home;
  auto u = loc::disk_usage(home.root());
  EXPECT_GT(u.total, 0);
  EXPECT_LE(u.free, u.total);
  EXPECT_THROW(loc::disk_usage(home.root() + "/missing"), std::system_error);
}

TEST(LocationDisk, FilledByOtherDataOnlyWhenOtherDataHoldsTheSpace) {
  const std::int64_t G = loc::GIB, M = 1048576, reserve = 2 * G;
  struct Case {
    std::int64_t recordings, total, free, root_only;
    bool filled;
    const char* what;
  };
  const Case cases[] = {
      {0, G, G - 20 * M, 0, false, "a small empty disk"},
      {0, G, G - 70 * M, 50 * M, false, "a small empty disk with blocks kept for root"},
      {G / 2, G, G / 2 - 20 * M, 0, false, "a small disk holding recordings"},
      {0, 2 * G, 2 * G - M, 0, false, "a disk of exactly the reserve"},
      {0, 2 * G + G / 10, 2 * G - M, G / 10, false, "over the reserve only with root's blocks"},
      {G / 2, 500 * G, G, 0, true, "a large disk that other data has filled"},
      {0, 500 * G, 0, 25 * G, true, "full up to root's blocks with other data"},
      {G, 3 * G, G / 2, 0, true, "a small disk half full of other data"},
      {497 * G, 500 * G, G, 0, false, "recordings hold the space"},
      {10 * G, 500 * G, 400 * G, 0, false, "plenty of room"},
      {0, 0, 0, 0, false, "nothing known"},
  };
  for (const Case& c : cases) {
    const loc::DiskUsage usage{c.total, c.free, c.root_only};
    EXPECT_EQ(loc::filled_by_other_data(c.recordings, usage, reserve), c.filled) << c.what;
  }
}

TEST(LocationDisk, UsageOfARealFolder) {
  QTemporaryDir d;
  const loc::DiskUsage u = loc::disk_usage(d.path());
  EXPECT_GT(u.total, 0);
  EXPECT_GE(u.free, 0);
  EXPECT_GE(u.root_only, 0);
  EXPECT_LE(u.free + u.root_only, u.total);
  EXPECT_THROW(loc::disk_usage(d.path() + "/missing"), std::system_error);
}
