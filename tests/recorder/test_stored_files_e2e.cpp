// The real service with its files' names held by what is no regular file of a sensible size (a
// FIFO, a folder with an entry, a link to /dev/zero or to a file elsewhere, a sparse 1 GiB file)
// or by a pid file it may not read: it records within seconds, writes nothing through what
// stands there, and stops in time. One service per kind, all at once, each in a data folder of
// its own, from one test camera.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/base/process.h"
#include "core/model/config.h"
#include "support/eventually.h"
#include "support/not_regular.h"
#include "support/planted.h"
#include "support/service_config.h"
#include "support/temp_home.h"
#include "support/test_camera.h"

using namespace korvessa;
using korvessa::testing::NotRegular;
using korvessa::testing::read_text;

namespace {

struct ServiceRun {
  NotRegular kind;
  QString data;
  std::unique_ptr<process::Child> service;
};

// A data folder of its own under `data` with one camera of `cam`, recording into data/rec.
void make_data_folder(const QString& data, const korvessa::testing::TestCamera& cam) {
  QDir().mkpath(data + "/logs");
  const QByteArray before = qgetenv("KORVESSA_HOME");
  qputenv("KORVESSA_HOME", QFile::encodeName(data));
  config::Config cfg = korvessa::testing::service_config(data + "/rec");
  auto c = std::make_shared<config::Camera>(1);
  c->conn = config::CONN_CUSTOM;
  c->host = cam.host();
  c->main_url = cam.url("/main", false);
  c->motion_events = false;
  cfg.cameras = {c};
  cfg.save();
  qputenv("KORVESSA_HOME", before);
}

// The real service on `data`; `prefix` goes before it on its command line (a wrapper).
std::unique_ptr<process::Child> start_service(const QString& data, std::vector<std::string> prefix = {}) {
  process::Options opts;
  opts.env_set = {{"KORVESSA_HOME", data.toStdString()}, {"KORVESSA_SEGMENT_SECONDS", "20"}};
  opts.stdout_mode = process::Output::discard;
  opts.stderr_mode = process::Output::discard;
  prefix.push_back((korvessa::testing::test_bin_dir() + "/korvessa").toStdString());
  prefix.push_back("--recorder");
  return std::make_unique<process::Child>(process::Child::spawn(prefix, opts));
}

}  // namespace

TEST(ServiceStoredFiles, RecordsAndStopsWhateverStandsInItsFilesPlaces) {
  if (process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed";
  korvessa::testing::TempHome home;  // the test's own KORVESSA_HOME, restored at the end
  korvessa::testing::TestCamera cam;
  std::vector<ServiceRun> runs;
  for (const NotRegular kind : korvessa::testing::ALL_NOT_REGULAR) {
    const QString data = home.root() + "/" + QString::number(int(kind));
    make_data_folder(data, cam);
    for (const char* name : {"/recorder.pid", "/recorder.clean", "/logs/events.log"})
      korvessa::testing::make_not_regular(data + name, kind);
    runs.push_back({kind, data, nullptr});
  }
  for (ServiceRun& r : runs) r.service = start_service(r.data);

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
    EXPECT_EQ(korvessa::testing::regular_file(r.data + "/recorder.clean"), !folder);
    EXPECT_FALSE(korvessa::testing::regular_file(r.data + "/recorder.pid"));
    EXPECT_EQ(korvessa::testing::regular_file(r.data + "/logs/events.log"), !folder);
  }
}

// The service's own names (pid file, status, clean-stop mark, log, outage journal) held by a link to a file
// elsewhere, a FIFO or a folder with an entry, or a pid file it may not read (mode 000, as one
// left by a start as root): nothing is written through them, the service records and reports,
// and each name is its own file again, or, for a folder it must not take away, named in an alert.
TEST(ServiceStoredFiles, WritesNothingThroughWhatStandsInItsNames) {
  if (process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed";
  korvessa::testing::TempHome home;
  korvessa::testing::TestCamera cam;
  enum Kind { link_outside, fifo, folder, unreadable_pid };
  const char* kind_names[] = {"a link to a file elsewhere", "a FIFO", "a folder with an entry",
                              "a pid file it may not read"};
  const char* names[] = {"/recorder.pid", "/recorder.status", "/recorder.clean", "/logs/events.log", "/outages.json"};
  constexpr int NAMES = sizeof names / sizeof names[0];
  struct Run {
    Kind kind;
    QString data;
    std::unique_ptr<process::Child> service;
  };
  std::vector<Run> runs;
  auto outside = [&](int kind, int name) { return home.root() + QStringLiteral("/outside-%1-%2").arg(kind).arg(name); };
  for (const Kind kind : {link_outside, fifo, folder, unreadable_pid}) {
    const QString data = home.root() + "/d" + QString::number(int(kind));
    make_data_folder(data, cam);
    std::vector<std::string> prefix;
    if (kind == unreadable_pid) {
      korvessa::testing::write_file(data + "/recorder.pid", "1");  // pid 1: no service
      ASSERT_EQ(::chmod(QFile::encodeName(data + "/recorder.pid").constData(), 0), 0);
      // Root reads past a file's mode: the service then runs without that power.
      if (::geteuid() == 0) {
        if (process::find_executable("setpriv").empty()) continue;
        prefix = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search"};
      }
    } else {
      for (int n = 0; n < NAMES; ++n) {
        const QString at = data + names[n];
        korvessa::testing::write_file(outside(kind, n), "precious\n");
        if (kind == link_outside)
          ASSERT_EQ(::symlink(QFile::encodeName(outside(kind, n)).constData(), QFile::encodeName(at).constData()), 0);
        else
          korvessa::testing::make_not_regular(at, kind == fifo ? NotRegular::fifo : NotRegular::folder);
      }
    }
    runs.push_back({kind, data, start_service(data, prefix)});
  }

  for (Run& r : runs) {
    SCOPED_TRACE(kind_names[r.kind]);
    const QString status = r.data + "/recorder.status";
    EXPECT_TRUE(korvessa::testing::eventually(
        [&] { return read_text(status).contains("\n1 recording "); }, 30, 200))
        << read_text(status).toStdString();
    EXPECT_TRUE(korvessa::testing::regular_file(status));
    if (r.kind == folder) {
      EXPECT_TRUE(QFile::exists(status + ".aside-1/keep"));  // moved whole: no alert could reach
      const QString text = read_text(status);
      for (const char* name : {"/recorder.pid (", "/logs/events.log (", "/outages.json ("})
        EXPECT_TRUE(text.contains("alert warn Không ghi được " + r.data + name)) << name << text.toStdString();
    } else {
      EXPECT_TRUE(korvessa::testing::regular_file(r.data + "/recorder.pid"));
      EXPECT_EQ(::access(QFile::encodeName(r.data + "/recorder.pid").constData(), R_OK), 0);
      EXPECT_TRUE(korvessa::testing::regular_file(r.data + "/logs/events.log"));
    }
  }
  for (Run& r : runs) r.service->send_signal(SIGTERM);
  for (Run& r : runs) {
    SCOPED_TRACE(kind_names[r.kind]);
    const auto ended = r.service->wait_for(10);
    ASSERT_TRUE(ended) << "no stop within 10 s";
    EXPECT_TRUE(ended->success());
    EXPECT_EQ(korvessa::testing::regular_file(r.data + "/recorder.clean"), r.kind != folder);
    if (r.kind != unreadable_pid)
      for (int n = 0; n < NAMES; ++n) EXPECT_EQ(read_text(outside(r.kind, n)), "precious\n") << names[n];
  }
}
