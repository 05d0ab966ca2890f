// The status file: its exact lines, the recording/waiting test and the defences of its format.
#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/events/events.h"
#include "recorder/duties.h"
#include "access.h"
#include "support/eventually.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"

using namespace korvessa;
using namespace korvessa::recorder;
using korvessa::testing::SimClock;
using korvessa::testing::TempHome;

namespace {

const QDateTime NOW(QDate(2026, 12, 17), QTime(9, 5, 3, 900));

class FakeWatcher : public events::OnvifEventWatcher {
 public:
  FakeWatcher(int number, events::Source source, QString text, bool active)
      : OnvifEventWatcher(std::make_shared<config::Camera>(number)), source_(source) {
    set_status(text);
    if (active) active_since_ = wall::to_local(NOW);
  }
  events::Source source() const override { return source_; }

 private:
  events::Source source_;
};

struct Fixture {
  TempHome home;
  SimClock sim{NOW};
  Recorder rec{RecorderEnv{&sim}};

  Job& job(int number, Tier tier, const QString& error = {}) {
    Job j(std::make_shared<config::Camera>(number), tier, "rtsp://x/", "", home.root() + "/rec");
    j.last_error = error;
    return inside(rec).jobs.emplace(j.key(), std::move(j)).first->second;
  }
  QStringList lines() {
    rec.write_status();
    QFile f(status_file());
    f.open(QIODevice::ReadOnly);
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.endsWith('\n'));
    return text.left(text.size() - 1).split('\n');
  }
};

}  // namespace

TEST(StatusFile, EmptyServiceWritesOnlyTheUpdatedLine) {
  Fixture fx;
  EXPECT_EQ(fx.lines(), QStringList{"updated 2026-12-17T09:05:03"});
  EXPECT_FALSE(QFile::exists(fx.home.data() + "/recorder.tmp"));
}

// A waiting stream always says why: its cause, or what it waits for.
TEST(StatusFile, StreamLinesRecordOnlyAfterProgress) {
  Fixture fx;
  const QString connecting = "7 waiting Đang kết nối tới camera…";
  // The start-up wait for a route to the cameras: no stream has started yet.
  fx.job(7, Tier::main);
  inside(fx.rec).network_wait = true;
  EXPECT_EQ(fx.lines().at(1), "7 waiting Chưa có mạng tới camera – chờ tối đa 60 giây rồi vẫn ghi.");
  inside(fx.rec).network_wait = false;
  EXPECT_EQ(fx.lines().at(1), connecting);
  Job& main = fx.job(7, Tier::main);
  main.proc = process::Child::spawn({"sleep", "30"});
  fx.job(7, Tier::sub, "E");
  // Running but still connecting: no output yet, so it waits.
  EXPECT_EQ(fx.lines().mid(1), (QStringList{connecting, "7-sub waiting E"}));
  main.out_time = 0;
  EXPECT_EQ(fx.lines().at(1), "7 recording ");
  // An exited process is waiting before the supervision has noticed.
  main.proc.send_signal(SIGKILL);
  main.proc.wait_for(5);
  EXPECT_EQ(fx.lines().at(1), connecting);
}

TEST(StatusFile, FreeTextIsMaskedCutAndKeptOnOneLine) {
  Fixture fx;
  fx.job(1, Tier::main, "rtsp://admin:hunter2@10.0.0.5/x failed\r\nalert bad forged");
  fx.job(2, Tier::main, QString(121, QChar(0x1EA1)));  // "ạ" x 121
  inside(fx.rec).storage_errors["/mnt/x"] = {StorageKind::inaccessible, "Ổ phụ: line\u2028storage forged"};
  inside(fx.rec).watchers[3] = {"", std::make_shared<FakeWatcher>(3, events::Source::onvif, QString(200, 'x'), true)};
  inside(fx.rec).watchers[4] = {"", std::make_shared<FakeWatcher>(4, events::Source::software, "phần mềm: đang kết nối\nalert bad x", false)};
  inside(fx.rec).watchers[5] = {"", std::make_shared<FakeWatcher>(5, events::Source::onvif, "lỗi: \x1b[31mđỏ\x07", false)};
  const QStringList lines = fx.lines();
  ASSERT_EQ(lines.size(), 8) << lines.join("|").toStdString();
  EXPECT_EQ(lines[1], "storage Ổ phụ: line storage forged");
  EXPECT_EQ(lines[2], "1 waiting rtsp://admin:***@10.0.0.5/x failed  alert bad forged");
  EXPECT_EQ(lines[3], "2 waiting " + QString(120, QChar(0x1EA1)));
  EXPECT_EQ(lines[4].size(), 160);
  EXPECT_TRUE(lines[4].startsWith("3-motion active camera báo: xxx"));
  EXPECT_EQ(lines[5], "4-motion idle phần mềm: đang kết nối alert bad x");
  EXPECT_EQ(lines[6], "5-motion idle camera báo: lỗi: \\x1b[31mđỏ\\x07");  // a terminal escape is shown, not obeyed
  EXPECT_EQ(lines[7], "alert bad Ổ phụ: line storage forged – camera trên ổ này NGỪNG GHI");
}

