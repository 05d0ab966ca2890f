// The start-up sequence run in the test's own application, with the wizard, the main window's
// service command and the event loop replaced, so no modal loop and no real service runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QColor>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <atomic>
#include <chrono>
#include <clocale>
#include <ctime>
#include <memory>
#include <thread>

#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/host/backup.h"
#include "core/ipc/heartbeat.h"
#include "core/ipc/recorder_ctl.h"
#include "core/ipc/status_file.h"
#include "core/storage/config_backups.h"
#include "core/model/config.h"
#include "gui/common/workers.h"
#include "gui/shell/app.h"
#include "gui/common/branding.h"
#include "gui/live/live_view.h"
#include "gui/shell/main_window.h"
#include "scoped_env.h"
#include "support/fake_prompt.h"
#include "support/not_regular.h"
#include "support/temp_home.h"
#include "support/unreadable.h"

namespace gui = korvessa::gui;
namespace paths = korvessa::paths;
using korvessa::config::Config;
using korvessa::testing::FakePrompter;
using korvessa::testing::ScopedEnv;
using korvessa::testing::TempHome;
using korvessa::testing::write_file;
using korvessa::testing::write_script;

namespace {

std::string read(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

template <class Pred>
bool wait_until(Pred done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// One start-up in a private data folder. What the seams saw is kept for the checks.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qApp->setStyleSheet({});
    korvessa::log::detail::reset_sink();
    gui::attach_state(*qApp, &state);
    seams.prompter = prompter;
    // The service's command is a fake that only leaves a mark.
    service = write_script(home.root(), "service", "#!/bin/sh\ntouch \"$(dirname \"$0\")/service-ran\"\n");
    seams.wizard = [this](Config& cfg) {
      ++wizard_runs;
      config_at_wizard = read(paths::config_file());
      log_at_wizard = read(home.data() + "/logs/events.log");
      if (wizard_finishes) {
        cfg.settings.app_name = "Cửa hàng";
        cfg.save();
      }
    };
    seams.make_window = [this](std::shared_ptr<Config> cfg) {
      sheet_at_build = qApp->styleSheet();
      auto w = std::make_unique<gui::MainWindow>(cfg, prompter, QStringList{service});
      window = w.get();
      return w;
    };
    seams.exec = [this] {
      in_loop.window_maximised = window && window->isVisible() &&
                                 (window->windowState() & Qt::WindowMaximized);
      in_loop.numeric = std::setlocale(LC_NUMERIC, nullptr);
      in_loop.cancel = QCoreApplication::translate("QMessageBox", "Cancel");
      in_loop.sheet = qApp->styleSheet();
      if (window) {
        for (QWidget* w : window->findChildren<QWidget*>())
          if (!w->styleSheet().isEmpty()) in_loop.own_sheets << w->metaObject()->className();
        QWidget* surface = window->live->tiles.front()->surface();
        surface->ensurePolished();
        in_loop.surface = surface->palette().color(QPalette::Window);
      }
      qApp->setStyleSheet({});  // the sheet's style wraps the application's own
      in_loop.style = qApp->style()->metaObject()->className();
      in_loop.title = window ? window->windowTitle() : QString();
      in_loop.app_name = window ? window->config()->settings.app_name : QString();
      return 7;
    };
  }
  void TearDown() override {
    gui::attach_state(*qApp, nullptr);
    qApp->setStyleSheet({});
    korvessa::log::detail::reset_sink();
  }

  TempHome home;
  gui::AppState state;
  gui::Startup seams;
  std::shared_ptr<FakePrompter> prompter = std::make_shared<FakePrompter>();
  QString service;
  int wizard_runs = 0;
  bool wizard_finishes = false;
  std::string config_at_wizard, log_at_wizard;
  gui::MainWindow* window = nullptr;  // valid only inside the event loop's stand-in
  QString sheet_at_build;
  struct {
    bool window_maximised = false;
    std::string numeric;
    QString cancel, sheet, style, title, app_name;
    QStringList own_sheets;  // widgets of the window with a sheet of their own
    QColor surface;          // a video surface's background under the theme
  } in_loop;
};

}  // namespace

