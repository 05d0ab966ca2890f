// Supervision beyond the plain back-off: a process that is still connecting is not progress,
// one stream that cannot be started never holds up the others, and healthy running resets the
// back-off. A fake ffmpeg first on PATH, the simulated clock moving time.
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "core/base/fd.h"
#include "fixture.h"
#include "recorder/duties.h"
#include "recorder/limits.h"

namespace korvessa::recorder::test {
namespace {

// The shared fake plus "silent": a process that connects forever and never reports output,
// "quiet_exit": one that fails without a word, "invalid": one that ends on invalid data, and "closed": one that records and then ends
// without a word, as ffmpeg does when the camera closes the connection.
const char* FAKE_WITH_SILENT = R"(#!/bin/sh
if [ "$FAKE_FFMPEG" = silent ]; then trap 'exit 0' INT; while :; do sleep 0.05; done; fi
if [ "$FAKE_FFMPEG" = quiet_exit ]; then exit 1; fi
if [ "$FAKE_FFMPEG" = invalid ]; then echo "rtsp://127.0.0.1/x: Invalid data found when processing input" >&2; exit 1; fi
if [ "$FAKE_FFMPEG" = closed ]; then echo "out_time_us=1000000"; echo progress=continue; sleep 0.3; exit 0; fi
exec "$FAKE_FFMPEG_DIR/ffmpeg.shared" "$@"
)";

class Supervision : public RecorderTest {
 protected:
  std::unique_ptr<Recorder> rec;

