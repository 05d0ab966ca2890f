// The data folder holds the key, the passwords' tokens, the logs and the service's state: the
// folder and its logs/ are the owner's alone, and so is every file in them, whatever the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTime>
#include <string>

#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/local_time.h"
#include "core/events/event_store.h"
#include "core/ipc/outages.h"
#include "core/model/config.h"
#include "core/model/crypto.h"
#include "support/temp_home.h"

namespace korvessa {
namespace {

using korvessa::testing::TempHome;

unsigned mode_of(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 01000000;  // no such file
  return st.st_mode & 07777;
}

// A typical desktop umask for the test's span, so a mode left to it would show as 0755 or 0644.
class FileModes : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = ::umask(022);
    log::detail::reset_sink();
    crypto::reset_cache();
  }
  void TearDown() override {
    log::detail::reset_sink();
    crypto::reset_cache();
    ::umask(old_umask_);
  }
  mode_t old_umask_ = 0;
};

TEST_F(FileModes, DataFolderLogsAndStateAreTheOwnersOnly) {
  TempHome home;
  const QString data = home.root() + "/fresh/korvessa";  // neither it nor its parent exists yet
  qputenv("KORVESSA_HOME", data.toLocal8Bit());
  EXPECT_EQ(paths::base_dir(), data);
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(home.root() + "/fresh"), 0755u) << "parents are made as usual";

  log::get_logger("korvessa.test").info("một dòng");
  EXPECT_EQ(mode_of(data + "/logs"), 0700u);
  EXPECT_EQ(mode_of(data + "/logs/events.log"), 0600u);

  outages::add_entry(QDateTime(QDate(2025, 3, 14), QTime(7, 0)), QDateTime(QDate(2025, 3, 14), QTime(7, 5)),
                     QStringLiteral("mất điện"));
  EXPECT_EQ(mode_of(outages::outage_file()), 0600u);

  config::Config cfg;
  auto cam = std::make_shared<config::Camera>(1);
  cam->set_password(QStringLiteral("secret-1"));
  cfg.cameras.push_back(cam);
  cfg.save();
  EXPECT_EQ(mode_of(paths::config_file()), 0600u);
  EXPECT_EQ(mode_of(paths::key_file()), 0600u);
}

TEST_F(FileModes, AnOlderLogReadableByAllIsTightened) {
  TempHome home;
  const QString logs = home.data() + "/logs";
  ASSERT_EQ(::mkdir(QFile::encodeName(logs).constData(), 0755), 0);
  korvessa::testing::write_file(logs + "/events.log", "older line\n");
  ASSERT_EQ(::chmod(QFile::encodeName(logs + "/events.log").constData(), 0644), 0);
  log::get_logger("korvessa.test").info("một dòng");
  EXPECT_EQ(mode_of(logs + "/events.log"), 0600u);
}

// A data folder and files that an older version left for everyone to read are the owner's alone
// once the program runs; the events, their coverage and the clean-stop marker are made so.
TEST_F(FileModes, AnOlderDataFolderIsTightenedAndEventsAndMarkersAreTheOwnersOnly) {
  TempHome home;
  const QString data = home.root() + "/older";
  ASSERT_EQ(::mkdir(QFile::encodeName(data).constData(), 0755), 0);
  ASSERT_EQ(::mkdir(QFile::encodeName(data + "/events").constData(), 0755), 0);
  korvessa::testing::write_file(data + "/recorder.clean", "2025-03-14T07:00:00");
  ASSERT_EQ(::chmod(QFile::encodeName(data + "/recorder.clean").constData(), 0644), 0);
  qputenv("KORVESSA_HOME", data.toLocal8Bit());
  EXPECT_EQ(paths::base_dir(), data);
  EXPECT_EQ(mode_of(data), 0700u);

  events::Event ev;
  ev.cam = 1;
  ev.start = wall::to_local(QDateTime(QDate(2025, 3, 14), QTime(7, 0)));
  ev.end = ev.start + std::chrono::seconds(20);
  events::append(ev);
  events::append_watch(1, ev.start, ev.end);
  EXPECT_EQ(mode_of(data + "/events"), 0700u);
  EXPECT_EQ(mode_of(data + "/events/2025-03-14.jsonl"), 0600u);
  EXPECT_EQ(mode_of(data + "/events/watch"), 0700u);
  EXPECT_EQ(mode_of(data + "/events/watch/2025-03-14.jsonl"), 0600u);

  outages::mark_clean_stop(system_clock());
  EXPECT_EQ(mode_of(data + "/recorder.clean"), 0600u);
  fileio::write_atomic(data + "/state.json", "{}");
  EXPECT_EQ(mode_of(data + "/state.json"), 0600u) << "atomic writes are private by default";
}

// The status file is rewritten through a fixed temporary sibling (recorder.tmp); the new file has
// the mode asked for even where an older temporary file or status file had another.
TEST_F(FileModes, FixedTemporaryNameTakesTheModeAskedFor) {
  TempHome home;
  const QString target = home.data() + "/recorder.status";
  const QString tmp = fileio::tmp_sibling(target);
  korvessa::testing::write_file(tmp, "left over");
  korvessa::testing::write_file(target, "old");
  ASSERT_EQ(::chmod(QFile::encodeName(tmp).constData(), 0644), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
  fileio::write_atomic(target, "updated 1\n", {.mode = 0600, .sync_file = false, .unique_tmp = false}, tmp);
  EXPECT_EQ(fileio::read_all(target), "updated 1\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(QFile::exists(tmp));
}

}  // namespace
}  // namespace korvessa
