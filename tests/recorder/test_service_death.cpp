// The real service killed outright (SIGKILL: no handler runs, every thread dies at once) while
// it records several streams: each recorder still gets exactly one request to finish, so every
// file it leaves is whole (ffprobe reads a duration), none waits for a repair.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <chrono>
#include <thread>

#include "core/base/process.h"
#include "core/media/recordings.h"
#include "core/model/config.h"
#include "support/eventually.h"
#include "support/ffprobe.h"
#include "support/temp_home.h"
#include "support/test_camera.h"

using namespace korvessa;
using korvessa::testing::TempHome;
using korvessa::testing::TestCamera;

namespace {

constexpr int SEGMENT_SECONDS = 20;
constexpr int CAMERAS = 4;

// Lines of the status file whose state is "recording".
int recording_streams(const QString& data) {
  QFile f(data + "/recorder.status");
  if (!f.open(QIODevice::ReadOnly)) return 0;
  int n = 0;
  for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts))
    if (line.section(' ', 1, 1) == "recording") ++n;
  return n;
}

// ffmpeg processes still alive that write below `root`.
int ffmpeg_left(const QString& root) {
  int n = 0;
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
    QFile f("/proc/" + pid + "/cmdline");
    if (!pid.toInt() || !f.open(QIODevice::ReadOnly)) continue;
    const QByteArray cmd = f.readAll();
    if (cmd.contains("ffmpeg") && cmd.contains(root.toUtf8())) ++n;
  }
  return n;
}

unsigned mode_of(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 01000000;
  return st.st_mode & 07777;
}

}  // namespace

TEST(ServiceDeath, KilledOutrightLeavesEveryFileFinished) {
  if (process::find_executable("ffmpeg").empty() || process::find_executable("ffprobe").empty())
    GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  TempHome home;
  const QString root = home.root() + "/rec";
  TestCamera cam({.cameras = CAMERAS});

  config::Config cfg;
  cfg.settings.recordings_dir = root;
  cfg.settings.auto_find_ip = false;
  cfg.settings.auto_backup = false;
  cfg.settings.record_sub = true;
  for (int n = 1; n <= CAMERAS; ++n) {
    auto c = std::make_shared<config::Camera>(n);
    c->conn = config::CONN_CUSTOM;
    c->host = cam.host();
    c->main_url = cam.url(QStringLiteral("/cam%1/main").arg(n));
    c->sub_url = cam.url(QStringLiteral("/cam%1/sub").arg(n));
    c->username.clear();
    // The software watcher gives the service a thread (and a decoder) per camera besides its loop.
    c->motion_source = QStringLiteral("software");
    cfg.cameras.push_back(c);
  }
  cfg.save();

  process::Options opts;
  opts.env_set = {{"KORVESSA_SEGMENT_SECONDS", std::to_string(SEGMENT_SECONDS)}};
  opts.stdout_mode = process::Output::discard;
  opts.stderr_mode = process::Output::discard;
  process::Child service = process::Child::spawn(
      {(korvessa::testing::test_bin_dir() + "/korvessa").toStdString(), "--recorder"}, opts);
  ASSERT_TRUE(korvessa::testing::eventually(
      [&] { return recording_streams(home.data()) == 2 * CAMERAS; }, 60, 250));

  // Killed in the middle of a file, so that every file holds seconds of video.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  while (QDateTime::currentDateTime().time().second() % SEGMENT_SECONDS != SEGMENT_SECONDS / 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  service.send_signal(SIGKILL);
  ASSERT_TRUE(service.wait_for(10));
  ASSERT_TRUE(korvessa::testing::eventually([&] { return ffmpeg_left(root) == 0; }, 20, 250))
      << "recorders outlived the service";

  const std::vector<recordings::FileInfo> files = recordings::all_files(root);
  ASSERT_GE(files.size(), static_cast<std::size_t>(2 * CAMERAS));
  for (const recordings::FileInfo& f : files) {
    EXPECT_GT(korvessa::testing::probe_duration(f.path), 0) << f.path.toStdString();
    EXPECT_EQ(mode_of(f.path), 0600u) << "footage is the owner's alone";
  }
  EXPECT_EQ(mode_of(home.data() + "/recorder.pid"), 0600u);  // left by the killed service
}
