#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <thread>

#include "core/base/clock.h"
#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/ipc/heartbeat.h"
#include "core/ipc/watchdog.h"
#include "support/temp_home.h"

namespace korvessa {
namespace {

using testing::TempHome;
using testing::write_file;

// Sets an environment variable for one scope (nullptr: unset) and restores it afterwards.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value)
      : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
    if (value) qputenv(name, value); else qunsetenv(name);
  }
  ~EnvVar() {
    if (had_) qputenv(name_, old_); else qunsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  QByteArray old_;
};

// ---- heartbeat ----------------------------------------------------------------------------------

TEST(Heartbeat, WithoutAPathWritesNothing) {
  TempHome home;
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    EnvVar hb(heartbeat::ENV_HB, value);
    heartbeat::Heartbeat beat;
    EXPECT_FALSE(beat.path());
    beat.beat();
    beat.quit(true);
    EXPECT_FALSE(qEnvironmentVariableIsSet(heartbeat::ENV_HB));
  }
  EXPECT_EQ(QDir(home.data()).entryList(QDir::Files), QStringList());
}

TEST(Heartbeat, BeatsAreMonotonicReadingsAndTheLastWordReplacesThem) {
  TempHome home;
  const QString file = home.root() + "/hb";
  EnvVar hb(heartbeat::ENV_HB, file.toLocal8Bit().constData());
  heartbeat::Heartbeat beat;
  ASSERT_EQ(beat.path(), file);
  EXPECT_FALSE(qEnvironmentVariableIsSet(heartbeat::ENV_HB));  // no later child inherits it

  beat.beat();
  const auto r = heartbeat::read_beat(file);
  ASSERT_TRUE(r.beat);
  EXPECT_NEAR(*r.beat, system_clock().monotonic(), 0.5);
  const std::string text = fileio::read_all(file);
  EXPECT_EQ(text.size() - text.find('.'), 2u);  // one decimal
  beat.quit(true);
  EXPECT_EQ(fileio::read_all(file), "restart");
  beat.quit();
  EXPECT_EQ(fileio::read_all(file), "quit");
  EXPECT_EQ(QDir(home.root()).entryList({"hb*"}, QDir::Files), QStringList{"hb"});  // no temporaries
}

TEST(Heartbeat, FileLiesInTheRuntimeFolderWhenThereIsOne) {
  TempHome home;
  const QString name = QString("korvessa-gui-%1.heartbeat").arg(::getuid());
  const QString run = home.root() + "/run";
  QDir().mkpath(run);
  write_file(home.root() + "/plain", "x");
  {
    EnvVar x("XDG_RUNTIME_DIR", run.toLocal8Bit().constData());
    EXPECT_EQ(heartbeat::heartbeat_file(), run + "/" + name);
  }
  for (const char* other : {static_cast<const char*>(nullptr), "", "/no/such/folder"}) {
    EnvVar x("XDG_RUNTIME_DIR", other);
    EXPECT_EQ(heartbeat::heartbeat_file(), home.data() + "/" + name);
  }
  EnvVar x("XDG_RUNTIME_DIR", (home.root() + "/plain").toLocal8Bit().constData());
  EXPECT_EQ(heartbeat::heartbeat_file(), home.data() + "/" + name);
}

