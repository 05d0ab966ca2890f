/*
 * Drives the dialog that lists storage locations and assigns cameras to them, through its buttons,
 * tables and combo boxes. The fixture supplies a temporary home, a Config, scripted answers to
 * prompts and a fake lsblk placed first on PATH, so the menu of mounted disks comes from listing()
 * and not from the machine. Changes gather in the dialog's own copies, seen through extras(),
 * assign() and draft(); the tests check that Config changes on Save alone, while folders are made
 * on disk at once. Answers have to be set before the click that uses them.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <cmath>
#include <limits>

#include "core/base/local_time.h"
#include "core/media/recordings.h"
#include "core/storage/locations.h"
#include "gui/storage/locations_dialog.h"
#include "support/fake_prompt.h"
#include "support/temp_home.h"

using korvessa::config::Camera;
using korvessa::config::Config;
using korvessa::config::Json;
using korvessa::gui::LocationsDialog;
using korvessa::testing::FakePrompter;
using korvessa::testing::PathPrepend;
using korvessa::testing::TempHome;
using korvessa::testing::write_script;
namespace rec = korvessa::recordings;
namespace wall = korvessa::wall;

namespace {

// lsblk's JSON for one system disk and one data disk whose partitions are mounted below `base`.
std::string listing(const QString& base) {
  // Spliced into the raw strings below, where the quote just before each )" belongs to the JSON
  // and not to C++.
  const std::string b = base.toStdString();
  // Each entry stands for one rule of the menu. vda holds "/", so its data partition must not be
  // offered either; the loop device, the swap entry and the unmounted sdb4 are left out too. sdb2
  // is mounted twice and gives two entries, named after their folders because its label is empty.
  // sdc has no model, which leaves that part of its text blank.
  return R"({"blockdevices": [
  {"name": "loop0", "path": "/dev/loop0", "type": "loop", "model": null, "mountpoints": ["/snap/x"]},
  {"name": "vda", "path": "/dev/vda", "type": "disk", "model": "SYS", "mountpoints": [null], "children": [
     {"name": "vda1", "path": "/dev/vda1", "type": "part", "fstype": "ext4", "label": null, "mountpoints": ["/"]},
     {"name": "vda2", "path": "/dev/vda2", "type": "part", "fstype": "ext4", "label": "data", "mountpoints": [")" + b + R"(/sysdata"]}]},
  {"name": "sdb", "path": "/dev/sdb", "type": "disk", "model": " HDD-4T ", "mountpoints": [null], "children": [
     {"name": "sdb1", "path": "/dev/sdb1", "type": "part", "fstype": "ext4", "label": "DVR1", "mountpoints": [")" + b + R"(/dvr1"]},
     {"name": "sdb2", "path": "/dev/sdb2", "type": "part", "fstype": "vfat", "label": "", "mountpoints": [")" + b + R"(/USB16", ")" + b + R"(/USB16b"]},
     {"name": "sdb3", "path": "/dev/sdb3", "type": "part", "fstype": "swap", "label": null, "mountpoints": ["[SWAP]x", null]},
     {"name": "sdb4", "path": "/dev/sdb4", "type": "part", "fstype": "xfs", "label": null, "mountpoints": [null]}]},
  {"name": "sdc", "path": "/dev/sdc", "type": "disk", "model": null, "mountpoints": [null], "children": [
     {"name": "sdc1", "path": "/dev/sdc1", "type": "part", "fstype": "btrfs", "label": null, "mountpoints": [")" + b + R"(/plain"]}]}
]})";
}

// Holds what a test needs before it builds a dialog. `home` is declared first and so is destroyed
// last, after `path` and the other members that refer to folders inside it.
class LocationsDialogTest : public ::testing::Test {
 protected:
  TempHome home;
  Config config;
  std::shared_ptr<FakePrompter> prompts = std::make_shared<FakePrompter>();
  QString main_dir, bin, mounts;
  std::unique_ptr<PathPrepend> path;

  void SetUp() override {
    main_dir = home.root() + "/DVR_Recordings";
    QDir().mkpath(main_dir);
    config.settings.recordings_dir = main_dir;
    config.settings.record_sub = false;
    config.settings.extra_storages = Json::array();
    bin = home.root() + "/bin";
    mounts = home.root() + "/mnt";
    // The mount points have to exist as real folders, because adding a location creates a DVR
    // folder below them.
    for (const char* m : {"dvr1", "USB16", "USB16b", "plain", "sysdata"}) QDir().mkpath(mounts + "/" + m);
    // The quoted 'EOF' keeps the shell from expanding anything in the JSON.
    fake_lsblk("cat <<'EOF'\n" + listing(mounts) + "\nEOF\n");
    path = std::make_unique<PathPrepend>(bin);
  }

  // Can be called again in the middle of a test: the dialog runs lsblk when the add button is
  // clicked, so the next click sees the new script.
  void fake_lsblk(const std::string& body) { write_script(bin, "lsblk", "#!/bin/sh\n" + body); }

  // An empty `storage` means the main location. The returned pointer is the same object that
  // Config holds, so a later save is visible through it.
  std::shared_ptr<Camera> add_camera(int n, const QString& storage = {}) {
    auto cam = std::make_shared<Camera>(n);
    cam->name = QString("Cổng %1").arg(n);
    cam->storage_id = storage;
    config.cameras.push_back(cam);
    return cam;
  }
  void add_extra(const QString& id, const QString& name, const QString& dir) {
    config.settings.extra_storages.push_back(
        {{"id", id.toStdString()}, {"name", name.toStdString()}, {"path", dir.toStdString()}});
  }

  // A main-stream file of `cam` last written just now, so the report counts the camera as online.
  void recent_file(int cam) {
    // The folder is chosen by the start of the recording, not by now: a run at 00:05 starts at
    // 23:55 and belongs in the folder of the day before. The file is written now, so its
    // modification time is fresh although its name is ten minutes old.
    QDateTime start = QDateTime::currentDateTime().addSecs(-600);
    QString dir = rec::day_dir(main_dir, cam, start.date());
    QDir().mkpath(dir);
    QFile f(dir + "/" + rec::segment_name(wall::to_local(start), cam));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }

  static QString cell(QTableWidget* t, int r, int c) { return t->item(r, c) ? t->item(r, c)->text() : "<none>"; }
  // Null when the row has no combo box. Fetch it anew after events have run, since a rebuild of
  // the table replaces these widgets.
  static QComboBox* combo(LocationsDialog& d, int row) {
    return qobject_cast<QComboBox*>(d.cam_table()->cellWidget(row, 1));
  }
  // Finds a button by its visible text and returns null if none matches, so a changed caption
  // breaks the tests that use it.
  static QPushButton* button(LocationsDialog& d, const QString& text) {
    for (auto* b : d.findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  // Clicks the real button without exec(), so the dialog never blocks; the outcome is read from
  // result() afterwards.
  static void press_save(LocationsDialog& d) {
    auto* box = d.findChild<QDialogButtonBox*>();
    box->button(QDialogButtonBox::Save)->click();
  }
  // Several passes, so that work queued during one pass gets to run in the next.
  static void pump() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
};

}  // namespace

TEST_F(LocationsDialogTest, BuildsTablesFromTheConfiguration) {
  // Named like the main location on purpose: the table then adds " (phụ)" to tell the two apart.
  add_extra("aa", "Ổ chính", home.root() + "/second");
  add_extra("bb", "USB", "/mnt/korvessa-no-such-disk/DVR");
  add_camera(1);
  add_camera(2, "main");
  // No location has the id "gone", as when a disk was taken off the list while a camera still
  // pointed to it.
  add_camera(3, "gone");
  add_camera(4, "aa");
  LocationsDialog d(config, nullptr, prompts);
  EXPECT_EQ(d.windowTitle(), "Các ổ lưu trữ & phân camera");
  ASSERT_EQ(d.loc_table()->rowCount(), 3);
  EXPECT_EQ(cell(d.loc_table(), 0, 0), "Ổ chính");
  EXPECT_EQ(cell(d.loc_table(), 1, 0), "Ổ chính (phụ)");
  EXPECT_EQ(cell(d.loc_table(), 1, 1), home.root() + "/second");
  EXPECT_EQ(cell(d.loc_table(), 2, 2), "⚠ chưa gắn");
  EXPECT_EQ(cell(d.loc_table(), 2, 3), "—");
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(cell(d.loc_table(), r, 4), "0");  // no camera is online: none counted
    EXPECT_EQ(cell(d.loc_table(), r, 5), "—");
  }
  // Free space depends on the machine running the test, so only the unit is checked.
  EXPECT_TRUE(cell(d.loc_table(), 0, 2).endsWith(" GB") || cell(d.loc_table(), 0, 2).endsWith(" TB"));

  // Main location is held as MAIN_ID in the working assignment and as "" in the working copy.
  EXPECT_EQ(d.assign(), (std::map<int, QString>{{1, "main"}, {2, "main"}, {3, "gone"}, {4, "aa"}}));
  Config draft = d.draft();
  EXPECT_EQ(draft.cameras[0]->storage_id, "");
  EXPECT_EQ(draft.cameras[1]->storage_id, "");
  EXPECT_EQ(draft.cameras[3]->storage_id, "aa");
  // The draft has camera objects of its own. If it shared the pointers, editing it would change
  // the live configuration before Save.
  EXPECT_NE(draft.cameras[0].get(), config.cameras[0].get());

  ASSERT_EQ(d.cam_table()->rowCount(), 4);
  EXPECT_EQ(cell(d.cam_table(), 0, 0), "CAM01 - Cổng 1");
  // Camera 3 sits in row 2. The choices are the main location and both extras, the unmounted one
  // included.
  QComboBox* c3 = combo(d, 2);
  ASSERT_EQ(c3->count(), 3);
  EXPECT_EQ(c3->itemText(1), "Ổ chính – " + home.root() + "/second");
  EXPECT_EQ(c3->currentData().toString(), "main");  // its location is gone
  EXPECT_EQ(combo(d, 3)->currentData().toString(), "aa");

  // Saving untouched stores the main location as "" for every camera, the gone one included.
  press_save(d);
  // Saving turns both "main" and the unknown id into "", while "aa" still exists and is kept.
  EXPECT_EQ(d.result(), QDialog::Accepted);
  QStringList ids;
  for (const auto& cam : config.cameras) ids << cam->storage_id;
  EXPECT_EQ(ids, (QStringList{"", "", "", "aa"}));
}

TEST_F(LocationsDialogTest, AddAssignAndSave) {
  add_camera(1);
  add_camera(2);
  add_camera(3, "gone");
  recent_file(1);
  recent_file(2);
  LocationsDialog d(config, nullptr, prompts);
  // Cameras 1 and 2 have fresh files and camera 3 has none, so two of the three count as online on
  // the main location.
  EXPECT_EQ(cell(d.loc_table(), 0, 4), "2");

  // Only the start of the menu text is given, because the free space that follows differs from one
  // machine to the next.
  prompts->menu_choice = mounts + "/dvr1/DVR";
  d.add_btn()->click();
  const QString sys = mounts + "/sysdata/DVR";
  // Four mount points, the separator and the folder picker.
  ASSERT_EQ(prompts->menu_entries.size(), 6);
  EXPECT_TRUE(prompts->menu_entries[0].startsWith(mounts + "/dvr1/DVR   (DVR1 – HDD-4T, trống "));
  EXPECT_TRUE(prompts->menu_entries[1].startsWith(mounts + "/USB16/DVR   (USB16 – HDD-4T, trống "));
  EXPECT_TRUE(prompts->menu_entries[2].startsWith(mounts + "/USB16b/DVR   (USB16b – HDD-4T, trống "));
  EXPECT_TRUE(prompts->menu_entries[3].startsWith(mounts + "/plain/DVR   (plain – , trống "));
  EXPECT_TRUE(prompts->menu_entries[0].endsWith(")"));
  EXPECT_EQ(prompts->menu_entries[4], "---");
  EXPECT_EQ(prompts->menu_entries[5], "Chọn thư mục khác…");
  // Its partition is mounted and formatted ext4 like the first one, but it lies on the disk that
  // holds "/".
  EXPECT_FALSE(prompts->menu_entries.join("\n").contains(sys));
  EXPECT_TRUE(prompts->boxes.empty());  // ext4: no question

  // The new location: folder made, listed, in every combo box; the config is not touched yet.
  EXPECT_TRUE(QFileInfo(mounts + "/dvr1/DVR").isDir());
  ASSERT_EQ(d.extras().size(), 1u);
  // The id is made by the dialog, so it is read back here and used for the later comparisons.
  const QString id = QString::fromStdString(d.extras()[0]["id"].get<std::string>());
  EXPECT_EQ(d.extras()[0].dump(),
            Json({{"id", id.toStdString()}, {"name", "DVR1"}, {"path", (mounts + "/dvr1/DVR").toStdString()}}).dump());
  ASSERT_EQ(d.loc_table()->rowCount(), 2);
  EXPECT_EQ(cell(d.loc_table(), 1, 0), "DVR1");
  EXPECT_EQ(combo(d, 0)->count(), 2);
  EXPECT_TRUE(config.settings.extra_storages.empty());

  // The next menu no longer offers that mount point.
  prompts->menu_choice.clear();
  // With no choice set the menu is opened and recorded but nothing is picked, so this click only
  // collects the entries.
  d.add_btn()->click();
  EXPECT_FALSE(prompts->menu_entries[0].startsWith(mounts + "/dvr1/DVR"));

  // Moving camera 1 rebuilds the figures once the loop has run, with a new combo box.
  QComboBox* before = combo(d, 0);
  // Index 1 is the new location, after the main one. The assignment changes at once, but the table
  // may not be rebuilt yet, as that would remove the combo box while it is still emitting its
  // signal.
  before->setCurrentIndex(1);
  EXPECT_EQ(d.assign().at(1), id);
  EXPECT_EQ(combo(d, 0), before);  // not inside the combo box's own signal
  pump();
  // The two online cameras are now split one to one. With a recording camera the new location also
  // gets an estimate of days in place of the dash.
  EXPECT_EQ(cell(d.loc_table(), 0, 4), "1");
  EXPECT_EQ(cell(d.loc_table(), 1, 4), "1");
  EXPECT_NE(cell(d.loc_table(), 1, 5), "—");
  EXPECT_EQ(combo(d, 0)->currentData().toString(), id);

  press_save(d);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(config.settings.extra_storages.dump(), d.extras().dump());
  EXPECT_EQ(config.cameras[0]->storage_id, id);
  EXPECT_EQ(config.cameras[1]->storage_id, "");
  EXPECT_EQ(config.cameras[2]->storage_id, "");
}

TEST_F(LocationsDialogTest, RemoveLocation) {
  const QString kho = home.root() + "/kho";
  QDir().mkpath(kho);
  add_extra("aa", "Kho", kho);
  // An entry without an id cannot be assigned and gets no row, yet it must survive removing
  // another location and saving.
  config.settings.extra_storages.push_back({{"name", "hand-edited"}, {"path", "/srv/x"}});
  add_camera(1, "aa");
  add_camera(2, "aa");
  add_camera(3);
  LocationsDialog d(config, nullptr, prompts);
  QPushButton* remove = button(d, "Bỏ ổ phụ");
  ASSERT_TRUE(remove);

  remove->click();  // nothing selected: nothing asked
  EXPECT_TRUE(prompts->boxes.empty());

  // Row 0 cannot be removed here: the dialog only tells the user where to change it and asks
  // nothing.
  d.loc_table()->selectRow(0);  // the main location
  remove->click();
  ASSERT_EQ(prompts->boxes.size(), 1u);
  EXPECT_EQ(prompts->boxes[0].kind, "information");
  EXPECT_EQ(prompts->boxes[0].title, "Ổ chính");
  EXPECT_EQ(prompts->boxes[0].text, "Ổ chính đổi ở tab Lưu trữ (Thư mục bản ghi).");

  d.loc_table()->selectRow(1);
  // The question counts 2 cameras although neither has any recordings: it goes by assignment, not
  // by which cameras are online.
  prompts->questions = {false};
  remove->click();
  EXPECT_EQ(prompts->boxes.back().title, "Bỏ ổ phụ");
  EXPECT_EQ(prompts->boxes.back().text,
            "Bỏ ổ “Kho” khỏi danh sách?\n2 camera đang lưu trên ổ này sẽ chuyển về ổ chính. "
            "Bản ghi cũ trên ổ không bị xóa.");
  EXPECT_EQ(d.extras().size(), 2u);
  EXPECT_EQ(d.loc_table()->rowCount(), 2);

  // Selected again, so the Yes does not depend on what the refused attempt left selected.
  d.loc_table()->selectRow(1);
  prompts->questions = {true};
  remove->click();
  ASSERT_EQ(d.extras().size(), 1u);  // the entry without an id stays
  EXPECT_EQ(d.extras()[0]["name"], "hand-edited");
  EXPECT_EQ(d.loc_table()->rowCount(), 1);
  // Its cameras show the main location; the next read of the table carries that into `assign`.
  for (int r = 0; r < 3; ++r) EXPECT_EQ(combo(d, r)->currentData().toString(), "main");
  EXPECT_EQ(config.settings.extra_storages.size(), 2u);  // not before saving
  EXPECT_EQ(config.cameras[0]->storage_id, "aa");

  // Only now does the removal reach Config, and the cameras that pointed to "aa" fall back to "".
  press_save(d);
  EXPECT_EQ(config.settings.extra_storages.dump(), d.extras().dump());
  for (const auto& cam : config.cameras) EXPECT_EQ(cam->storage_id, "");
  EXPECT_TRUE(QFileInfo(kho).isDir());  // nothing deleted on disk
}

TEST_F(LocationsDialogTest, RenameAndCancelLeaveTheConfiguration) {
  add_extra("aa", "Kho", home.root() + "/kho");
  add_camera(1, "aa");
  const std::string before = config.settings.extra_storages.dump();
  LocationsDialog d(config, nullptr, prompts);
  QPushButton* rename = button(d, "Đổi tên");
  // Row 0 is the main location, so the first extra is row 1.
  d.loc_table()->selectRow(1);

  // A name of blanks is refused with a message and the old one stays. The prompt is prefilled with
  // the current name.
  prompts->texts = {QString("   ")};
  rename->click();
  EXPECT_EQ(prompts->text_prefills.back(), "Kho");
  EXPECT_EQ(prompts->boxes.back().title, "Đổi tên ổ");
  EXPECT_EQ(d.extras()[0]["name"], "Kho");
  rename->click();  // cancelled
  EXPECT_EQ(d.extras()[0]["name"], "Kho");

  // Spaces around the new name are trimmed before it is stored.
  prompts->texts = {QString("  Ổ sau  ")};
  rename->click();
  EXPECT_EQ(d.extras()[0]["name"], "Ổ sau");
  EXPECT_EQ(cell(d.loc_table(), 1, 0), "Ổ sau");

  // The picker needs three answers: the menu entry, the folder, then a name for it. They are set
  // together because one click runs through all of them.
  prompts->directory = home.root() + "/picked";
  prompts->texts = {QString("Thêm")};
  prompts->menu_choice = "Chọn thư mục khác…";
  d.add_btn()->click();
  EXPECT_EQ(d.extras().size(), 2u);
  // Index 0 is the main location, so at this point the working copy differs from Config in a name,
  // a location and an assignment. Cancel has to drop all three.
  combo(d, 0)->setCurrentIndex(0);
  pump();

  d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(config.settings.extra_storages.dump(), before);
  EXPECT_EQ(config.cameras[0]->storage_id, "aa");
  EXPECT_TRUE(QFileInfo(home.root() + "/picked").isDir());  // made at once, kept
}

TEST_F(LocationsDialogTest, AddingQuestionsAndFailures) {
  LocationsDialog d(config, nullptr, prompts);

  // vfat asks, and No changes nothing (not even the folder).
  prompts->menu_choice = mounts + "/USB16/DVR";
  prompts->questions = {false};
  d.add_btn()->click();
  ASSERT_EQ(prompts->boxes.size(), 1u);
  EXPECT_EQ(prompts->boxes[0].title, "Định dạng ổ");
  EXPECT_EQ(prompts->boxes[0].text,
            "Ổ này định dạng vfat – không phù hợp ghi 24/7 trên Linux (chậm, dễ hỏng khi mất điện). Vẫn dùng?");
  EXPECT_TRUE(d.extras().empty());
  // The question must come before the folder is made, or a refusal would leave an empty DVR folder
  // on the disk.
  EXPECT_FALSE(QFileInfo::exists(mounts + "/USB16/DVR"));

  // A folder that cannot be made: a warning, nothing added.
  QFile blocker(home.root() + "/file");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // The parent is a regular file, so creating a folder below it fails for every user, root
  // included, which a test based on permissions could not promise.
  const QString bad = home.root() + "/file/DVR";
  // Called directly, since the menu could not offer such a path. "ext4" avoids the format
  // question, so the warning is the only box to come.
  d.add(bad, "X", "ext4");
  EXPECT_EQ(prompts->boxes.back().kind, "warning");
  EXPECT_EQ(prompts->boxes.back().title, "Không ghi được");
  EXPECT_TRUE(prompts->boxes.back().text.startsWith("Không tạo được thư mục " + bad + ":\n[Errno "));
  EXPECT_TRUE(prompts->boxes.back().text.endsWith("'" + bad + "'"));
  EXPECT_TRUE(d.extras().empty());

  // Folder picker: a blank name gives the folder's own name; no "DVR" below, no question.
  prompts->boxes.clear();
  prompts->menu_choice = "Chọn thư mục khác…";
  prompts->directory = main_dir;  // already a location: appended, but not listed
  prompts->texts = {QString(" ")};
  d.add_btn()->click();
  EXPECT_EQ(prompts->boxes[0].kind, "directory");
  EXPECT_EQ(prompts->boxes[0].title, "Chọn thư mục lưu bản ghi");
  EXPECT_EQ(prompts->boxes[0].text, "/mnt");
  EXPECT_EQ(prompts->text_prefills.back(), "DVR_Recordings");
  // The path equals the main location, so the entry is stored in the extras but the table stays at
  // its single row.
  ASSERT_EQ(d.extras().size(), 1u);
  EXPECT_EQ(d.extras()[0]["name"], "DVR_Recordings");
  EXPECT_EQ(d.extras()[0]["path"], main_dir.toStdString());
  EXPECT_EQ(d.loc_table()->rowCount(), 1);

  prompts->directory.clear();  // cancelled picker
  d.add_btn()->click();
  EXPECT_EQ(d.extras().size(), 1u);
}

TEST_F(LocationsDialogTest, MenuWithoutDisks) {
  LocationsDialog d(config, nullptr, prompts);
  // "(off)" marks an entry that is shown but cannot be chosen. It replaces the disks, so the menu
  // still explains itself and offers the folder picker.
  const QStringList bare = {"(off) (Chưa có ổ nào mới đã gắn – định dạng ổ mới trong Quản lý ổ cứng)",
                            "---", "Chọn thư mục khác…"};
  // A failing lsblk, output that is not JSON and an empty list must all lead to the same menu,
  // with no error box.
  fake_lsblk("echo broken >&2\nexit 1\n");
  d.add_btn()->click();
  EXPECT_EQ(prompts->menu_entries, bare);
  fake_lsblk("echo not json\n");
  d.add_btn()->click();
  EXPECT_EQ(prompts->menu_entries, bare);
  fake_lsblk("cat <<'EOF'\n{\"blockdevices\": []}\nEOF\n");
  d.add_btn()->click();
  EXPECT_EQ(prompts->menu_entries, bare);
  EXPECT_TRUE(prompts->boxes.empty());
}

TEST(LocationsDialogDays, Texts) {
  const double inf = std::numeric_limits<double>::infinity();
  // Up to 9999 days are shown as a number; 9999.5, larger values and infinity give a dash. Halves
  // round to the even number, so 2.5 gives 2 while 3.5 gives 4.
  const std::vector<std::pair<double, QString>> cases = {
      {inf, "—"},        {10000, "—"},     {9999.5, "—"},  {9999, "9999 ngày"},
      {0, "0 ngày"},     {2.5, "2 ngày"},  {3.5, "4 ngày"}, {12.4, "12 ngày"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(LocationsDialog::days(n), text) << n;
}
