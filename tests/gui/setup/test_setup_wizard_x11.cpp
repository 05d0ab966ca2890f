// A first start on a virtual X server, through the real wizard to a recording camera: an empty
// data folder, the wizard driven page by page (each page kept as a picture in
// <build>/live-screens/wizard-<n>.png for a look), the test camera added by hand, then the main
// window starting the real recording service. Runs only on an X display (ctest starts it under
// xvfb-run); elsewhere it skips.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QTimer>

#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/ipc/recorder_ctl.h"
#include "core/model/accounts.h"
#include "gui/cameras/camera_dialog.h"
#include "gui/shell/app.h"
#include "gui/shell/main_window.h"
#include "gui/setup/setup_wizard.h"
#include "gui/setup/wizard_pages.h"
#include "support/fake_prompt.h"
#include "support/temp_home.h"
#include "support/test_camera.h"
#include "support/x11_helpers.h"

using namespace korvessa;
using korvessa::testing::pump_until;

namespace {

template <class W>
W* shown() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<W*>(w); t && t->isVisible()) return t;
  return nullptr;
}

void picture(QWidget* w, const QString& name) {
  pump_until([] { return false; }, 0.3);
  QDir().mkpath("live-screens");
  w->grab().save("live-screens/" + name + ".png");
}

QStringList segments(const QString& root) {
  QStringList out;
  QDirIterator it(root, {"*.mkv"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString f = it.next();
    if (QFileInfo(f).size() > 0) out << f;
  }
  return out;
}

}  // namespace

TEST(SetupWizardOnX11, FirstStartThroughTheWizardRecordsTheCameraAddedByHand) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display (xvfb-run)";
  if (process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed";
  log::detail::reset_sink();
  korvessa::testing::TempHome home;
  korvessa::testing::TestCamera cam;
  gui::AppState state;
  gui::attach_state(*qApp, &state);
  auto prompter = std::make_shared<korvessa::testing::FakePrompter>();
  const QString rec = home.root() + "/rec";
  bool drove = false;

  QTimer::singleShot(300, [&] {
    auto* wiz = shown<gui::SetupWizard>();
    ASSERT_NE(wiz, nullptr);
    wiz->resize(wiz->minimumSize());
    auto* welcome = dynamic_cast<gui::WelcomePage*>(wiz->page(0));
    welcome->name->setText("Tiệm Thử");
    picture(wiz, "wizard-1-welcome");
    wiz->next();
    auto* storage = dynamic_cast<gui::StoragePage*>(wiz->page(1));
    prompter->directory = rec;
    storage->browse();
    picture(wiz, "wizard-2-storage");
    wiz->next();
    auto* cams = dynamic_cast<gui::CamerasPage*>(wiz->page(2));
    QTimer::singleShot(300, [&] {
      auto* d = shown<gui::CameraDialog>();
      ASSERT_NE(d, nullptr);
      d->conn->setCurrentIndex(d->conn->findData("custom"));
      d->name->setText("Cổng");
      d->main_url->setText(cam.url("/main", false));
      d->save();
    });
    cams->add();
    picture(wiz, "wizard-3-cameras");
    wiz->next();
    auto* acc = dynamic_cast<gui::AccountPage*>(wiz->page(3));
    acc->pw->setText("mk1234");
    acc->pw2->setText("mk1234");
    picture(wiz, "wizard-4-account");
    wiz->next();
    auto* start = dynamic_cast<gui::StartupPage*>(wiz->page(4));
    start->service->setChecked(false);
    start->full->setChecked(false);
    picture(wiz, "wizard-5-startup");
    drove = true;
    wiz->accept();
  });

  gui::Startup seams;
  seams.prompter = prompter;
  const QStringList service{korvessa::testing::test_bin_dir() + "/korvessa", "--recorder"};
  // The wizard as the first start makes it, its Finish starting this build's service.
  seams.wizard = [&](config::Config& cfg) {
    gui::SetupEnv env;
    env.start_service = [&] { recorder_ctl::start(service); };
    gui::SetupWizard wizard(cfg, nullptr, prompter, std::move(env));
    wizard.exec();
  };
  seams.make_window = [&](std::shared_ptr<config::Config> cfg) {
    return std::make_unique<gui::MainWindow>(cfg, prompter, service);
  };
  QStringList found;
  seams.exec = [&] {
    pump_until([&] { return !(found = segments(rec)).isEmpty(); }, 60);
    return 0;
  };
  gui::start(*qApp, state, seams);
  recorder_ctl::stop();
  gui::attach_state(*qApp, nullptr);

  ASSERT_TRUE(drove);
  EXPECT_FALSE(found.isEmpty()) << "no recording from the camera within a minute";
  for (const QString& f : found) EXPECT_TRUE(f.contains("CAM01")) << f.toStdString();

  const auto cfg = config::Config::load();
  EXPECT_EQ(cfg.settings.app_name, "Tiệm Thử");
  EXPECT_EQ(cfg.settings.recordings_dir, rec);
  EXPECT_TRUE(cfg.settings.auto_record);
  EXPECT_FALSE(cfg.settings.start_fullscreen);
  ASSERT_EQ(cfg.cameras.size(), 1u);
  EXPECT_EQ(cfg.cameras[0]->name, "Cổng");
  ASSERT_EQ(cfg.settings.users.size(), 2u);
  EXPECT_EQ(cfg.settings.users[0]["name"], "admin");
  EXPECT_TRUE(accounts::check(cfg.settings.users[0], "mk1234"));
  EXPECT_EQ(cfg.settings.users[1]["role"], accounts::VIEWER);
  EXPECT_EQ(cfg.settings.auto_login_user, "nguoixem");
  struct stat st {};
  ASSERT_EQ(::stat(paths::config_file().toLocal8Bit().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_TRUE(QFile::exists(home.root() + "/.config/autostart/korvessa.desktop"));
  EXPECT_FALSE(QFile::exists(home.root() + "/.config/systemd/user/korvessa-recorder.service"));
  log::detail::reset_sink();
}
