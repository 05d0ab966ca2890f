#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <string>
#include <thread>

#include "core/base/clock.h"
#include "core/base/fileio.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/ipc/outages.h"
#include "core/ipc/recorder_ctl.h"
#include "support/not_regular.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"
#include "support/unreadable.h"

namespace korvessa {
namespace {

namespace rs = recorder_status;
using rs::MotionState;
using rs::StreamState;
using testing::PathPrepend;
using testing::SimClock;
using testing::TempHome;
using testing::write_file;
using testing::write_script;

// Waits (real time, bounded) until `pred` holds.
template <class Pred>
bool eventually(Pred pred, double seconds = 10.0) {
  Clock& c = system_clock();
  const double end = c.monotonic() + seconds;
  while (c.monotonic() < end) {
    if (pred()) return true;
    c.sleep(0.05);
  }
  return pred();
}

// A process whose command line looks like the service's: `--recorder` as an argument, or the
// module name anywhere. With `ignore_term` it survives SIGTERM, and creates `ready` once it does.
process::Child fake_service(const char* marker = "--recorder", bool ignore_term = false,
                            const QString& ready = {}) {
  std::string body = ignore_term ? "trap '' TERM; : > \"$2\"; " : "";
  body += "while :; do sleep 0.1; done";
  return process::Child::spawn({"sh", "-c", body, "sh", marker, ready.toStdString()});
}

void write_pid(pid_t pid) { write_file(recorder_ctl::pid_file(), std::to_string(pid) + "\n"); }

class RecorderCtl : public ::testing::Test {
 protected:
  TempHome home;
  QString bin = home.root() + "/bin";
  QString unit_dir = home.root() + "/.config/systemd/user";

