/*
 * Drives the setup wizard without showing it and checks what it saves, what it hands back to the
 * configuration it was opened on and which host steps it runs. The fixture saves a one-camera
 * configuration in a temporary home and replaces the host with callbacks, several of which write
 * to one shared log, so the order of steps can be compared as text. Tests adjust those callbacks
 * first, then build a wizard, work on its pages by id (0 welcome, 1 storage, 2 cameras, 3 account,
 * 4 startup) and finish or cancel. Warnings and refusals are read from the fake prompter's boxes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

#include "core/base/paths.h"
#include "core/model/accounts.h"
#include "gui/setup/setup_wizard.h"
#include "gui/setup/wizard_pages.h"
#include "support/fake_prompt.h"
#include "support/fake_tools.h"
#include "support/temp_home.h"

namespace korvessa::gui {
namespace {

using testing::FakePrompter;
using testing::TempHome;

// A file that cannot be opened reads as empty, the same as an empty file. SetUp has saved the
// configuration by the time a test compares its bytes.
QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A wizard over a private data folder, with the host, the disks and the sub-dialogs replaced.
class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live.settings.app_name = "Cửa hàng";
    // The default folder is fixed once per process, under whichever HOME an earlier test had.
    live.settings.recordings_dir = home.root() + "/DVR_Recordings";
    auto cam = std::make_shared<config::Camera>(1);
    cam->host = "10.0.0.1";
    cam->name = "Cổng";
    live.cameras.push_back(cam);
    // Puts a known file on disk, so that a cancelled wizard can be shown to have left it
    // untouched.
    live.save();
    // The callbacks capture the fixture and look at its flags when they are called, so a test may
    // change `enabled`, `linger` or `install_error` without replacing them.
    env.service_enabled = [this] {
      calls << "enabled?";
      return enabled;
    };
    env.install_service = [this] {
      calls << "install";
      if (!install_error.empty()) throw std::runtime_error(install_error);
    };
    env.linger_enabled = [this] {
      calls << "linger?";
      return linger;
    };
    env.set_gui_autostart = [this](bool on, const QString& name) {
      // The bool is written as 1 or 0, so switching on for "Kho cũ" logs "autostart 1 Kho cũ".
      calls << QString("autostart %1 %2").arg(on).arg(name);
      // The configuration is on disk before the host steps run.
      saved_name_then = config::Config::load().settings.app_name;
    };
    env.start_service = [this] {
      // The boxes shown by then: the service must not wait for any of them.
      calls << QString("start after %1 boxes").arg(prompter->boxes.size());
    };
    env.list_disks = [] { return std::vector<disks::Disk>{}; };
    env.mounts = [] { return std::vector<removable::Mount>{}; };
    // 5 << 30 is 5368709120 bytes, or 5 GiB. That does not fit in 32 bits, hence the 64-bit type
    // before the shift.
    env.free_bytes = [](const QString&) { return std::int64_t{5} << 30; };
    env.home_folder = home.root() + "/DVR_Recordings";
    env.user_home = home.root();
    // An empty optional stands for a dialog closed without a result. camera_dialog gives the same
    // until a test fills `next_cameras`.
    env.scan_dialog = [](config::Config&, QWidget*) { return std::optional<std::vector<config::Camera>>{}; };
    env.camera_dialog = [this](config::Config&, QWidget*) { return next_cameras; };
  }

  std::unique_ptr<SetupWizard> make() {
    auto w = std::make_unique<SetupWizard>(live, nullptr, prompter, env);
    // QWizard enters its start page when it is shown or restarted. The wizard is not shown here,
    // so without this call currentId() would stay at -1 and next() would lead nowhere.
    w->restart();
    return w;
  }
  template <class Page>
  Page* page(SetupWizard& w, int id) {
    // Gives null when the id is unknown or the page is of another type. Pages can be fetched
    // before they are visited, which lets tests fill in page 3 while page 0 is current.
    return dynamic_cast<Page*>(w.page(id));
  }

  // Members are built in this order and destroyed in reverse, so the temporary home is in place
  // before `live` and outlasts it.
  TempHome home;
  config::Config live;
  std::shared_ptr<FakePrompter> prompter = std::make_shared<FakePrompter>();
  SetupEnv env;
  QStringList calls;
  bool enabled = false;
  bool linger = true;
  std::string install_error;
  QString saved_name_then;
  std::optional<std::vector<config::Camera>> next_cameras;
};

TEST_F(WizardTest, FinishSavesTheCopyAdoptsItAndSetsUpAutostart) {
  auto w = make();
  page<WelcomePage>(*w, 0)->name->setText("  Tiệm Vàng Kim  ");
  // next() validates the page again by itself, so validating twice must give the same result.
  ASSERT_TRUE(w->validateCurrentPage());
  w->next();
  auto* storage = page<StoragePage>(*w, 1);
  ASSERT_EQ(storage->combo->count(), 1);  // only the home entry: no data disk here
  EXPECT_TRUE(storage->info->text().contains("ổ hệ thống"));
  w->next();
  // Leaving the storage page is what creates the folder; the cameras page is already current here.
  EXPECT_TRUE(QDir(home.root() + "/DVR_Recordings").exists());
  auto* cams = page<CamerasPage>(*w, 2);
  ASSERT_EQ(cams->list->count(), 1);
  EXPECT_EQ(cams->list->item(0)->text(), "CAM01 - Cổng  –  10.0.0.1");
  config::Camera added(2);
  added.host = "10.0.0.2";
  // add() takes its result from the camera dialog, which now returns camera 2. That id is new to
  // the list, so the row is added beside camera 1.
  next_cameras = std::vector<config::Camera>{added};
  cams->add();
  ASSERT_EQ(cams->list->count(), 2);
  EXPECT_EQ(live.cameras.size(), 1u) << "the pages edit a copy";
  w->next();
  auto* acc = page<AccountPage>(*w, 3);
  acc->pw->setText("1234");
  acc->pw2->setText("1234");
  w->next();
  ASSERT_EQ(w->currentId(), 4);
  auto* start = page<StartupPage>(*w, 4);
  start->motion->setChecked(false);
  w->accept();

  EXPECT_EQ(w->result(), QDialog::Accepted);
  // The full order for a host with nothing installed: ask, install, check lingering, write the
  // autostart entry, start the service. The name in the log is already the trimmed one.
  EXPECT_EQ(calls, QStringList({"enabled?", "install", "linger?", "autostart 1 Tiệm Vàng Kim", "start after 0 boxes"}));
  EXPECT_EQ(saved_name_then, "Tiệm Vàng Kim");
  EXPECT_TRUE(prompter->boxes.empty());
  const auto file = config::Config::load();
  EXPECT_EQ(file.settings.app_name, "Tiệm Vàng Kim");
  EXPECT_EQ(file.settings.recordings_dir, home.root() + "/DVR_Recordings");
  EXPECT_TRUE(file.settings.start_fullscreen);
  EXPECT_TRUE(file.settings.auto_record);
  EXPECT_FALSE(file.settings.motion_events);
  EXPECT_EQ(file.cameras.size(), 2u);
  // One is the administrator with the password typed above, the other the viewer, whose box was
  // left ticked. The viewer is the account that logs in by itself.
  EXPECT_EQ(file.settings.users.size(), 2u);
  EXPECT_EQ(file.settings.auto_login_user, "nguoixem");
  struct stat st {};
  ASSERT_EQ(::stat(paths::config_file().toLocal8Bit().constData(), &st), 0);
  // The mask drops the file type and leaves the permission bits: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // The caller's configuration is the saved one; the unchanged camera keeps its record.
  EXPECT_EQ(live.settings, file.settings);
  ASSERT_EQ(live.cameras.size(), 2u);
}

TEST_F(WizardTest, HostStepsFollowTheStartupChoices) {
  // `service` and `gui` are the ticks on the startup page; `enabled`, `linger` and `error` are
  // what the host answers. The last two fields are the expected log and the expected warning,
  // where an empty text means no box at all.
  struct Case {
    bool service, gui, enabled, linger;
    std::string error;
    QStringList calls;
    QString warning;
  };
  const QString linger_off = "Chưa bật được chế độ chạy khi chưa đăng nhập: dịch vụ ghi hình chỉ ghi sau khi "
                             "đăng nhập vào Linux. Bật lại trong Hệ thống → Kiểm tra chế độ đầu ghi.";
  // In the first row the service is already enabled, so neither the install nor the lingering
  // check runs, and `linger` being false brings no warning. In the second the service is not
  // wanted, so the host is not even asked, yet the autostart entry is written as off and the
  // recorder still starts.
  const Case cases[] = {
      {true, true, true, false, "", {"enabled?", "autostart 1 Cửa hàng", "start after 0 boxes"}, ""},
      {false, false, false, false, "", {"autostart 0 Cửa hàng", "start after 0 boxes"}, ""},
      // A failed install is told, but only once the service has been started.
      {true, true, false, true, "Failed to enable unit", {"enabled?", "install", "start after 0 boxes"},
       "Chưa cài được tự động chạy:\nFailed to enable unit"},
      // Installed, but lingering stayed off: said, and the autostart entry still written.
      {true, true, false, false, "", {"enabled?", "install", "linger?", "autostart 1 Cửa hàng", "start after 0 boxes"},
       linger_off},
  };
  for (const auto& c : cases) {
    calls.clear();
    prompter->boxes.clear();
    enabled = c.enabled;
    linger = c.linger;
    install_error = c.error;
    auto w = make();
    // With the account box off, page 3 accepts empty passwords. Otherwise next() would stay on
    // that page and the loop below would never end.
    page<AccountPage>(*w, 3)->enable->setChecked(false);
    while (w->currentId() != 4) w->next();
    auto* start = page<StartupPage>(*w, 4);
    start->service->setChecked(c.service);
    start->gui->setChecked(c.gui);
    w->accept();
    EXPECT_EQ(w->result(), QDialog::Accepted);
    EXPECT_EQ(calls, c.calls);
    if (c.warning.isEmpty()) {
      EXPECT_TRUE(prompter->boxes.empty());
    } else {
      // The log said "start after 0 boxes", so this single box came after the service was started.
      ASSERT_EQ(prompter->boxes.size(), 1u);
      EXPECT_EQ(prompter->boxes[0].title, "Tự động chạy");
      EXPECT_EQ(prompter->boxes[0].text, c.warning);
    }
  }
}

TEST_F(WizardTest, FinishRunsTheHostCommandsOffTheGuiThreadAndSaysWhenLingeringFailed) {
  // The real host integration against stand-ins; the reload takes a second, as a busy systemd may.
  testing::FakeTools tools(home.root() + "/tools");
  // The user name reaches loginctl as an argument, so it is fixed here to make the expected
  // command lines the same on every machine.
  testing::EnvGuard user("USER", "shop");
  // The subcommand is the second argument because the first is --user.
  tools.add("systemctl", "case \"$2\" in daemon-reload) sleep 1;; esac; exit 0");
  tools.add("loginctl", "case \"$1\" in enable-linger) echo 'Could not enable linger: Access denied' >&2; exit 1;; "
                        "show-user) echo Linger=no;; esac; exit 0");
  env.service_enabled = {};
  env.install_service = {};
  env.linger_enabled = {};
  int ticks = 0;
  QTimer tick;
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  auto w = make();
  page<AccountPage>(*w, 3)->enable->setChecked(false);
  while (w->currentId() != 4) w->next();
  tick.start();
  w->accept();
  tick.stop();
  EXPECT_EQ(w->result(), QDialog::Accepted);
  // The timer can fire only while events are handled. One second at 10 ms allows about 100 ticks,
  // and a blocked GUI thread would give none, so more than 5 tells the two apart even on a slow
  // machine.
  EXPECT_GT(ticks, 5) << "the event loop went on while the commands ran";
  // enable-linger fails, yet show-user is still run: its "Linger=no" is the state the warning
  // rests on.
  EXPECT_EQ(tools.calls(), (std::vector<std::string>{"systemctl [--user] [daemon-reload]",
                                                     "systemctl [--user] [enable] [korvessa-recorder.service]",
                                                     "loginctl [enable-linger] [shop]",
                                                     "loginctl [show-user] [shop] [-p] [Linger]"}));
  EXPECT_EQ(calls, QStringList({"autostart 1 Cửa hàng", "start after 0 boxes"}));
  ASSERT_EQ(prompter->boxes.size(), 1u);
  EXPECT_EQ(prompter->boxes[0].title, "Tự động chạy");
  EXPECT_TRUE(prompter->boxes[0].text.startsWith("Chưa bật được chế độ chạy khi chưa đăng nhập"));
  EXPECT_FALSE(prompter->boxes[0].text.contains("Access denied")) << "the raw text goes to the log";
}

TEST_F(WizardTest, CancelLeavesTheCameraAsItWasAfterAnUnrelatedSave) {
  const QByteArray before = read(paths::config_file());
  auto w = make();
  w->next();
  w->next();
  // The dialog returns a camera with id 1, which is already in the list, so the entry is replaced
  // and the new address shows in row 0.
  config::Camera changed(1);
  changed.host = "10.9.9.9";
  changed.name = "Đổi";
  next_cameras = std::vector<config::Camera>{changed};
  page<CamerasPage>(*w, 2)->add();
  ASSERT_TRUE(page<CamerasPage>(*w, 2)->list->item(0)->text().contains("10.9.9.9"));
  w->reject();
  EXPECT_EQ(w->result(), QDialog::Rejected);
  EXPECT_TRUE(calls.isEmpty());
  EXPECT_EQ(read(paths::config_file()), before);
  live.settings.show_time = !live.settings.show_time;  // some later, unrelated save
  live.save();
  const auto file = config::Config::load();
  ASSERT_EQ(file.cameras.size(), 1u);
  EXPECT_EQ(file.cameras[0]->host, "10.0.0.1");
  EXPECT_EQ(file.cameras[0]->name, "Cổng");
}

TEST_F(WizardTest, CancelKeepsWhatASubDialogSaved) {
  // The sub-dialog saves the configuration it is given, so its change is on disk before the wizard
  // itself is finished or cancelled.
  env.disk_dialog = [](config::Config& cfg, QWidget*) {
    cfg.settings.recordings_dir = "/mnt/new/DVR";
    cfg.settings.storage_limit_gb = 0;
    cfg.save();
  };
  env.dvr_dialog = [](config::Config& cfg, QWidget*) {
    cfg.settings.bios_power_done = true;
    cfg.save();
  };
  auto w = make();
  w->next();
  page<StoragePage>(*w, 1)->manage_disks();
  // The combo must follow the folder the sub-dialog chose; a stale entry would put the old folder
  // back when the page is validated.
  EXPECT_EQ(page<StoragePage>(*w, 1)->combo->currentData().toString(), "/mnt/new/DVR");
  page<StartupPage>(*w, 4)->dvr_mode();
  w->reject();
  EXPECT_EQ(w->result(), QDialog::Rejected);
  EXPECT_TRUE(calls.isEmpty());
  // The disk formatted and made the main storage stays so, in the file and in the caller's
  // configuration, which a later save of the caller's would otherwise write back.
  EXPECT_TRUE(w->kept_saves());
  EXPECT_EQ(live.settings.recordings_dir, "/mnt/new/DVR");
  EXPECT_TRUE(live.settings.bios_power_done);
  live.save();
  EXPECT_EQ(config::Config::load().settings.recordings_dir, "/mnt/new/DVR");
  ASSERT_EQ(live.cameras.size(), 1u);
  EXPECT_EQ(live.cameras[0]->host, "10.0.0.1");

  // Nothing saved on the way: nothing kept.
  auto plain = make();
  plain->reject();
  EXPECT_FALSE(plain->kept_saves());
}

TEST_F(WizardTest, FinishSavesThroughTheOpenersSaveAndAFailedSaveChangesNothing) {
  int saves = 0;
  bool fail = true;
  // Locals are captured by reference, so flipping `fail` later changes what the same wizard meets
  // on its second try.
  env.save = [&](config::Config& given) {
    ++saves;
    // The opener saves the configuration it holds, which is the copy by now.
    EXPECT_EQ(&given, &live);
    EXPECT_EQ(given.settings.app_name, "Mới");
    if (fail) throw std::runtime_error("đĩa đầy");
    given.save();
  };
  auto w = make();
  page<WelcomePage>(*w, 0)->name->setText("Mới");
  page<AccountPage>(*w, 3)->enable->setChecked(false);
  while (w->currentId() != 4) w->next();
  w->accept();
  EXPECT_EQ(saves, 1);
  // The failed save leaves the wizard unaccepted, puts the caller's old name back and runs no host
  // step, since those come after a successful save.
  EXPECT_NE(w->result(), QDialog::Accepted);
  EXPECT_EQ(live.settings.app_name, "Cửa hàng");
  ASSERT_EQ(prompter->boxes.size(), 1u);
  EXPECT_TRUE(prompter->boxes[0].text.startsWith("Không lưu được cấu hình: "));
  EXPECT_TRUE(prompter->boxes[0].text.contains("đĩa đầy"));
  EXPECT_TRUE(calls.isEmpty());
  fail = false;
  // The same wizard is accepted again, so the first failure must not have lost what was entered.
  w->accept();
  EXPECT_EQ(w->result(), QDialog::Accepted);
  EXPECT_EQ(config::Config::load().settings.app_name, "Mới");
}

TEST_F(WizardTest, RestoreFinishesAtOnceWithTheRestoredConfiguration) {
  // The callback writes the restored file itself and reports success. The wizard has to load it
  // from disk, as nothing else carries the new values.
  env.restore = [](QWidget*) {
    config::Config restored;
    restored.settings.app_name = "Kho cũ";
    restored.settings.auto_record = false;  // the restored file's choice: nothing started
    restored.cameras.push_back(std::make_shared<config::Camera>(5));
    restored.save();
    return true;
  };
  auto w = make();
  page<WelcomePage>(*w, 0)->name->setText("ignored");
  page<WelcomePage>(*w, 0)->restore();
  EXPECT_EQ(w->result(), QDialog::Accepted);
  EXPECT_TRUE(w->restored());
  // There is no start entry because auto_record is off in the restored file. The autostart entry
  // has the restored name and not the "ignored" one typed on the page.
  EXPECT_EQ(calls, QStringList({"enabled?", "install", "linger?", "autostart 1 Kho cũ"}));
  EXPECT_EQ(config::Config::load().settings.app_name, "Kho cũ");
  EXPECT_EQ(live.settings.app_name, "Kho cũ");

  // A cancelled restore leaves everything.
  env.restore = [](QWidget*) { return false; };
  calls.clear();
  auto w2 = make();
  page<WelcomePage>(*w2, 0)->restore();
  EXPECT_FALSE(w2->restored());
  EXPECT_EQ(w2->currentId(), 0);
  EXPECT_TRUE(calls.isEmpty());
}

TEST_F(WizardTest, AccountPageRefusesAndKeepsExistingAdministrators) {
  auto w = make();
  w->next();
  w->next();
  w->next();
  auto* acc = page<AccountPage>(*w, 3);
  // Each row holds the name, the password, its repetition and the expected message. "123" falls
  // one short of the four characters needed, "  " is empty once trimmed, and " nguoixem " matches
  // the viewer's name once trimmed.
  const std::tuple<const char*, const char*, const char*, const char*> refused[] = {
      {"admin", "123", "123", "Nhập tên đăng nhập và mật khẩu (ít nhất 4 ký tự)."},
      {"  ", "12345", "12345", "Nhập tên đăng nhập và mật khẩu (ít nhất 4 ký tự)."},
      {"admin", "12345", "54321", "Hai lần nhập mật khẩu không giống nhau."},
      // The viewer box is ticked: the administrator cannot take the viewer's name.
      {" nguoixem ", "12345", "12345",
       "Tên \"nguoixem\" dành cho tài khoản Người xem tự đăng nhập – hãy đặt tên khác cho tài khoản quản trị."},
  };
  for (const auto& [name, pw, pw2, text] : refused) {
    prompter->boxes.clear();
    acc->user->setText(name);
    acc->pw->setText(pw);
    acc->pw2->setText(pw2);
    EXPECT_FALSE(w->validateCurrentPage()) << name << pw;
    ASSERT_EQ(prompter->boxes.size(), 1u);
    EXPECT_EQ(prompter->boxes[0].title, "Mật khẩu");
    EXPECT_EQ(prompter->boxes[0].text, text);
  }
  // The refused attempts must not leave a half-made account in the wizard's copy.
  EXPECT_TRUE(w->config().settings.users.empty());
  // Without the viewer the name is free.
  acc->viewer->setChecked(false);
  // The fields still hold the last refused row, so unticking the viewer is the one thing that
  // changed.
  EXPECT_TRUE(w->validateCurrentPage());
  ASSERT_EQ(w->config().settings.users.size(), 1u);
  EXPECT_EQ(accounts::member(w->config().settings.users[0], "role"), accounts::ADMIN);
  // Empties the copy again, so that the check below shows the switched-off page adds no account of
  // its own.
  w->config().settings.users = config::Json::array();
  acc->viewer->setChecked(true);
  acc->enable->setChecked(false);
  EXPECT_FALSE(acc->pw->isEnabled());
  EXPECT_FALSE(acc->viewer->isEnabled());
  EXPECT_TRUE(w->validateCurrentPage());
  EXPECT_TRUE(w->config().settings.users.empty());

  // Opened again on a configuration with an administrator: everything kept.
  live.settings.users = config::Json::array({accounts::make_user("chu", accounts::ADMIN, "abcd")});
  // The wizard copies `live` when it is built, so the administrator had to be added first. The
  // loop gets to page 3 without a password being typed.
  auto again = make();
  while (again->currentId() != 3) again->next();
  auto* kept = page<AccountPage>(*again, 3);
  EXPECT_FALSE(kept->enable->isChecked());
  EXPECT_FALSE(kept->enable->isEnabled());
  EXPECT_FALSE(kept->user->isEnabled());
  EXPECT_EQ(kept->enable->text(), "Đã có tài khoản quản trị – giữ nguyên (đổi trong Hệ thống → Tài khoản)");
  again->next();
  EXPECT_EQ(again->config().settings.users, live.settings.users);
}

TEST_F(WizardTest, StoragePageFolderThatCannotBeMadeKeepsThePage) {
  // A plain file takes the place of the parent folder, so creating "blocked/DVR" fails whatever
  // rights the test runs with.
  QFile blocker(home.root() + "/blocked");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  prompter->directory = home.root() + "/blocked/DVR";
  auto w = make();
  w->next();
  auto* storage = page<StoragePage>(*w, 1);
  storage->browse();
  // Choosing a folder does not test it. The path is listed and selected as given, and the failure
  // appears when the page is validated.
  EXPECT_EQ(storage->combo->currentData().toString(), home.root() + "/blocked/DVR");
  EXPECT_EQ(storage->combo->currentText(), "📁 " + home.root() + "/blocked/DVR");
  EXPECT_FALSE(w->validateCurrentPage());
  ASSERT_FALSE(prompter->boxes.empty());
  EXPECT_EQ(prompter->boxes.back().title, "Nơi lưu");
  EXPECT_TRUE(prompter->boxes.back().text.startsWith("Không tạo được thư mục " + home.root() + "/blocked/DVR:\n"));
  EXPECT_EQ(w->currentId(), 1);
}

TEST_F(WizardTest, WelcomeNameTrimmedOrDefaultAndFullCameraListAddsNothing) {
  const std::pair<const char*, const char*> names[] = {{"", "Korvessa"}, {"   ", "Korvessa"}, {" An Phát ", "An Phát"}};
  auto w = make();
  auto* welcome = page<WelcomePage>(*w, 0);
  EXPECT_EQ(welcome->name->text(), "Cửa hàng");
  for (const auto& [typed, stored] : names) {
    welcome->name->setText(typed);
    EXPECT_TRUE(welcome->validatePage());
    // A name that is empty after trimming falls back to the default, and " An Phát " loses its
    // outer spaces. The page is validated directly, without moving on.
    EXPECT_EQ(w->config().settings.app_name, stored) << typed;
  }

  int dialogs = 0;
  env.camera_dialog = [&](config::Config&, QWidget*) {
    ++dialogs;
    return std::optional<std::vector<config::Camera>>{};
  };
  // `live` already has camera 1, so adding 2 up to MAX_CAMERAS fills the list exactly.
  for (int n = 2; n <= config::MAX_CAMERAS; ++n) live.cameras.push_back(std::make_shared<config::Camera>(n));
  auto full = make();
  auto* cams = page<CamerasPage>(*full, 2);
  cams->refresh();
  EXPECT_EQ(cams->list->count(), config::MAX_CAMERAS);
  cams->add();
  // A full list is caught before the dialog opens, so nobody fills in a camera that could not be
  // added.
  EXPECT_EQ(dialogs, 0);
  full->config().cameras.clear();
  cams->refresh();
  // An empty list still has one row, the placeholder text, so a row count of 1 does not by itself
  // mean one camera.
  ASSERT_EQ(cams->list->count(), 1);
  EXPECT_EQ(cams->list->item(0)->text(), "(chưa có camera)");
}

TEST_F(WizardTest, StartupPageStartsFromTheConfigurationsMotionSwitch) {
  live.settings.motion_events = false;
  auto w = make();
  auto* start = page<StartupPage>(*w, 4);
  EXPECT_FALSE(start->motion->isChecked());
  // These three start ticked although `enabled` is false for this host; the motion box is the one
  // that takes its state from the changed switch.
  EXPECT_TRUE(start->service->isChecked());
  EXPECT_TRUE(start->gui->isChecked());
  EXPECT_TRUE(start->full->isChecked());
  // The title carries the program's name and not the shop name "Cửa hàng" from the configuration.
  EXPECT_EQ(w->windowTitle(), "Cài đặt ban đầu – Korvessa");
  EXPECT_EQ(w->buttonText(QWizard::CancelButton), "Để sau");
  EXPECT_EQ(w->buttonText(QWizard::FinishButton), "Hoàn tất");
}

}  // namespace
}  // namespace korvessa::gui
