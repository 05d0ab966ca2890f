#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "core/base/process.h"
#include "support/temp_home.h"

namespace process = korvessa::process;
using korvessa::testing::PathPrepend;
using korvessa::testing::write_script;
using process::ExitKind;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Waits (bounded) for a condition that another process brings about.
template <class F>
bool eventually(F done, double seconds = 5.0) {
  auto t0 = std::chrono::steady_clock::now();
  while (!done()) {
    if (seconds_since(t0) > seconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class ProcessTest : public ::testing::Test {
 protected:
  std::string script(const std::string& name, const std::string& body) {
    return write_script(dir_.path(), QString::fromStdString(name), "#!/bin/sh\n" + body)
        .toStdString();
  }
  std::string path(const std::string& name) const { return dir_.path().toStdString() + "/" + name; }
  QTemporaryDir dir_;
};

}  // namespace

TEST_F(ProcessTest, RunClassifiesEveryKindOfEnd) {
  struct Case {
    std::string name, body;
    double timeout;
    ExitKind kind;
    int code, signal;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {"ok", "echo out; echo err >&2\n", 5, ExitKind::normal, 0, 0, "out\n", "err\n"},
      {"three", "printf partial; exit 3\n", 5, ExitKind::normal, 3, 0, "partial", ""},
      {"crash", "echo before >&2; kill -SEGV $$\n", 5, ExitKind::crashed, -1, SIGSEGV, "", "before\n"},
      {"hang", "echo started; exec sleep 30\n", 0.3, ExitKind::timed_out, -1, SIGKILL, "started\n", ""},
      // The shell dies at the time-out but its own child keeps the pipes open: run must not
      // wait for their end.
      {"hang-grandchild", "sleep 5\n", 0.3, ExitKind::timed_out, -1, SIGKILL, "", ""},
      {"stdin-is-null", "cat; echo done\n", 5, ExitKind::normal, 0, 0, "done\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t0 = std::chrono::steady_clock::now();
    auto r = process::run({script(c.name, c.body)}, c.timeout);
    EXPECT_EQ(r.status.kind, c.kind);
    EXPECT_EQ(r.status.code, c.code);
    EXPECT_EQ(r.status.signal, c.signal);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(r.not_found);
    EXPECT_LT(seconds_since(t0), 3.0);
  }
}

TEST_F(ProcessTest, LaunchFailuresTellNotFoundApart) {
  auto missing = process::run({"korvessa-no-such-tool"}, 5);
  EXPECT_EQ(missing.status.kind, ExitKind::launch_failed);
  EXPECT_TRUE(missing.not_found);
  EXPECT_EQ(missing.launch_error, ENOENT);

  QFile plain(QString::fromStdString(path("plain")));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  auto not_exec = process::run({path("plain")}, 5);
  EXPECT_EQ(not_exec.status.kind, ExitKind::launch_failed);
  EXPECT_FALSE(not_exec.not_found);
  EXPECT_EQ(not_exec.launch_error, EACCES);

  try {
    process::Child::spawn({"korvessa-no-such-tool", "x"});
    ADD_FAILURE() << "spawned a missing program";
  } catch (const process::SpawnError& e) {
    EXPECT_TRUE(e.not_found());
  }
  process::Options bad_cwd;
  bad_cwd.cwd = path("no-such-folder");
  try {
    process::Child::spawn({"true"}, bad_cwd);
    ADD_FAILURE() << "spawned into a missing folder";
  } catch (const process::SpawnError& e) {
    EXPECT_FALSE(e.not_found());
    EXPECT_EQ(e.error(), ENOENT);
  }
}

TEST_F(ProcessTest, FindsFakesFirstOnPath) {
  script("ffprobe", "echo fake\n");
  PathPrepend first(dir_.path());
  EXPECT_EQ(process::find_executable("ffprobe"), path("ffprobe"));
  EXPECT_EQ(process::run({"ffprobe"}, 5).out, "fake\n");
  EXPECT_EQ(process::find_executable("korvessa-no-such-tool"), "");
  EXPECT_EQ(process::find_executable(dir_.path().toStdString()), "");  // a folder is no program
}

TEST_F(ProcessTest, LotsOfOutputOnBothPipesDoesNotDeadlock) {
  const std::string body =
      "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; head -c 1000000 /dev/zero >&2\n";
  auto r = process::run({script("loud", body)}, 20);
  EXPECT_EQ(r.status.kind, ExitKind::normal);
  EXPECT_EQ(r.out.size(), 2000000u);
  EXPECT_EQ(r.err.size(), 4000000u);
}

TEST_F(ProcessTest, OutputPastTheCapEndsTheChild) {
  struct Case {
    std::string name, body;
    std::size_t cap;
    ExitKind kind;
  };
  const std::size_t MiB = 1u << 20;
  const std::vector<Case> cases = {
      {"endless", "exec cat /dev/zero\n", MiB, ExitKind::too_much_output},
      // Both pipes count together, and the child is not waited for after the cap.
      {"both-pipes", "head -c 600000 /dev/zero; head -c 600000 /dev/zero >&2; exec sleep 30\n", MiB,
       ExitKind::too_much_output},
      {"merged", "head -c 600000 /dev/zero; head -c 600000 /dev/zero >&2; exec sleep 30\n", MiB,
       ExitKind::too_much_output},
      {"exactly-the-cap", "head -c 1048576 /dev/zero\n", MiB, ExitKind::normal},
      {"default-cap", "exec cat /dev/zero\n", process::DEFAULT_MAX_OUTPUT, ExitKind::too_much_output},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    process::Options opts;
    if (c.cap != process::DEFAULT_MAX_OUTPUT) opts.max_output = c.cap;
    opts.merge_stderr = c.name == "merged";
    auto r = process::run({script(c.name, c.body)}, 20, opts);
    EXPECT_EQ(r.status.kind, c.kind);
    EXPECT_LE(r.out.size() + r.err.size(), c.cap);
    if (c.kind == ExitKind::too_much_output) {
      EXPECT_EQ(r.status.signal, SIGKILL);
      EXPECT_FALSE(r.status.success());
      EXPECT_EQ(process::describe(r.status), "in ra quá nhiều, đã dừng");
    } else {
      EXPECT_EQ(r.out.size(), c.cap);
    }
  }
  // No cap at all (a listing that must be whole whatever its size) reads everything.
  process::Options uncapped;
  uncapped.max_output = SIZE_MAX;
  auto r = process::run({script("uncapped", "head -c 2000000 /dev/zero\n")}, 20, uncapped);
  EXPECT_EQ(r.status.kind, ExitKind::normal);
  EXPECT_EQ(r.out.size(), 2000000u);
}

// What a child starts in turn ends with it whenever run ends it (time-out, output cap, cancel),
// and when the child itself ended but left something holding its pipes until the time-out.
TEST_F(ProcessTest, RunEndsTheWholeProcessGroup) {
  struct Case {
    std::string name, body;
    double timeout;
    std::size_t cap;
    bool cancel;
    ExitKind kind;
    bool discard = false;  // its output goes nowhere: no pipe to wait on
  };
  const std::size_t MiB = 1u << 20;
  // The grandchild writes its pid to the file, then sleeps; the shell waits for it (or not).
  const std::string start = "sleep 30 & echo $! > \"$1\"\n";
  const std::vector<Case> cases = {
      {"time-out", start + "wait\n", 2, process::DEFAULT_MAX_OUTPUT, false, ExitKind::timed_out},
      {"cap", start + "head -c 2000000 /dev/zero; wait\n", 20, MiB, false, ExitKind::too_much_output},
      {"cancel", start + "wait\n", 20, process::DEFAULT_MAX_OUTPUT, true, ExitKind::killed},
      {"cancel-discarded", start + "wait\n", 20, process::DEFAULT_MAX_OUTPUT, true, ExitKind::killed, true},
      {"left-behind", start + "exit 0\n", 2, process::DEFAULT_MAX_OUTPUT, false, ExitKind::normal},
      // What it left behind holds its pipes: the call still ends with the child, not at the limit.
      {"left-behind-long", start + "echo done\nexit 0\n", 60, process::DEFAULT_MAX_OUTPUT, false, ExitKind::normal},
      {"left-behind-cancellable", start + "exit 0\n", 60, process::DEFAULT_MAX_OUTPUT, false, ExitKind::normal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pid_file = path(c.name + ".pid");
    process::Options opts;
    opts.max_output = c.cap;
    if (c.discard) opts.stdout_mode = opts.stderr_mode = process::Output::discard;
    const auto t0 = std::chrono::steady_clock::now();
    if (c.cancel) {
      opts.cancel = [&] { return QFileInfo(QString::fromStdString(pid_file)).size() > 0; };
    } else if (c.name == "left-behind-cancellable") {
      opts.cancel = [] { return false; };
    }
    auto r = process::run({script(c.name, c.body), pid_file}, c.timeout, opts);
    EXPECT_EQ(r.status.kind, c.kind);
    EXPECT_EQ(r.cancelled, c.cancel);
    EXPECT_LT(seconds_since(t0), 10.0);
    if (c.kind == ExitKind::normal) {
      EXPECT_LT(seconds_since(t0), 3.0) << "the call waited for what its child left behind";
      if (c.name == "left-behind-long") EXPECT_EQ(r.out, "done\n");
    }
    QFile f(QString::fromStdString(pid_file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t grandchild = f.readAll().trimmed().toInt();
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(eventually([&] { return ::kill(grandchild, 0) != 0 || process::is_zombie(grandchild); }))
        << "the grandchild still runs";
  }
}

TEST_F(ProcessTest, MergedOutputEnvironmentAndFolder) {
  process::Options o;
  o.merge_stderr = true;
  o.cwd = dir_.path().toStdString();
  o.env_set = {{"KRV_A", "set"}, {"KRV_B", "replaced"}};
  o.env_unset = {"KRV_C"};
  qputenv("KRV_B", "old");
  qputenv("KRV_C", "gone");
  auto r = process::run({"sh", "-c", "echo $KRV_A; echo $KRV_B >&2; echo ${KRV_C-unset}; pwd", "x"},
                        5, o);
  qunsetenv("KRV_B");
  qunsetenv("KRV_C");
  EXPECT_EQ(r.out, "set\nreplaced\nunset\n" + dir_.path().toStdString() + "\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ProcessTest, ChildInPollLoopAndDestructorKills) {
  pid_t pid = 0;
  {
    auto c = process::Child::spawn({script("ready", "echo ready; exec sleep 30\n")});
    pid = c.pid();
    std::string out;
    while (out.find('\n') == std::string::npos && c.pipe_open(process::Pipe::out)) {
      pollfd pfd{c.stdout_fd(), POLLIN, 0};
      ASSERT_GT(::poll(&pfd, 1, 5000), 0);
      c.read_available(process::Pipe::out, out);
    }
    EXPECT_EQ(out, "ready\n");
    EXPECT_FALSE(c.poll().has_value());
    EXPECT_FALSE(c.wait_for(0.05).has_value());
  }
  // Reaped by the destructor: no process and no zombie is left.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  auto c = process::Child::spawn({"sleep", "30"});
  c.send_signal(SIGTERM);
  auto st = c.wait_for(5);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->kind, ExitKind::killed);
  EXPECT_EQ(st->signal, SIGTERM);
}

TEST_F(ProcessTest, StopAllSharesOneDeadline) {
  const std::string ignores = "trap '' INT; echo up; exec sleep 30\n";
  std::vector<process::Child> kids;
  kids.push_back(process::Child::spawn({"sleep", "30"}));
  kids.push_back(process::Child::spawn({script("stubborn1", ignores)}));
  kids.push_back(process::Child::spawn({script("stubborn2", ignores)}));
  kids.push_back(process::Child::spawn({script("quits", "exit 0\n")}));
  for (int i = 1; i <= 2; ++i) {  // the traps are in place once "up" is written
    std::string out;
    ASSERT_TRUE(eventually([&] {
      kids[i].read_available(process::Pipe::out, out);
      return out == "up\n";
    }));
  }
  ASSERT_TRUE(kids[3].wait_for(5).has_value());  // already over: stop_all leaves it alone
  std::vector<process::Child*> ptrs;
  for (auto& k : kids) ptrs.push_back(&k);
  ptrs.push_back(nullptr);
  process::ReapList leftovers;
  process::StopOptions so;
  so.grace_seconds = 0.5;
  auto t0 = std::chrono::steady_clock::now();
  process::stop_all(ptrs, so, leftovers);
  EXPECT_LT(seconds_since(t0), 0.95);  // one grace period, not one per stubborn child
  EXPECT_EQ(leftovers.size(), 0u);
  EXPECT_EQ(kids[0].status()->kind, ExitKind::killed);
  EXPECT_EQ(kids[0].status()->signal, SIGINT);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(kids[i].status()->kind, ExitKind::killed);
    EXPECT_EQ(kids[i].status()->signal, SIGKILL);
  }
  EXPECT_EQ(kids[3].status()->kind, ExitKind::normal);
}

TEST_F(ProcessTest, DieWithParentSignalsTheChildWhenTheParentDies) {
  // SIGKILL by default; recorders choose SIGINT so that ffmpeg finishes its file, through an
  // exit guard, which also signals when the parent has many threads and is killed outright, and
  // ends with SIGKILL a child that ignores the signal past the guard's grace.
  struct Case {
    int signal;
    bool guard;
    bool ignores;
    int ends_by;
  };
  const std::string ignoring = script("ignoring", "trap '' INT\n: > \"$0.ready\"\nexec sleep 30\n");
  for (const Case c : {Case{0, false, false, SIGKILL}, Case{SIGINT, false, false, SIGINT},
                       Case{SIGINT, true, false, SIGINT}, Case{SIGINT, true, true, SIGKILL}}) {
    SCOPED_TRACE(testing::Message() << c.signal << " guard " << c.guard << " ignores " << c.ignores);
    // Orphans come to this test process, so it can reap the grandchild and see how it ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
      ::close(fds[0]);
      process::ExitGuard guard(0.5);
      process::Options o;
      o.die_with_parent = true;
      if (c.signal != 0) o.death_signal = c.signal;
      if (c.guard) o.exit_guard = &guard;
      const std::vector<std::string> argv =
          c.ignores ? std::vector<std::string>{ignoring} : std::vector<std::string>{"sleep", "30"};
      pid_t pid = 0;
      // Spawned from a thread among others that outlive it, as the service's are.
      std::vector<std::thread> idle;
      for (int i = 0; i < (c.guard ? 6 : 0); ++i) idle.emplace_back([] { ::pause(); });
      std::thread([&] {
        try {
          pid = process::Child::spawn(argv, o).release();
        } catch (...) {
        }
      }).join();
      [[maybe_unused]] auto n = ::write(fds[1], &pid, sizeof pid);
      if (c.guard) ::pause();  // killed outright by the test
      ::_exit(0);
    }
    ::close(fds[1]);
    pid_t grandchild = 0;
    ASSERT_EQ(::read(fds[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
    ::close(fds[0]);
    ASSERT_GT(grandchild, 0);
    if (c.ignores) ASSERT_TRUE(eventually([&] { return QFile::exists(QString::fromStdString(ignoring + ".ready")); }));
    if (c.guard) ::kill(middle, SIGKILL);
    int ws = 0;
    ASSERT_EQ(::waitpid(middle, &ws, 0), middle);
    pid_t got = 0;
    ASSERT_TRUE(eventually([&] { return (got = ::waitpid(grandchild, &ws, WNOHANG)) != 0; }));
    EXPECT_EQ(got, grandchild);
    EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == c.ends_by) << ws;
    // The guard, orphaned too, ends once it has done its work.
    EXPECT_TRUE(eventually([&] { return ::waitpid(-1, &ws, WNOHANG) < 0 && errno == ECHILD; }));
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
}

TEST_F(ProcessTest, DetachedRunsInItsOwnSessionAndLeavesNoZombie) {
  pid_t pid = process::spawn_detached({"sleep", "30"});
  ASSERT_GT(pid, 0);
  // Not our child: nothing of ours is left to reap.
  int ws = 0;
  EXPECT_EQ(::waitpid(pid, &ws, WNOHANG), -1);
  EXPECT_EQ(::waitpid(-1, &ws, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // It lives in a session of its own (field 6 of /proc/<pid>/stat), not ours.
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
  auto fields = QString::fromLatin1(stat.readAll()).section(')', -1).split(' ', Qt::SkipEmptyParts);
  ASSERT_GE(fields.size(), 4);
  EXPECT_NE(fields[3].toInt(), ::getsid(0));
  EXPECT_GT(fields[3].toInt(), 0);
  ::kill(pid, SIGKILL);

  process::Options bad_cwd;
  bad_cwd.cwd = path("no-such-folder");
  EXPECT_THROW(process::spawn_detached({"sleep", "1"}, bad_cwd), process::SpawnError);
  try {
    process::spawn_detached({"korvessa-no-such-tool"});
    ADD_FAILURE() << "spawned a missing program";
  } catch (const process::SpawnError& e) {
    EXPECT_TRUE(e.not_found());
  }
}