TEST(Heartbeat, ReadBeat) {
  TempHome home;
  const QString file = home.root() + "/hb";
  struct Case {
    const char* text;
    std::optional<double> beat;
    const char* word;
  };
  const Case cases[] = {
      {"5321.4", 5321.4, ""}, {"5321.4\n", 5321.4, ""}, {"  12 ", 12.0, ""},
      {"quit", std::nullopt, "quit"}, {"restart\n", std::nullopt, "restart"},
      {"QUIT", std::nullopt, ""}, {"Restart", std::nullopt, ""}, {"bye", std::nullopt, ""},
      {"", std::nullopt, ""}, {"53", 53.0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(file, c.text);
    const auto r = heartbeat::read_beat(file);
    EXPECT_EQ(r.beat, c.beat);
    EXPECT_EQ(r.word, QString(c.word));
  }
  const auto missing = heartbeat::read_beat(home.root() + "/none");
  EXPECT_FALSE(missing.beat);
  EXPECT_TRUE(missing.word.isEmpty());
}

// ---- watchdog -----------------------------------------------------------------------------------

TEST(Watchdog, ZombieTestAndApplicationCommand) {
  auto zombie = process::Child::spawn({"true"});
  const double end = system_clock().monotonic() + 10;
  while (!watchdog::is_zombie(zombie.pid()) && system_clock().monotonic() < end) system_clock().sleep(0.02);
  EXPECT_TRUE(watchdog::is_zombie(zombie.pid()));
  EXPECT_FALSE(watchdog::is_zombie(::getpid()));
  EXPECT_FALSE(watchdog::is_zombie(0x7ffffff0));
  EXPECT_EQ(watchdog::gui_cmd({"--x", "y"}),
            (std::vector<std::string>{paths::app_exe().toStdString(), "--x", "y"}));
}

// Runs the watchdog over the fake application with quick timings: it looks every 50 ms, takes a
// child for hung after 0.6 s of silence and pauses 50 ms between children.
class WatchdogRun : public ::testing::Test {
 protected:
  TempHome home;
  QString run_dir = home.root() + "/run";
  QString runs = home.root() + "/runs";
  EnvVar xdg{"XDG_RUNTIME_DIR", nullptr};
  watchdog::Options opts;

  void SetUp() override {
    QDir().mkpath(run_dir);
    qputenv("XDG_RUNTIME_DIR", run_dir.toLocal8Bit());
    log::detail::reset_sink();  // the log of this test's data folder
    opts.poll = 0.05;
    opts.hang = 0.6;
    opts.restart_delay = 0.05;
    opts.zombie_stuck = 0.3;
    opts.quit_grace = 1.0;
    opts.term_wait = 0.3;
    opts.kill_wait = 2.0;
    opts.restart_pause = 0.05;
  }

  // The fake application; one script per run, the last one repeated.
  int run(const std::vector<std::string>& scripts) {
    std::vector<std::string> cmd = {(testing::test_peers_dir() + "/korvessa-gui-child").toStdString(),
                                    runs.toStdString()};
    cmd.insert(cmd.end(), scripts.begin(), scripts.end());
    opts.cmd = cmd;
    return watchdog::run({}, opts);
  }
  QStringList run_pids() {
    QFile f(runs);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }
  // The watchdog's lines in the shared log, without their time and level columns.
  QStringList log_lines() {
    QFile f(home.data() + "/logs/events.log");
    QStringList out;
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n')) {
      const int at = line.indexOf("korvessa.watchdog: ");
      if (at >= 0) out << line.mid(at + 19);
    }
    return out;
  }
  void TearDown() override { log::detail::reset_sink(); }
  void fresh_log() {
    QFile::remove(home.data() + "/logs/events.log");
    log::detail::reset_sink();
  }
  QString hb() { return run_dir + QString("/korvessa-gui-%1.heartbeat").arg(::getuid()); }
};

TEST_F(WatchdogRun, QuitEndsItAndRestartStartsANewChildWithoutCountingIt) {
  EXPECT_EQ(run({"restart", "beat=0.2,restart", "restart", "quit"}), 0);
  EXPECT_EQ(run_pids().size(), 4);  // three restarts are no quick deaths
  EXPECT_FALSE(QFile::exists(hb()));
  EXPECT_EQ(log_lines(), QStringList());
}

TEST_F(WatchdogRun, CrashesAreRestartedUntilThreeQuickDeaths) {
  EXPECT_EQ(run({"exit=3", "signal=9", "exit=3"}), 1);
  EXPECT_EQ(run_pids().size(), 3);
  EXPECT_EQ(log_lines(),
            (QStringList{"giao diện bị tắt đột ngột (mã 3) → mở lại sau 0 giây",
                         "giao diện bị tắt đột ngột (mã -9) → mở lại sau 0 giây",
                         "giao diện bị tắt đột ngột (mã 3) → mở lại sau 0 giây",
                         "giao diện mở lại 3 lần đều tắt ngay → thôi không mở lại nữa"}));
}

TEST_F(WatchdogRun, AChildThatLivedLongEnoughResetsTheCount) {
  opts.quick_after = 0.4;
  EXPECT_EQ(run({"exit=1", "exit=1", "sleep=0.5,exit=1", "exit=1"}), 1);
  EXPECT_EQ(run_pids().size(), 6);
}

