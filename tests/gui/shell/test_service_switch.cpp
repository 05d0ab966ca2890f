// The recording-service switch against stand-in service processes: one that goes on SIGTERM and
// one that ignores it (and is killed after the wait). The stop never blocks the GUI thread and
// its report says what happened.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStatusBar>
#include <QToolButton>

#include "core/base/process.h"
#include "core/ipc/recorder_ctl.h"
#include "gui/live/player.h"
#include "gui/shell/main_window.h"
#include "gui/shell/service_switch.h"
#include "support/fake_prompt.h"
#include "support/temp_home.h"
#include "../live/fakes.h"

namespace korvessa::gui {
namespace {

using korvessa::testing::TempHome;

bool spin_until(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// A process the service checks take for the recording service, named in the pid file, and
// returned once it is ready (its SIGTERM disposition set).
process::Child stand_in(const TempHome& home, bool ignore_term) {
  const QString ready = home.root() + "/stand-in-ready";
  QFile::remove(ready);
  const std::string body = std::string(ignore_term ? "trap '' TERM; " : "") +
                           ": > \"$2\"; while :; do sleep 0.1; done";
  auto child = process::Child::spawn({"sh", "-c", body, "sh", "--recorder", ready.toStdString()});
  korvessa::testing::write_file(recorder_ctl::pid_file(), std::to_string(child.pid()) + "\n");
  EXPECT_TRUE(spin_until([&] { return QFile::exists(ready) && recorder_ctl::running_pid(); }));
  return child;
}

TEST(ServiceSwitch, StopTexts) {
  EXPECT_EQ(stop_text(StopOutcome::stopped, 25), "Đã dừng ghi hình.");
  EXPECT_EQ(stop_text(StopOutcome::killed, 25),
            "Dịch vụ ghi hình không tự dừng sau 25 giây chờ nên đã bị buộc dừng.");
  EXPECT_EQ(stop_text(StopOutcome::still_running, 25),
            "Dịch vụ ghi hình chưa dừng: vẫn chạy sau 25 giây chờ.");
  EXPECT_EQ(stop_text(StopOutcome::failed, 25, "Không có quyền"),
            "Không dừng được dịch vụ ghi hình: Không có quyền");
}

TEST(ServiceSwitch, StopsOffTheGuiThreadAndReportsHowItEnded) {
  TempHome home;
  struct Case {
    bool ignore_term;
    StopOutcome outcome;
  };
  for (const Case c : {Case{false, StopOutcome::stopped}, Case{true, StopOutcome::killed}}) {
    SCOPED_TRACE(c.ignore_term);
    auto svc = stand_in(home, c.ignore_term);
    ServiceSwitch sw({}, 0.6);
    ASSERT_TRUE(sw.running());
    std::optional<StopOutcome> got;
    QObject::connect(&sw, &ServiceSwitch::stop_finished, &sw,
                     [&](StopOutcome o, const QString&) { guarded("test", [&] { got = o; }); });
    QElapsedTimer t;
    t.start();
    sw.stop();
    EXPECT_LT(t.elapsed(), 300);  // returned at once, the wait runs elsewhere
    EXPECT_TRUE(sw.stopping());
    sw.stop();  // a second press while stopping does nothing
    ASSERT_TRUE(spin_until([&] { return got.has_value(); }));
    EXPECT_EQ(*got, c.outcome);
    EXPECT_FALSE(sw.stopping());
    EXPECT_FALSE(sw.running());
  }
}

// The window's record button against a service that ignores SIGTERM: the window stays live
// while the stop waits, and then says the service had to be killed instead of "stopped".
TEST(ServiceSwitch, TheWindowSaysWhenTheServiceWouldNotStop) {
  TempHome home;
  auto cfg = std::make_shared<config::Config>();
  cfg->save();
  auto prompter = std::make_shared<korvessa::testing::FakePrompter>();
  WindowSeams seams;
  seams.tiles.create_player = [](unsigned long long, const QString&) {
    return std::make_unique<live::testing::FakePlayer>(std::make_shared<live::testing::FakeScreen>());
  };
  seams.ram = [] { return window::RamUsage{40, 1.5, 7.7}; };
  seams.service_stop_timeout = 0.6;
  MainWindow w(cfg, prompter, {}, seams);
  auto svc = stand_in(home, true);
  prompter->questions = {true};
  w.toggle_recorder();
  EXPECT_FALSE(w.rec_btn->isEnabled());  // no second stop while this one waits
  EXPECT_NE(w.statusBar()->currentMessage(), "Đã dừng ghi hình.");
  ASSERT_TRUE(spin_until([&] { return w.rec_btn->isEnabled(); }));
  EXPECT_EQ(w.statusBar()->currentMessage(),
            "Dịch vụ ghi hình không tự dừng sau 1 giây chờ nên đã bị buộc dừng.");
  EXPECT_FALSE(w.rec_btn->isChecked());
}

}  // namespace
}  // namespace korvessa::gui