TEST_F(StartupTest, FirstRunCancelledOpensTheWindowWithDefaults) {
  ASSERT_EQ(gui::start(*qApp, state, seams), 7);
  EXPECT_EQ(wizard_runs, 1);
  // The defaults are on disk and the start-up lines in the log before the wizard opens.
  EXPECT_NE(config_at_wizard.find("\"settings\""), std::string::npos);
  EXPECT_NE(log_at_wizard.find("card đồ họa: "), std::string::npos);
  EXPECT_TRUE(in_loop.window_maximised);
  EXPECT_EQ(in_loop.title, "Korvessa");
  // Everything the application object carries is in place when the loop runs.
  EXPECT_EQ(in_loop.numeric, "C");
  EXPECT_EQ(in_loop.cancel, QStringLiteral("Hủy"));
  EXPECT_EQ(in_loop.sheet, gui::branding::build_qss("modern"));
  EXPECT_EQ(in_loop.style, "QFusionStyle");
  EXPECT_TRUE(state.vi && state.fit && state.wheel);
  EXPECT_TRUE(prompter->boxes.empty());
  // auto_record is on by default: the service was started once, as the window's start-up step.
  EXPECT_TRUE(wait_until([&] { return QFile::exists(home.root() + "/service-ran"); }));
}

TEST_F(StartupTest, FirstRunFinishedOpensWhatTheWizardSaved) {
  wizard_finishes = true;
  ASSERT_EQ(gui::start(*qApp, state, seams), 7);
  EXPECT_EQ(in_loop.app_name, QStringLiteral("Cửa hàng"));
  EXPECT_EQ(in_loop.title, QStringLiteral("Cửa hàng"));
}

TEST_F(StartupTest, ExistingConfigurationIsRewrittenWithoutWizard) {
  write_file(paths::config_file(),
             R"({"settings": {"theme": "dahua", "auto_record": false, "old_key": 1}, "cameras": []})");
  ASSERT_EQ(gui::start(*qApp, state, seams), 7);
  EXPECT_EQ(wizard_runs, 0);
  std::string now = read(paths::config_file());
  EXPECT_EQ(now.find("old_key"), std::string::npos);
  EXPECT_NE(now.find("\"version\": 1"), std::string::npos);
  EXPECT_EQ(in_loop.sheet, gui::branding::build_qss("dahua"));
  EXPECT_FALSE(QFile::exists(home.root() + "/service-ran"));
  // The window is built before the theme's sheet and shown under it; the sheet is the
  // application's alone, and the video surfaces are black by it.
  EXPECT_TRUE(sheet_at_build.isEmpty());
  EXPECT_TRUE(in_loop.own_sheets.isEmpty()) << in_loop.own_sheets.join(' ').toStdString();
  EXPECT_EQ(in_loop.surface, QColor(Qt::black));
}

