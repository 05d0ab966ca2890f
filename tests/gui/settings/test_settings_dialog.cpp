// The settings dialog offscreen: what Save writes and what it leaves, Cancel, the storage tab's
// sub-dialogs on drafts, the boot option against stand-ins for systemctl and loginctl, and the
// retention estimate on recordings ffmpeg wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <sys/time.h>
#include <unistd.h>

#include <system_error>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>

#include "core/base/fileio.h"
#include "core/base/paths.h"
#include "core/host/alarm.h"
#include "core/host/autostart.h"
#include "core/model/accounts.h"
#include "gui/common/branding.h"
#include "gui/accounts/accounts_dialog.h"
#include "gui/settings/settings_dialog.h"
#include "gui/shell/scoped_env.h"
#include "support/fake_prompt.h"
#include "support/gui_wait.h"
#include "support/fake_tools.h"
#include "support/recording_fixture.h"
#include "support/temp_home.h"
#include "support/x11_helpers.h"

namespace korvessa {
namespace {

using config::Config;
using config::Json;
using gui::SettingsDialog;
using testing::FakePrompter;

// Gives an empty string for a file that cannot be opened, so a contains() check on a missing file
// simply fails.
QString read_text(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// Common ground for the dialog tests: a temporary home, a config with two unlike cameras, and an
// environment whose callbacks are replaced so that no test touches the real service, disks or
// autostart entry. The home is declared first and so destroyed last, after everything that refers
// to paths below it. The callbacks capture the fixture, so dialogs must not outlive it.
struct SettingsFixture : ::testing::Test {
  testing::TempHome home;
  Config config;
  std::shared_ptr<FakePrompter> prompts = std::make_shared<FakePrompter>();
  gui::SettingsEnv env;
  // Host calls in the order they came. Queries are logged with a trailing "?", which lets a test
  // tell them from calls that change something.
  std::vector<std::string> host_calls;
  // What the stubbed service_running answers; a test sets it before opening the dialog.
  bool running = false;
  // Counts the calls of env.save_config, not the config.save() calls a test makes itself.
  int saves = 0;

  void SetUp() override {
    config.settings.recordings_dir = home.root() + "/DVR_Recordings";
    config.settings.snapshot_dir = home.root() + "/Pictures/Korvessa";
    config.settings.users = Json::array({accounts::make_user("chu", accounts::ADMIN, "chu1")});
    config.settings.extra_storages =
        Json::array({Json{{"id", "e1"}, {"name", "Kho"}, {"path", (home.root() + "/extra").toStdString()}}});
    // Both cameras use this schedule, so a change of one camera's schedule_id stands out against
    // the other.
    config.settings.segment_schedules = Json::array({Json{{"id", "s1"}, {"name", "Ban ngày"}}});
    for (int n : {1, 2}) {
      auto cam = std::make_shared<config::Camera>(n);
      cam->name = n == 1 ? "Cổng" : "Kho";
      // One camera of each mode, so that a test can swap the two and see both directions of the
      // smart list's ticks.
      cam->record_mode = n == 1 ? "smart" : "continuous";
      cam->schedule_id = "s1";
      cam->motion_events = false;
      config.cameras.push_back(cam);
    }
    // Neutral answers: no recorder status, no disks, nothing enabled. Tests that need more replace
    // single callbacks before they open the dialog.
    env.camera_states = [] { return recorder_status::Status{}; };
    env.list_disks = [] { return std::vector<disks::Disk>{}; };
    env.gui_autostart_enabled = [] { return false; };
    env.service_active = [] { return false; };
    env.linger_enabled = [] { return false; };
    env.play_alarm = [] { return true; };
    auto& h = env.host;
    h.service_installed = [this] { host_calls.push_back("installed?"); return false; };
    h.service_enabled = [this] { host_calls.push_back("enabled?"); return false; };
    h.install_service = [this] { host_calls.push_back("install"); };
    h.uninstall_service = [this] { host_calls.push_back("uninstall"); };
    h.start_service = [this] { host_calls.push_back("start unit"); return true; };
    // Not logged, unlike its neighbours, so it is absent from the call lists the tests expect.
    h.service_running = [this] { return running; };
    h.stop_recorder = [this] { host_calls.push_back("stop"); };
    h.start_recorder = [this] { host_calls.push_back("start direct"); };
    h.set_gui_autostart = [this](bool on, const QString& name) {
      host_calls.push_back((on ? "autostart on " : "autostart off ") + name.toStdString());
    };
    // Counts and then really saves, so a test can also load the file again and compare it.
    env.save_config = [this](const Config& c) {
      ++saves;
      c.save();
    };
  }

  // Opens the dialog and waits until the work it starts on opening is finished, so the labels and
  // tables hold their final values. A test that wants to see the state in between has to construct
  // the dialog itself.
  std::unique_ptr<SettingsDialog> open(int tab = 0) {
    auto d = std::make_unique<SettingsDialog>(config, nullptr, tab, prompts, env);
    settle(*d);
    return d;
  }
  // Returns void because the ASSERT macros need that. A timeout leaves only this function; the
  // calling test goes on with the failure recorded.
  static void settle(SettingsDialog& d) {
    ASSERT_TRUE(testing::pump_until([&] { return !d.busy(); }, 60));
  }
  // Save may still be busy when save() returns, so the dialog's result is read only after the
  // wait.
  static int save_and_wait(SettingsDialog& d) {
    d.save();
    testing::pump_until([&] { return !d.busy(); }, 60);
    return d.result();
  }
};

TEST_F(SettingsFixture, OpensOnTheAskedTab) {
  // Numbers outside the three tabs, above or below, fall back to the first one.
  for (const auto& [asked, shown] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}, {7, 0}, {-1, 0}}) {
    auto d = open(asked);
    EXPECT_EQ(d->ui().tabs->currentIndex(), shown) << asked;
  }
}

// First an untouched Save must leave the file identical byte for byte, then a Save with many edits
// must change exactly the edited fields. The second part compares the whole config as Json, so a
// field that changed by accident shows up too.
TEST_F(SettingsFixture, SaveWritesItsFieldsAndNothingElse) {
  config.save();
  const QString before_file = read_text(paths::config_file());
  {
    // Unchanged, Save and the opener's write leave the file exactly as it was.
    auto d = open();
    ASSERT_EQ(save_and_wait(*d), QDialog::Accepted);
    config.save();
    EXPECT_EQ(read_text(paths::config_file()), before_file);
  }
  const Config before = config.clone();
  // Drops the calls logged by the first dialog, so that the list checked at the end belongs to the
  // second one alone.
  host_calls.clear();
  auto d = open();
  const auto& ui = d->ui();
  // Only blanks: the stored name falls back to "Korvessa", which the autostart entry then carries
  // as well.
  ui.app_name2->setText("   ");  // mirrors into app_name
  EXPECT_EQ(ui.app_name->text(), "   ");
  ui.show_time->setChecked(false);
  // The surrounding spaces must be trimmed before the folder is stored.
  ui.recordings_dir->setText("  " + home.root() + "/khac  ");
  ui.limit->setValue(120);
  // Entry 2 of the list stands for 60 minutes, the value expected below.
  ui.segment->setCurrentIndex(2);
  ui.retention->setValue(0);
  ui.record_sub->setChecked(false);
  ui.hd_days->setValue(9);  // disabled now, still stored
  ui.smart_pre->setValue(400);  // clamped to 300
  // Swaps the two ticks: camera 1 goes from smart to continuous and camera 2 the other way.
  ui.smart_list->item(0)->setCheckState(Qt::Unchecked);
  ui.smart_list->item(1)->setCheckState(Qt::Checked);
  ui.alarm_sound->setChecked(false);
  ui.alarm_minutes->setValue(7);
  // Chosen by its data rather than its position, so the order of the themes does not matter.
  ui.theme->setCurrentIndex(ui.theme->findData("dahua"));
  ui.brand_bar->setChecked(false);
  ASSERT_EQ(save_and_wait(*d), QDialog::Accepted);

  // The expected config needs cameras of its own. They are held by shared pointer, so a plain copy
  // would share them, and the edits below would change both sides of the comparison.
  Config expected = before.clone();
  auto& s = expected.settings;
  s.app_name = "Korvessa";
  s.show_time = false;
  s.recordings_dir = home.root() + "/khac";
  s.storage_limit_gb = 120;
  s.segment_minutes = 60;
  s.retention_days = 0;
  s.record_sub = false;
  s.hd_days = 9;
  s.smart_pre = 300;
  s.alarm_sound = false;
  s.alarm_minutes = 7;
  s.theme = "dahua";
  s.show_brand_bar = false;
  expected.cameras[0]->record_mode = "continuous";
  expected.cameras[1]->record_mode = "smart";
  EXPECT_EQ(config.to_json(), expected.to_json());
  // The boot option's state was read (not installed, so unticked) and the entry rewritten.
  EXPECT_EQ(host_calls, (std::vector<std::string>{"installed?", "enabled?", "installed?", "autostart off Korvessa"}));
}

// Covers each way out without saving: Cancel, a recordings folder that is blank or relative, and a
// snapshot folder that cannot be created. The config is compared once after all of them, so a leak
// from one attempt is still seen at the end.
TEST_F(SettingsFixture, CancelAndRefusedFoldersChangeNothing) {
  // Only the presence of the file counts here, so its content need not be an image.
  testing::write_file(gui::branding::logo_file(), "not really a png");
  const Json before = config.to_json();
  {
    auto d = open();
    d->ui().app_name->setText("Khác");
    d->ui().auto_gui->setChecked(true);
    d->ui().logo_clear->click();
    // The click just notes the removal; the file must survive the Cancel that follows.
    ASSERT_TRUE(d->logo_action());
    d->reject();
    EXPECT_EQ(d->result(), QDialog::Rejected);
  }
  EXPECT_TRUE(QFile::exists(gui::branding::logo_file()));
  // Blank and relative paths are refused alike. show_time is changed along with them, so a Save
  // that stored the other fields before checking the folder would be noticed.
  for (const QString& folder : {QString(""), QString("   "), QString("DVR"), QString("./x")}) {
    auto d = open();
    d->ui().recordings_dir->setText(folder);
    d->ui().show_time->setChecked(false);
    EXPECT_NE(save_and_wait(*d), QDialog::Accepted) << folder.toStdString();
    EXPECT_EQ(prompts->boxes.back().title, "Thư mục bản ghi");
  }
  // A snapshot folder that cannot be made (below a file, or in a folder without the right to
  // write) is told at Save, which leaves everything as it was.
  testing::write_file(home.root() + "/plain-file", "x");
  QDir().mkpath(home.root() + "/locked");
  // Read and execute without write: the folder can be entered, but nothing can be created in it.
  ASSERT_TRUE(QFile::setPermissions(home.root() + "/locked", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
  const bool root = ::geteuid() == 0;  // root writes anywhere: only the file case refuses
  for (const QString& folder : {home.root() + "/plain-file/shots", home.root() + "/locked/shots"}) {
    if (root && folder.contains("locked")) continue;
    auto d = open();
    d->ui().snapshot_dir->setText(folder);
    d->ui().show_time->setChecked(false);
    EXPECT_NE(save_and_wait(*d), QDialog::Accepted) << folder.toStdString();
    EXPECT_EQ(prompts->boxes.back().title, "Thư mục ảnh chụp");
    EXPECT_TRUE(prompts->boxes.back().text.contains(folder));
    // After the refusal the dialog must be usable again, so that the user can correct the folder.
    EXPECT_TRUE(d->isEnabled());
  }
  EXPECT_EQ(config.to_json(), before);
  EXPECT_EQ(saves, 0);
  // Opening the dialogs asks about the service, so the log is not empty, but each entry has to be
  // a query.
  for (const auto& call : host_calls) EXPECT_TRUE(call.ends_with("?")) << call;
  // A new folder that can be made is made at Save.
  auto d = open();
  d->ui().snapshot_dir->setText(home.root() + "/new/shots");
  EXPECT_EQ(save_and_wait(*d), QDialog::Accepted);
  EXPECT_TRUE(QFileInfo(home.root() + "/new/shots").isDir());
  EXPECT_EQ(config.settings.snapshot_dir, home.root() + "/new/shots");
}

// The stubs change fields that belong to their sub-dialog and also some that do not. Accepting
// must copy over just the former, and cancelling nothing at all.
TEST_F(SettingsFixture, SubDialogsEditDraftsAndSaveOnlyTheirOwnFields) {
  const Json before = config.to_json();
  Json schedules_seen;
  int minutes_seen = 0;
  // Captured by reference, so the same stubs answer as cancelled first and as accepted later.
  bool accept = false;
  env.edit_schedules = [&](Config& draft, QWidget*) {
    // The draft has to carry what the form shows, not what is stored. Entry 0 of the segment list,
    // picked but unsaved, arrives here as 15 minutes.
    minutes_seen = draft.settings.segment_minutes;
    draft.settings.segment_schedules = Json::array({Json{{"id", "s2"}}});
    draft.settings.holidays = Json::array({"2026-09-02"});
    draft.cameras[1]->schedule_id = "s2";
    // The app name and the camera's name are no business of the schedule dialog, so these edits
    // must be dropped even when it is accepted.
    draft.settings.app_name = "không được lưu";
    draft.cameras[1]->name = "không được lưu";
    return accept;
  };
  QString folder_seen;
  env.edit_locations = [&](Config& draft, QWidget*) {
    folder_seen = draft.settings.recordings_dir;
    draft.settings.extra_storages = Json::array();
    draft.cameras[0]->storage_id = "e9";
    // Another foreign field: the locations dialog may change extra_storages and the cameras'
    // storage_id, but not the retention.
    draft.settings.retention_days = 1;
    return accept;
  };
  auto d = open(1);
  d->ui().segment->setCurrentIndex(0);
  d->ui().recordings_dir->setText(home.root() + "/go");
  // First round with accept still false: both sub-dialogs see the draft, and their edits are
  // thrown away.
  d->edit_schedules();
  d->edit_locations();
  EXPECT_EQ(minutes_seen, 15);
  EXPECT_EQ(folder_seen, home.root() + "/go");
  EXPECT_EQ(config.to_json(), before);  // both cancelled
  EXPECT_EQ(saves, 0);

  accept = true;
  d->edit_schedules();
  d->edit_locations();
  // Each accepted sub-dialog is saved at once, without waiting for Save in the settings dialog.
  EXPECT_EQ(saves, 2);
  // Built from the state before, with just the five fields that the sub-dialogs own. The unsaved
  // folder and segment length in the form must not slip in.
  Json expected = before;
  expected["settings"]["segment_schedules"] = Json::array({Json{{"id", "s2"}}});
  expected["settings"]["holidays"] = Json::array({"2026-09-02"});
  expected["settings"]["extra_storages"] = Json::array();
  expected["cameras"][1]["schedule_id"] = "s2";
  expected["cameras"][0]["storage_id"] = "e9";
  EXPECT_EQ(config.to_json(), expected);
  // Loaded again from the file, so the accepted changes are known to be on disk and not merely in
  // memory.
  EXPECT_EQ(Config::load().to_json(), expected);
  // Cancelling the settings dialog afterwards keeps what the accepted sub-dialogs stored.
  d->reject();
  EXPECT_EQ(config.to_json(), expected);
}

// Accepting the accounts dialog without a change must write the users back with the same keys in
// the same order and the same indentation, or a harmless visit would rewrite the file.
TEST_F(SettingsFixture, AccountsDialogKeepsTheFileLayout) {
  config.save();
  const QString before = read_text(paths::config_file());
  gui::AccountsDialog d(config.settings, nullptr, prompts);
  d.accept();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  config.save();
  EXPECT_EQ(read_text(paths::config_file()), before);
  EXPECT_TRUE(before.contains("\n    \"users\": [\n      {\n        \"name\": \"chu\",\n        \"role\": "
                              "\"admin\",\n        \"salt\": \""));
}

// Builds a disk with a single partition. The device name comes from the model's first letter: "WD"
// gives /dev/sdw with the partition /dev/sdw1, so disks in one test need different initials.
disks::Disk fake_disk(const QString& model, bool system, const QString& label, const QStringList& mounts) {
  disks::Disk d;
  d.path = "/dev/sd" + model.left(1).toLower();
  d.model = model;
  d.size = 1000 * storage::GB;
  disks::Partition p;
  p.path = d.path + "1";
  p.label = label;
  p.fstype = "ext4";
  p.mountpoints = mounts;
  d.partitions = {p};
  return d;
}

// The disk list and the folder field follow each other: picking a disk writes its folder, and
// typing a folder selects the matching disk or one custom entry.
TEST_F(SettingsFixture, DiskChoiceFollowsTheFolder) {
  env.list_disks = [] {
    return std::vector<disks::Disk>{fake_disk("SYS", true, "", {"/"}),
                                    fake_disk("WD", false, "DVR1", {"/mnt/dvr1"})};
  };
  // The home folder lies under no mount but "/", which puts it on the first disk; hence the
  // "error" state below.
  config.settings.recordings_dir = home.root() + "/ghi";  // not the proposed folder of any disk
  auto d = open(1);
  auto* quick = d->ui().quick_disk;
  auto* folder = d->ui().recordings_dir;
  ASSERT_EQ(quick->count(), 3);  // the two disks and the custom entry of the stored folder
  EXPECT_EQ(quick->currentText(), folder->text() + "   (thư mục tự chọn)");
  EXPECT_EQ(d->ui().current_disk->property("state").toString(), "error");  // on the system disk
  quick->setCurrentIndex(1);
  d->quick_pick();
  // The proposed folder is the disk's mount point plus "/DVR".
  EXPECT_EQ(folder->text(), "/mnt/dvr1/DVR");
  EXPECT_EQ(d->ui().limit->value(), 0);
  EXPECT_EQ(d->ui().current_disk->text(), "<b>DVR1</b> – WD 1000.0 GB SSD (gắn tại /mnt/dvr1)");
  EXPECT_EQ(d->ui().current_disk->property("state").toString(), "ok");
  // Two changes in a row, as when typing. The custom entry has to be replaced by the second, or
  // each keystroke would leave one behind.
  folder->setText("/srv/a");
  folder->setText("/srv/ab");
  EXPECT_EQ(quick->count(), 3);  // one custom entry, replaced
  EXPECT_EQ(quick->currentData().toString(), "/srv/ab");
  // Typing exactly the folder proposed for a disk selects that disk again instead of a custom
  // entry.
  folder->setText("/mnt/dvr1/DVR");
  EXPECT_EQ(quick->currentIndex(), 1);
  // The folder chooser offers the home folder and the data disk's mount points.
  prompts->directory = "/mnt/dvr1/khac";
  // The button is matched by its text and by sharing its parent with the folder field, since the
  // text alone need not be unique. The loop stops after one click, so the chooser opens once.
  for (QPushButton* b : d->findChildren<QPushButton*>())
    if (b->text() == "Chọn…" && b->parentWidget() == folder->parentWidget()) {
      b->click();
      break;
    }
  // The system disk's "/" is not among the places offered.
  EXPECT_EQ(prompts->places, (QList<QUrl>{QUrl::fromLocalFile(QDir::homePath()), QUrl::fromLocalFile("/mnt/dvr1")}));
  // Titled by the folder it picks, without the form label's colon.
  ASSERT_FALSE(prompts->boxes.empty());
  EXPECT_EQ(prompts->boxes.back().title, "Thư mục bản ghi");
}

// The alarm test shows that it plays, through the player that plays it, and gives the button
// back when the sound ends.
TEST_F(SettingsFixture, TheAlarmTestShowsWhileItPlaysAndWhenItEnds) {
  QDir().mkpath(home.root() + "/bin");
  testing::write_file(home.root() + "/alarm.oga", "x");
  const QString ended = home.root() + "/ended";
  // A player that plays until the test lets it end.
  testing::write_script(home.root() + "/bin", "paplay",
                        "#!/bin/sh\nwhile [ ! -e '" + ended.toStdString() + "' ]; do sleep 0.05; done\n");
  const QByteArray path = home.root().toUtf8() + "/bin:" + qgetenv("PATH");
  korvessa::testing::ScopedEnv on_path("PATH", path);
  // Shared by both callbacks, so playing() asks about the very player that play() started.
  auto alarm = std::make_shared<alarm::Alarm>(QStringList{home.root() + "/alarm.oga"});
  env.play_alarm = [alarm] { return alarm->play(); };
  env.alarm_playing = [alarm] { return alarm->playing(); };
  auto d = open(0);
  QPushButton* button = d->ui().alarm_test;
  EXPECT_EQ(button->text(), "🔊 Thử còi");
  button->click();
  EXPECT_EQ(button->text(), "🔊 Đang phát…");
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(prompts->boxes.empty());
  // Creating this file ends the player's loop, so the test and not a sound's length decides when
  // the button comes back.
  testing::write_file(ended, "");
  ASSERT_TRUE(testing::wait_until([&] { return button->isEnabled(); }, 10000));
  EXPECT_EQ(button->text(), "🔊 Thử còi");
  // The timer that watches the player has to stop with it and not go on polling in an idle dialog.
  EXPECT_FALSE(d->alarm_watch()->isActive());
  EXPECT_TRUE(prompts->boxes.empty());  // it played: nothing to tell
}

// Starting the player succeeds here, so play() alone cannot tell that nothing was heard. The
// message depends on alarm_failed being asked after the player has ended.
TEST_F(SettingsFixture, AnAlarmPlayerThatFailsIsToldAsNothingPlayed) {
  // paplay without a sound server to reach: it starts, then ends with a failure at once.
  QDir().mkpath(home.root() + "/bin");
  testing::write_file(home.root() + "/alarm.oga", "x");
  testing::write_script(home.root() + "/bin", "paplay", "#!/bin/sh\necho 'Connection refused' >&2\nexit 1\n");
  const QByteArray path = home.root().toUtf8() + "/bin:" + qgetenv("PATH");
  korvessa::testing::ScopedEnv on_path("PATH", path);
  auto alarm = std::make_shared<alarm::Alarm>(QStringList{home.root() + "/alarm.oga"});
  env.play_alarm = [alarm] { return alarm->play(); };
  env.alarm_playing = [alarm] { return alarm->playing(); };
  env.alarm_failed = [alarm] { return alarm->failed(); };
  auto d = open(0);
  QPushButton* button = d->ui().alarm_test;
  for (int press = 1; press <= 2; ++press) {  // every press is answered, the first as the next
    SCOPED_TRACE(press);
    button->click();
    // The player exits at once, so its failure may already be reported by the time click()
    // returns. Both the playing text and the finished message are therefore accepted.
    EXPECT_TRUE(button->text() == "🔊 Đang phát…" || prompts->boxes.size() == std::size_t(press));
    ASSERT_TRUE(testing::wait_until([&] { return prompts->boxes.size() == std::size_t(press); }, 10000));
    EXPECT_EQ(prompts->boxes.back().title, "Thử còi");
    EXPECT_EQ(prompts->boxes.back().text,
              "Máy chưa có trình phát âm thanh (paplay) hoặc file âm thanh – chỉ kêu bíp. Cài gói "
              "pulseaudio-utils, sound-theme-freedesktop.");
    EXPECT_EQ(button->text(), "🔊 Thử còi");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(d->alarm_watch()->isActive());
  }
  // The condition never holds, so this simply runs events for half a second, in which a repeated
  // message would show up.
  testing::wait_until([] { return false; }, 500);  // each failure is told once
  EXPECT_EQ(prompts->boxes.size(), 2u);
}

// Failures that are told without holding anything back: an alarm that cannot play, a logo that is
// no image, and cameras in the smart list that deliver no events.
TEST_F(SettingsFixture, LogoAlarmAndSmartNotes) {
  // A camera whose events are on but that sent none in seven days gets the second note.
  config.settings.motion_events = true;
  // Camera 1 now has events switched on but none recorded, while camera 2 keeps them off from
  // SetUp, so the two rows carry different notes.
  config.cameras[0]->motion_events = true;
  // Here play_alarm itself says no, so the message comes with the click and there is no player to
  // wait for.
  env.play_alarm = [] { return false; };
  prompts->file = home.root() + "/khong-phai-anh.png";
  testing::write_file(prompts->file, "no image");
  auto d = open(2);
  EXPECT_TRUE(d->ui().smart_list->item(0)->text().endsWith("  – 7 ngày qua chưa có sự kiện nào (sẽ giữ nguyên bản nét)"));
  EXPECT_TRUE(d->ui().smart_list->item(1)->text().endsWith("  – chưa nhận sự kiện chuyển động (sẽ giữ nguyên bản nét)"));
  d->ui().alarm_test->click();
  ASSERT_EQ(prompts->boxes.size(), 1u);
  EXPECT_EQ(prompts->boxes[0].title, "Thử còi");
  d->ui().logo_pick->click();
  EXPECT_EQ(d->ui().logo_view->text(), "(chưa có logo)");
  // The unreadable image is told about, but the dialog is still accepted and the other settings
  // are kept.
  ASSERT_EQ(save_and_wait(*d), QDialog::Accepted);
  ASSERT_EQ(prompts->boxes.size(), 3u);
  EXPECT_EQ(prompts->boxes[2].title, "Logo");
  EXPECT_EQ(prompts->boxes[2].text, "Không đọc được ảnh (hỗ trợ PNG, JPG, SVG, BMP…)");
  EXPECT_EQ(host_calls.back(), "autostart off Korvessa");  // the host step still ran

  // A pending removal without a logo file: no message.
  prompts->boxes.clear();
  // The unreadable file was never taken over as the logo, so this removal finds nothing to delete
  // and must stay silent.
  auto again = open(2);
  again->ui().logo_clear->click();
  ASSERT_EQ(save_and_wait(*again), QDialog::Accepted);
  EXPECT_TRUE(prompts->boxes.empty());
}

// The real host integration, with systemctl and loginctl stand-ins on PATH that log their calls.
struct BootOption : SettingsFixture {
  std::unique_ptr<testing::FakeTools> tools;
  void SetUp() override {
    // The base goes first because it fills env; the lines below then take some of those stubs out
    // again.
    SettingsFixture::SetUp();
    // The account name that must appear in the expected "loginctl enable-linger" call.
    qputenv("USER", "shop");
    tools = std::make_unique<testing::FakeTools>(home.root() + "/tools");
    // Drops the logging stubs for installing, enabling and starting the unit, so those go through
    // the commands on PATH. Asking for, stopping and directly starting the recorder stay stubbed
    // below, so no real recorder is involved.
    env.host = {};
    env.host.service_running = [this] { return running; };
    env.host.stop_recorder = [this] {
      host_calls.push_back("stop");
      // Stopping has an effect on later answers: a check after the hand-over must see that the
      // service is gone.
      running = false;
    };
    env.host.start_recorder = [this] { host_calls.push_back("start direct"); };
    env.gui_autostart_enabled = {};
    env.service_active = {};
    env.linger_enabled = {};
  }
  // The body is shell script. In the calls "--user" is the first argument, so the bodies branch on
  // "$2", the actual subcommand.
  void systemctl(const std::string& body) { tools->add("systemctl", body); }
};

// A recorder that was started directly has to give way to the unit: it is stopped and the unit
// started, in place of two recorders running side by side.
TEST_F(BootOption, TickedWhileRecordingHandsTheServiceToItsUnit) {
  systemctl("case \"$2\" in is-enabled) echo disabled;; esac; exit 0");
  tools->add("loginctl");
  running = true;
  auto d = open();
  EXPECT_FALSE(d->ui().auto_service->isChecked());
  EXPECT_TRUE(d->ui().auto_service->isEnabled());
  EXPECT_EQ(d->ui().auto_status->text(), "Dịch vụ ghi hình: chưa cài (chỉ ghi khi mở phần mềm)");
  EXPECT_TRUE(tools->calls().empty());  // no unit file: no command at all
  d->ui().auto_service->setChecked(true);
  d->ui().auto_gui->setChecked(true);
  // The new name must already be in the autostart entry written by this same Save.
  d->ui().app_name->setText("Cửa hàng");
  ASSERT_EQ(save_and_wait(*d), QDialog::Accepted);
  // The unit is reloaded and enabled and lingering switched on before the unit is started. The
  // stop of the old recorder is logged separately, in host_calls.
  EXPECT_EQ(tools->calls(), (std::vector<std::string>{
                                "systemctl [--user] [daemon-reload]",
                                "systemctl [--user] [enable] [korvessa-recorder.service]",
                                "loginctl [enable-linger] [shop]",
                                "systemctl [--user] [start] [korvessa-recorder.service]"}));
  // No "start direct" follows, because starting the unit succeeded.
  EXPECT_EQ(host_calls, (std::vector<std::string>{"stop"}));
  EXPECT_TRUE(autostart::service_installed());
  EXPECT_TRUE(read_text(autostart::autostart_path()).contains("Name=Cửa hàng"));
  EXPECT_TRUE(prompts->boxes.empty());
}

TEST_F(BootOption, FailedEnableIsShownAndSaveStillCloses) {
  // "enable" fails with a text on stderr, which the message box has to repeat; the other
  // subcommands succeed.
  systemctl("case \"$2\" in enable) echo 'Failed to enable unit: Access denied' >&2; exit 1;; "
            "is-enabled) echo disabled;; esac; exit 0");
  tools->add("loginctl");
  running = true;
  auto d = open();
  d->ui().auto_service->setChecked(true);
  d->ui().auto_gui->setChecked(true);
  d->ui().show_time->setChecked(false);
  // The boot option is a step of its own: its failure is shown, yet the dialog closes as accepted.
  ASSERT_EQ(save_and_wait(*d), QDialog::Accepted);
  ASSERT_EQ(prompts->boxes.size(), 1u);
  EXPECT_EQ(prompts->boxes[0].title, "Tự động khởi động");
  EXPECT_EQ(prompts->boxes[0].text, "Không cài đặt được: Failed to enable unit: Access denied");
  EXPECT_FALSE(config.settings.show_time);                       // the settings are kept
  EXPECT_FALSE(QFile::exists(autostart::autostart_path()));      // the later step was skipped
  EXPECT_TRUE(host_calls.empty());                               // recording was never stopped
}

// The critical moment is after the old recorder has been stopped. If the unit then does not start,
// the recorder must be started directly, or the shop would be left without recording.
TEST_F(BootOption, FailedStartAfterHandOverStartsTheServiceDirectly) {
  systemctl("case \"$2\" in start) exit 1;; is-enabled) echo disabled;; esac; exit 0");
  tools->add("loginctl");
  running = true;
  auto d = open();
  d->ui().auto_service->setChecked(true);
  ASSERT_EQ(save_and_wait(*d), QDialog::Accepted);
  // The order matters: the direct start is the answer to the failed unit start and so comes after
  // the stop.
  EXPECT_EQ(host_calls, (std::vector<std::string>{"stop", "start direct"}));
  ASSERT_EQ(prompts->boxes.size(), 1u);
  EXPECT_TRUE(prompts->boxes[0].text.contains("đã bật ghi hình trực tiếp"));
}

TEST_F(BootOption, UntickedWhileTheUnitRecordsKeepsRecording) {
  QDir().mkpath(QFileInfo(autostart::unit_path()).path());
  // The unit file's existence is what counts as installed; without it no systemctl call is made at
  // all, as the first boot test shows.
  testing::write_file(autostart::unit_path(), "[Unit]\n");
  systemctl("case \"$2\" in is-enabled) echo enabled;; is-active) echo active;; esac; exit 0");
  tools->add_simple("loginctl", "Linger=yes\n");
  running = true;
  auto d = open();
  EXPECT_TRUE(d->ui().auto_service->isChecked());
  EXPECT_EQ(d->ui().auto_status->text(), "Dịch vụ ghi hình: đang chạy – chạy khi chưa đăng nhập: có");
  // Forgets the queries made while opening, so that the list below holds the commands of Save
  // alone.
  tools->clear();
  d->ui().auto_service->setChecked(false);
  env.host.service_running = [this] { return running; };
  ASSERT_EQ(save_and_wait(*d), QDialog::Accepted);
  // The unit is disabled and stopped in one command while its file still exists; the reload comes
  // last so that systemd notices that the file is gone.
  EXPECT_EQ(tools->calls(), (std::vector<std::string>{
                                "systemctl [--user] [disable] [--now] [korvessa-recorder.service]",
                                "systemctl [--user] [daemon-reload]"}));
  EXPECT_FALSE(autostart::service_installed());
  // The unit's service stopped with it; this fixture's service_running still says it runs, so
  // nothing is started twice. A stopped one would be started directly (see the host-step table).
  EXPECT_TRUE(host_calls.empty());
}

TEST_F(BootOption, EachQueryTellsWhatItFoundWhenLoginctlFails) {
  // The unit is enabled but not the one recording: the service was started directly. loginctl
  // cannot be run at all.
  QDir().mkpath(QFileInfo(autostart::unit_path()).path());
  testing::write_file(autostart::unit_path(), "[Unit]\n");
  systemctl("case \"$2\" in is-enabled) echo enabled;; is-active) echo inactive;; esac; exit 0");
  // The interpreter does not exist, so the command is found but cannot be run. This differs from a
  // loginctl that runs and reports an error.
  testing::write_script(tools->dir(), "loginctl", "#!/nonexistent/shell\n");
  running = true;
  auto d = open();
  EXPECT_TRUE(d->ui().auto_service->isChecked());
  EXPECT_TRUE(d->ui().auto_service->isEnabled());
  // The unit is inactive but a recorder runs, so the status says running. Only the lingering part
  // is marked as not checkable; one failed query does not spoil the others.
  EXPECT_EQ(d->ui().auto_status->text(),
            "Dịch vụ ghi hình: đang chạy – chạy khi chưa đăng nhập: không kiểm tra được");
  // Nothing records: the unit's answer stands.
  running = false;
  auto stopped = open();
  EXPECT_EQ(stopped->ui().auto_status->text(),
            "Dịch vụ ghi hình: đã cài, chưa chạy – chạy khi chưa đăng nhập: không kiểm tra được");
}

// Recording files made by ffmpeg: camera 1 records now (one 1280x720 H.264 file taken as a
// 1300 s recording, so its rate counts as measured), camera 2 has only files of three days ago.
struct EstimateOnRecordings : SettingsFixture {
  std::unique_ptr<testing::FakeTools> tools;
  void SetUp() override {
    SettingsFixture::SetUp();
    // Leaves one storage location, so the disk table has a single row.
    config.settings.extra_storages = Json::array();
    config.settings.record_sub = false;
    const QString root = config.settings.recordings_dir;
    const auto now = wall::to_local(QDateTime::currentDateTime());
    // With a start 1500 s ago and an end 1300 s later, the file ended 200 s ago: recent enough for
    // the camera to count as recording.
    const auto start = now - std::chrono::seconds(1500);
    const QStringList fresh = testing::write_recordings(root, 1, Tier::main, start, 1, 6, {.width = 1280, .height = 720, .audio = false});
    struct timeval times[2];
    // The file's modification time serves as the end of the recording, so moving it to 1300 s
    // after the start makes a short clip look like a long one.
    const double end = wall::to_epoch(start) + 1300;
    times[0].tv_sec = times[1].tv_sec = time_t(end);
    times[0].tv_usec = times[1].tv_usec = 0;
    ASSERT_EQ(utimes(fileio::path_bytes(fresh[0]).c_str(), times), 0);
    // 72 hours old, so this camera appears as disconnected, with the time of its last recording.
    testing::write_recordings(root, 2, Tier::main, now - std::chrono::hours(72), 1, 2);
    tools = std::make_unique<testing::FakeTools>(home.root() + "/tools");
  }
};

TEST_F(EstimateOnRecordings, MeasuredCameraAndOfflineRowOneProbeEach) {
  // Passes on to the real ffprobe but logs each call first, so the answers are genuine and the
  // probes can be counted.
  tools->add("ffprobe", "exec /usr/bin/ffprobe \"$@\"");
  auto d = open(1);
  const auto* t = d->ui().cam_table;
  ASSERT_EQ(t->rowCount(), 2);
  EXPECT_EQ(t->item(0, 0)->text(), "CAM01 - Cổng");
  EXPECT_EQ(t->item(0, 2)->text(), "1280x720");
  EXPECT_EQ(t->item(0, 3)->text(), "H.264");
  // The "≈" sign marks a rate that is only estimated; camera 1's is measured and must not carry
  // it.
  EXPECT_FALSE(t->item(0, 4)->text().startsWith("≈")) << t->item(0, 4)->text().toStdString();
  EXPECT_TRUE(t->item(0, 4)->text().endsWith(" Mbps"));
  // Camera 2 is left out of the sum, so camera 1 makes up the whole.
  EXPECT_EQ(t->item(0, 6)->text(), "100%");
  EXPECT_TRUE(t->item(1, 4)->text().startsWith("mất kết nối – không tính (ghi lần cuối "));
  EXPECT_EQ(t->item(1, 2)->text(), "—");
  EXPECT_EQ(t->item(1, 0)->foreground().color(), QColor("#7d8590"));
  EXPECT_EQ(d->ui().disk_table->rowCount(), 1);
  EXPECT_TRUE(d->ui().lbl_rate->text().startsWith("1 camera đang ghi (không tính 1 camera mất kết nối)"));
  // Several edits within the timer's interval cost one more run; the probe is never repeated.
  const int runs = d->estimates_done();
  d->ui().retention->setValue(10);
  d->ui().limit->setValue(7);
  d->ui().hd_cleanup->toggle();
  d->ui().segment->setCurrentIndex(2);  // starts no estimate
  ASSERT_TRUE(testing::pump_until([&] { return d->estimates_done() > runs && !d->busy(); }, 30));
  // Waits on after the first new run, so that a second one, started by a later edit, would still
  // be counted.
  testing::pump_for(0.5);
  EXPECT_EQ(d->estimates_done(), runs + 1);
  d->recalc();
  settle(*d);
  int probes = 0;
  for (const auto& call : tools->calls()) probes += call.starts_with("ffprobe");
  // The opening run, the run after the edits and the explicit recalc() share a single probe of
  // camera 1. Camera 2 is not recording and is never probed.
  EXPECT_EQ(probes, 1);
}

TEST_F(EstimateOnRecordings, NoFfprobeGivesDashesWithOneAttempt) {
  // A failed probe has to be remembered like a good one: after two runs there is still one call,
  // not a new attempt each time.
  tools->add("ffprobe", "exit 1");
  auto d = open(1);
  d->recalc();
  settle(*d);
  EXPECT_EQ(d->ui().cam_table->item(0, 2)->text(), "—");
  EXPECT_EQ(d->ui().cam_table->item(0, 3)->text(), "—");
  EXPECT_EQ(tools->calls().size(), 1u);
  // Now the program does not exist at all, in contrast to one that runs and fails; the table must
  // show the same dash.
  env.ffprobe = home.root() + "/nowhere/ffprobe";
  auto missing = open(1);
  EXPECT_EQ(missing->ui().cam_table->item(0, 2)->text(), "—");
}

// A report that takes its time: the fields say it is being worked out until it comes, on the
// first run (nothing to show yet) and on a later one (the plan).
TEST_F(EstimateOnRecordings, FieldsSayTheyAreWorkingUntilTheReportComes) {
  // Atomic because the report runs on another thread, where the callback reads it while the test
  // changes it here. Were the callback run on this thread, the constructor below would never
  // return.
  std::atomic<bool> hold{true};
  env.camera_states = [&hold] {
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return recorder_status::Status{};
  };
  // Built directly and not with open(), which would wait for the very report that is being held
  // back.
  auto d = std::make_unique<SettingsDialog>(config, nullptr, 1, prompts, env);
  for (QLabel* l : {d->ui().lbl_disk, d->ui().lbl_used, d->ui().lbl_rate, d->ui().lbl_plan})
    EXPECT_EQ(l->text(), "Đang tính…");
  hold = false;
  settle(*d);
  EXPECT_TRUE(d->ui().lbl_plan->text().contains("Khi ổ đầy")) << d->ui().lbl_plan->text().toStdString();
  const QString used = d->ui().lbl_used->text();
  EXPECT_NE(used, "Đang tính…");
  // Set before recalc(), so the second run is certain to be held while the labels are read.
  hold = true;
  d->recalc();
  // On a later run just the plan goes back to the working text; blanking the known figures at each
  // edit would make the dialog flicker.
  EXPECT_EQ(d->ui().lbl_plan->text(), "Đang tính…");
  EXPECT_EQ(d->ui().lbl_used->text(), used);  // the last value stays meanwhile
  // The run must be let go before the test ends, since its callback still reads hold.
  hold = false;
  settle(*d);
  EXPECT_TRUE(d->ui().lbl_plan->text().contains("Khi ổ đầy"));
}

TEST_F(EstimateOnRecordings, FailedRunIsSaidInThePlanAndKeepsTheLastOne) {
  // A plain bool is enough here: it changes only after open() has waited for the run to finish and
  // before recalc() starts the next.
  bool fail = false;
  env.camera_states = [&fail] {
    // Thrown inside the background run, so the error has to be carried over to the dialog and
    // shown there.
    if (fail) throw std::system_error(EIO, std::generic_category(), "đọc recorder.status");
    return recorder_status::Status{};
  };
  auto d = open(1);
  EXPECT_TRUE(d->ui().lbl_plan->text().contains("Khi ổ đầy"));
  const QString rate = d->ui().lbl_rate->text();
  fail = true;
  d->recalc();
  settle(*d);
  // Compared by its beginning, because the system's own wording for EIO follows after it.
  EXPECT_TRUE(d->ui().lbl_plan->text().startsWith("Không đọc được thư mục: đọc recorder.status"))
      << d->ui().lbl_plan->text().toStdString();
  // The rate and the camera rows of the last good run stay on screen; the plan alone tells of the
  // failure.
  EXPECT_EQ(d->ui().lbl_rate->text(), rate);
  EXPECT_EQ(d->ui().cam_table->rowCount(), 2);
}

}  // namespace
}  // namespace korvessa
