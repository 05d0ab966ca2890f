// The service object, its jobs, the ffmpeg command line and the recognition of refused accounts.
#include <utime.h>

#include <QDir>

#include "core/ipc/outages.h"
#include "fixture.h"
#include "recorder/ffmpeg_args.h"

namespace korvessa::recorder::test {
namespace {

TEST(RecorderJob, NameAndKeyFollowCameraAndTier) {
  struct Case {
    int number;
    Tier tier;
    const char* name;
  };
  for (const Case& c : {Case{7, Tier::main, "CAM07"}, Case{7, Tier::sub, "CAM07-SUB"},
                        Case{123, Tier::main, "CAM123"}, Case{123, Tier::sub, "CAM123-SUB"}}) {
    Job job(std::make_shared<config::Camera>(c.number), c.tier, "rtsp://h/x", {}, "/r");
    EXPECT_EQ(job.name(), c.name);
    EXPECT_EQ(job.key(), (JobKey{c.number, c.tier}));
    EXPECT_TRUE(job.proc.empty());
    EXPECT_EQ(job.next_start, 0.0);
    EXPECT_EQ(job.delay, RESTART_MIN);
    EXPECT_FALSE(job.last_mark);
  }
  EXPECT_LT((JobKey{7, Tier::main}), (JobKey{7, Tier::sub}));
  EXPECT_LT((JobKey{7, Tier::sub}), (JobKey{8, Tier::main}));
}

TEST_F(RecorderTest, NewServiceObjectSchedulesItsFirstDuties) {
  auto rec = make();
  const double now = clk.monotonic();
  EXPECT_TRUE(inside(rec).jobs.empty());
  EXPECT_TRUE(inside(rec).cfg->cameras.empty());
  EXPECT_EQ(inside(rec).segment_seconds, 1800);
  EXPECT_TRUE(rec->is_running());
  EXPECT_EQ(inside(rec).root, ".");
  // Learning and health work 60 s after start, the smart pass after 120 s, clock sync at once.
  EXPECT_DOUBLE_EQ(inside(rec).last_learn + LEARN_INTERVAL, now + 60);
  EXPECT_DOUBLE_EQ(inside(rec).last_health + CHECK_INTERVAL, now + 60);
  EXPECT_DOUBLE_EQ(inside(rec).last_smart + SMART_INTERVAL, now + 120);
  EXPECT_EQ(inside(rec).last_timesync, -TIME_SYNC_INTERVAL);
  EXPECT_FALSE(inside(rec).ip_result->take());
  EXPECT_EQ(status_file(), home.data() + "/recorder.status");
  EXPECT_EQ(pid_file(), home.data() + "/recorder.pid");
}

TEST(RecorderAuth, OnlyAnHttpStatusOrUnauthorizedCounts) {
  struct Case {
    const char* line;
    bool refused;
  };
  const Case cases[] = {
      {"[rtsp @ 0x1] method DESCRIBE failed: 401 Unauthorized", true},
      {"method DESCRIBE failed: 401 Authorization Required", true},
      {"Server returned 401 Unauthorised (authorization failed)", true},
      {"HTTP error 401", true},
      {"RTSP/1.0 401", true},
      {"rtsp://10.0.0.9:554/Streaming/Channels/401: Connection timed out", false},
      {"rtsp://admin:***@10.0.0.9/live: Connection refused", false},  // password 401 masked
      {"tcp://10.0.0.9:401 failed: Connection refused", false},
      {"Error number -401 occurred", false},
      {"unauthorized", false},  // the match is case-sensitive
  };
  for (const Case& c : cases) EXPECT_EQ(is_auth_failure(c.line), c.refused) << c.line;
}

class CommandLine : public RecorderTest {
 protected:
  std::unique_ptr<Recorder> rec = make();
  QStringList args(const QString& url, Tier tier = Tier::main, int number = 3) {
    Job job(camera(number, url), tier, url, {}, rec_root);
    return recorder_argv({url, rec_root, number, tier, inside(rec).plan(job).seconds});
  }
};

TEST_F(CommandLine, CopiesTheStreamIntoClockAlignedSegments) {
  const QStringList argv = args("rtsp://127.0.0.1:8554/main");
  const QStringList expected{
      "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-progress", "pipe:1",
      "-stats_period", "5", "-rtsp_transport", "tcp", "-timeout", "10000000", "-copyts", "-fflags", "+genpts",
      "-i", "rtsp://127.0.0.1:8554/main", "-map", "0:v:0", "-map", "0:a:0?", "-c", "copy",
      "-bsf:v", "setts=pts=if(eq(PTS\\,NOPTS)\\,DTS\\,PTS)", "-f",
      "segment", "-segment_time", "1800", "-segment_atclocktime", "1", "-reset_timestamps", "1",
      "-strftime", "1", "-segment_format", "matroska", "-segment_format_options",
      "flush_packets=1:avoid_negative_ts=make_non_negative", rec_root + "/%Y-%m-%d/CAM03/%Y-%m-%d-%H-%M-%S-03.mkv"};
  EXPECT_EQ(argv, expected);
  // Only an exact "rtsp://" prefix gets the RTSP options; the rest stays the same.
  for (const char* url : {"RTSP://127.0.0.1/main", "rtsps://127.0.0.1/main", "http://127.0.0.1/v.mp4",
                          "https://127.0.0.1/v.mp4"}) {
    QStringList other = args(url);
    EXPECT_FALSE(other.contains("-rtsp_transport")) << url;
    QStringList without = expected;
    without.remove(9, 5);
    without[12] = url;
    // HTTP inputs get an I/O time-out instead, so a camera that stops sending ends the process.
    if (QString(url).startsWith("http")) {
      without.insert(9, "10000000");
      without.insert(9, "-rw_timeout");
    }
    EXPECT_EQ(other, without) << url;
  }
  // Pictures over HTTP carry no timestamps: the clock stamps them. A container with timestamps
  // of its own keeps them.
  for (const char* url : {"http://127.0.0.1/video.mjpg", "https://127.0.0.1/cgi-bin/mjpg?c=1", "HTTP://127.0.0.1/x"}) {
    const QStringList got = args(url);
    const qsizetype at = got.indexOf("-use_wallclock_as_timestamps");
    ASSERT_GE(at, 0) << url;
    EXPECT_EQ(got[at + 1], "1");
    EXPECT_LT(at, got.indexOf("-i")) << "an input option";
  }
  for (const char* url : {"http://127.0.0.1/video.mp4?oid=1&size=640x360", "https://h/live/s.m3u8", "rtsp://h/x"})
    EXPECT_FALSE(args(url).contains("-use_wallclock_as_timestamps")) << url;
  EXPECT_TRUE(args("rtsp://h/s", Tier::sub).back().endsWith("/CAM03-SUB/%Y-%m-%d-%H-%M-%S-03.mkv"));
}

TEST_F(CommandLine, ScheduleBlocksSetLengthAndHandOverTime) {
  config::Config cfg = base_config();
  cfg.settings.segment_schedules = config::Json::parse(R"([{"id": "default", "name": "x",
      "weekday": [{"start": "08:00", "end": "12:00", "minutes": 15}], "weekend": [], "holiday": []}])");
  inside(rec).cfg = std::make_shared<const config::Config>(cfg);
  auto at = [&](QTime t) {
    clk.set_now(QDateTime(QDate(2025, 3, 14), t));  // a Friday
    Job job(camera(3, "rtsp://h/m"), Tier::main, "rtsp://h/m", {}, rec_root);
    const SegmentPlan plan = inside(rec).plan(job);
    return std::make_pair(QString::number(plan.seconds), job.plan_until);
  };
  // 12 s before the block: still the stretch before it (segment_minutes, 30).
  auto [len1, until1] = at(QTime(7, 59, 48));
  EXPECT_EQ(len1, "1800");
  EXPECT_EQ(until1, QDateTime(QDate(2025, 3, 14), QTime(8, 0)));
  // 5 s before: already the block's length and end.
  auto [len2, until2] = at(QTime(7, 59, 55));
  EXPECT_EQ(len2, "900");
  EXPECT_EQ(until2, QDateTime(QDate(2025, 3, 14), QTime(12, 0)));
  // At 23:59:55 the next day (a Saturday without rules) is looked up: one stretch up to the
  // midnight after it.
  auto [len3, until3] = at(QTime(23, 59, 55));
  EXPECT_EQ(until3, QDateTime(QDate(2025, 3, 16), QTime(0, 0)));
  EXPECT_EQ(len3, "1800");
  EXPECT_TRUE(log_text().contains("CAM03: khung giờ hiện tại chia 15 phút, tới 14/03 12:00"));