  void SetUp() override {
    RecorderTest::SetUp();
    QFile::rename(bin + "/ffmpeg", bin + "/ffmpeg.shared");
    testing::write_script(bin, "ffmpeg", FAKE_WITH_SILENT);
    rec = make();
  }
  Job& add_job(int number, const QString& root) {
    const QString url = QStringLiteral("rtsp://127.0.0.1:8554/cam%1").arg(number);
    auto [it, ok] = inside(rec).jobs.emplace(JobKey{number, Tier::main}, Job(camera(number, url), Tier::main, url, "u", root));
    return it->second;
  }
  bool supervise_until(const std::function<bool()>& done) {
    return eventually([&] {
      rec->supervise();
      return done();
    });
  }
};

TEST_F(Supervision, ConnectingIsNotProgressAndNeverConnectingIsAFailure) {
  mode("silent");
  Job& job = add_job(1, rec_root);
  job.fail_since = 500.0;  // failing since an earlier exit
  rec->supervise();
  ASSERT_FALSE(job.proc.empty());
  for (int i = 0; i < 3; ++i) rec->supervise();
  EXPECT_EQ(job.fail_since, 500.0);  // still failing: no output yet
  EXPECT_FALSE(duties::records(job));
  const int delay = job.delay;
  clk.advance(STALL_SECONDS + 1);
  rec->supervise();
  EXPECT_TRUE(job.proc.empty());
  EXPECT_EQ(job.fail_since, 500.0);
  EXPECT_EQ(job.delay, delay * 2);  // a failed start backs off like an exit
  EXPECT_DOUBLE_EQ(job.next_start, clk.monotonic() + delay);

  // A new job that never connects counts as failing from its start.
  Job& fresh = add_job(2, rec_root);
  rec->supervise();
  const double started = fresh.started;
  clk.advance(STALL_SECONDS + 1);
  rec->supervise();
  EXPECT_EQ(fresh.fail_since, started);
}

TEST_F(Supervision, ProgressClearsFailureAndHealthyRunningResetsDelay) {
  mode("record");
  Job& job = add_job(1, rec_root);
  job.fail_since = 10.0;
  job.delay = 40;
  rec->supervise();
  ASSERT_TRUE(supervise_until([&] { return job.out_time > 0; }));
  EXPECT_EQ(job.fail_since, 0.0);
  EXPECT_TRUE(duties::records(job));
  EXPECT_EQ(job.delay, 40);  // progress within the first 30 s keeps the back-off
  clk.advance(31);
  ASSERT_TRUE(supervise_until([&] { return job.delay == RESTART_MIN; }));
}

// A waiting stream shows its last reason while the retry connects, until the new process says
// something itself or records; a reason kept from an earlier process decides nothing (a silent
// exit after a refused account is an ordinary exit).
TEST_F(Supervision, AWaitingStreamKeepsItsReasonThroughARetry) {
  mode("auth");
  Job& job = add_job(1, rec_root);
  rec->supervise();
  ASSERT_TRUE(supervise_until([&] { return job.proc.empty(); }));
  const QString refused = job.last_error;
  ASSERT_EQ(job.failure, streams::StreamFailure::account_refused);
  EXPECT_DOUBLE_EQ(job.next_start, clk.monotonic() + AUTH_RETRY);

  mode("silent");
  clk.advance(AUTH_RETRY);
  rec->supervise();
  ASSERT_FALSE(job.proc.empty());
  for (int i = 0; i < 3; ++i) rec->supervise();
  EXPECT_EQ(job.last_error, refused);  // never blank while connecting

  // A process that fails without a word keeps the reason on show, yet is no refused account.
  inside(rec).stop(job);
  mode("quiet_exit");
  job.next_start = 0;
  rec->supervise();
  ASSERT_TRUE(supervise_until([&] { return job.proc.empty(); }));
  EXPECT_EQ(job.last_error, refused);
  EXPECT_LT(job.next_start, clk.monotonic() + AUTH_RETRY);

  // Recording ends the reason.
  mode("record");
  job.next_start = 0;
  rec->supervise();
  ASSERT_TRUE(supervise_until([&] { return duties::records(job); }));
  ASSERT_TRUE(supervise_until([&] { return job.last_error.isEmpty(); }));
}

// ffmpeg tells an RTSP camera that took the connection and never answered as invalid data once
// its socket time-out has passed: the stream then says it timed out. Invalid data sooner is a
// camera that answered with something that is no stream.
TEST_F(Supervision, InvalidDataAfterTheInputTimeOutIsATimeOut) {
  mode("invalid");
  Job& job = add_job(1, rec_root);
  for (bool late : {false, true}) {
    SCOPED_TRACE(late);
    job.next_start = 0;
    rec->supervise();
    ASSERT_FALSE(job.proc.empty());
    if (late) clk.advance(INPUT_TIMEOUT);
    ASSERT_TRUE(supervise_until([&] { return job.proc.empty(); }));
    const auto cause = late ? streams::StreamFailure::timed_out : streams::StreamFailure::bad_answer;
    EXPECT_EQ(job.failure, cause);
    EXPECT_EQ(job.last_error, streams::failure_text(cause, job.url));
  }
}

// A camera that closes its connection ends ffmpeg quietly (status 0, no error line): the waiting
// stream says so instead of showing a blank reason.
TEST_F(Supervision, AStreamWhoseFfmpegEndsQuietlySaysWhy) {
  mode("closed");
  Job& job = add_job(1, rec_root);
  rec->supervise();
  ASSERT_TRUE(supervise_until([&] { return job.out_time > 0; }));
  EXPECT_TRUE(job.last_error.isEmpty());  // recording
  ASSERT_TRUE(supervise_until([&] { return job.proc.empty(); }));
  EXPECT_EQ(job.last_error, "Camera đã đóng kết nối – sẽ kết nối lại.");
  EXPECT_LT(job.next_start, clk.monotonic() + AUTH_RETRY);  // an ordinary exit
  rec->write_status();
  QFile f(status_file());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains("\n1 waiting Camera đã đóng kết nối – sẽ kết nối lại.\n"));
}

TEST_F(Supervision, OneStreamThatCannotStartNeverHoldsUpTheOthers) {
  mode("record");
  // The first job's folder cannot be created: its root is a file.
  QFile blocker(home.root() + "/not-a-folder");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  Job& bad = add_job(1, blocker.fileName());
  Job& good = add_job(2, rec_root);
  rec->supervise();
  EXPECT_TRUE(bad.proc.empty());
  EXPECT_FALSE(bad.last_error.isEmpty());
  EXPECT_NE(bad.fail_since, 0.0);
  EXPECT_DOUBLE_EQ(bad.next_start, clk.monotonic() + RESTART_MIN);
  EXPECT_FALSE(good.proc.empty());
  // The error shows in the status file as the stream's text.
  rec->write_status();
  QFile f(status_file());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains("\n1 waiting Không tạo được thư mục"));
}

