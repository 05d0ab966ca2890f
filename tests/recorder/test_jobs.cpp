// Starting, stopping and handing over ffmpeg processes, and the supervision around them, with a
// fake ffmpeg first on PATH and the simulated clock moving time.
#include <QDir>
#include <QElapsedTimer>

#include "core/media/recordings.h"
#include "fixture.h"

namespace korvessa::recorder::test {
namespace {

class Jobs : public RecorderTest {
 protected:
  std::unique_ptr<Recorder> rec = make();

  Job& add_job(int number, Tier tier = Tier::main) {
    const QString url = QStringLiteral("rtsp://127.0.0.1:8554/cam%1").arg(number);
    auto [it, ok] = inside(rec).jobs.emplace(JobKey{number, tier}, Job(camera(number, url), tier, url, "uniform", rec_root));
    return it->second;
  }
  // Supervision passes until `done`, the clock standing still (real time bounded).
  bool supervise_until(const std::function<bool()>& done) {
    return eventually([&] {
      rec->supervise();
      return done();
    });
  }
};

TEST_F(Jobs, StartPreparesFoldersAndStopEndsWithSigint) {
  clk.set_now(QDateTime(QDate(2025, 3, 14), QTime(23, 0, 0)));
  Job& job = add_job(1);
  job.last_error = "old";
  inside(rec).start(job);
  ASSERT_FALSE(job.proc.empty());
  EXPECT_TRUE(job.proc.running());
  EXPECT_EQ(job.started, clk.monotonic());
  EXPECT_FALSE(job.last_mark);
  EXPECT_EQ(job.last_error, "old");  // shown until the new process speaks or records
  EXPECT_FALSE(job.error_from_this_run);
  // From 23:00 on tomorrow's folder exists too.
  EXPECT_TRUE(QDir(recordings::day_dir(rec_root, 1, QDate(2025, 3, 14))).exists());
  EXPECT_TRUE(QDir(recordings::day_dir(rec_root, 1, QDate(2025, 3, 15))).exists());
  const pid_t pid = job.proc.pid();
  ASSERT_TRUE(eventually([&] { return QFile::exists(bin + QStringLiteral("/args.%1").arg(pid)); }));
  ASSERT_TRUE(eventually([&] { return inside(rec).read_progress(job) > 0; }));

  QElapsedTimer t;
  t.start();
  inside(rec).stop(job);
  EXPECT_LT(t.elapsed(), 3000);
  EXPECT_TRUE(job.proc.empty());
  EXPECT_TRUE(log_text().contains("CAM01: bắt đầu ghi rtsp://127.0.0.1:8554/cam1"));
  EXPECT_TRUE(log_text().contains("CAM01: dừng ghi"));
}

TEST_F(Jobs, StoppingAnEndedProcessLogsNothing) {
  mode("exit1");
  Job& job = add_job(1);
  inside(rec).start(job);
  ASSERT_TRUE(eventually([&] { return job.proc.poll().has_value(); }));
  inside(rec).stop(job);
  EXPECT_TRUE(job.proc.empty());
  EXPECT_FALSE(log_text().contains("dừng ghi"));
}

TEST_F(Jobs, ProcessesThatIgnoreSigintShareOneDeadline) {
  mode("stubborn");
  std::vector<Job*> all;
  for (int n = 1; n <= 3; ++n) {
    all.push_back(&add_job(n));
    inside(rec).start(*all.back());
  }
  // A signal that reaches a fake before it has set its trap would end it at once.
  ASSERT_TRUE(eventually([&] {
    return QDir(bin).entryList({"ignoring.*"}, QDir::Files).size() == 3;
  }, 10));
  for (Job* job : all) job->out_time = 1000000;  // recording: each has a file to close
  QElapsedTimer t;
  t.start();
  inside(rec).stop_all(all);
  // One shared grace, not one per process.
  EXPECT_GE(t.elapsed(), static_cast<qint64>(STOP_GRACE * 1000) - 100);
  EXPECT_LT(t.elapsed(), static_cast<qint64>(STOP_GRACE * 1000) + 3000);
  for (Job* job : all) EXPECT_TRUE(job->proc.empty());
  EXPECT_EQ(log_text().count("dừng ghi"), 3);
}

// A recorder that has reported no progress has no file to close, and may sit in a name lookup
// that SIGINT does not break: it gets a short grace only.
TEST_F(Jobs, ARecorderStillConnectingIsNotWaitedFor) {
  mode("stubborn");
  Job& job = add_job(1);
  inside(rec).start(job);
  ASSERT_TRUE(eventually([&] { return QDir(bin).entryList({"ignoring.*"}, QDir::Files).size() == 1; }, 10));
  ASSERT_LT(job.out_time, 0);
  QElapsedTimer t;
  t.start();
  inside(rec).stop_all({&job});
  EXPECT_LT(t.elapsed(), static_cast<qint64>(CONNECTING_STOP_GRACE * 1000) + 2000);
  EXPECT_TRUE(job.proc.empty());
}

TEST_F(Jobs, RetiringProcessesAreSignalledWithoutWaiting) {
  auto spawn = [&](const char* m) {
    mode(m);
    Job& job = add_job(static_cast<int>(inside(rec).jobs.size()) + 1);
    inside(rec).start(job);
    return std::move(job.proc);
  };
  const double now = clk.monotonic();
  inside(rec).retiring.push_back({spawn("stubborn"), now - 1, "A", 0.0, {}});
  inside(rec).retiring.push_back({spawn("record"), now + 5, "B", 0.0, {}});
  inside(rec).retiring.push_back({spawn("exit1"), now - 1, "C", 0.0, {}});
  ASSERT_TRUE(eventually([&] { return inside(rec).retiring[2].proc.poll().has_value(); }));

  QElapsedTimer t;
  t.start();
  inside(rec).retire_old();
  EXPECT_LT(t.elapsed(), 1000);  // a whole boundary's worth of hand-overs never holds the loop
  ASSERT_EQ(inside(rec).retiring.size(), 2u);
  EXPECT_EQ(inside(rec).retiring[0].name, "A");
  EXPECT_EQ(inside(rec).retiring[1].name, "B");
  EXPECT_TRUE(log_text().contains("A: đã tắt tiến trình của khung giờ trước"));
  EXPECT_FALSE(log_text().contains("B: đã tắt"));
  EXPECT_FALSE(log_text().contains("C: đã tắt"));

  // A still runs (it ignores SIGINT): killed once the grace has passed, at a later pass.
  clk.advance(STOP_GRACE);
  inside(rec).retire_old();
  ASSERT_EQ(inside(rec).retiring.size(), 1u);
  EXPECT_EQ(inside(rec).retiring[0].name, "B");
  EXPECT_EQ(log_text().count("A: đã tắt"), 1);
  EXPECT_TRUE(eventually([&] { return inside(rec).reaping.reap() == 0; }));
}

TEST_F(Jobs, ExitsBackOffAndRefusedPasswordsWaitLong) {
  mode("exit1");
  Job& job = add_job(1);
  for (int wait : {5, 10, 20}) {
    ASSERT_TRUE(supervise_until([&] { return job.next_start > clk.monotonic(); }));
    EXPECT_DOUBLE_EQ(job.next_start, clk.monotonic() + wait);
    EXPECT_TRUE(log_text().contains(QStringLiteral("CAM01: ffmpeg thoát (mã 1) – ghi lại sau %1s").arg(wait)));
    EXPECT_NE(job.fail_since, 0.0);
    clk.advance(wait);
  }
  EXPECT_TRUE(log_text().contains("CAM01 ffmpeg: Connection refused"));

  mode("auth");
  ASSERT_TRUE(supervise_until([&] { return job.next_start > clk.monotonic(); }));
  EXPECT_DOUBLE_EQ(job.next_start, clk.monotonic() + AUTH_RETRY);
  EXPECT_TRUE(log_text().contains("CAM01: ffmpeg thoát (mã 1) – sai mật khẩu – ghi lại sau 600s"));

  // A 401 inside the camera's path is an ordinary failure.
  clk.advance(AUTH_RETRY);
  mode("path401");
  const double before = clk.monotonic();
  const int wait = job.delay;  // the back-off kept doubling under the long wait: 80 s
  ASSERT_TRUE(supervise_until([&] { return job.next_start > before; }));
  EXPECT_DOUBLE_EQ(job.next_start, before + wait);
  EXPECT_EQ(job.failure, streams::StreamFailure::timed_out);  // what the line says
  EXPECT_TRUE(log_text().contains("CAM01 ffmpeg: rtsp://10.0.0.9:554/Streaming/Channels/401: Connection timed out"));
  EXPECT_TRUE(log_text().contains(QStringLiteral("CAM01: ffmpeg thoát (mã 1) – ghi lại sau %1s").arg(wait)));
}

TEST_F(Jobs, OutputThatStopsGrowingIsRestarted) {
  mode("stall_after");
  Job& job = add_job(1);
  rec->supervise();
  ASSERT_FALSE(job.proc.empty());
  ASSERT_TRUE(supervise_until([&] { return job.out_time == 2000000; }));
  const double grew = job.last_growth;
  clk.advance(STALL_SECONDS);  // exactly 60 s: not yet a stall
  rec->supervise();
  EXPECT_FALSE(job.proc.empty());
  clk.advance(1);
  rec->supervise();
  EXPECT_TRUE(job.proc.empty());
  EXPECT_DOUBLE_EQ(job.next_start, grew + STALL_SECONDS + 1 + job.delay);
  EXPECT_EQ(job.fail_since, 0.0);  // a stall is no failure of the camera
  EXPECT_TRUE(log_text().contains("CAM01: file không lớn thêm 60s – khởi động lại"));
}

}  // namespace
}  // namespace korvessa::recorder::test
