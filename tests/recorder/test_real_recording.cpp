// The service object against real ffmpeg and the RTSP test camera: main and sub are recorded
// into the catalogue's tree, and a schedule block that ends within a minute is handed over
// without a gap.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QThread>

#include "core/base/fd.h"
#include "core/base/local_time.h"
#include "core/host/backup.h"
#include "core/model/crypto.h"
#include "recorder/duties.h"
#include "core/media/recordings.h"
#include "fixture.h"
#include "support/test_camera.h"

namespace korvessa::recorder::test {
namespace {

class RealRecording : public ::testing::Test {
 protected:
  testing::TempHome home;
  void SetUp() override { log::detail::reset_sink(); }
  void TearDown() override { log::detail::reset_sink(); }
};

// Spans of the files of one folder (ends capped at the next file's start) have no hole longer
// than `most` seconds.
double largest_gap(const std::vector<recordings::Segment>& segs) {
  double gap = 0;
  for (std::size_t i = 1; i < segs.size(); ++i) {
    gap = std::max(gap, wall::seconds_between(segs[i - 1].end, segs[i].start));
  }
  return gap;
}

TEST_F(RealRecording, RecordsMainAndSubAndHandsOverWithoutAGap) {
  testing::TestCamera cam;
  const QDateTime start = QDateTime::currentDateTime();
  // The next minute boundary at least 20 s away ends the current block.
  QDateTime boundary(start.date(), QTime(start.time().hour(), start.time().minute()));
  boundary = boundary.addSecs(60);
  if (start.secsTo(boundary) < 20) boundary = boundary.addSecs(60);
  if (boundary.date() != start.date()) GTEST_SKIP() << "too close to midnight";
  const QString hhmm = boundary.toString("HH:mm");
  const std::string rule = QStringLiteral(R"([{"start": "%1", "end": "24:00", "minutes": 1}])").arg(hhmm).toStdString();

  config::Config cfg;
  const QString root = home.root() + "/rec";
  cfg.settings.recordings_dir = root;
  cfg.settings.motion_events = false;
  cfg.settings.auto_find_ip = false;
  cfg.settings.segment_minutes = 1;
  cfg.settings.segment_schedules = config::Json::array(
      {{{"id", "default"}, {"name", "thử"}, {"weekday", config::Json::parse(rule)},
        {"weekend", config::Json::parse(rule)}, {"holiday", config::Json::parse(rule)}}});
  cfg.cameras = {RecorderTest::camera(1, cam.url("/main"), cam.url("/sub"))};
  cfg.save();

  Recorder rec;
  rec.reload_if_changed();
  ASSERT_EQ(inside(rec).jobs.size(), 2u);
  while (QDateTime::currentDateTime() < boundary.addSecs(6)) {
    ASSERT_TRUE(rec.check_storage());
    rec.supervise();
    QThread::msleep(500);
  }
  for (auto& [key, job] : inside(rec).jobs) {
    EXPECT_FALSE(job.proc.empty()) << job.name().toStdString() << " " << job.last_error.toStdString();
    EXPECT_EQ(job.plan_until, QDateTime(boundary.date().addDays(1), QTime(0, 0)));
  }
  std::vector<Job*> all;
  for (auto& [key, job] : inside(rec).jobs) all.push_back(&job);
  inside(rec).stop_all(all);
  for (Retiring& r : inside(rec).retiring) EXPECT_FALSE(r.proc.running());

  const QString log = QString::fromUtf8(fileio::read_all(home.data() + "/logs/events.log").c_str());
  EXPECT_EQ(log.count("chuyển khung giờ chia file lúc " + hhmm), 2);
  for (Tier tier : {Tier::main, Tier::sub}) {
    const QString folder = recordings::day_dir(root, 1, start.date(), tier);
    const auto segs = recordings::segments_in(folder, 1, tier);
    ASSERT_GE(segs.size(), 3u) << folder.toStdString();  // old process, hand-over file, next block
    EXPECT_LT(largest_gap(segs), 2.0) << folder.toStdString();
    // The new process began before the old one stopped writing: the two overlap.
    bool overlapped = false;
    const auto files = recordings::all_files(root);
    for (const auto& f : files) {
      if (f.tier == tier && wall::to_qdatetime(f.start) < boundary &&
          wall::to_qdatetime(f.start) > boundary.addSecs(-15)) {
        overlapped = true;
      }
    }
    EXPECT_TRUE(overlapped);
  }
}

// A configuration restored while the service runs, with the key its password was made with:
// the service already holds this machine's own key, and still records the restored camera with
// its account at the next pass.
TEST_F(RealRecording, ARestoreWhileRunningRecordsWithTheRestoredPassword) {
  testing::TestCamera cam({.auth = testing::CameraAuth::digest});
  const QString root = home.root() + "/rec";
  config::Config cfg;
  cfg.settings.recordings_dir = root;
  cfg.settings.motion_events = false;
  cfg.settings.auto_find_ip = false;
  crypto::reset_cache();
  auto c = RecorderTest::camera(1, cam.url("/main", false));
  c->username = QString::fromStdString(cam.options().user);
  c->set_password(QString::fromStdString(cam.options().password));
  cfg.cameras = {c};
  cfg.save();
  const QString archive = backup::export_config(home.root() + "/old-machine");

  // This machine: a key of its own, already in use, and no camera yet.
  QFile::remove(home.data() + "/secret.key");
  crypto::reset_cache();
  crypto::encrypt(QStringLiteral("x"));
  config::Config empty;
  empty.settings = cfg.settings;
  empty.save();
  Recorder rec;
  rec.reload_if_changed();
  ASSERT_TRUE(inside(rec).jobs.empty());

  backup::import_config(archive);  // as the application does it, in another process: no cache reset here
  bool recording = false;
  for (int i = 0; i < 80 && !recording; ++i) {
    rec.reload_if_changed();
    ASSERT_TRUE(rec.check_storage());
    rec.supervise();
    for (auto& [key, job] : inside(rec).jobs) recording = recording || duties::records(job);
    QThread::msleep(250);
  }
  EXPECT_TRUE(recording);
  EXPECT_EQ(cam.refused_logins(), 0);
  std::vector<Job*> all;
  for (auto& [key, job] : inside(rec).jobs) all.push_back(&job);
  inside(rec).stop_all(all);
}

// Waiting streams say in Vietnamese why they wait, by the cause ffmpeg names; its own words go
// to the log. A camera that sends its media over UDP only (the recorder asks for TCP), and a
// picture stream over HTTP whose port refuses the connection, told to check its HTTP port.
TEST_F(RealRecording, WaitingStreamsSayTheirCauseInVietnamese) {
  testing::TestCameraOptions udp;
  udp.udp_only = true;
  testing::TestCamera cam(udp);
  // A port bound but not listening refuses every connection, and nothing else can take it.
  const UniqueFd closed(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(closed.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(closed.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const QString http = QStringLiteral("http://127.0.0.1:%1/video.mjpg").arg(ntohs(addr.sin_port));

  config::Config cfg;
  cfg.settings.recordings_dir = home.root() + "/rec";
  cfg.settings.motion_events = false;
  cfg.settings.auto_find_ip = false;
  cfg.cameras = {RecorderTest::camera(1, cam.url("/main")), RecorderTest::camera(2, http)};
  cfg.save();
  Recorder rec;
  rec.reload_if_changed();
  ASSERT_EQ(inside(rec).jobs.size(), 2u);
  auto& jobs = inside(rec).jobs;
  Job& udp_job = jobs.at(JobKey{1, Tier::main});
  Job& http_job = jobs.at(JobKey{2, Tier::main});
  for (int i = 0; i < 60 && (udp_job.last_error.isEmpty() || http_job.last_error.isEmpty()); ++i) {
    rec.supervise();
    QThread::msleep(250);
  }
  EXPECT_EQ(udp_job.last_error, QString::fromUtf8("Camera chỉ gửi luồng qua UDP – hãy bật RTSP qua TCP trên camera."));
  EXPECT_EQ(http_job.last_error, QString::fromUtf8("Camera từ chối kết nối – kiểm tra cổng HTTP của camera."));
  rec.write_status();
  const QString status = QString::fromUtf8(fileio::read_all(recorder_status::path()));
  EXPECT_TRUE(status.contains(udp_job.last_error)) << status.toStdString();
  for (const char* english : {"Protocol not supported", "Connection refused", "Unsupported transport"})
    EXPECT_FALSE(status.contains(english)) << english;
  const QString log = QString::fromUtf8(fileio::read_all(home.data() + "/logs/events.log").c_str());
  EXPECT_TRUE(log.contains("CAM01 ffmpeg:") && log.contains("Protocol not supported")) << log.toStdString();
  EXPECT_TRUE(log.contains("CAM02 ffmpeg:") && log.contains("Connection refused"));
  std::vector<Job*> all{&udp_job, &http_job};
  inside(rec).stop_all(all);
}

}  // namespace
}  // namespace korvessa::recorder::test