TEST_F(WatchdogRun, HungChildrenAreStoppedAndReplaced) {
  struct Case {
    const char* name;
    const char* script;
    double min_life;  // the hung child cannot have been judged sooner
  };
  const Case cases[] = {
      {"never beats", "sleep=30", 0.6},
      {"beats, then freezes", "beat=1.0,sleep=30", 1.6},
      {"ignores SIGTERM", "ignore-term,sleep=30", 0.9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(runs);
    fresh_log();
    const double t0 = system_clock().monotonic();
    EXPECT_EQ(run({c.script, "quit"}), 0);
    EXPECT_GE(system_clock().monotonic() - t0, c.min_life);
    const QStringList pids = run_pids();
    ASSERT_EQ(pids.size(), 2);
    EXPECT_NE(::kill(pids[0].toInt(), 0), 0);  // the hung child is gone
    const QStringList lines = log_lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("giao diện không phản hồi ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" giây → tắt và mở lại")) << lines[0].toStdString();
  }
}

TEST_F(WatchdogRun, EndsAsSoonAsItsApplicationHasEnded) {
  // Looks far apart: the end of the child, not the next look, ends the watchdog.
  opts.poll = 4;
  opts.hang = 60;
  const double t0 = system_clock().monotonic();
  EXPECT_EQ(run({"sleep=0.3,quit"}), 0);
  EXPECT_LT(system_clock().monotonic() - t0, 1.5);
  // A crash is seen at once too: its restart follows after the delay, not after a look.
  QFile::remove(runs);
  const double t1 = system_clock().monotonic();
  EXPECT_EQ(run({"exit=3", "sleep=0.2,quit"}), 0);
  EXPECT_LT(system_clock().monotonic() - t1, 1.5);
  EXPECT_EQ(run_pids().size(), 2);
}

TEST_F(WatchdogRun, AChildOnItsWayOutGetsAGracePeriod) {
  // It beats past the hang limit, says "quit" and takes 0.5 s to end: not hung.
  EXPECT_EQ(run({"beat=0.8,quit,sleep=0.5"}), 0);
  EXPECT_EQ(run_pids().size(), 1);
  EXPECT_EQ(log_lines(), QStringList());
  // One that never ends after saying "quit" is stopped once the grace is over, and stays closed.
  QFile::remove(runs);
  fresh_log();
  EXPECT_EQ(run({"beat=0.2,quit,sleep=30"}), 0);
  EXPECT_EQ(run_pids().size(), 1);
  ASSERT_EQ(log_lines().size(), 1);
  EXPECT_TRUE(log_lines()[0].startsWith("giao diện không phản hồi "));
}

TEST_F(WatchdogRun, AStuckZombieIsLeftBehind) {
  EXPECT_EQ(run({"zombie=30", "quit"}), 0);
  const QStringList pids = run_pids();
  ASSERT_EQ(pids.size(), 2);
  EXPECT_EQ(log_lines(), QStringList{"giao diện bị văng (tiến trình kẹt trong driver card đồ họa) → "
                                     "mở lại sau 0 giây"});
  // Left behind, not killed; end it here.
  const pid_t stuck = pids[0].toInt();
  EXPECT_EQ(::kill(stuck, 0), 0);
  ::kill(stuck, SIGKILL);
  ::waitpid(stuck, nullptr, 0);
}

TEST_F(WatchdogRun, StopSignalStopsTheChildAndEndsWithZero) {
  std::thread sender([&] {
    const double end = system_clock().monotonic() + 10;
    while (run_pids().isEmpty() && system_clock().monotonic() < end) system_clock().sleep(0.02);
    ::kill(::getpid(), SIGHUP);
  });
  opts.hang = 60;
  const double t0 = system_clock().monotonic();
  const int rc = run({"sleep=30"});
  sender.join();
  EXPECT_EQ(rc, 0);
  EXPECT_LT(system_clock().monotonic() - t0, 5.0);
  ASSERT_EQ(run_pids().size(), 1);
  EXPECT_NE(::kill(run_pids()[0].toInt(), 0), 0);
}

TEST_F(WatchdogRun, ASecondWatchdogRunsTheApplicationOnce) {
  const QByteArray lock = (home.data() + "/gui-watchdog.lock").toLocal8Bit();
  UniqueFd held(::open(lock.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  opts.cmd = std::vector<std::string>{"sh", "-c", "exit 7"};
  EXPECT_EQ(watchdog::run({}, opts), 7);
  opts.cmd = std::vector<std::string>{"sh", "-c", "kill -9 $$"};
  EXPECT_EQ(watchdog::run({}, opts), 247);
  // Run in this process when the caller can: no child is started.
  const QString mark = home.root() + "/child-ran";
  opts.cmd = std::vector<std::string>{"sh", "-c", "touch '" + mark.toStdString() + "'"};
  int here = 0;
  opts.run_here = [&] { return ++here, 5; };
  EXPECT_EQ(watchdog::run({}, opts), 5);
  EXPECT_EQ(here, 1);
  EXPECT_FALSE(QFile::exists(mark));
  EXPECT_EQ(log_lines(), QStringList());
}

// What stands in the watchdog's lock and heartbeat names (a link to a file elsewhere, a FIFO, a
// folder with an entry) is taken away, never written through nor waited on: the application runs
// and its words are read.
TEST_F(WatchdogRun, ItsLockAndHeartbeatNamesAreMadeFresh) {
  const QString lock = home.data() + "/gui-watchdog.lock";
  const QString outside = home.root() + "/outside";
  for (const char* kind : {"link", "fifo", "folder"}) {
    SCOPED_TRACE(kind);
    testing::write_file(outside, "precious\n");
    for (const QString& name : {lock, hb()}) {
      const QByteArray bytes = QFile::encodeName(name);
      if (std::string(kind) == "link") ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), bytes.constData()), 0);
      if (std::string(kind) == "fifo") ASSERT_EQ(::mkfifo(bytes.constData(), 0600), 0);
      if (std::string(kind) == "folder") {
        ASSERT_TRUE(QDir().mkpath(name));
        testing::write_file(name + "/keep", "");
      }
    }
    EXPECT_EQ(run({"beat=0.2,quit"}), 0);
    EXPECT_EQ(QFile(outside).size(), 9);
    EXPECT_FALSE(QFile::exists(hb()));
    EXPECT_TRUE(QFileInfo(lock).isFile() && !QFileInfo(lock).isSymLink());
    QFile::remove(lock);
    for (const QString& name : {lock, hb()})
      if (std::string(kind) == "folder") EXPECT_TRUE(QFile::exists(name + ".aside-1/keep"));
    for (const QString& name : {lock, hb()}) QDir(name + ".aside-1").removeRecursively();
  }
}

}  // namespace
}  // namespace korvessa
