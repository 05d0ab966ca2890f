// The kiosk lock: a keyboard grab held by the window moves to the modal dialogs it opens and
// comes back after, and a login cancelled at start under the lock does not leave for the desktop.
#include <gtest/gtest.h>

#include <QDialog>
#include <QTimer>

#include "gui/live/player.h"
#include "gui/shell/kiosk.h"
#include "gui/shell/main_window.h"
#include "gui/shell/operator_session.h"
#include "support/fake_prompt.h"
#include "support/temp_home.h"
#include "../live/fakes.h"

namespace korvessa::gui {
namespace {

// The display-level proof (no other client can take the keyboard while the dialog is open) is
// in the X11 test; here the bookkeeping: the window is asked to let go of nothing, hands over
// while the dialog runs and takes the grab back after.
TEST(KioskLock, AHeldGrabIsHandedOverAndTakenBack) {
  std::vector<bool> calls;
  Kiosk k([&](bool on) { calls.push_back(on); }, {});
  k.grab_keyboard(true);
  QDialog dlg;
  bool handing = false;
  QTimer::singleShot(0, &dlg, [&] {
    handing = k.handing_over();
    dlg.accept();
  });
  EXPECT_EQ(k.run_modal(dlg), QDialog::Accepted);
  EXPECT_TRUE(handing);
  EXPECT_FALSE(k.handing_over());
  EXPECT_EQ(calls, (std::vector<bool>{true, true}));  // taken, never let go, taken back
  EXPECT_TRUE(k.grabbed());

  k.grab_keyboard(false);
  calls.clear();
  QDialog free_dlg;
  QTimer::singleShot(0, &free_dlg, [&] {
    handing = k.handing_over();
    free_dlg.reject();
  });
  k.run_modal(free_dlg);
  EXPECT_FALSE(handing);  // nothing held, nothing handed over
  EXPECT_TRUE(calls.empty());
}

TEST(KioskLock, CancelledLoginAtStartQuitsOnlyWithoutTheLock) {
  for (const bool locked : {false, true}) {
    testing::TempHome home;
    auto cfg = std::make_shared<config::Config>();
    cfg->settings.auto_record = false;
    cfg->settings.users = config::Json::parse(R"([{"name":"an","role":"admin","salt":"","hash":""}])");
    cfg->settings.require_login = true;
    cfg->settings.lock_fullscreen = locked;
    cfg->save();
    WindowSeams seams;
    seams.tiles.create_player = [](unsigned long long, const QString&) {
      return std::make_unique<live::testing::FakePlayer>(std::make_shared<live::testing::FakeScreen>());
    };
    seams.ram = [] { return window::RamUsage{40, 1.5, 7.7}; };
    int logins = 0;
    seams.run_dialog = [&](QDialog&) {
      ++logins;
      return int(QDialog::Rejected);
    };
    MainWindow w(cfg, std::make_shared<testing::FakePrompter>(), {}, seams);
    w.startup();
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(w.force_quit, !locked) << locked;
    EXPECT_FALSE(w.session().user().has_value());
  }
}

}  // namespace
}  // namespace korvessa::gui