// A file already in this version's form is not written again (no fsync before the window shows);
// one that others may read is, as a private file.
TEST_F(StartupTest, AConfigurationAlreadyInItsFormIsNotWrittenAgain) {
  Config cfg;
  cfg.settings.auto_record = false;
  cfg.save();
  const QByteArray path = QFile::encodeName(paths::config_file());
  struct stat before {}, after {};
  ASSERT_EQ(::stat(path.constData(), &before), 0);
  ASSERT_EQ(gui::start(*qApp, state, seams), 7);
  ASSERT_EQ(::stat(path.constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(::chmod(path.constData(), 0644), 0);
  ASSERT_EQ(gui::start(*qApp, state, seams), 7);
  ASSERT_EQ(::stat(path.constData(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
}

// A configuration that cannot be used is named to the operator in Vietnamese, a copy is kept
// aside, and the file itself stays: replacing it with defaults would end the recording of every
// camera. The box offers the restore; only quitting ends the start.
TEST_F(StartupTest, UnusableConfigurationIsNamedCopiedAndLeftInPlaceUntilTheOperatorQuits) {
  struct Case {
    const char* what;
    std::string text;
    QString reason;  // what the box says is wrong
  };
  const Case cases[] = {
      {"no JSON", "{\"settings\": {\"theme\": ", "Nội dung tệp bị hỏng"},
      // Accounts that cannot be trusted: a record without a name, a role this system does not know.
      {"an account without a name",
       R"({"settings": {"require_login": true, "users": [{"role": "admin"}]}, "cameras": []})",
       "\"name\" thiếu"},
      {"an account of an unknown role",
       R"({"settings": {"users": [{"name": "an", "role": "admin"}, {"name": " An", "role": "root"}]}})",
       "\"role\" không phải"},
  };
  seams.restore.removable_drives = [] { return std::vector<korvessa::removable::Drive>{}; };
  seams.restore.find_backups = [](const korvessa::config::Settings*) { return QStringList{}; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const QString& old : QDir(home.data()).entryList({"config.json.bad-*"})) QFile::remove(home.data() + "/" + old);
    prompter->boxes.clear();
    write_file(paths::config_file(), c.text);
    EXPECT_EQ(gui::start(*qApp, state, seams), 1);
    ASSERT_EQ(prompter->boxes.size(), 1u);
    const QString text = prompter->boxes[0].text;
    EXPECT_EQ(prompter->boxes[0].kind, "choice");
    EXPECT_TRUE(text.contains(paths::config_file())) << text.toStdString();
    EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
    EXPECT_FALSE(text.contains("parse")) << text.toStdString();
    EXPECT_FALSE(text.contains("syntax")) << text.toStdString();
    QStringList aside = QDir(home.data()).entryList({"config.json.bad-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(text.contains(aside[0]));
    EXPECT_EQ(read(home.data() + "/" + aside[0]), c.text);
    EXPECT_EQ(read(paths::config_file()), c.text);
    EXPECT_EQ(wizard_runs, 0);
    EXPECT_FALSE(in_loop.window_maximised);
  }
}

// A config.json that is no regular file (a FIFO, a link to /dev/zero) is refused at once like a
// damaged one: the application never waits on it before its box, and copies nothing of it.
TEST_F(StartupTest, AConfigurationThatIsNoRegularFileIsNamedAtOnce) {
  seams.restore.removable_drives = [] { return std::vector<korvessa::removable::Drive>{}; };
  seams.restore.find_backups = [](const korvessa::config::Settings*) { return QStringList{}; };
  const QByteArray name = QFile::encodeName(paths::config_file());
  const struct {
    const char* what;
    const char* target;  // a link's target; none: a FIFO
  } cases[] = {{"a FIFO", nullptr}, {"a link to /dev/zero", "/dev/zero"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    prompter->boxes.clear();
    QFile::remove(paths::config_file());
    if (c.target)
      ASSERT_EQ(::symlink(c.target, name.constData()), 0);
    else
      ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(gui::start(*qApp, state, seams), 1);
    EXPECT_LT(took.elapsed(), 5000);
    ASSERT_EQ(prompter->boxes.size(), 1u);
    EXPECT_TRUE(prompter->boxes[0].text.contains("Đây không phải một tệp thường.")) << prompter->boxes[0].text.toStdString();
    EXPECT_TRUE(QDir(home.data()).entryList({"config.json.bad-*"}).isEmpty());
    EXPECT_EQ(wizard_runs, 0);
  }
  QFile::remove(paths::config_file());
}

// The pid file, the log and the logo with something in their place that is no regular file of a
// sensible size: the window opens and runs its ticks (which read the pid file) all the same,
// nothing waits on a FIFO, and the log comes back to its file once the name is free.
TEST_F(StartupTest, StoredFilesThatAreNoRegularFilesStillOpenTheWindow) {
  using korvessa::testing::NotRegular;
  write_file(paths::config_file(), R"({"settings": {"auto_record": false}, "cameras": []})");
  const QString pid = korvessa::recorder_ctl::pid_file();
  const QString log = home.data() + "/logs/events.log";
  seams.exec = [&] {
    wait_until([] { return false; }, 1500);  // a tick or more of the window
    return 7;
  };
  for (const NotRegular kind : korvessa::testing::ALL_NOT_REGULAR) {
    SCOPED_TRACE(korvessa::testing::name_of(kind));
    korvessa::log::detail::reset_sink();
    QDir().mkpath(home.data() + "/logs");
    korvessa::testing::make_not_regular(pid, kind);
    korvessa::testing::make_not_regular(log, kind);
    korvessa::testing::make_not_regular(gui::branding::logo_file(), kind);
    // Readers on the FIFOs, so a reader or writer that opened them blocking would not wait.
    std::vector<int> readers;
    if (kind == NotRegular::fifo)
      for (const QString& p : {pid, log}) readers.push_back(::open(QFile::encodeName(p).constData(), O_RDONLY | O_NONBLOCK));
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(gui::start(*qApp, state, seams), 7);
    EXPECT_LT(took.elapsed(), 15000);
    EXPECT_TRUE(prompter->boxes.empty());
    for (int fd : readers) {
      char byte = 0;
      EXPECT_LE(::read(fd, &byte, 1), 0);  // nothing went into them
      ::close(fd);
    }
    korvessa::testing::remove_any(pid);
    korvessa::testing::remove_any(log);
    korvessa::testing::remove_any(gui::branding::logo_file());
  }
}

// Accounts an earlier build took (one account twice under today's name rule, a name with an
// invisible character) open the window on the file as it is: no box, nothing rewritten away.
TEST_F(StartupTest, AccountsAnEarlierBuildTookOpenTheWindow) {
  const std::string users = R"([{"name": "admin", "role": "admin", "salt": "00", "hash": "11"},
      {"name": "Admin", "role": "viewer", "salt": "00", "hash": "22"},
      {"name": "admin\u200b", "role": "viewer", "salt": "00", "hash": "33"}])";
  write_file(paths::config_file(), R"({"settings": {"require_login": false, "auto_record": false, "users": )" + users +
                                       "}, \"cameras\": []}");
  ASSERT_EQ(gui::start(*qApp, state, seams), 7);
  EXPECT_TRUE(prompter->boxes.empty());
  EXPECT_TRUE(in_loop.window_maximised);
  EXPECT_EQ(Config::load().settings.users, korvessa::jsonio::parse(users));
}

// From the box the operator restores the newest automatic backup, confirms it, and the
// application starts on it; a restore refused on the way brings the box back.
TEST_F(StartupTest, TheNewestAutomaticBackupIsRestoredFromTheBoxAndTheApplicationStarts) {
  write_file(paths::config_file(), R"({"settings": {"app_name": "Cửa hàng"}, "cameras": []})");
  const QString archive = korvessa::backup::export_config(home.root() + "/cauhinh-2024-05-01.krvs-cauhinh");
  write_file(paths::config_file(), R"({"settings": {"users": [{"name": "an", "role": "root"}]}})");
  seams.restore.removable_drives = [] { return std::vector<korvessa::removable::Drive>{}; };
  QStringList looked;
  seams.restore.find_backups = [&](const korvessa::config::Settings*) {
    looked << "x";
    return QStringList{archive};
  };
  prompter->choices = {1, 1};       // the newest daily copy, twice
  prompter->questions = {false, true};  // the first confirmation declined
  ASSERT_EQ(gui::start(*qApp, state, seams), 7);
  std::vector<QString> kinds;
  for (const auto& b : prompter->boxes) kinds.push_back(b.kind);
  EXPECT_EQ(kinds, (std::vector<QString>{"choice", "question", "choice", "question", "information"}));
  EXPECT_TRUE(prompter->boxes[0].text.contains(archive)) << prompter->boxes[0].text.toStdString();
  EXPECT_GE(looked.size(), 2);  // looked for afresh at each showing of the box
  EXPECT_EQ(in_loop.app_name, QStringLiteral("Cửa hàng"));
  EXPECT_TRUE(in_loop.window_maximised);
}

// The service writes its daily copy into the default recordings folder; a config.json that does
// not parse names no folder, yet the box offers that copy. It tells what the service does only as
// the service's own fresh report says, and it is drawn in the theme.
TEST_F(StartupTest, TheBoxOffersTheCopyInTheDefaultFolderAndTellsOnlyWhatTheServiceReports) {
  write_file(paths::config_file(), R"({"settings": {"app_name": "Cửa hàng"}, "cameras": []})");
  const QString dir = korvessa::config::default_recordings_dir() + "/_SaoLuuCauHinh";
  ASSERT_TRUE(QDir().mkpath(dir));
  const QString archive = korvessa::backup::export_config(
      dir + "/cauhinh-" + QDate::currentDate().toString("yyyy-MM-dd") + ".krvs-cauhinh");
  write_file(paths::config_file(), "{\"settings\": ");
  seams.restore.removable_drives = [] { return std::vector<korvessa::removable::Drive>{}; };
  seams.restore.find_backups = [&](const korvessa::config::Settings* s) {
    return korvessa::backup::find_auto_backups(s, {home.root() + "/mnt", home.root() + "/media"});
  };
  auto box_text = [&] {
    prompter->boxes.clear();
    qApp->setStyleSheet({});
    EXPECT_EQ(gui::start(*qApp, state, seams), 1);  // Thoát
    EXPECT_FALSE(qApp->styleSheet().isEmpty());      // the box took the theme
    return prompter->boxes.empty() ? QString() : prompter->boxes[0].text;
  };
  const QString no_service = box_text();
  EXPECT_TRUE(no_service.contains("Bản tự sao lưu mới nhất: " + archive)) << no_service.toStdString();
  EXPECT_FALSE(no_service.contains("Dịch vụ ghi hình")) << no_service.toStdString();

  // A running service and its report of a moment ago.
  korvessa::process::Child service_process =
      korvessa::process::Child::spawn({"sh", "-c", "sleep 30", "--recorder"});
  write_file(korvessa::recorder_ctl::pid_file(), std::to_string(service_process.pid()));
  const struct {
    const char* report;
    const char* said;
  } cases[] = {
      {"1 recording \n1-sub recording \n", "Dịch vụ ghi hình vẫn tiếp tục ghi."},
      {"1 waiting Không kết nối được\nalert bad config.json: lỗi\n",
       "Dịch vụ ghi hình đang chạy nhưng không ghi camera nào."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    write_file(korvessa::recorder_ctl::status_file(),
               (korvessa::recorder_status::updated_line(QDateTime::currentDateTime()) + "\n").toStdString() + c.report);
    const QString text = box_text();
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.said))) << text.toStdString();
  }
  // An old report says nothing.
  write_file(korvessa::recorder_ctl::status_file(),
             (korvessa::recorder_status::updated_line(QDateTime::currentDateTime().addSecs(-600)) + "\n1 recording \n").toStdString());
  EXPECT_FALSE(box_text().contains("Dịch vụ ghi hình"));
  service_process.send_signal(SIGKILL);
}

TEST_F(StartupTest, SecondInstanceIsRefused) {
  QLockFile first(paths::lock_file());
  ASSERT_TRUE(first.tryLock(0));
  bool built = false;
  seams.make_window = [&](std::shared_ptr<Config>) -> std::unique_ptr<gui::MainWindow> {
    built = true;
    return nullptr;
  };
  EXPECT_EQ(gui::start(*qApp, state, seams), 1);
  ASSERT_EQ(prompter->boxes.size(), 1u);
  EXPECT_EQ(prompter->boxes[0].title, "Korvessa");
  EXPECT_EQ(prompter->boxes[0].text, QStringLiteral("Phần mềm đang chạy rồi."));
  EXPECT_FALSE(built);
  EXPECT_FALSE(QFile::exists(paths::config_file()));
  EXPECT_TRUE(first.isLocked());
}

// Closing lets go of the single-instance lock before it waits for background work: a start just
// after Ctrl+Q must not be told that the program is running while the old copy only tidies up.
TEST_F(StartupTest, LockIsFreeBeforeBackgroundWorkEnds) {
  write_file(paths::config_file(), R"({"settings": {"auto_record": false}, "cameras": []})");
  std::atomic<bool> loop_ended{false};
  std::atomic<bool> free_while_working{false};
  seams.exec = [&] {
    // Work still running when the window has gone: it watches whether a new copy could start.
    gui::run_async(qApp, [&] {
      QElapsedTimer t;
      t.start();
      while (t.elapsed() < 5000) {
        if (loop_ended) {
          QLockFile probe(paths::lock_file());
          if (probe.tryLock(0)) {
            free_while_working = true;
            return;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }, [](std::exception_ptr) {});
    loop_ended = true;
    return 0;
  };
  EXPECT_EQ(gui::start(*qApp, state, seams), 0);
  EXPECT_TRUE(free_while_working);
}

// A close and a new start a second later: the new copy may start as soon as the close goes ahead
// (while the window still lets its players go), and the old one ends within the end's time even
// when a task of the background (a camera test waiting out its time-out) does not end.
TEST_F(StartupTest, ACloseLetsANewStartInAtOnceAndEndsInTime) {
  write_file(paths::config_file(), R"({"settings": {"auto_record": false}, "cameras": []})");
  std::atomic<bool> release{false};
  bool free_at_close = false;
  // Counted from the close: how long the window took to come up on a busy machine is no part of
  // the end's time.
  QElapsedTimer since_close;
  seams.exec = [&] {
    gui::run_async(qApp, [&] {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }, [](std::exception_ptr) {});
    since_close.start();
    window->close();  // Ctrl+Q
    QLockFile probe(paths::lock_file());
    free_at_close = probe.tryLock(0);
    return 0;
  };
  EXPECT_EQ(gui::start(*qApp, state, seams), 0);
  EXPECT_LT(since_close.elapsed(), gui::END_WAIT_MS + 1000);  // not the task's own time
  EXPECT_TRUE(free_at_close);
  EXPECT_TRUE(state.work_left);  // main() ends the process without waiting for it
  release = true;
  EXPECT_TRUE(gui::wait_for_background_work(5000));
}

// The new copy that a restart without the watchdog starts may find the old copy still ending:
// it waits for the lock instead of refusing to start.
TEST(InstanceLock, RestartedCopyWaitsForTheOldOne) {
  TempHome home;
  QLockFile old_copy(paths::lock_file());
  ASSERT_TRUE(old_copy.tryLock(0));
  {
    QLockFile impatient(paths::lock_file());
    EXPECT_FALSE(gui::take_instance_lock(impatient));
  }
  std::thread ending([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    old_copy.unlock();
  });
  QLockFile restarted(paths::lock_file());
  bool taken = gui::take_instance_lock(restarted, gui::RESTART_LOCK_WAIT_MS);
  ending.join();
  EXPECT_TRUE(taken);
}

// Whatever stands in the lock's name and is no lock a running copy holds gives way, and the start
// goes on: a FIFO (which held the start for ever), a link to /dev/zero or a huge file (read on
// without end), a folder with an entry and a lock this user may not read (both told "Phần mềm
// đang chạy rồi." though nothing ran), an empty one left by a power cut (the same), a link to a
// file elsewhere (never written). A real lock
// still refuses a second copy (SecondInstanceIsRefused).
TEST(InstanceLock, WhatIsNoLockInItsNameGivesWay) {
  using korvessa::testing::NotRegular;
  enum Kind { fifo, dev_zero, oversize, folder, link_outside, unreadable, cut_short };
  const struct {
    const char* what;
    Kind kind;
  } cases[] = {{"a FIFO", fifo},
               {"a link to /dev/zero", dev_zero},
               {"a sparse 1 GiB file", oversize},
               {"a folder with an entry", folder},
               {"a link to a file elsewhere", link_outside},
               {"a lock this user may not read", unreadable},
               {"an empty lock left by a power cut", cut_short}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    const QString path = paths::lock_file();
    const QString outside = home.root() + "/outside";
    write_file(outside, "precious\n");
    std::unique_ptr<korvessa::testing::Unreadable> barred;
    switch (c.kind) {
      case fifo: korvessa::testing::make_not_regular(path, NotRegular::fifo); break;
      case dev_zero: korvessa::testing::make_not_regular(path, NotRegular::dev_zero); break;
      case oversize: korvessa::testing::make_not_regular(path, NotRegular::oversize); break;
      case folder: korvessa::testing::make_not_regular(path, NotRegular::folder); break;
      case link_outside:
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(path).constData()), 0);
        break;
      case unreadable: {
        // Its pid is this very process's: only its mode tells it from a running copy's lock.
        write_file(path, std::to_string(::getpid()) + "\nkorvessa\n\n");
        barred = std::make_unique<korvessa::testing::Unreadable>(path);
        if (!barred->in_force()) continue;
        break;
      }
      case cut_short: {
        write_file(path, "");
        const struct timespec an_hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), an_hour_ago, 0), 0);
        break;
      }
    }
    QElapsedTimer took;
    took.start();
    QLockFile lock(path);
    EXPECT_TRUE(gui::take_instance_lock(lock));
    barred.reset();
    EXPECT_LT(took.elapsed(), 5000);
    EXPECT_EQ(read(outside), "precious\n");
    EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
    if (c.kind == folder) EXPECT_TRUE(QFile::exists(path + ".aside-1/keep"));
  }
}

// A lock whose owner has ended but was never reaped is taken over.
TEST(InstanceLock, ZombieOwnerIsTakenOver) {
  TempHome home;
  const QString path = paths::lock_file();
  pid_t child = fork();
  if (child == 0) {
    QLockFile held(path);
    held.tryLock(0);
    _exit(0);  // ends without unlocking and stays a zombie until reaped below
  }
  ASSERT_GT(child, 0);
  ASSERT_TRUE(wait_until([&] { return QFile::exists(path); }));
  QLockFile lock(path);
  EXPECT_TRUE(gui::take_instance_lock(lock));
  waitpid(child, nullptr, 0);
}

TEST(Restart, WithoutWatchdogStartsACopyThatWaits) {
  TempHome home;
  gui::AppState state;  // no heartbeat variable in tests
  const QString mark = home.root() + "/copy-ran";
  QString copy = write_script(home.root(), "copy",
                              "#!/bin/sh\necho \"$KORVESSA_RESTARTED $*\" > \"" + mark.toStdString() + "\"\n");
  gui::restart_application(state, {copy.toStdString(), "--no-watchdog"});
  EXPECT_FALSE(state.restart);
  ASSERT_TRUE(wait_until([&] { return !read(mark).empty(); }));
  EXPECT_EQ(read(mark), "1 --no-watchdog\n");
  QCoreApplication::processEvents();  // the quit request goes nowhere outside a loop
}

TEST(Restart, UnderWatchdogLeavesItToTheWatchdog) {
  TempHome home;
  ScopedEnv hb("KORVESSA_HEARTBEAT", (home.root() + "/hb").toUtf8());
  gui::AppState state;
  const QString mark = home.root() + "/copy-ran";
  QString copy = write_script(home.root(), "copy", "#!/bin/sh\ntouch \"" + mark.toStdString() + "\"\n");
  gui::restart_application(state, {copy.toStdString()});
  EXPECT_TRUE(state.restart);
  state.heartbeat.quit(state.restart);
  EXPECT_EQ(read(home.root() + "/hb"), "restart");
  QCoreApplication::processEvents();
  EXPECT_FALSE(QFile::exists(mark));
}

// Full screen follows 300 ms after the start-up step, once the maximised window is up.
TEST(MainWindowStartup, StartupStepFollowsTheSettings) {
  TempHome home;
  const QString script =
      write_script(home.root(), "service", "#!/bin/sh\ntouch \"$(dirname \"$0\")/service-ran\"\n");
  auto cfg = std::make_shared<Config>();
  cfg->settings.auto_record = false;
  cfg->settings.start_fullscreen = true;
  gui::MainWindow w(cfg, std::make_shared<FakePrompter>(), {script});
  w.showMaximized();
  w.startup();
  EXPECT_TRUE(wait_until([&] { return w.isFullScreen(); }, 3000));
  QCoreApplication::processEvents();
  EXPECT_FALSE(QFile::exists(home.root() + "/service-ran"));
  EXPECT_EQ(w.config(), cfg);
}

// A full-screen start is full screen from its first showing, its bars hidden; leaving it gives the
// maximised window an ordinary start shows.
TEST(MainWindowStartup, AFullScreenStartShowsFullScreenAtOnce) {
  TempHome home;
  auto cfg = std::make_shared<Config>();
  cfg->settings.auto_record = false;
  cfg->settings.start_fullscreen = true;
  gui::MainWindow w(cfg, std::make_shared<FakePrompter>(), {});
  w.show_at_start();
  EXPECT_TRUE(w.isFullScreen());
  EXPECT_TRUE(w.menuBar()->isHidden());
  EXPECT_TRUE(w.statusBar()->isHidden());
  w.startup();
  w.toggle_fullscreen();
  EXPECT_FALSE(w.isFullScreen());
  EXPECT_TRUE(w.isMaximized());
  EXPECT_FALSE(w.menuBar()->isHidden());
  cfg->settings.start_fullscreen = false;
  gui::MainWindow plain(cfg, std::make_shared<FakePrompter>(), {});
  plain.show_at_start();
  EXPECT_TRUE(plain.isMaximized());
  EXPECT_FALSE(plain.isFullScreen());
}

// The real program under a watchdog's heartbeat variable: it beats at once, from its GUI thread.
TEST(ApplicationProcess, BeatsUnderTheWatchdog) {
  TempHome home;
  write_file(paths::config_file(), R"({"settings": {"auto_record": false}, "cameras": []})");
  const QString hb = home.root() + "/hb";
  korvessa::process::Options opts;
  opts.env_set = {{"KORVESSA_HEARTBEAT", hb.toStdString()}, {"QT_QPA_PLATFORM", "offscreen"}};
  opts.stdout_mode = opts.stderr_mode = korvessa::process::Output::discard;
  auto app = korvessa::process::Child::spawn(
      {(korvessa::testing::test_bin_dir() + "/korvessa").toStdString()}, opts);
  bool beat = wait_until([&] { return korvessa::heartbeat::read_beat(hb).beat.has_value(); }, 20000);
  EXPECT_TRUE(app.running());
  app.kill();
  EXPECT_TRUE(beat);
}
