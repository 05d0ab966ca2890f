// The real service on recordings folders where someone put links in the names it writes: its
// write check's file a link to a key elsewhere, the names of the recordings of the coming minute
// links to it too, and on a second disk today's day folder a link to a folder elsewhere. It
// records into files and folders of its own, and neither the key nor the other folder changes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <memory>

#include "core/base/local_time.h"
#include "core/base/process.h"
#include "core/media/recordings.h"
#include "core/model/config.h"
#include "support/eventually.h"
#include "support/planted.h"
#include "support/service_config.h"
#include "support/temp_home.h"
#include "support/test_camera.h"

using namespace korvessa;
using korvessa::testing::read_text;

namespace {

bool real_folder(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TEST(ServiceDiskNames, RecordsIntoFoldersOfItsOwnAndWritesThroughNoLink) {
  if (process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed";
  korvessa::testing::TempHome home;
  korvessa::testing::TestCamera cam;
  const QString rec = home.root() + "/rec", disk2 = home.root() + "/disk2";
  const QString key = home.root() + "/secret.key", other = home.root() + "/other";
  const QString folder = recordings::day_dir(rec, 1, QDate::currentDate());
  ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(disk2) && QDir().mkpath(other));
  korvessa::testing::plant(rec + "/.korvessa-probe", korvessa::testing::Planted::link_to_file, key);
  const wall::LocalTime now = wall::to_local(QDateTime::currentDateTime());
  for (int s = 0; s < 90; ++s) {
    const QString name = folder + "/" + recordings::segment_name(now + std::chrono::seconds(s), 1);
    ASSERT_TRUE(QFile::link(key, name));
  }
  const QString today = disk2 + "/" + QDate::currentDate().toString(Qt::ISODate);
  ASSERT_TRUE(QFile::link(other, today));

  config::Config cfg = korvessa::testing::service_config(rec);
  cfg.settings.extra_storages = config::Json::parse(
      QStringLiteral(R"([{"id": "d2", "name": "Ổ 2", "path": "%1"}])").arg(disk2).toStdString());
  for (int n : {1, 2}) {
    auto c = std::make_shared<config::Camera>(n);
    c->conn = config::CONN_CUSTOM;
    c->host = cam.host();
    c->main_url = cam.url("/main", false);
    c->motion_events = false;
    if (n == 2) c->storage_id = "d2";
    cfg.cameras.push_back(c);
  }
  cfg.save();

  process::Options opts;
  opts.env_set = {{"KORVESSA_HOME", home.data().toStdString()}, {"KORVESSA_SEGMENT_SECONDS", "20"}};
  opts.stdout_mode = process::Output::discard;
  opts.stderr_mode = process::Output::discard;
  process::Child service = process::Child::spawn(
      {(korvessa::testing::test_bin_dir() + "/korvessa").toStdString(), "--recorder"}, opts);
  const QString status = home.data() + "/recorder.status";
  const QString folder2 = recordings::day_dir(disk2, 2, QDate::currentDate());
  // Both recording, each into a second file of its own (the segments are 20 s); the write check
  // has cleared its name (the link itself) and found the disk well.
  const auto files_in = [](const QString& dir) {
    QStringList out;
    for (const QString& name : QDir(dir).entryList({"*.mkv"}, QDir::Files | QDir::System))
      if (korvessa::testing::regular_file(dir + "/" + name) && QFileInfo(dir + "/" + name).size() > 0) out << name;
    return out;
  };
  EXPECT_TRUE(korvessa::testing::eventually(
      [&] {
        const QString text = read_text(status);
        return text.contains("\n1 recording ") && text.contains("\n2 recording ") && files_in(folder).size() >= 2 &&
               files_in(folder2).size() >= 2;
      },
      60, 200))
      << read_text(status).toStdString();
  EXPECT_TRUE(korvessa::testing::eventually([&] { return !QFile::exists(rec + "/.korvessa-probe"); }, 10, 200));
  EXPECT_FALSE(read_text(status).contains("NGỪNG GHI")) << read_text(status).toStdString();
  service.send_signal(SIGTERM);
  const auto ended = service.wait_for(30);
  ASSERT_TRUE(ended) << "no stop within 30 s";

  EXPECT_TRUE(korvessa::testing::untouched(key));
  EXPECT_TRUE(QDir(other).isEmpty());
  EXPECT_TRUE(real_folder(today));
  EXPECT_TRUE(real_folder(folder2));
}