  void install_unit() {
    QDir().mkpath(unit_dir);
    write_file(unit_dir + "/korvessa-recorder.service", "[Unit]\n");
  }
  // A systemctl that logs its arguments and exits with `rc`; on "stop" it also runs `on_stop`.
  void fake_systemctl(int rc, const std::string& on_stop = "") {
    write_script(bin, "systemctl",
                 "#!/bin/sh\necho \"$@\" >> \"" + (home.root() + "/systemctl.log").toStdString() +
                     "\"\n[ \"$2\" = stop ] && { " + (on_stop.empty() ? ":" : on_stop) + "; }\nexit " +
                     std::to_string(rc) + "\n");
  }
  std::string systemctl_log() {
    QFile f(home.root() + "/systemctl.log");
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
  }
};

TEST_F(RecorderCtl, RunningPidNamesOnlyALiveServiceProcess) {
  auto by_flag = fake_service("--recorder");
  auto by_name = fake_service("korvessa.recorder");
  auto other = process::Child::spawn({"sh", "-c", "while :; do sleep 0.1; done", "sh", "--recorder=1"});
  auto zombie = process::Child::spawn({"true"});
  ASSERT_TRUE(eventually([&] {
    std::string stat = fileio::read_all(QStringLiteral("/proc/%1/stat").arg(zombie.pid()));
    return stat.find(") Z") != std::string::npos;
  }));
  ASSERT_TRUE(eventually([&] { return recorder_ctl::is_service_process(by_flag.pid()); }));
  ASSERT_TRUE(eventually([&] { return recorder_ctl::is_service_process(by_name.pid()); }));

  struct Case {
    std::string content;
    std::optional<pid_t> expected;
  };
  const Case cases[] = {
      {std::to_string(by_flag.pid()) + "\n", by_flag.pid()},
      {" " + std::to_string(by_name.pid()) + " ", by_name.pid()},
      {std::to_string(other.pid()), std::nullopt},       // another program
      {std::to_string(::getpid()), std::nullopt},        // the application itself
      {std::to_string(zombie.pid()), std::nullopt},      // zombie: empty command line
      {"0", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt}, {"12ab", std::nullopt},
      {"\xff\xfe", std::nullopt},
  };
  EXPECT_EQ(recorder_ctl::running_pid(), std::nullopt);  // no pid file
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    write_file(recorder_ctl::pid_file(), c.content);
    EXPECT_EQ(recorder_ctl::running_pid(), c.expected);
  }
  other.kill();
  const pid_t dead = other.pid();
  write_pid(dead);
  EXPECT_EQ(recorder_ctl::running_pid(), std::nullopt);
}

// Anything in the pid file's place that is no small regular file names no service, at once: the
// service then starts and replaces it, the application opens its window.
TEST_F(RecorderCtl, APidFileThatIsNoRegularFileNamesNoService) {
  for (const testing::NotRegular kind : testing::ALL_NOT_REGULAR) {
    SCOPED_TRACE(testing::name_of(kind));
    testing::make_not_regular(recorder_ctl::pid_file(), kind);
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(recorder_ctl::running_pid(), std::nullopt);
    EXPECT_FALSE(recorder_ctl::status_stale());
    EXPECT_LT(took.elapsed(), 1000);
    testing::remove_any(recorder_ctl::pid_file());
  }
  // One this user may not read (mode 000, or left by a start as root) is stale the same way.
  auto service = fake_service("--recorder");
  ASSERT_TRUE(eventually([&] { return recorder_ctl::is_service_process(service.pid()); }));
  write_pid(service.pid());
  {
    testing::Unreadable unreadable(recorder_ctl::pid_file());
    if (unreadable.in_force()) EXPECT_EQ(recorder_ctl::running_pid(), std::nullopt);
  }
  QFile::remove(recorder_ctl::pid_file());
  // Behind a folder a service may record unseen: no second one is started beside it.
  const QString mark = home.root() + "/started";
  testing::make_not_regular(recorder_ctl::pid_file(), testing::NotRegular::folder);
  EXPECT_THROW(recorder_ctl::start({"sh", "-c", "touch \"$0\"", mark}), std::runtime_error);
  EXPECT_FALSE(eventually([&] { return QFile::exists(mark); }, 0.3));
  testing::remove_any(recorder_ctl::pid_file());
}

TEST(RecorderStatus, ParsesTheStatusFile) {
  const QDateTime now(QDate(2025, 3, 14), QTime(8, 0, 30));
  const QString text =
      "updated 2025-03-14T08:00:00 extra\n"
      "storage A\r\n"
      "storage B\r"
      "alert bad Ổ D gần đầy\x0b"
      "alert warn\x0c"
      "1 recording \n"
      "1-sub waiting Connection refused  (after 3 tries)\x1c"
      "12-motion active onvif: chuyển động\x1d"
      "motion 3 active\x1e"
      "2 waiting\u0085"
      "2 recording replaced\u2028"
      "updated 2025-03-14T08:00:10\u2029"
      "3\n"
      "\n"
      "-1 recording\n"
      "x1 recording\n";
  rs::Status s = recorder_ctl::parse_status(text, now);
  const std::map<rs::StreamKey, rs::StreamStatus> streams = {
      {{1, Tier::main}, {StreamState::recording, ""}},
      {{1, Tier::sub}, {StreamState::waiting, "Connection refused  (after 3 tries)"}},
      {{2, Tier::main}, {StreamState::recording, "replaced"}},
  };
  EXPECT_EQ(s.streams, streams);
  EXPECT_EQ(s.motion, (std::map<int, rs::MotionStatus>{{12, {MotionState::active, "onvif: chuyển động"}}}));
  EXPECT_EQ(s.storage_text(), "A; B");
  EXPECT_EQ(s.alerts, (std::vector<rs::Alert>{{rs::AlertLevel::bad, "Ổ D gần đầy"}, {rs::AlertLevel::warn, ""}}));
  EXPECT_TRUE(s.recording(1) && !s.recording(1, Tier::sub) && !s.recording(9));
  EXPECT_EQ(s.stream(9), nullptr);

  // An empty storage text is left out of the joined one; lines of no known shape are passed over.
  s = recorder_ctl::parse_status("updated 2025-03-14T08:00:00\nstorage \nstorage B\n"
                                 "4 paused\n4-sub\n4- recording\n4-motion moving\n4-zoom active\n"
                                 "alert fatal x\n99999999999 recording\n", now);
  EXPECT_EQ(s.storage_text(), "B");
  EXPECT_EQ(s.storage.size(), 2);
  EXPECT_TRUE(s.streams.empty() && s.motion.empty() && s.alerts.empty());
}

// What the service writes through the shared line functions reads back as the same records.
TEST(RecorderStatus, TheWritersLinesReadBackAsTheSameRecords) {
  const QDateTime now(QDate(2025, 3, 14), QTime(8, 0, 30));
  rs::Status want;
  want.streams[{3, Tier::main}] = {StreamState::waiting, "401 Unauthorized: sai mật khẩu"};
  want.streams[{3, Tier::sub}] = {StreamState::recording, ""};
  want.streams[{10, Tier::main}] = {StreamState::recording, "đã nối lại"};
  want.motion[3] = {MotionState::idle, "camera báo: đang nhận sự kiện"};
  want.motion[10] = {MotionState::active, ""};
  want.storage = {"Ổ D: không ghi được (đầy)", "Ổ E: chưa gắn"};
  want.alerts = {{rs::AlertLevel::bad, "KHÔNG CAMERA NÀO ĐANG GHI HÌNH"}, {rs::AlertLevel::warn, "Ổ D gần đầy"}};
  QStringList lines{rs::updated_line(now)};
  for (const QString& t : want.storage) lines << rs::storage_line(t);
  for (const auto& [key, st] : want.streams) lines << rs::stream_line(key.camera, key.tier, st.state, st.text);
  for (const auto& [n, m] : want.motion) lines << rs::motion_line(n, m.state, m.text);
  for (const auto& a : want.alerts) lines << rs::alert_line(a.level, a.text);
  const rs::Status got = recorder_ctl::parse_status(lines.join('\n') + '\n', now);
  EXPECT_EQ(got.streams, want.streams);
  EXPECT_EQ(got.motion, want.motion);
  EXPECT_EQ(got.storage, want.storage);
  EXPECT_EQ(got.alerts, want.alerts);
}

// An alert too long for its line loses its middle: what is wrong (its start) and what to do (its
// end) both reach the operator, the line stays within its cap, and the reader takes it whole.
TEST(RecorderStatus, ALongAlertKeepsItsStartAndItsRemedy) {
  const QDateTime now(QDate(2025, 3, 14), QTime(8, 0, 30));
  const QString remedy = " – vẫn ghi hình; hãy sửa tệp hoặc khôi phục cấu hình từ bản sao lưu";
  const QString deep = "/home/cửa-hàng/" + QString(30, 'a') + "/" + QString(60, QChar(0x1EA1)) + "/config.json";
  const struct {
    const char* what;
    QString text;
  } cases[] = {
      {"a long path", "Phần tài khoản trong " + deep + " không dùng được (\"role\" không phải văn bản)" + remedy},
      {"letters outside the BMP", QString("Ổ ") + QString::fromUcs4(std::u32string(150, U'\U0001F4F7').data(), 150) + remedy},
      {"exactly the cap", QString(rs::MAX_ALERT_CHARS - remedy.size(), 'x') + remedy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const rs::Status got = recorder_ctl::parse_status(
        rs::updated_line(now) + '\n' + rs::alert_line(rs::AlertLevel::bad, c.text) + '\n', now);
    ASSERT_EQ(got.alerts.size(), 1u);
    const QString shown = got.alerts[0].text;
    const QList<uint> points = shown.toUcs4();
    EXPECT_LE(points.size(), rs::MAX_ALERT_CHARS);
    EXPECT_EQ(QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size()), shown)
        << "half a letter";
    EXPECT_TRUE(shown.endsWith(remedy)) << shown.toStdString();
    EXPECT_EQ(shown.left(2), c.text.left(2));
    if (c.text.toUcs4().size() <= rs::MAX_ALERT_CHARS) EXPECT_EQ(shown, c.text);
    else EXPECT_TRUE(shown.contains(QChar(0x2026)));
  }
}

TEST(RecorderStatus, StaleOrUnreadableReportsGiveNothing) {
  const QDateTime now(QDate(2025, 3, 14), QTime(8, 0, 30));
  struct Case {
    const char* first_line;
    bool fresh;
  };
  const Case cases[] = {
      {"updated 2025-03-14T08:00:00", true},          // exactly 30 s
      {"updated 2025-03-14T07:59:59.999", false},     // a fraction older
      {"updated 2025-03-14T08:05:00", true},          // in the future (clock set back)
      {"updated", false}, {"updated ", false}, {"updated yesterday", false},
      {"updated 2025-03-14T08:00:00+07:00", false},
      {"Updated 2025-03-14T08:00:00", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    auto s = recorder_ctl::parse_status(QString(c.first_line) + "\n1 recording\n", now);
    EXPECT_EQ(!s.empty(), c.fresh);
  }
  EXPECT_TRUE(recorder_ctl::parse_status("updated 2025-03-14T08:00:00\n", now).empty());
}

TEST_F(RecorderCtl, CameraStatesNeedARunningService) {
  SimClock clock(QDateTime(QDate(2025, 3, 14), QTime(8, 0, 10)));
  write_file(recorder_ctl::status_file(), "updated 2025-03-14T08:00:00\n1 recording\n");
  EXPECT_TRUE(recorder_ctl::camera_states(clock).empty());  // no pid file
  auto other = process::Child::spawn({"sleep", "30"});
  write_pid(other.pid());
  EXPECT_TRUE(recorder_ctl::camera_states(clock).empty());  // pid of another program

  auto svc = fake_service();
  ASSERT_TRUE(eventually([&] { return recorder_ctl::is_service_process(svc.pid()); }));
  write_pid(svc.pid());
  EXPECT_TRUE(recorder_ctl::camera_states(clock).recording(1));
  clock.advance(30);
  EXPECT_TRUE(recorder_ctl::camera_states(clock).empty());  // 40 s old

  write_file(recorder_ctl::status_file(), "updated 2025-03-14T08:00:40\n1 \xff\n");
  EXPECT_ANY_THROW(recorder_ctl::camera_states(clock));  // not UTF-8
  QFile::remove(recorder_ctl::status_file());
  EXPECT_TRUE(recorder_ctl::camera_states(clock).empty());
}

TEST_F(RecorderCtl, StartGoesThroughTheUnitOrFallsBackToADetachedProcess) {
  PathPrepend path(bin);
  const QString mark = home.root() + "/started";
  const QStringList cmd = {"sh", "-c", "pwd > \"$0\"", mark};

  install_unit();
  fake_systemctl(0);
  recorder_ctl::start(cmd);
  EXPECT_EQ(systemctl_log(), "--user start korvessa-recorder.service\n");
  EXPECT_FALSE(eventually([&] { return QFile::exists(mark); }, 0.3));

  fake_systemctl(3);  // the unit does not start: recording must not depend on it
  recorder_ctl::start(cmd);
  ASSERT_TRUE(eventually([&] { return QFile(mark).size() > 0; }));
  QFile f(mark);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()).trimmed(),
            QFileInfo(paths::package_dir()).absolutePath());

