/*
 * Drives the disk dialog through its own buttons, table and actions while fakes answer for the
 * machine around it: a JSON disk listing, a recording service made of counters, queued prompt
 * answers and a shell script in place of the privilege launcher. A typical test sets the
 * configuration and listing, opens the dialog, selects a row, queues the typed confirmation, calls
 * format() and pumps events until busy() is false. It then compares the boxes shown, the
 * configuration, the service counters and the launcher's recorded arguments. The fakes sit behind
 * shared pointers, so a test can change them under an open dialog and read them after it is gone.
 * The last cases check line parsing on its own and, under X11 only, what is painted.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QGuiApplication>
#include <QStyle>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "core/storage/disk_commands.h"
#include "core/storage/disks.h"
#include "gui/storage/disk_dialog.h"
#include "gui/storage/disk_rules.h"
#include "gui/shell/app.h"
#include "support/fake_prompt.h"
#include "support/temp_home.h"
#include "support/x11_helpers.h"

using korvessa::config::Camera;
using korvessa::config::Config;
using korvessa::config::Json;
using korvessa::gui::DiskDialog;
using korvessa::gui::DiskDialogEnv;
using korvessa::testing::FakePrompter;
using korvessa::testing::TempHome;
using korvessa::testing::write_script;
namespace disks = korvessa::disks;
namespace rules = korvessa::gui::disk_rules;

namespace {

// One whole disk of the fake listing.
struct FakeDisk {
  // The size is kept as text because it is pasted into the JSON unquoted, as a number.
  std::string name, model = "WD40", serial = "S1", size = "4000787030016";
  std::string parts;  // JSON of its children
};

// Builds one partition as JSON. An empty fstype or label becomes null, and no mounts becomes a
// list holding one null: part("sdc1", "ext4", "", {}) ends in "label": null, "mountpoints":
// [null]. Nothing is escaped, so a quote or backslash in an argument would break the JSON.
std::string part(const std::string& name, const std::string& fstype, const std::string& label,
                 const std::vector<std::string>& mounts) {
  std::string mp;
  // The first mount brings only its opening quote and later ones a comma too, so {"/a", "/b"}
  // gives "/a", "/b".
  for (const auto& m : mounts) mp += (mp.empty() ? "\"" : ", \"") + m + "\"";
  if (mp.empty()) mp = "null";
  return R"({"name": ")" + name + R"(", "path": "/dev/)" + name + R"(", "size": 1000, "type": "part", "fstype": )" +
         (fstype.empty() ? std::string("null") : "\"" + fstype + "\"") + R"(, "label": )" +
         (label.empty() ? std::string("null") : "\"" + label + "\"") + R"(, "mountpoints": [)" + mp + "]}";
}

// Wraps the disks in a blockdevices array, in the order given, which is also the row order the
// tests rely on. The parts text is inserted as it is, so several partitions must already be joined
// with commas.
std::string listing(const std::vector<FakeDisk>& list) {
  std::string out = R"({"blockdevices": [)";
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& d = list[i];
    out += std::string(i ? ", " : "") + R"({"name": ")" + d.name + R"(", "path": "/dev/)" + d.name +
           R"(", "size": )" + d.size + R"(, "type": "disk", "tran": "sata", "rota": true, "model": ")" +
           d.model + R"(", "serial": ")" + d.serial + R"(", "children": [)" + d.parts + "]}";
  }
  return out + "]}";
}

// The recording service as the dialog sees it: counts stops and starts.
struct FakeService {
  // Atomics here, and a mutex for the list below, let the hooks run on another thread than the
  // test that reads the counters.
  std::atomic<bool> running{true};
  std::atomic<bool> stop_result{true};
  // stops rises when a stop begins and stops_done when it ends; while the two differ, a stop is
  // still under way.
  std::atomic<int> stops{0}, stops_done{0}, starts{0};
  std::atomic<bool> started_while_stopping{false};
  std::atomic<int> stop_ms{0};
  std::mutex mutex;
  std::vector<QString> started_with;  // the saved main folder at each start

  // Clears what was counted but leaves stop_result and stop_ms as the test set them. Call it only
  // when no stop is under way, or the late ++stops_done would leave the two counters unequal.
  void reset() {
    running = true;
    stops = 0;
    stops_done = 0;
    starts = 0;
    started_while_stopping = false;
    std::lock_guard lock(mutex);
    started_with.clear();
  }
  // Returns a copy made under the lock, so the caller can compare it while a start may still be
  // adding to the list.
  std::vector<QString> folders_at_start() {
    std::lock_guard lock(mutex);
    return started_with;
  }
};

// Holds the fakes and the configuration for one test. The hooks copy the shared pointers rather
// than the fixture's address, so a hook that finishes after its dialog was destroyed still has
// valid state to write to.
class DiskDialogTest : public ::testing::Test {
 protected:
  // Declared first, so it is constructed before the other members and destroyed after them.
  TempHome home;
  Config config;
  // Tests queue answers in texts, questions and choices before an action, and read back in boxes
  // what the dialog showed. With no answer queued, a prompt counts as cancelled.
  std::shared_ptr<FakePrompter> prompts = std::make_shared<FakePrompter>();
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  std::shared_ptr<std::string> json = std::make_shared<std::string>();
  // Used bytes by mount point. A mount with no entry has unknown usage, which the table shows as a
  // dash rather than as zero.
  std::shared_ptr<std::map<QString, std::int64_t>> used = std::make_shared<std::map<QString, std::int64_t>>();
  QString mnt, bin, args_file;

  void SetUp() override {
    mnt = home.root() + "/mnt";
    bin = home.root() + "/bin";
    args_file = home.root() + "/pkexec.args";
    for (const char* m : {"dvr1", "dvr2", "data"}) QDir().mkpath(mnt + "/" + m);
    // This folder lies under none of the fake mounts except "/", so by default the recordings
    // count as being on sda, the system disk.
    config.settings.recordings_dir = home.root() + "/DVR_Recordings";
    config.settings.extra_storages = Json::array();
    // sda: the system; sdb: a recording disk at <mnt>/dvr1; sdc: an NTFS disk at <mnt>/data.
    set_disks({{"sda", "SYS", "A0", "500107862016",
                part("sda1", "vfat", "", {"/boot/efi"}) + ", " + part("sda2", "ext4", "", {"/"})},
               {"sdb", "WD40", "S1", "4000787030016", part("sdb1", "ext4", "DVR1", {s(mnt + "/dvr1")})},
               {"sdc", "Seagate", "S2", "2000398934016", part("sdc1", "ntfs", "Data", {s(mnt + "/data")})}});
  }

  static std::string s(const QString& q) { return q.toStdString(); }
  // Replaces the text inside the shared string, so a dialog already open meets the new disks at
  // its next listing. The string has no lock: change it only while no listing can be running.
  void set_disks(const std::vector<FakeDisk>& list) { *json = listing(list); }

  // Builds the dialog's hooks on the fixture's fakes. A test that needs another behaviour takes
  // the result and replaces one hook before constructing the dialog.
  DiskDialogEnv env(const QString& launcher = {}) {
    DiskDialogEnv e;
    auto j = json;
    auto u = used;
    e.list_disks = [j, u] {
      return disks::parse_listing(*j, [u](const QString& mp) -> std::optional<disks::MountUsage> {
        auto it = u->find(mp);
        if (it == u->end()) return std::nullopt;
        // Hashing the mount point gives it the same number at every listing and, in practice,
        // another number than its neighbours.
        return disks::MountUsage{std::uint64_t(qHash(mp)), it->second};
      });
    };
    auto svc = service;
    e.service_running = [svc] { return svc->running.load(); };
    // The sleep lies between the two counters, so stop_ms sets how long a stop is seen as under
    // way. A stop that is told to fail returns false and leaves running true.
    e.stop_service = [svc] {
      ++svc->stops;
      QThread::msleep(svc->stop_ms.load());
      if (svc->stop_result) svc->running = false;
      ++svc->stops_done;
      return svc->stop_result.load();
    };
    // Reads the configuration from disk, not from the dialog's memory. The folder recorded is
    // therefore the one a real service would find at that moment, which proves that the save came
    // before the start. If loading throws, an empty string is recorded.
    e.start_service = [svc] {
      QString saved;
      try {
        saved = Config::load().settings.recordings_dir;
      } catch (const std::exception&) {
      }
      {
        std::lock_guard lock(svc->mutex);
        svc->started_with.push_back(saved);
      }
      ++svc->starts;
      // A start that arrives while a stop is unfinished is remembered here, since the final
      // counters alone would look the same as in the right order.
      if (svc->stops != svc->stops_done) svc->started_while_stopping = true;
      svc->running = true;
    };
    e.check_script = [](const QString&) {};
    e.launcher = launcher;
    return e;
  }

  // A stand-in for the privilege launcher: records its arguments, prints `out` (printf format,
  // "|" marks a pause so that lines arrive in pieces) and exits with `code`.
  QString launcher(const std::string& out, int code) {
    // Writes one argument per line, without the script's own name. The file is created before any
    // output, so its existence alone shows that the launcher ran.
    std::string body = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + s(args_file) + "'\n";
    std::string piece;
    // The piece becomes the format of a printf within single quotes, so the text must hold no
    // single quote, and a percent sign or backslash would be interpreted by the shell's printf.
    auto flush = [&] {
      if (!piece.empty()) body += "printf '" + piece + "'\n";
      piece.clear();
    };
    // Example: "DO|NE 0 /x" becomes printf 'DO', a 50 ms sleep, then printf 'NE 0 /x', so the
    // reader gets the word DONE in two parts. The bar itself is never printed.
    for (char c : out) {
      if (c == '|') {
        flush();
        body += "sleep 0.05\n";
      } else {
        piece += c;
      }
    }
    flush();
    body += "exit " + std::to_string(code) + "\n";
    return write_script(bin, "pkexec", body);
  }

  // The dialog works on the fixture's own config, so tests see its changes in config.settings.
  // Without a launcher path it gets an empty one, enough for tests that never reach a launch.
  std::unique_ptr<DiskDialog> open(const QString& launcher_path = {}) {
    return std::make_unique<DiskDialog>(config, nullptr, prompts, env(launcher_path));
  }
  static void select(DiskDialog& d, int row) { d.table()->selectRow(row); }
  // Results reach the dialog through the event loop, so it has to be pumped here; merely sleeping
  // would leave busy() true. The limit is ten seconds. A failed ASSERT leaves only this helper,
  // and the calling test goes on.
  static void wait_idle(DiskDialog& d) {
    QDeadlineTimer deadline(10000);
    while (d.busy() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(d.busy());
  }
  // The file outlives a run, so a test that loops over several launches must remove it before each
  // one for this to mean anything.
  bool launched() const { return QFile::exists(args_file); }
  // Gives the boxes of one kind as "title: text", in the order shown, so one comparison covers the
  // title, the text and the count.
  QStringList boxes(const QString& kind) const {
    QStringList out;
    for (const auto& b : prompts->boxes)
      if (b.kind == kind) out << b.title + ": " + b.text;
    return out;
  }
};

}  // namespace

TEST_F(DiskDialogTest, TableMarksSystemAndRecordingDisks) {
  config.settings.recordings_dir = home.root() + "/DVR_Recordings";  // on "/" of the system disk
  (*used)[mnt + "/dvr1"] = 5 * 1073741824LL;
  auto d = open();
  ASSERT_EQ(d->table()->rowCount(), 3);
  // The only listed mount that contains the recordings folder is "/", so the recording mark and
  // the system mark fall on the same row.
  EXPECT_EQ(d->table()->item(0, 4)->text(),
            "⏺ Đang lưu bản ghi – 🔒 Ổ hệ thống – vfat tại /boot/efi; ext4 tại /");
  EXPECT_EQ(d->table()->item(0, 0)->foreground().color(), QColor(Qt::gray));
  EXPECT_EQ(d->table()->item(1, 3)->text(), "WD40 S1");
  EXPECT_EQ(d->table()->item(1, 4)->text(), "ext4 “DVR1” tại " + mnt + "/dvr1");
  // The unit is 2^30 bytes: 5 * 1073741824 shows as 5.0 GB. sdc has no usage entry and shows the
  // dash.
  EXPECT_EQ(d->table()->item(1, 5)->text(), "5.0 GB");
  EXPECT_EQ(d->table()->item(2, 5)->text(), "—");
  EXPECT_EQ(d->info()->text(), "Chọn một ổ trong bảng.");
  EXPECT_FALSE(d->format_btn()->isEnabled());
  EXPECT_FALSE(d->use_btn()->isEnabled());

  select(*d, 0);
  EXPECT_FALSE(d->format_btn()->isEnabled());
  EXPECT_EQ(d->info()->text(), "/dev/sda là ổ hệ thống (chứa Linux) – không định dạng được.");
  select(*d, 1);
  EXPECT_TRUE(d->format_btn()->isEnabled());
  EXPECT_TRUE(d->use_btn()->isEnabled());
  EXPECT_TRUE(d->info()->text().startsWith("⚠ /dev/sdb đang chứa 5.0 GB dữ liệu."));

  // The recording folder on the data disk moves the mark; /mnt/dvr1 does not contain /mnt/dvr10.
  config.settings.recordings_dir = mnt + "/dvr1/DVR";
  // The marks are worked out again at a refresh; changing the configuration alone does not repaint
  // the table.
  d->refresh();
  EXPECT_TRUE(d->table()->item(1, 4)->text().startsWith("⏺ Đang lưu bản ghi – ext4"));
  EXPECT_FALSE(d->table()->item(0, 4)->text().startsWith("⏺"));
  // No listed mount is called dvr10, so the folder belongs to "/" and the mark returns to sda. A
  // plain prefix comparison would match dvr1 and mark sdb.
  config.settings.recordings_dir = mnt + "/dvr10/DVR";
  d->refresh();
  EXPECT_TRUE(d->table()->item(0, 4)->text().startsWith("⏺"));
}

TEST_F(DiskDialogTest, RefreshThatChangesTheListClearsTheSelection) {
  auto d = open();
  select(*d, 2);
  d->refresh();  // same disks: the choice stays
  ASSERT_NE(d->selected(), nullptr);
  EXPECT_EQ(d->selected()->path, "/dev/sdc");

  // sdb unplugged: row 2 would now be nothing, row 1 another disk than the one chosen.
  select(*d, 1);
  // With sdb gone, sdc moves up from row 2 to row 1. Keeping the selected row number would
  // silently turn the choice of sdb into a choice of sdc, and the next format would wipe the wrong
  // disk.
  set_disks({{"sda", "SYS", "A0", "500107862016", part("sda2", "ext4", "", {"/"})},
             {"sdc", "Seagate", "S2", "2000398934016", part("sdc1", "ntfs", "Data", {s(mnt + "/data")})}});
  d->refresh();
  EXPECT_EQ(d->selected(), nullptr);
  EXPECT_FALSE(d->format_btn()->isEnabled());
  EXPECT_EQ(d->info()->text(), "Chọn một ổ trong bảng.");

  // A failing listing keeps the rows and says why.
  *json = "not json";
  d->refresh();
  // The two rows come from the last listing that could be read.
  EXPECT_EQ(d->table()->rowCount(), 2);
  EXPECT_TRUE(d->info()->text().startsWith("Không đọc được danh sách ổ: "));
}

TEST_F(DiskDialogTest, TypedConfirmation) {
  struct Case {
    std::optional<QString> typed;
    bool proceeds;
  };
  // Outer spaces and letter case are forgiven; a doubled inner space, Vietnamese diacritics, empty
  // text and a cancelled prompt are not.
  const Case cases[] = {{"  dinh dang ", true}, {"DINH DANG", true},   {"ĐỊNH DẠNG", false},
                        {"DINH  DANG", false},  {QString(), false},    {std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.value_or("<cancel>").toStdString());
    EXPECT_EQ(c.typed && rules::confirmed(*c.typed), c.proceeds);
  }

  // This launcher would report success, so a confirmation that wrongly passed would show up as a
  // launch.
  const QString pk = launcher("DONE 0 " + s(mnt) + "/dvr5/DVR\n", 0);
  auto d = open(pk);
  select(*d, 1);
  prompts->texts = {QString("dinh dan")};
  d->format();
  EXPECT_EQ(boxes("information"), QStringList{"Đã hủy: Chữ xác nhận không đúng – không định dạng."});
  // Cancelling adds no message, so the count stays at the one box from the mistyped attempt.
  // Neither attempt may touch the service.
  prompts->texts = {std::nullopt};
  d->format();
  EXPECT_EQ(boxes("information").size(), 1);
  EXPECT_FALSE(launched());
  EXPECT_EQ(service->stops, 0);

  // The first box recorded is the text prompt itself, so its wording is checked here.
  // 4000787030016 bytes divided by 2^40 is 3.64, shown as 3.6 TB.
  const QString question = prompts->boxes.front().text;
  EXPECT_EQ(prompts->boxes.front().title, "Xác nhận định dạng");
  EXPECT_TRUE(question.startsWith("<b>ĐỊNH DẠNG /dev/sdb</b><br>WD40 S1 – 3.6 TB (HDD SATA)<br><br>"));
  EXPECT_TRUE(question.endsWith("Gõ <b>DINH DANG</b> để xác nhận:"));
  EXPECT_FALSE(question.contains("XÓA VĨNH VIỄN"));  // nothing in use on it
}

// The question is rich text, so a model, serial or label read from a device must not bring markup
// into it. The two labels checked at the end are plain text and need no escaping.
TEST_F(DiskDialogTest, DeviceTextsAreEscapedInTheConfirmation) {
  set_disks({{"sdb", "<b>Evil</b>", "S&1", "1000", part("sdb1", "ext4", "<img src=x>", {})}});
  auto d = open();
  select(*d, 0);
  d->format();  // no answer: cancelled
  ASSERT_FALSE(prompts->boxes.empty());
  const QString q = prompts->boxes.front().text;
  EXPECT_TRUE(q.contains("&lt;b&gt;Evil&lt;/b&gt; S&amp;1")) << q.toStdString();
  EXPECT_TRUE(q.contains("ext4 “&lt;img src=x&gt;”")) << q.toStdString();
  EXPECT_FALSE(q.contains("<img")) << q.toStdString();
  EXPECT_EQ(d->info()->textFormat(), Qt::PlainText);
  EXPECT_EQ(d->step_label()->textFormat(), Qt::PlainText);
}

TEST_F(DiskDialogTest, FormatIsRefusedWhenTheDiskChangedSinceTheConfirmation) {
  const QString pk = launcher("DONE 0 " + s(mnt) + "/dvr5/DVR\n", 0);
  // With recordings on sdb, going ahead would first stop the service. Zero stops therefore shows
  // that the disk is compared again before anything is touched.
  config.settings.recordings_dir = mnt + "/dvr1/DVR";
  const std::string sdb1 = part("sdb1", "ext4", "DVR1", {s(mnt + "/dvr1")});
  const FakeDisk sys{"sda", "SYS", "A0", "500107862016", part("sda2", "ext4", "", {"/"})};
  // The path stays /dev/sdb wherever the disk is still there, so the path alone cannot identify
  // it. A changed serial or size means another disk, and a /home mount turns the same disk into a
  // system disk.
  const std::vector<std::vector<FakeDisk>> changed = {
      {sys, {"sdb", "WD40", "OTHER", "4000787030016", sdb1}},                            // serial
      {sys, {"sdb", "WD40", "S1", "1000204886016", sdb1}},                               // size
      {sys, {"sdb", "WD40", "S1", "4000787030016", part("sdb1", "ext4", "", {"/home"})}},  // system now
      {sys},                                                                             // gone
  };
  for (std::size_t i = 0; i < changed.size(); ++i) {
    SCOPED_TRACE(i);
    // The dialog must open on the original listing. The changed one is put in after the selection,
    // as if the disk were swapped while the operator was deciding.
    set_disks({sys, {"sdb", "WD40", "S1", "4000787030016", sdb1}});
    auto d = open(pk);
    select(*d, 1);
    set_disks(changed[i]);
    prompts->boxes.clear();
    prompts->texts = {QString("DINH DANG")};
    d->format();
    ASSERT_EQ(boxes("warning").size(), 1);
    EXPECT_TRUE(boxes("warning")[0].startsWith("Không định dạng: Ổ /dev/sdb đã thay đổi"));
    EXPECT_FALSE(d->busy());
    EXPECT_FALSE(launched());
    EXPECT_EQ(service->stops, 0);
  }
}

// Each way a run can end: what the operator is told, and the service (which was recording onto the
// disk) running again afterwards.
// The service, stopped because the main folder lies on the disk, starts again once the new
// folder is saved; after a run that may have wiped the disk it stays stopped (and says so) rather
// than start on what is left of the old folder.
TEST_F(DiskDialogTest, RunOutcomesAndTheServiceAfterEach) {
  struct Case {
    const char* name;
    std::string out;
    int code;
    QString warning;  // empty: success
    bool held;        // the service stays stopped
  };
  // The bar cuts the word DONE in two and no newline follows, so the line has to be joined across
  // reads and still be handled when the process ends.
  const std::string done = "DO|NE 0 " + s(mnt) + "/dvr5/DVR";
  // The exit code alone does not decide. 126 or 127 with no output means the script never ran, so
  // the old folder is intact and the service restarts; an ERROR line before 126 shows that it did
  // run, so the service is held. Success needs exit 0 and a full DONE line. With several ERROR
  // lines the last one becomes the message.
  const Case cases[] = {
      {"success, DONE split and unterminated", "STEP 0 Chuẩn bị\nST|EP 1 Xóa\r\nINFO a|b\n\n" + done, 0, {}, false},
      {"success after ERROR lines", "ERROR tạm\n" + done + "\n", 0, {}, false},
      {"two ERROR lines", "STEP 2 Tạo phân vùng\nERROR một\nERR|OR hai\n", 1, "hai", true},
      {"dismissed", "", 126, "Đã hủy – chưa nhập mật khẩu quản trị, ổ cứng không bị thay đổi.", false},
      {"not authorised", "", 127, "Đã hủy – chưa nhập mật khẩu quản trị, ổ cứng không bị thay đổi.", false},
      {"ERROR before 126", "ERROR Sai số sê-ri\n", 126, "Sai số sê-ri", true},
      {"exit 0 without DONE", "STEP 6 Xong\nDONE\n", 0, "Lỗi không rõ (mã 0).", true},
      {"other exit", "ERROR\n  STEP 3 thụt lề\n", 3, "Lỗi không rõ (mã 3).", true},
  };
  const QString held_text =
      "\n\nDịch vụ ghi hình vẫn dừng: thư mục bản ghi nằm trên ổ này. Hãy chọn ổ lưu trữ (Dùng ổ "
      "này để lưu, hoặc định dạng lại), ghi hình sẽ tự bật lại.";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A successful case rewrites these settings, so they are set again for every case. Saving them
    // matters because the start hook reads the file: after a dismissed prompt it must find the old
    // folder there.
    config.settings.recordings_dir = mnt + "/dvr1/DVR";
    config.settings.storage_limit_gb = 50;
    config.save();
    service->reset();
    prompts->boxes.clear();
    // Without this, a file left by the previous case would satisfy launched().
    QFile::remove(args_file);
    const QString pk = launcher(c.out, c.code);
    auto d = open(pk);
    select(*d, 1);
    prompts->texts = {QString("dinh dang")};
    d->format();
    // format() returns while the run is still going on; until it ends, neither a second format nor
    // a refresh can be started from the buttons.
    EXPECT_TRUE(d->busy());
    EXPECT_FALSE(d->format_btn()->isEnabled());
    EXPECT_FALSE(d->refresh_btn()->isEnabled());
    wait_idle(*d);
    EXPECT_EQ(service->stops, 1);
    EXPECT_EQ(service->starts, c.held ? 0 : 1);
    // On success the new folder must already be saved when the service starts. After a dismissed
    // run it starts on the old folder, and a held service records no start.
    EXPECT_EQ(service->folders_at_start(),
              c.held ? std::vector<QString>{}
                     : std::vector<QString>{c.warning.isEmpty() ? mnt + "/dvr5/DVR" : mnt + "/dvr1/DVR"});
    EXPECT_FALSE(service->started_while_stopping);
    EXPECT_TRUE(d->refresh_btn()->isEnabled());
    ASSERT_TRUE(launched());
    const QString log = d->log_view()->toPlainText();
    if (c.warning.isEmpty()) {
      EXPECT_EQ(config.settings.recordings_dir, mnt + "/dvr5/DVR");
      // The limit of 50 was set for the old location, so a new main folder begins with 0.
      EXPECT_EQ(config.settings.storage_limit_gb, 0);
      EXPECT_EQ(d->result_dir(), mnt + "/dvr5/DVR");
      // The script's last reported step was at most 1, so the full bar comes from the success
      // itself and not from a STEP line.
      EXPECT_EQ(d->progress()->value(), rules::STEPS);
      EXPECT_EQ(d->step_label()->text(), "✔ Định dạng xong.");
      EXPECT_TRUE(log.contains("✔ Hoàn tất – bản ghi sẽ lưu vào " + mnt + "/dvr5/DVR"));
      EXPECT_FALSE(log.contains("DONE"));
      EXPECT_TRUE(boxes("warning").isEmpty()) << boxes("warning").join("|").toStdString();
      EXPECT_EQ(boxes("information").size(), 1);
      EXPECT_TRUE(boxes("information")[0].contains("Dịch vụ ghi hình sẽ tự chuyển sang ổ mới."));
    } else {
      EXPECT_EQ(config.settings.recordings_dir, mnt + "/dvr1/DVR");
      EXPECT_EQ(boxes("warning"),
                QStringList{"Định dạng không thành công: " + c.warning + (c.held ? held_text : "")});
      EXPECT_EQ(d->step_label()->text(), "✘ " + c.warning);
      EXPECT_EQ(d->progress()->property("state").toString(), "error");
      // An ERROR line is logged when it arrives and may also be the final message; the count makes
      // sure that it is not logged twice.
      EXPECT_EQ(log.count("✘ " + c.warning), 1) << log.toStdString();
    }
    if (c.out.find("ERROR tạm") != std::string::npos) {
      EXPECT_TRUE(log.contains("✘ tạm"));
    }
    if (c.out.find("ST|EP 1") != std::string::npos) {
      EXPECT_TRUE(log.contains("▶ Xóa"));
      EXPECT_TRUE(log.contains("  • ab"));
    }
    if (c.code == 3) {
      // Lines that are not recognised are logged behind three spaces. A bare ERROR and an indented
      // STEP both count as such, so neither sets the message nor moves the step.
      EXPECT_TRUE(log.contains("   ERROR\n")) << log.toStdString();
      EXPECT_TRUE(log.contains("   STEP 3 thụt lề")) << log.toStdString();
    }
    d.reset();  // closing the dialog starts nothing it holds stopped
    EXPECT_EQ(service->starts, c.held ? 0 : 1);
  }
  // The launcher got the disk, a label and mount point, our ids and the serial.
  QFile f(args_file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // These arguments are from the last case, since the file is removed before each run. Empty parts
  // are skipped, so an empty argument would show as a wrong count.
  const QStringList args = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(args.size(), 7);
  EXPECT_TRUE(args[0].endsWith("/format_disk.sh"));
  EXPECT_EQ(args[1], "/dev/sdb");
  EXPECT_TRUE(args[2].startsWith("DVR"));
  // The label and the mount point must carry the same number, which is not fixed here: DVR3 goes
  // with /mnt/dvr3.
  EXPECT_EQ(args[3], "/mnt/dvr" + args[2].mid(3));
  EXPECT_EQ(args[4], QString::number(getuid()));
  EXPECT_EQ(args[5], QString::number(getgid()));
  EXPECT_EQ(args[6], "S1");
}

// A service held stopped after a failed format starts once a disk is put to use, after the
// folder is saved.
TEST_F(DiskDialogTest, AHeldServiceStartsOnceANewFolderIsSaved) {
  config.settings.recordings_dir = mnt + "/dvr1/DVR";
  auto d = open(launcher("STEP 2 Xóa\nERROR hỏng\n", 1));
  select(*d, 1);
  prompts->texts = {QString("DINH DANG")};
  d->format();
  wait_idle(*d);
  EXPECT_EQ(service->starts, 0);
  // The main folder is moved away first, so that using sdb is a real change of folder. Nothing
  // exists at the new path, so there are no recordings to ask about.
  config.settings.recordings_dir = home.root() + "/gone/DVR";
  select(*d, 1);
  d->use_existing();
  EXPECT_EQ(service->folders_at_start(), std::vector<QString>{mnt + "/dvr1/DVR"});
}

// A failed run's step bar does not look like one under way: the style sheet marks it.
TEST_F(DiskDialogTest, AFailedRunsStepBarLooksFailed) {
  // The style sheet applies to the whole application, so it is cleared again below before later
  // tests run.
  korvessa::gui::load_theme(*qApp, "modern");
  auto d = open(launcher("STEP 3 Tạo phân vùng\nERROR hỏng\n", 1));
  d->show();
  select(*d, 1);
  prompts->texts = {QString("DINH DANG")};
  d->format();
  wait_idle(*d);
  ASSERT_EQ(d->progress()->value(), 3);
  // Counts the pixels that are clearly red: red above 180 with green and blue both below 110.
  auto reddish = [](const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        n += c.red() > 180 && c.green() < 110 && c.blue() < 110;
      }
    return n;
  };
  const QImage failed = d->progress()->grab().toImage();
  d->progress()->setProperty("state", QString());
  // Qt does not evaluate property selectors again when a property changes. Without unpolish and
  // polish the second picture would still have the failed look.
  d->progress()->style()->unpolish(d->progress());
  d->progress()->style()->polish(d->progress());
  const QImage running = d->progress()->grab().toImage();
  qApp->setStyleSheet({});
  // Step 3 fills only part of the bar, so a tenth of its area is enough; a 200 by 20 bar would
  // need more than 400 red pixels.
  EXPECT_GT(reddish(failed), failed.width() * failed.height() / 10);
  EXPECT_EQ(reddish(running), 0);
}

TEST_F(DiskDialogTest, ServiceStoppedForAnyLocationOnTheDiskAndNoOther) {
  struct Case {
    const char* name;
    QString main_dir;
    QString extra;  // an extra location's folder, or empty
    bool stops;
  };
  // The format always targets sdb, mounted at dvr1. A main or an extra folder there stops the
  // service; an extra folder on sdc does not.
  const Case cases[] = {
      {"main on the disk", "dvr1/DVR", {}, true},
      {"extra on the disk", "elsewhere", "dvr1/DVR", true},
      {"nothing on the disk", "elsewhere", "data/DVR", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config.settings.recordings_dir = c.main_dir == "elsewhere" ? home.root() + "/DVR" : mnt + "/" + c.main_dir;
    config.settings.extra_storages = Json::array();
    if (!c.extra.isEmpty())
      config.settings.extra_storages.push_back({{"id", "e1"}, {"name", "x"}, {"path", s(mnt + "/" + c.extra)}});
    service->reset();
    // Exit 126 with no output leaves the disk untouched, so a stopped service is started again at
    // once and the two counters can be compared directly.
    auto d = open(launcher("", 126));
    select(*d, 1);
    prompts->texts = {QString("DINH DANG")};
    d->format();
    wait_idle(*d);
    EXPECT_EQ(service->stops, c.stops ? 1 : 0);
    EXPECT_EQ(service->starts, c.stops ? 1 : 0);
  }
}

// The dialog asks for a start even though the stop reported failure, so recording does not depend
// on how far the stop got. The launcher would report success, so its absence shows that the failed
// stop ended the run.
TEST_F(DiskDialogTest, ServiceThatWillNotStopBlocksTheFormatAndIsStartedAgain) {
  config.settings.recordings_dir = mnt + "/dvr1/DVR";
  service->stop_result = false;
  auto d = open(launcher("DONE 0 /x/DVR\n", 0));
  select(*d, 1);
  prompts->texts = {QString("DINH DANG")};
  d->format();
  wait_idle(*d);
  EXPECT_FALSE(launched());
  EXPECT_EQ(service->starts, 1);
  EXPECT_EQ(boxes("warning").size(), 1);
}

TEST_F(DiskDialogTest, LauncherThatCannotStartEndsTheRun) {
  config.settings.recordings_dir = mnt + "/dvr1/DVR";
  // The service is stopped before the launcher is tried, so a launcher that does not exist has to
  // lead to a restart as well as a message.
  auto d = open(home.root() + "/no-such-launcher");
  select(*d, 1);
  prompts->texts = {QString("DINH DANG")};
  d->format();
  wait_idle(*d);
  EXPECT_EQ(service->starts, 1);
  ASSERT_EQ(boxes("warning").size(), 1);
  EXPECT_TRUE(boxes("warning")[0].contains("Không chạy được")) << boxes("warning")[0].toStdString();
  // Once the run has ended, closing is allowed and adds no further warning.
  d->reject();  // closes now
  EXPECT_EQ(boxes("warning").size(), 1);
}

TEST_F(DiskDialogTest, UntrustedScriptIsNeverLaunched) {
  config.settings.recordings_dir = mnt + "/dvr1/DVR";
  auto e = env(launcher("DONE 0 /x/DVR\n", 0));
  // The exception's text must reach both the warning box and the step label, and the service
  // stopped for the run must be started again.
  e.check_script = [](const QString&) { throw disks::DiskCommandError("Tệp lệnh không an toàn"); };
  DiskDialog d(config, nullptr, prompts, e);
  select(d, 1);
  prompts->texts = {QString("DINH DANG")};
  d.format();
  wait_idle(d);
  EXPECT_FALSE(launched());
  EXPECT_EQ(service->starts, 1);
  EXPECT_EQ(boxes("warning"), QStringList{"Định dạng không thành công: Tệp lệnh không an toàn"});
  EXPECT_EQ(d.step_label()->text(), "✘ Tệp lệnh không an toàn");
}

TEST_F(DiskDialogTest, ClosingIsRefusedWhileBusyAndLateResultsNeverReachAGoneDialog) {
  config.settings.recordings_dir = mnt + "/dvr1/DVR";
  // Keeps the stop asleep long enough for both the refused close and the destruction below to
  // happen while it is still running.
  service->stop_ms = 400;
  auto d = open(launcher("DONE 0 /x/DVR\n", 0));
  select(*d, 1);
  prompts->texts = {QString("DINH DANG")};
  d->show();
  d->format();
  ASSERT_TRUE(d->busy());
  d->reject();
  EXPECT_EQ(boxes("warning"), QStringList{"Đang định dạng: Hãy chờ định dạng xong rồi mới đóng."});
  EXPECT_TRUE(d->isVisible());
  d.reset();  // gone while the stop is still under way
  // Pumps for the full two seconds, well past the 400 ms stop, so that a late launch or a missing
  // restart has time to show.
  QDeadlineTimer deadline(2000);
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(service->stops, 1);
  EXPECT_FALSE(launched());
  EXPECT_EQ(service->starts, 1);  // the service comes back all the same, once the stop is over
  EXPECT_FALSE(service->started_while_stopping);
}

TEST_F(DiskDialogTest, StaleExtraLocationsAreRepointedOrRemoved) {
  struct Case {
    std::deque<bool> answers;
    bool repointed, removed;
  };
  // The answers are used in order: the first question offers to point the extra location at the
  // new folder, and only after a no does the second offer to remove it. Two refusals leave the
  // entry as it was.
  const Case cases[] = {{{true}, true, false}, {{false, true}, false, true}, {{false, false}, false, false}};
  for (const auto& c : cases) {
    config.settings.recordings_dir = home.root() + "/DVR";
    config.settings.extra_storages = Json::array();
    config.settings.extra_storages.push_back({{"id", "e1"}, {"name", "dvr1"}, {"path", s(mnt + "/dvr1/DVR")}});
    config.cameras.clear();
    auto cam = std::make_shared<Camera>(3);
    cam->storage_id = "e1";
    config.cameras.push_back(cam);
    prompts->boxes.clear();
    prompts->questions = c.answers;
    auto d = open(launcher("DONE 0 " + s(mnt) + "/dvr5/DVR\n", 0));
    select(*d, 1);
    prompts->texts = {QString("DINH DANG")};
    d->format();
    wait_idle(*d);
    const auto& ex = config.settings.extra_storages;
    if (c.repointed) {
      ASSERT_EQ(ex.size(), 1u);
      EXPECT_EQ(QString::fromStdString(ex[0]["path"].get<std::string>()), mnt + "/dvr5/DVR");
      // The location keeps its id and only its path changes, so the camera assigned to it follows
      // without being edited.
      EXPECT_EQ(cam->storage_id, "e1");
      EXPECT_EQ(config.settings.recordings_dir, home.root() + "/DVR");  // not made the main one
    } else if (c.removed) {
      EXPECT_EQ(ex.size(), 0u);
      // Removing the location must also clear the camera's reference, or it would name an id that
      // no longer exists.
      EXPECT_EQ(cam->storage_id, "");
    } else {
      EXPECT_EQ(ex.size(), 1u);
    }
    // Reading the file back shows that the change was saved and not only made in memory.
    const auto saved = Config::load();
    EXPECT_EQ(saved.settings.extra_storages.size(), ex.size());
  }
}

TEST_F(DiskDialogTest, UseThisDiskRules) {
  // sdb: a FAT half mounted first, the xfs half second; sdc: ext4 not mounted beside mounted NTFS.
  set_disks({{"sdb", "M", "S1", "1000",
              part("sdb1", "vfat", "", {s(mnt + "/data")}) + ", " + part("sdb2", "xfs", "", {s(mnt + "/dvr2")})},
             {"sdc", "M", "S2", "1000",
              part("sdc1", "ext4", "", {}) + ", " + part("sdc2", "ntfs", "", {s(mnt + "/dvr1")})}});
  auto d = open();
  // The ext4 partition of sdc is not mounted and the mounted one is NTFS, so no single partition
  // qualifies. The disk can still be formatted.
  select(*d, 1);
  EXPECT_TRUE(d->format_btn()->isEnabled());
  EXPECT_FALSE(d->use_btn()->isEnabled());
  // Calling the action directly goes past the disabled button, and it must still do nothing.
  d->use_existing();
  EXPECT_TRUE(prompts->boxes.empty());

  select(*d, 0);
  ASSERT_TRUE(d->use_btn()->isEnabled());
  d->use_existing();  // fresh system: no question
  // The vfat partition is listed and mounted first, yet the xfs one at dvr2 is chosen, and its DVR
  // folder is created.
  EXPECT_EQ(config.settings.recordings_dir, mnt + "/dvr2/DVR");
  EXPECT_TRUE(QFileInfo(mnt + "/dvr2/DVR").isDir());
  EXPECT_EQ(d->result_dir(), mnt + "/dvr2/DVR");

  // With recordings in the main folder: the three-way question; "Thêm làm ổ phụ" adds dvr1.
  QDir().mkpath(config.settings.recordings_dir + "/2026-12-17");
  set_disks({{"sdb", "M", "S1", "1000", part("sdb1", "ext4", "", {s(mnt + "/dvr1")})}});
  d->refresh();
  select(*d, 0);
  prompts->boxes.clear();
  // Choice 0 keeps the main folder and adds the disk as an extra location. result_dir() is then
  // empty again, although the previous use had filled it.
  prompts->choices = {0};
  d->use_existing();
  ASSERT_EQ(boxes("choice").size(), 1);
  ASSERT_EQ(config.settings.extra_storages.size(), 1u);
  EXPECT_EQ(QString::fromStdString(config.settings.extra_storages[0]["name"].get<std::string>()), "dvr1");
  EXPECT_EQ(d->result_dir(), "");
  EXPECT_EQ(config.settings.recordings_dir, mnt + "/dvr2/DVR");

  // The same folder again: already an extra location, so it is asked, not silently made main.
  prompts->boxes.clear();
  prompts->questions = {false};
  d->use_existing();
  EXPECT_EQ(boxes("question").size(), 1);
  EXPECT_EQ(config.settings.recordings_dir, mnt + "/dvr2/DVR");
  prompts->questions = {true};
  d->use_existing();
  EXPECT_EQ(config.settings.recordings_dir, mnt + "/dvr1/DVR");

  // "Để sau" (or Escape) changes nothing.
  set_disks({{"sdb", "M", "S1", "1000", part("sdb1", "ext4", "", {s(mnt + "/data")})}});
  // A dated folder in the new main location counts as recordings, so the three-way question comes
  // up again; the empty choice list then stands for a dismissed prompt.
  QDir().mkpath(config.settings.recordings_dir + "/2026-12-18");
  d->refresh();
  select(*d, 0);
  prompts->choices = {};
  d->use_existing();
  EXPECT_EQ(config.settings.recordings_dir, mnt + "/dvr1/DVR");
  EXPECT_EQ(config.settings.extra_storages.size(), 1u);
}

TEST_F(DiskDialogTest, UseThisDiskReportsAFolderItCannotMake) {
  // A plain file in the folder's place makes creation fail whatever rights the test runs with,
  // which removing write permission would not do for root.
  QFile blocker(mnt + "/dvr2/DVR");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder would go
  blocker.close();
  set_disks({{"sdb", "M", "S1", "1000", part("sdb1", "ext4", "", {s(mnt + "/dvr2")})}});
  auto d = open();
  select(*d, 0);
  d->use_existing();
  ASSERT_EQ(boxes("warning").size(), 1);
  EXPECT_TRUE(boxes("warning")[0].startsWith("Không ghi được: Không tạo được " + mnt + "/dvr2/DVR: "));
  EXPECT_EQ(config.settings.recordings_dir, home.root() + "/DVR_Recordings");
}

TEST(DiskRules, ScriptLines) {
  using K = rules::ScriptLine::Kind;
  struct Case {
    QString raw;
    K kind;
    int step;
    QString text;
  };
  // A keyword counts only at the very start of the line, in capitals and followed by text; STEP
  // and DONE need a number as well. Trailing spaces go first, so "ERROR " is left without text and
  // becomes plain. INFO gives up one separating space and keeps a second. Plain lines lose their
  // indentation.
  const Case cases[] = {
      {"STEP 3 Tạo ext4  ", K::step, 3, "Tạo ext4"},
      {"STEP 0 Kiểm tra", K::step, 0, "Kiểm tra"},
      {"STEP x Sai", K::plain, 0, "STEP x Sai"},
      {"STEP 2", K::plain, 0, "STEP 2"},
      {"INFO  hai khoảng", K::info, 0, " hai khoảng"},
      {"ERROR ", K::plain, 0, "ERROR"},
      {"ERROR Lỗi: x", K::error, 0, "Lỗi: x"},
      {"DONE 0 /mnt/dvr1/DVR", K::done, 0, "/mnt/dvr1/DVR"},
      {"DONE 0", K::plain, 0, "DONE 0"},
      {"  STEP 1 a", K::plain, 0, "STEP 1 a"},
      {"step 1 a", K::plain, 0, "step 1 a"},
      {"   ", K::blank, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.toStdString());
    const auto l = rules::parse_line(c.raw);
    EXPECT_EQ(l.kind, c.kind);
    EXPECT_EQ(l.number, c.step);
    EXPECT_EQ(l.text, c.text);
  }
  EXPECT_EQ(rules::step_label(2, "Tạo"), "Bước 2/6: Tạo…");
  // Step 0 comes before the counted steps, so its label has no "0/6".
  EXPECT_EQ(rules::step_label(0, "Chuẩn bị"), "Chuẩn bị…");
}

// The dialog after a failed run, as the operator sees it (kept as disk-screens/disk_dialog.png in
// the build tree for a look). Runs under the virtual X server only.
TEST_F(DiskDialogTest, OnX11AfterARun) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform";
  config.settings.recordings_dir = mnt + "/dvr1/DVR";
  (*used)[mnt + "/dvr1"] = 1234567890123LL;
  auto d = open(launcher("STEP 1 Kiểm tra ổ\nINFO Ổ /dev/sdb: WD40 S1\nSTEP 2 Xóa bảng phân vùng\n"
                         "ERROR Không xóa được bảng phân vùng (ổ đang bận)\n",
                         1));
  d->move(0, 0);
  d->show();
  select(*d, 1);
  prompts->texts = {QString("DINH DANG")};
  d->format();
  wait_idle(*d);
  select(*d, 1);
  // Gives the window a second of event processing to be shown and painted before the screen is
  // captured.
  korvessa::testing::pump_for(1.0);
  const QImage shot = korvessa::testing::screenshot("disk_dialog", "disk-screens");
  ASSERT_FALSE(shot.isNull());
  EXPECT_GE(korvessa::testing::shown_share(shot, d.get()), 0.95);
  EXPECT_TRUE(d->log_view()->isVisible());
  EXPECT_TRUE(d->log_view()->toPlainText().contains("Không xóa được bảng phân vùng (ổ đang bận)"));
  EXPECT_TRUE(d->step_label()->text().startsWith("✘")) << d->step_label()->text().toStdString();
  EXPECT_GE(d->height(), 640);
}


// The red format button in the theme, on a real screen: when the selected disk cannot be
// formatted it looks like the other disabled buttons, not ready to act (kept as
// disk-screens/disk_dialog_format_off_<width>.png for a look).
TEST_F(DiskDialogTest, OnX11TheFormatButtonLooksDisabledWhenItIs) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform";
  config.settings.recordings_dir = home.root() + "/DVR_Recordings";
  korvessa::gui::load_theme(*qApp, "modern");
  auto d = open();
  d->move(0, 0);
  d->show();
  // Samples one pixel near the right edge at half height, beside the caption rather than on it.
  // The global position is used as an image position, so the picture must cover the screen from
  // its origin. It reads the button's present geometry, so call it before the layout can change.
  const auto fill = [&](const QImage& shot) {
    QPushButton* b = d->format_btn();
    const QPoint at = b->mapToGlobal(QPoint(b->width() - 6, b->height() / 2));
    return shot.pixel(at);
  };
  // The screen width goes into the file names, so runs at different screen sizes do not overwrite
  // each other's pictures.
  const QString width = QString::number(d->screen()->size().width());
  select(*d, 1);
  korvessa::testing::pump_for(0.6);
  ASSERT_TRUE(d->format_btn()->isEnabled());
  const QRgb on = fill(korvessa::testing::screenshot("disk_dialog_format_on_" + width, "disk-screens"));
  select(*d, 0);  // the system disk
  korvessa::testing::pump_for(0.6);
  ASSERT_FALSE(d->format_btn()->isEnabled());
  const QImage shot = korvessa::testing::screenshot("disk_dialog_format_off_" + width, "disk-screens");
  const QRgb off = fill(shot);
  const QPushButton* refresh = d->refresh_btn();
  // Adds up the differences of the three channels, from 0 for equal colours to 765 for black
  // against white. (200, 40, 40) against (160, 60, 60) gives 40 + 20 + 20 = 80, which would pass
  // the limit of 60 below.
  const auto dist = [](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
  };
  EXPECT_GE(dist(on, off), 60) << QColor(on).name().toStdString() << " / " << QColor(off).name().toStdString();
  // The disabled red button has the fill of any disabled button (the use button beside it).
  ASSERT_FALSE(d->use_btn()->isEnabled());
  QPushButton* use = d->use_btn();
  // Taken from the same picture and at the same inset as the format button, so the two fills can
  // be compared almost exactly; a total difference of 6 is allowed.
  const QRgb plain_off = shot.pixel(use->mapToGlobal(QPoint(use->width() - 6, use->height() / 2)));
  EXPECT_LE(dist(off, plain_off), 6) << QColor(off).name().toStdString() << " / " << QColor(plain_off).name().toStdString();
  // An enabled button in the same state shows that only the disk actions are off, not the whole
  // dialog.
  EXPECT_TRUE(refresh->isEnabled());
  // The theme belongs to the application and not to this dialog, so it is removed for the tests
  // that follow.
  qApp->setStyleSheet(QString());
}

