// The account and settings dialogs drawn on a real X server at a shop PC's 1366x768 with the
// theme, kept as pictures (build/dialog-screens) for a look. Skipped on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTabWidget>

#include "core/model/accounts.h"
#include "gui/accounts/accounts_dialog.h"
#include "gui/accounts/login_dialog.h"
#include "gui/accounts/user_edit_dialog.h"
#include "gui/host/power_guide.h"
#include "gui/settings/settings_dialog.h"
#include "gui/shell/app.h"
#include "support/fake_prompt.h"
#include "support/recording_fixture.h"
#include "support/temp_home.h"
#include "support/x11_helpers.h"

namespace korvessa {
namespace {

namespace kt = korvessa::testing;
using config::Json;

// "xcb" is the name of Qt's X11 platform plugin. Under another plugin, such as offscreen, both
// tests skip before they build a dialog.
bool on_x11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Shows `w` at the screen's corner, lets it settle and keeps its picture; checks that it fits the
// screen and that no label that does not wrap is cut.
void picture(QWidget& w, const QString& name, QWidget* page = nullptr) {
  // The window has to be up before anything is measured: isVisible() is false for the labels of a
  // hidden window, so the loop below would check nothing. Pumping events then gives the layouts
  // and the X server time to settle on final sizes.
  w.show();
  w.move(0, 0);
  kt::pump_for(0.4);
  QDir().mkpath("dialog-screens");
  // With `page` given, the picture and the label check narrow to that part, while the size limits
  // still apply to the whole window.
  QWidget& target = page ? *page : w;
  EXPECT_TRUE(target.grab().save("dialog-screens/" + name + ".png")) << name.toStdString();
  // frameGeometry() includes the title bar and borders if a window manager draws them, so the
  // limit is on what really covers the screen.
  EXPECT_LE(w.frameGeometry().height(), 768) << name.toStdString();
  EXPECT_LE(w.frameGeometry().width(), 1366) << name.toStdString();
  for (QLabel* l : target.findChildren<QLabel*>()) {
    // Labels on a tab that is not current are not visible and are passed over, so a tab is checked
    // only if it is made current before the call. Wrapping labels may be narrower than their hint,
    // and picture labels have no text to cut.
    if (l->isVisible() && !l->wordWrap() && l->pixmap().isNull()) {
      EXPECT_GE(l->width(), l->sizeHint().width()) << name.toStdString() << ": " << l->text().toStdString();
    }
  }
}

TEST(SettingsDialogsOnX11, AccountDialogsFitAShopScreen) {
  if (!on_x11()) GTEST_SKIP() << "needs an X server (runs under xvfb-run)";
  kt::TempHome home;
  gui::load_theme(*qApp, "modern");
  Json users = Json::array({accounts::make_user("quản lý", accounts::ADMIN, "1234"),
                            accounts::make_user("thu ngân <ca 1>", accounts::VIEWER, "1234")});
  gui::LoginDialog login(users, nullptr, {}, false, "thu ngân <ca 1>");
  // The stored password is "1234", so this attempt fails and the picture shows the dialog after a
  // refused login.
  login.password_edit()->setText("sai");
  login.accept();
  picture(login, "login");
  gui::LoginDialog admin(users, nullptr, "Chức năng này cần quyền Quản trị.", true);
  picture(admin, "login-admin");
  // The account is passed by address from inside `users`, so the array has to stay alive and
  // unchanged in size while the dialog is open.
  gui::UserEditDialog edit(nullptr, &users[1], {}, std::make_shared<kt::FakePrompter>());
  picture(edit, "user-edit");
  config::Settings s;
  s.users = users;
  s.auto_login_user = "thu ngân <ca 1>";
  gui::AccountsDialog accounts(s, nullptr, std::make_shared<kt::FakePrompter>());
  picture(accounts, "accounts");
}

TEST(SettingsDialogsOnX11, SettingsTabsFitAShopScreen) {
  if (!on_x11()) GTEST_SKIP() << "needs an X server (runs under xvfb-run)";
  kt::TempHome home;
  gui::load_theme(*qApp, "modern");
  config::Config cfg;
  cfg.settings.recordings_dir = home.root() + "/DVR_Recordings";
  cfg.settings.extra_storages = Json::array(
      {Json{{"id", "e1"}, {"name", "Kho <2>"}, {"path", (home.root() + "/kho2").toStdString()}},
       Json{{"id", "e2"}, {"name", "USB"}, {"path", "/mnt/usb-khong-gan/DVR"}}});
  for (int n = 1; n <= 4; ++n) {
    auto cam = std::make_shared<config::Camera>(n);
    cam->name = QStringList{"Cổng trước", "Quầy thu ngân", "Kho hàng phía sau", "Bãi xe"}[n - 1];
    // Camera 3 goes to "e1", camera 4 to "e2", and cameras 1 and 2 keep an empty storage id, so
    // the storage page has cameras both with and without an extra storage to show.
    cam->storage_id = n == 3 ? "e1" : n == 4 ? "e2" : "";
    cam->record_mode = n == 2 ? "smart" : "continuous";
    cfg.cameras.push_back(cam);
  }
  const auto now = wall::to_local(QDateTime::currentDateTime());
  // Camera 1 gets footage from 20 seconds ago and camera 2 from 50 hours ago, one fresh and one
  // more than two days old. Both are written before the dialog is built, so it finds them when it
  // looks.
  kt::write_recordings(cfg.settings.recordings_dir, 1, Tier::main, now - std::chrono::seconds(20), 1, 4,
                       {.width = 1280, .height = 720, .audio = false});
  kt::write_recordings(cfg.settings.recordings_dir, 2, Tier::main, now - std::chrono::hours(50), 1, 2);
  gui::SettingsEnv env;
  // Fixed answers stand in for the host, so the status lines in the pictures do not depend on the
  // machine that runs the test.
  env.camera_states = [] { return recorder_status::Status{}; };
  env.gui_autostart_enabled = [] { return true; };
  env.host.service_installed = [] { return true; };
  env.host.service_enabled = [] { return true; };
  env.service_active = [] { return true; };
  env.linger_enabled = [] { return false; };
  gui::SettingsDialog d(cfg, nullptr, 0, std::make_shared<kt::FakePrompter>(), env);
  // The dialog is still working just after construction. A picture taken before busy() turns false
  // could show half-filled pages, so a timeout ends the test here.
  ASSERT_TRUE(kt::pump_until([&] { return !d.busy(); }, 60));
  picture(d, "settings-general");
  d.ui().tabs->setCurrentIndex(1);
  picture(d, "settings-storage");
  // The whole storage page, scrolled content included.
  auto* scroll = qobject_cast<QScrollArea*>(d.ui().tabs->widget(1));
  ASSERT_TRUE(scroll);
  QWidget* page = scroll->widget();
  // A grab of the dialog shows just the part inside the scroll area's viewport. Stretching the
  // inner page to its full hinted height, at the same width, lets the next grab draw it from top
  // to bottom.
  page->resize(page->width(), page->sizeHint().height());
  EXPECT_TRUE(page->grab().save("dialog-screens/settings-storage-full.png"));
  d.ui().tabs->setCurrentIndex(2);
  picture(d, "settings-look");
  gui::PowerGuideDialog guide;
  picture(guide, "power-guide");
  // loginctl unusable: the longest status line.
  env.linger_enabled = []() -> bool { throw std::runtime_error("không tìm thấy loginctl"); };
  // A second dialog is built because the first has already asked its questions with the earlier
  // answer.
  gui::SettingsDialog unknown(cfg, nullptr, 0, std::make_shared<kt::FakePrompter>(), env);
  ASSERT_TRUE(kt::pump_until([&] { return !unknown.busy(); }, 60));
  // The service half still reads as running, since service_active answers true. The exception must
  // turn into "could not be checked" and not into "off", which would be a false statement about
  // the host.
  EXPECT_EQ(unknown.ui().auto_status->text(),
            "Dịch vụ ghi hình: đang chạy – chạy khi chưa đăng nhập: không kiểm tra được");
  picture(unknown, "settings-general-linger-unknown");
}

}  // namespace
}  // namespace korvessa