TEST(StatusFile, StorageLinesAndAlertsFollowTheLocationOrder) {
  Fixture fx;
  // The main location's folder sorts after the extra disk's: the main location still comes first.
  inside(fx.rec).locations = {{"main", "Ổ chính", "/srv/z", 0}, {"e1", "Ổ phụ", "/mnt/a", 0}};
  inside(fx.rec).storage_errors["/mnt/a"] = {StorageKind::inaccessible, "Ổ phụ: hỏng"};
  inside(fx.rec).storage_errors["/srv/z"] = {StorageKind::nearly_full, "Ổ chính: gần đầy"};
  inside(fx.rec).storage_errors["/gone"] = {StorageKind::inaccessible, "Ổ cũ: lỗi"};  // a location no longer configured comes last
  EXPECT_EQ(fx.lines().mid(1, 3),
            (QStringList{"storage Ổ chính: gần đầy", "storage Ổ phụ: hỏng", "storage Ổ cũ: lỗi"}));
  const auto alerts = fx.rec.alerts();
  ASSERT_EQ(alerts.size(), 3u);
  EXPECT_TRUE(alerts[0].text.startsWith("Ổ chính: "));
  EXPECT_TRUE(alerts[1].text.startsWith("Ổ phụ: "));
}

// In the service's loop the status file is written by a thread of its own: a write that waits
// on the file system (an ext4 flush at the rename) never holds the pass, and once it ends the
// newest status is written, older ones that came meanwhile dropped.
TEST(StatusFile, InTheLoopAWriteThatWaitsNeverHoldsThePass) {
  Fixture fx;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> writes{0};
  auto& put = inside(fx.rec).status_put;
  put = [&, real = put](const auto& text) {
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return released; });
    }
    real(text);
    ++writes;
  };
  inside(fx.rec).status_in_background = true;
  std::atomic<int> passes{0};
  std::thread loop([&] {
    for (int i = 0; i < 3; ++i) {
      if (i == 2) fx.job(3, Tier::main);
      fx.rec.write_status();
      ++passes;
    }
  });
  EXPECT_TRUE(korvessa::testing::eventually([&] { return passes.load() == 3; }, 10, 20));
  {
    std::lock_guard<std::mutex> g(mu);
    released = true;
  }
  cv.notify_all();
  loop.join();
  EXPECT_TRUE(korvessa::testing::eventually([&] {
    QFile f(status_file());
    return f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()) == "updated 2026-12-17T09:05:03\n3 waiting Đang kết nối tới camera…\n";
  }, 10, 20));
  EXPECT_LE(writes.load(), 2);  // the first, then only the newest of those that waited
}

// The stop ends the writer thread before it removes the pid file: a write still under way is
// finished while the service counts as running, and none comes after the stop has returned.
TEST(StatusFile, TheLastWriteIsDoneBeforeThePidFileGoes) {
  std::mutex mu;  // outlive the service, whose writer thread uses them
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> writes{0};
  std::atomic<bool> pid_at_write{false};
  Fixture fx;
  korvessa::testing::write_file(pid_file(), "1");
  auto& put = inside(fx.rec).status_put;
  put = [&, real = put](const auto& text) {
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return released; });
    }
    pid_at_write = QFile::exists(pid_file());
    real(text);
    ++writes;
  };
  inside(fx.rec).status_in_background = true;
  fx.job(3, Tier::main);
  fx.rec.write_status();  // the writer thread now waits inside its write
  std::atomic<bool> stopped{false};
  std::thread stop([&] {
    inside(fx.rec).finish_stop();
    stopped = true;
  });
  // A stop that does not wait for the writer removes the pid file meanwhile.
  korvessa::testing::eventually([&] { return !QFile::exists(pid_file()); }, 2, 20);
  {
    std::lock_guard<std::mutex> g(mu);
    released = true;
  }
  cv.notify_all();
  stop.join();
  EXPECT_EQ(writes.load(), 1);
  EXPECT_TRUE(pid_at_write.load());
  EXPECT_FALSE(QFile::exists(pid_file()));
}

TEST(StatusFile, CutCountsCodePoints) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x93\xB7");  // one code point, two UTF-16 units
  EXPECT_EQ(duties::cut(emoji + emoji + "a", 2), emoji + emoji);
  EXPECT_EQ(duties::cut("abc", 10), "abc");
}