  // A running service: nothing at all.
  QFile::remove(home.root() + "/systemctl.log");
  auto svc = fake_service();
  ASSERT_TRUE(eventually([&] { return recorder_ctl::is_service_process(svc.pid()); }));
  write_pid(svc.pid());
  recorder_ctl::start(cmd);
  EXPECT_EQ(systemctl_log(), "");
}

// Simulated time that also lets a moment of real time pass at each sleep, so that a signalled
// process can end meanwhile.
class PacedClock final : public Clock {
 public:
  QDateTime now() const override { return sim_.now(); }
  double time() const override { return sim_.time(); }
  double monotonic() const override { return sim_.monotonic(); }
  void sleep(double seconds) override {
    sim_.advance(seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  SimClock sim_;
};

TEST_F(RecorderCtl, StopReportsHowTheServiceWent) {
  PathPrepend path(bin);
  // Nothing runs.
  EXPECT_EQ(recorder_ctl::stop(), recorder_ctl::Stopped::orderly);

  // A service that ignores SIGTERM is killed at the deadline, and the log says so.
  const QString ready = home.root() + "/stubborn";
  auto stubborn = fake_service("--recorder", /*ignore_term=*/true, ready);
  ASSERT_TRUE(eventually([&] { return QFile::exists(ready); }));
  write_pid(stubborn.pid());
  PacedClock clock;
  const double t0 = clock.monotonic();
  EXPECT_EQ(recorder_ctl::stop(10.0, clock), recorder_ctl::Stopped::killed);
  EXPECT_GE(clock.monotonic() - t0, 10.0);
  EXPECT_LT(clock.monotonic() - t0, 10.0 + recorder_ctl::KILL_WAIT);
  ASSERT_TRUE(stubborn.wait_for(5));
  EXPECT_EQ(stubborn.status()->signal, SIGKILL);
  EXPECT_TRUE(QString::fromUtf8(fileio::read_all(home.data() + "/logs/events.log"))
                  .contains(QStringLiteral("(pid %1) không dừng sau 10 giây – buộc dừng (SIGKILL)").arg(stubborn.pid())));

  // With the unit installed: systemd stops its service; no signal follows.
  install_unit();
  auto under_systemd = fake_service();
  ASSERT_TRUE(eventually([&] { return recorder_ctl::is_service_process(under_systemd.pid()); }));
  write_pid(under_systemd.pid());
  fake_systemctl(0, "rm -f \"" + recorder_ctl::pid_file().toStdString() + "\"");
  EXPECT_EQ(recorder_ctl::stop(), recorder_ctl::Stopped::orderly);
  EXPECT_EQ(systemctl_log(), "--user stop korvessa-recorder.service\n");
  EXPECT_TRUE(under_systemd.running());  // not signalled
}

// The real service executable, started detached and stopped with SIGTERM.
TEST_F(RecorderCtl, StartsAndStopsTheRealService) {
  const QString exe = testing::test_bin_dir() + "/korvessa";
  ASSERT_TRUE(QFile::exists(exe));
  recorder_ctl::start({exe, "--recorder"});
  ASSERT_TRUE(eventually([] { return recorder_ctl::running_pid().has_value(); }, 20.0))
      << "the service did not write its pid file";
  const pid_t pid = *recorder_ctl::running_pid();
  // Detached: a session of its own, not our child.
  EXPECT_NE(::getsid(pid), ::getsid(0));
  EXPECT_EQ(recorder_ctl::stop(), recorder_ctl::Stopped::orderly);
  EXPECT_FALSE(recorder_ctl::running_pid());
  EXPECT_FALSE(QFile::exists(recorder_ctl::pid_file()));
  EXPECT_TRUE(QFile::exists(outages::clean_marker()));
}

}  // namespace
}  // namespace korvessa