  // A fixed length from the environment wins over the blocks and never hands over.
  qputenv("KORVESSA_SEGMENT_SECONDS", "600");
  inside(rec).options = RecorderOptions::from_environment();
  inside(rec).segment_seconds = 600;
  auto [len4, until4] = at(QTime(9, 0));
  EXPECT_EQ(len4, "600");
  EXPECT_FALSE(until4);
}

}  // namespace
}  // namespace korvessa::recorder::test

namespace korvessa::recorder::test {
namespace {

// After a power loss the journal's gap begins at the most recently written recording of every
// location, wherever in the tree it lies: the start-up walk reads the whole archive once.
TEST_F(RecorderTest, StartupJournalsTheGapFromTheNewestRecordingOfEveryLocation) {
  const QString extra = home.root() + "/rec2";
  config::Config cfg = base_config();
  cfg.settings.extra_storages = jsonio::Json::array(
      {{{"id", "x"}, {"name", "Ổ phụ"}, {"path", extra.toStdString()}}});
  save(cfg, 1000);
  auto put = [&](const QString& root, QDate day, int cam, QTime start, QTime written) {
    const QString dir = recordings::day_dir(root, cam, day);
    QDir().mkpath(dir);
    const QString path = dir + "/" + recordings::segment_name(wall::to_local(QDateTime(day, start)), cam);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2048, 'x'));
    f.close();
    const time_t t = QDateTime(QDate(2025, 3, 14), written).toSecsSinceEpoch();
    struct utimbuf times {t, t};
    ::utime(QFile::encodeName(path).constData(), &times);
  };
  put(rec_root, QDate(2025, 3, 14), 1, QTime(5, 0), QTime(6, 0));
  put(rec_root, QDate(2025, 3, 13), 2, QTime(23, 0), QTime(5, 0));
  put(extra, QDate(2025, 3, 12), 3, QTime(9, 0), QTime(7, 0));  // an old day, written last
  put(extra, QDate(2025, 3, 14), 3, QTime(4, 0), QTime(4, 30));
  auto rec = make();
  inside(rec).after_power_loss();
  const auto journal = outages::load();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].value("from", std::string()), "2025-03-14T07:00:00");
  EXPECT_EQ(journal[0].value("to", std::string()), "2025-03-14T08:00:00");
}

}  // namespace
}  // namespace korvessa::recorder::test
