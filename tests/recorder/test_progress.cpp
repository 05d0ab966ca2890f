// Reading a job's progress report and error lines without waiting, and the newest file's size.
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include "core/media/recordings.h"
#include "fixture.h"

namespace korvessa::recorder::test {
namespace {

// A job whose "ffmpeg" copies two FIFOs to its standard output and error, so the test decides
// exactly which bytes arrive in which read.
class Progress : public RecorderTest {
 protected:
  std::unique_ptr<Recorder> rec = make();
  QString out_fifo = home.root() + "/out.fifo";
  QString err_fifo = home.root() + "/err.fifo";
  int out_fd = -1, err_fd = -1;
  std::unique_ptr<Job> job;

  void SetUp() override {
    RecorderTest::SetUp();
    ASSERT_EQ(::mkfifo(out_fifo.toLocal8Bit().constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(err_fifo.toLocal8Bit().constData(), 0600), 0);
    testing::write_script(bin, "ffmpeg", "#!/bin/sh\ncat \"$OUT_FIFO\" &\nexec cat \"$ERR_FIFO\" >&2\n");
    qputenv("OUT_FIFO", out_fifo.toUtf8());
    qputenv("ERR_FIFO", err_fifo.toUtf8());
    job = std::make_unique<Job>(camera(3, "rtsp://h/x"), Tier::main, "rtsp://h/x", "uniform", rec_root);
    inside(rec).start(*job);
    out_fd = ::open(out_fifo.toLocal8Bit().constData(), O_WRONLY);
    err_fd = ::open(err_fifo.toLocal8Bit().constData(), O_WRONLY);
  }
  void TearDown() override {
    ::close(out_fd);
    ::close(err_fd);
    job->proc.wait();
    RecorderTest::TearDown();
  }
  // Writes `text` to the progress pipe and reads once it has arrived.
  std::int64_t feed(const std::string& text) {
    EXPECT_EQ(::write(out_fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    const std::string before = job->progress_buf;
    std::int64_t v = job->out_time;
    eventually([&] {
      v = inside(rec).read_progress(*job);
      return job->progress_buf != before || v != job->out_time || job->progress_buf.empty();
    }, 2.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return inside(rec).read_progress(*job);
  }
};

TEST_F(Progress, CompleteLinesOnlyAndTheFurthestTime) {
  EXPECT_EQ(inside(rec).read_progress(*job), -1);  // nothing waiting: at once, unchanged
  EXPECT_EQ(feed("frame=1\nout_time_us=5000000\nout_time_us=60"), 5000000);
  EXPECT_EQ(job->progress_buf, "out_time_us=60");
  EXPECT_EQ(feed("00000\r\nprogress=continue\n"), 6000000);  // the carried piece completed
  EXPECT_EQ(feed("out_time_us=N/A\nout_time_us=4000000\nout_time_us=+7000000\n"), 7000000);
  EXPECT_EQ(feed("out_time_us=8"), 7000000);  // no complete line: only the carry grows
}

TEST_F(Progress, ErrorLinesAreTrimmedMaskedAndTheLastKept) {
  inside(rec).read_errors(*job);  // nothing waiting
  EXPECT_TRUE(job->last_error.isEmpty());
  const std::string text =
      "first error\n\n  rtsp://admin:p401@10.0.0.9/live: 401 Unauthorized  \r\n";
  ASSERT_EQ(::write(err_fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_TRUE(eventually([&] {
    inside(rec).read_errors(*job);
    return job->failure == streams::StreamFailure::account_refused;
  }));
  // The operator reads the cause in Vietnamese; ffmpeg's own words go to the log, masked.
  EXPECT_EQ(job->last_error, streams::failure_text(streams::StreamFailure::account_refused, job->url));
  // A line that names no cause (ffmpeg's closing words) never hides the one named before it.
  const std::string after = "Error initializing output stream 0:0 -- \n";
  ASSERT_EQ(::write(err_fd, after.data(), after.size()), static_cast<ssize_t>(after.size()));
  ASSERT_TRUE(eventually([&] {
    inside(rec).read_errors(*job);
    return log_text().contains("Error initializing output stream");
  }));
  EXPECT_EQ(job->failure, streams::StreamFailure::account_refused);
  const QString log = log_text();
  EXPECT_TRUE(log.contains("CAM03 ffmpeg: first error"));
  EXPECT_TRUE(log.contains("CAM03 ffmpeg: rtsp://admin:***@10.0.0.9/live: 401 Unauthorized"));
  EXPECT_FALSE(log.contains("p401"));
  EXPECT_EQ(log.count("CAM03 ffmpeg:"), 3);
}

// ffmpeg follows a name it could not resolve with a line about the input it could not open: the
// operator is told of the name, not of a failing stream.
TEST_F(Progress, AnUnresolvedNameStaysTheReasonOverTheLinesAfterIt) {
  const std::string text =
      "[tcp @ 0x5581] Failed to resolve hostname kho-cam: Name or service not known\n"
      "rtsp://admin:***@kho-cam/live: Input/output error\n";
  ASSERT_EQ(::write(err_fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_TRUE(eventually([&] {
    inside(rec).read_errors(*job);
    return log_text().contains("Input/output error");
  }));
  EXPECT_EQ(job->failure, streams::StreamFailure::unresolved);
  EXPECT_EQ(job->last_error, "Không tìm thấy tên camera trên mạng (DNS) – kiểm tra tên hoặc dùng IP.");
}

TEST_F(RecorderTest, NewestFileByNameGivesTheSize) {
  auto rec = make();
  Job job(camera(3, "rtsp://h/x"), Tier::sub, "rtsp://h/x", "uniform", rec_root);
  EXPECT_EQ(inside(rec).current_file_size(job), 0);  // no folder
  const QString dir = recordings::day_dir(rec_root, 3, clk.now().date(), Tier::sub);
  QDir().mkpath(dir);
  auto put = [&](const QString& name, int bytes) {
    QFile f(dir + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
  };
  put("2025-03-14-10-00-00-03.txt", 9);
  EXPECT_EQ(inside(rec).current_file_size(job), 0);  // only other suffixes
  put("2025-03-14-10-30-00-03.mkv", 300);
  put("2025-03-14-10-00-00-03.mkv", 100);  // written last, begun earlier
  EXPECT_EQ(inside(rec).current_file_size(job), 300);
}

TEST_F(RecorderTest, NewestFileFollowsNewFilesAndGrowthWithoutListingEveryPass) {
  auto rec = make();
  Job job(camera(3, "rtsp://h/x"), Tier::main, "rtsp://h/x", "uniform", rec_root);
  const QString dir = recordings::day_dir(rec_root, 3, clk.now().date(), Tier::main);
  QDir().mkpath(dir);
  auto put = [&](const QString& name, int bytes) {
    QFile f(dir + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(QByteArray(bytes, 'x'));
  };
  // The folder's time set into the past, as it is between two files of a long segment.
  const time_t base = ::time(nullptr);
  auto folder_at = [&](time_t when) {
    const timespec t{when, 0};
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(dir).constData(), times, 0), 0);
  };
  auto age_folder = [&](int seconds_ago) { folder_at(base - seconds_ago); };
  put("2025-03-14-10-00-00-03.mkv", 100);
  age_folder(60);
  EXPECT_EQ(inside(rec).current_file_size(job), 100);
  put("2025-03-14-10-00-00-03.mkv", 50);  // grows: the folder does not change
  EXPECT_EQ(inside(rec).current_file_size(job), 150);
  put("2025-03-14-10-01-00-03.mkv", 20);  // ffmpeg opens its next file
  EXPECT_EQ(inside(rec).current_file_size(job), 20);
  age_folder(30);
  EXPECT_EQ(inside(rec).current_file_size(job), 20);
  // A folder whose time stayed put is not listed again: a file slipped in under the same time
  // stays unseen until the folder changes.
  put("2025-03-14-10-02-00-03.mkv", 7);
  age_folder(30);
  EXPECT_EQ(inside(rec).current_file_size(job), 20);
  age_folder(20);
  EXPECT_EQ(inside(rec).current_file_size(job), 7);
  // Looked at in the very second the folder changed, then ffmpeg opens its next file within the
  // same clock tick: the folder's time stays put, the name ffmpeg gives (the local time of the
  // opening) still finds the file.
  const time_t now = ::time(nullptr);
  folder_at(now);
  EXPECT_EQ(inside(rec).current_file_size(job), 7);
  put(recordings::segment_name(wall::from_epoch(static_cast<std::int64_t>(now), 0), 3), 5);
  folder_at(now);
  EXPECT_EQ(inside(rec).current_file_size(job), 5);
  // Another day's folder is another folder.
  clk.advance(86400);
  EXPECT_EQ(inside(rec).current_file_size(job), 0);
}

}  // namespace
}  // namespace korvessa::recorder::test