// Holds the process at its open-file limit: the soft limit lowered to just above the descriptors
// in use and every free number below it taken. The destructor gives both back.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const QString& name : QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
      highest = std::max(highest, name.toInt());
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest + 2);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::dup(0)) >= 0;) held_.emplace_back(fd);
    // Two stay free: fewer than a start needs, enough for the pipe through which a sanitizer
    // build checks memory once the failed start has let go of its own.
    for (int i = 0; i < 2 && !held_.empty(); ++i) held_.pop_back();
  }
  ~DescriptorsExhausted() {
    held_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<UniqueFd> held_;
};

TEST_F(Supervision, AStreamWithoutDescriptorsSaysSoInItsStatusLine) {
  mode("record");
  Job& job = add_job(1, rec_root);
  log::get_logger("korvessa.test");  // the log is open before, as in a running service
  {
    DescriptorsExhausted full;
    rec->supervise();
  }
  EXPECT_TRUE(job.proc.empty());
  EXPECT_EQ(job.last_error, no_descriptors_text());
  EXPECT_DOUBLE_EQ(job.next_start, clk.monotonic() + RESTART_MIN);
  rec->write_status();
  QFile f(status_file());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains("\n1 waiting không đủ tài nguyên hệ thống (quá nhiều tệp đang mở)\n"));
  // Once descriptors are free again the stream starts at its next turn.
  clk.advance(RESTART_MIN);
  rec->supervise();
  EXPECT_FALSE(job.proc.empty());
}

TEST(OpenFileLimit, RaisedToTheHardLimitAndCountedInStreams) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 512) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const long got = raise_open_file_limit();
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  EXPECT_EQ(got, saved.rlim_max == RLIM_INFINITY ? LONG_MAX : static_cast<long>(std::min<rlim_t>(saved.rlim_max, INT_MAX)));
  // A limit of 1024 leaves room for about 320 streams, 160 cameras with a sub stream.
  EXPECT_EQ(stream_capacity(1024), 320);
  EXPECT_EQ(stream_capacity(10), 0);
}

TEST_F(Supervision, AddressOfAnotherSchemeNeverReachesFfmpeg) {
  mode("record");
  for (const QString url : {"file:///etc/passwd", "concat:a.mkv|b.mkv", "-i"}) {
    inside(rec).jobs.clear();
    auto [it, ok] = inside(rec).jobs.emplace(JobKey{1, Tier::main},
                                      Job(camera(1, url), Tier::main, url, "u", rec_root));
    Job& job = it->second;
    rec->supervise();
    EXPECT_TRUE(job.proc.empty()) << url.toStdString();
    EXPECT_EQ(job.last_error, QStringLiteral("Địa chỉ luồng không hợp lệ.")) << url.toStdString();
  }
}

TEST_F(Supervision, HandoverStartsTheNextProcessAndRetiresTheOld) {
  mode("record");
  Job& job = add_job(1, rec_root);
  rec->supervise();
  ASSERT_FALSE(job.proc.empty());
  const pid_t first = job.proc.pid();
  const QDateTime now = clk.now();
  job.plan_until = now.addSecs(HANDOVER_LEAD);  // the block ends in 10 s
  rec->supervise();
  ASSERT_EQ(inside(rec).retiring.size(), 1u);
  EXPECT_EQ(inside(rec).retiring[0].proc.pid(), first);
  EXPECT_DOUBLE_EQ(inside(rec).retiring[0].deadline, clk.monotonic() + HANDOVER_LEAD - 3);
  EXPECT_FALSE(job.proc.empty());
  EXPECT_NE(job.proc.pid(), first);
}

}  // namespace
}  // namespace korvessa::recorder::test
