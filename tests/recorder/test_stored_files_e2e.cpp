// The real service with its pid file, clean-stop mark and log replaced by what is no regular
// file of a sensible size (a FIFO, a folder with an entry, a link to /dev/zero, a sparse 1 GiB
// file): it records within seconds and stops in time whatever stands there. One service per
// kind, all at once, each in a data folder of its own, from one test camera.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <system_error>
#include <vector>

#include "core/base/fileio.h"
#include "core/base/process.h"
#include "core/model/config.h"
#include "support/eventually.h"
#include "support/not_regular.h"
#include "support/temp_home.h"
#include "support/test_camera.h"

using namespace korvessa;
using korvessa::testing::NotRegular;

namespace {

// The file's text; empty when it is missing or no regular file (a FIFO is never waited on).
QString read_text(const QString& path) {
  try {
    return QString::fromStdString(fileio::read_all(path, 1 << 20));
  } catch (const std::system_error&) {
    return {};
  }
}

bool is_regular(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

struct ServiceRun {
  NotRegular kind;
  QString data;
  std::unique_ptr<process::Child> service;
};

}  // namespace

TEST(ServiceStoredFiles, RecordsAndStopsWhateverStandsInItsFilesPlaces) {
  if (process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed";
  korvessa::testing::TempHome home;  // the test's own KORVESSA_HOME, restored at the end
  korvessa::testing::TestCamera cam;
  std::vector<ServiceRun> runs;
  for (const NotRegular kind : korvessa::testing::ALL_NOT_REGULAR) {
    const QString data = home.root() + "/" + QString::number(int(kind));
    QDir().mkpath(data + "/logs");
    qputenv("KORVESSA_HOME", QFile::encodeName(data));
    config::Config cfg;
    cfg.settings.recordings_dir = data + "/rec";
    cfg.settings.motion_events = false;
    cfg.settings.auto_find_ip = false;
    cfg.settings.auto_backup = false;
    cfg.settings.record_sub = false;
    auto c = std::make_shared<config::Camera>(1);
    c->conn = config::CONN_CUSTOM;
    c->host = cam.host();
    c->main_url = cam.url("/main", false);
    c->motion_events = false;
    cfg.cameras = {c};
    cfg.save();
    for (const char* name : {"/recorder.pid", "/recorder.clean", "/logs/events.log"})
      korvessa::testing::make_not_regular(data + name, kind);
    runs.push_back({kind, data, nullptr});
  }
  qputenv("KORVESSA_HOME", QFile::encodeName(home.data()));
  for (ServiceRun& r : runs) {
    process::Options opts;
    opts.env_set = {{"KORVESSA_HOME", r.data.toStdString()}, {"KORVESSA_SEGMENT_SECONDS", "20"}};
    opts.stdout_mode = process::Output::discard;
    opts.stderr_mode = process::Output::discard;
    r.service = std::make_unique<process::Child>(process::Child::spawn(
        {(korvessa::testing::test_bin_dir() + "/korvessa").toStdString(), "--recorder"}, opts));
  }

  for (ServiceRun& r : runs) {
    SCOPED_TRACE(korvessa::testing::name_of(r.kind));
    const QString status = r.data + "/recorder.status";
    EXPECT_TRUE(korvessa::testing::eventually(
        [&] { return read_text(status).contains("\n1 recording "); }, 30, 200))
        << read_text(status).toStdString();
    const bool folder = r.kind == NotRegular::folder;
    // The pid file replaced by its own, or, where a folder with entries holds its name, the
    // service records all the same and the status names each file it cannot keep.
    if (folder) {
      const QString text = read_text(status);
      for (const char* name : {"/recorder.pid (", "/recorder.clean (", "/logs/events.log ("})
        EXPECT_TRUE(text.contains("alert warn Không ghi được " + r.data + name)) << name << text.toStdString();
    } else {
      EXPECT_EQ(read_text(r.data + "/recorder.pid"), QString::number(r.service->pid()));
    }
  }

  // SIGTERM to all at once: the pause between passes ends at the stop, so each ends within the
  // pass and the recorders' stop.
  const auto stop_at = std::chrono::steady_clock::now();
  for (ServiceRun& r : runs) r.service->send_signal(SIGTERM);
  for (ServiceRun& r : runs) {
    SCOPED_TRACE(korvessa::testing::name_of(r.kind));
    const auto ended = r.service->wait_for(10);
    ASSERT_TRUE(ended) << "no stop within 10 s";
    EXPECT_TRUE(ended->success());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stop_at).count(), 2.0);
    const bool folder = r.kind == NotRegular::folder;
    EXPECT_EQ(is_regular(r.data + "/recorder.clean"), !folder);
    EXPECT_FALSE(is_regular(r.data + "/recorder.pid"));
    EXPECT_EQ(is_regular(r.data + "/logs/events.log"), r.kind == NotRegular::oversize);
  }
}
