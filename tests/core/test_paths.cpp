#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <system_error>

#include "core/base/paths.h"
#include "support/temp_home.h"

using namespace korvessa;
namespace kt = korvessa::testing;

namespace {

// Runs the body with the working directory moved into `dir`.
template <class F>
void in_dir(const QString& dir, F&& body) {
  QString old = QDir::currentPath();
  QDir::setCurrent(dir);
  body();
  QDir::setCurrent(old);
}

}  // namespace

TEST(Paths, BaseDirFollowsEnvironmentAtEveryCall) {
  kt::TempHome home;
  qputenv("KORVESSA_HOME", "");
  EXPECT_EQ(paths::config_file(), home.root() + "/.config/korvessa/config.json");
  EXPECT_TRUE(QFileInfo(home.root() + "/.config/korvessa").isDir());
  EXPECT_FALSE(QFileInfo::exists(home.root() + "/.config/korvessa/config.json"));

  in_dir(home.root(), [&] {
    qputenv("KORVESSA_HOME", "rel/data");
    EXPECT_EQ(paths::base_dir(), "rel/data");  // stays relative
    EXPECT_TRUE(QFileInfo(home.root() + "/rel/data").isDir());
    qputenv("KORVESSA_HOME", "~/x");  // no tilde expansion
    EXPECT_EQ(paths::key_file(), "~/x/secret.key");
    EXPECT_TRUE(QFileInfo(home.root() + "/~/x").isDir());
  });

  // A home written with a trailing separator does not double it in the paths built on it.
  qputenv("HOME", (home.root() + "//").toLocal8Bit());
  qputenv("KORVESSA_HOME", "");
  EXPECT_EQ(paths::home_dir(), home.root());
  EXPECT_EQ(paths::base_dir(), home.root() + "/.config/korvessa");

  // A deleted folder comes back at the next call.
  qputenv("KORVESSA_HOME", home.data().toLocal8Bit());
  QDir(home.data()).removeRecursively();
  EXPECT_EQ(paths::lock_file(), home.data() + "/gui.lock");
  EXPECT_TRUE(QFileInfo(home.data()).isDir());
}

TEST(Paths, RegularFileInTheWayIsAnError) {
  kt::TempHome home;
  QString file = home.root() + "/plain";
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  for (const QString& value : {file, file + "/below"}) {
    qputenv("KORVESSA_HOME", value.toLocal8Bit());
    EXPECT_THROW(paths::base_dir(), std::system_error) << value.toStdString();
  }
}

TEST(Paths, InstallLayoutBesideTheExecutable) {
  // The test program is not korvessa, so check the layout rule on the korvessa binary's tree.
  QString data = QFileInfo(kt::test_data_dir()).canonicalFilePath();
  QString bin = QFileInfo(kt::test_bin_dir()).canonicalFilePath();
  EXPECT_EQ(QFileInfo(bin + "/../share/korvessa/data").canonicalFilePath(), data);
  EXPECT_EQ(paths::recorder_command().size(), 2);
  EXPECT_EQ(paths::recorder_command().at(1), "--recorder");
}
