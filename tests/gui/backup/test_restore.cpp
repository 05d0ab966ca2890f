/*
 * Runs the backup and restore commands with scripted answers: FakePrompter replies to each
 * question or picker and records the box, while the function members of RestoreEnv and BackupEnv
 * replace drive discovery and the privileged attach run. RestoreTest first exports an archive
 * under one key, then removes that key and saves another configuration, so a restore has to bring
 * back both settings and key. The message builders are called directly with tables of input. Qt's
 * own file and folder dialogs are really shown and their texts read back, and under the xcb
 * platform screenshots are checked for drawn pixels.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>

#include <QRegularExpression>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTreeView>
#include <thread>

#include "core/base/fileio.h"
#include "core/base/paths.h"
#include "core/base/jsonio.h"
#include "core/host/backup.h"
#include "core/host/zipio.h"
#include "core/model/crypto.h"
#include "gui/backup/about.h"
#include "support/gui_wait.h"
#include "gui/backup/restore.h"
#include "gui/common/branding.h"
#include "gui/common/file_picker.h"
#include "gui/shell/vi_translator.h"
#include "support/fake_prompt.h"
#include "support/temp_home.h"
#include "support/x11_helpers.h"

namespace korvessa {
namespace {

using gui::restore_view::attach_outcome;
using testing::write_file;

// Fakes the result of a process that ended normally with exit code `code`; nothing is run.
// attach_outcome then sees only the code and the two output texts.
process::RunResult outcome(int code, std::string out, std::string err = "") {
  process::RunResult r;
  r.status = {process::ExitKind::normal, code, 0};
  r.out = std::move(out);
  r.err = std::move(err);
  return r;
}

disks::OldDrive drive(const QString& mount, const QString& part, const QString& label, const QString& model,
                      long long size) {
  disks::OldDrive d;
  d.mount_root = mount;
  d.partition.path = part;
  d.partition.label = label;
  d.partition.fstype = "ext4";
  // The disk's path is the first eight characters of the partition's: "/dev/sdb1" gives
  // "/dev/sdb". This holds for one-letter sd names only; an NVMe path would be cut in the middle,
  // so keep to sdX partitions in these tests.
  d.disk.path = part.left(8);
  d.disk.model = model;
  d.disk.size = size;
  return d;
}

TEST(RestoreView, TextsAndOutcomes) {
  // A failed import is said by its kind, never in the system's words or with its paths.
  EXPECT_EQ(gui::restore_view::failure_text(std::system_error(ENOSPC, std::generic_category(), "/tmp/x.tmp")),
            "Không khôi phục được:\nỔ chứa cấu hình đã đầy – xóa bớt file rồi thử lại.");
  // An exception without an error code falls to the general sentence, which also tells the
  // operator that the present configuration is kept. The exception's English text must not show
  // up.
  EXPECT_EQ(gui::restore_view::failure_text(std::runtime_error("Zip archive inconsistent")),
            "Không khôi phục được:\nLỗi khi đọc ghi cấu hình – cấu hình hiện tại được giữ nguyên.");
  using gui::restore_view::gb;
  // Sizes are decimal. From 10^12 bytes on the unit is TB with one decimal, so 2000398934016 gives
  // "2.0 TB"; one byte below the limit stays in GB and rounds up to "1000 GB".
  EXPECT_EQ(gb(2000398934016LL), "2.0 TB");
  EXPECT_EQ(gb(1000000000000LL), "1.0 TB");
  EXPECT_EQ(gb(999999999999LL), "1000 GB");
  EXPECT_EQ(gb(500107862016LL), "500 GB");
  EXPECT_EQ(gui::restore_view::describe(drive("/mnt/dvr1", "/dev/sdb1", "DVR1", "WD40", 2000398934016LL)),
            "WD40 2.0 TB – phân vùng /dev/sdb1 nhãn “DVR1”");
  // Without a model the disk's path takes its place, and an empty label drops the whole "nhãn"
  // part instead of leaving empty quotes.
  EXPECT_EQ(gui::restore_view::describe(drive("/mnt/dvr1", "/dev/sdb1", "", "", 2000398934016LL)),
            "/dev/sdb 2.0 TB – phân vùng /dev/sdb1");

  // A manifest with missing fields still gives a question: the name stays empty between the
  // quotes, and the camera count and the creation time each become "?".
  EXPECT_TRUE(gui::restore_view::question_text({{"version", "1.1.0"}})
                  .startsWith("Khôi phục cấu hình «» (? camera, tạo lúc ?, phiên bản 1.1.0)?\n\n"));
  // The name comes from the archive, so a line break in it is written out as \x0a and cannot add
  // lines to the question. The tags stay as typed, and the "T" of the timestamp becomes a space.
  const auto q = gui::restore_view::question_text(
      {{"name", "Kho\n<b>A</b>"}, {"cameras", 3}, {"created", "2024-05-01T08:30:00"}, {"version", "1.1.0"}});
  EXPECT_TRUE(q.startsWith("Khôi phục cấu hình «Kho\\x0a<b>A</b>» (3 camera, tạo lúc 2024-05-01 08:30:00, phiên bản 1.1.0)?"))
      << q.toStdString();

  // What the rows pin down: exit code 0 is not enough, since the third row has no DONE line and
  // counts as not attached; an ERROR line before DONE does not undo the success. The detail is the
  // text of the first ERROR line, else the trimmed error output. Code 127 with no output is the
  // silent case, with nothing to report.
  struct Case {
    process::RunResult run;
    bool attached, silent;
    const char* detail;
  } cases[] = {{outcome(0, "STEP 1 x\nDONE u /mnt/dvr1/DVR\n"), true, false, ""},
               {outcome(0, "ERROR a\nDONE\n"), true, false, ""},
               {outcome(0, "STEP 1\n", "  "), false, false, ""},
               {outcome(126, "ERROR Sai nhãn\nERROR second\n"), false, false, "Sai nhãn"},
               {outcome(127, ""), false, true, ""},
               {outcome(1, "", " mount: bad\n"), false, false, "mount: bad"}};
  for (const Case& c : cases) {
    const auto o = attach_outcome(c.run);
    EXPECT_EQ(o.attached, c.attached) << c.run.out;
    EXPECT_EQ(o.silent, c.silent) << c.run.out;
    EXPECT_EQ(o.detail, c.detail) << c.run.out;
  }
}

// Gives each test a machine whose present configuration differs from the one in `archive`. SetUp
// leaves env.find_old_drives unset: a test that gets as far as looking for old disks must assign
// it first, because calling an empty std::function throws.
class RestoreTest : public ::testing::Test {
 protected:
  // Declared first, so it is built before the other members and destroyed after them. SetUp needs
  // it in place before it saves or exports anything.
  testing::TempHome home;
  testing::FakePrompter prompts;
  gui::RestoreEnv env;
  // The argument list of each attach run, in call order. A drive that is refused earlier leaves no
  // entry here.
  std::vector<std::vector<std::string>> attach_runs;
  QString archive;

  void SetUp() override {
    crypto::reset_cache();
    config::Config cfg;
    cfg.settings.app_name = "Kho Hà Nội";
    // The main recordings folder lies under the temporary home, where the fake attach can create
    // it. The extra storage below keeps a real /mnt path that nothing here creates, so it ends up
    // reported as missing.
    cfg.settings.recordings_dir = home.root() + "/mnt/dvr1/DVR";
    cfg.settings.extra_storages = config::Json::array({{{"id", "x"}, {"name", "2"}, {"path", "/mnt/dvr2/DVR"}}});
    auto cam = std::make_shared<config::Camera>();
    cam->number = 1;
    cam->set_password("mk-cam-1");
    cfg.cameras.push_back(cam);
    cfg.save();
    // The export has to come before the key file is removed: the archive carries the key that
    // later decrypts "mk-cam-1".
    archive = backup::export_config(home.root() + "/old");
    // This machine now: another configuration and another key.
    QFile::remove(paths::key_file());
    // Reset again after the key file is gone, so that no key remembered from the first
    // configuration can decrypt the password and hide a restore that failed to bring the key back.
    crypto::reset_cache();
    config::Config other;
    // This configuration has no camera password, and no key file exists after the save.
    // CancelRefuseOrDeclineChangeNothing relies on that: a key file appearing there would mean
    // that a refused restore had written something.
    other.save();

    // Neutral answers: no stick plugged in, no daily copy found, no complaint about the script.
    // Tests override only what they are about.
    env.removable_drives = [] { return std::vector<removable::Drive>{}; };
    env.find_backups = [](const config::Settings*) { return QStringList{}; };
    env.check_script = [](const QString&) {};
    // Stands in for the privileged attach command. It records the arguments, checks the time limit
    // and answers with the DONE line that attach_outcome looks for.
    env.run_attach = [this](const std::vector<std::string>& argv, double t) {
      attach_runs.push_back(argv);
      EXPECT_EQ(t, gui::ATTACH_TIMEOUT);
      // Acts as if the disk were mounted: argv[3] "/mnt/dvr1" becomes <home>/mnt/dvr1, and a DVR
      // folder is made in it. That is the restored recordings folder, so it exists when restore
      // looks for missing ones.
      QDir().mkpath(QString::fromStdString(argv[3]).replace("/mnt", home.root() + "/mnt") + "/DVR");
      return outcome(0, "DONE uuid " + argv[3] + "/DVR\n");
    };
  }
};

TEST_F(RestoreTest, RestoresReattachesAndReports) {
  // The first disk is offered at a mount point that is not /mnt/<plain name>: refused before pkexec.
  env.find_old_drives = [](const QStringList& paths) {
    // restore passes the archive's main folder and its extra storage. EXPECT does not stop the
    // lambda, so value(1) is used below: on a list that is too short it gives an empty string,
    // where operator[] would be out of range.
    EXPECT_EQ(paths.size(), 2);
    EXPECT_EQ(paths.value(1), "/mnt/dvr2/DVR");
    return std::vector<disks::OldDrive>{drive("/mnt/../etc", "/dev/sdb1", "DVR1", "WD", 2000398934016LL),
                                        drive("/mnt/dvr1", "/dev/sdc1", "DVR1", "", 4000787030016LL)};
  };
  prompts.file = archive;
  // One yes for the restore itself and one for each of the two disks. The recorded kinds show the
  // path: picker, confirmation, question and warning for the refused disk, question for the second
  // disk, closing message.
  prompts.questions = {true, true, true};
  const auto result = gui::restore(nullptr, prompts, nullptr, env);
  ASSERT_TRUE(result.has_value());
  // Two disks were accepted but only one command ran, so the mount point was checked before the
  // command was built. ASSERT, because the lines below index into this list.
  ASSERT_EQ(attach_runs.size(), 1u);
  EXPECT_EQ(attach_runs[0][0], "/usr/bin/pkexec");
  EXPECT_EQ(attach_runs[0][2], "/dev/sdc1");
  EXPECT_EQ(attach_runs[0][3], "/mnt/dvr1");
  // /mnt/dvr1 is not listed because the fake attach created its folder; the second storage was on
  // neither disk.
  EXPECT_EQ(result->missing, QStringList{"/mnt/dvr2/DVR"});

  std::vector<std::string> kinds;
  for (const auto& b : prompts.boxes) kinds.push_back(b.kind.toStdString());
  EXPECT_EQ(kinds, (std::vector<std::string>{"open", "question", "question", "warning", "question", "information"}));
  EXPECT_EQ(prompts.boxes[0].title, "Khôi phục cấu hình");
  // For pickers the prompter records the start path and the name filter joined by "|". With no
  // stick and no daily copy the start is the home folder.
  EXPECT_EQ(prompts.boxes[0].text, paths::home_dir() + "|Cấu hình Korvessa (*.krvs-cauhinh);;Tất cả (*)");
  EXPECT_TRUE(prompts.boxes[1].text.startsWith("Khôi phục cấu hình «Kho Hà Nội» (1 camera"));
  EXPECT_TRUE(prompts.boxes[3].text.startsWith("Chưa gắn được /dev/sdb1:\nĐiểm gắn không hợp lệ"));
  const QString msg = prompts.boxes.back().text;
  EXPECT_TRUE(msg.startsWith("Đã khôi phục cấu hình.\nCấu hình cũ đã lưu ở: " + home.data() + "/truoc-khi-khoi-phuc-"));
  EXPECT_TRUE(msg.contains("\n\nĐã gắn lại ổ ghi hình cũ: /mnt/dvr1\n\n⚠ Máy này không có các ổ lưu bản ghi sau"));
  EXPECT_TRUE(msg.endsWith(":\n• /mnt/dvr2/DVR"));

  // The restored key decrypts the restored camera password.
  const config::Config restored = config::Config::load();
  ASSERT_EQ(restored.cameras.size(), 1u);
  EXPECT_EQ(restored.cameras[0]->password(), "mk-cam-1");
}

// A backup with a camera whose password the restored key cannot decrypt is restored all the same,
// and the closing message names that camera, to be typed again.
TEST_F(RestoreTest, ACameraWhosePasswordDoesNotDecryptIsNamedInTheClosingMessage) {
  env.find_old_drives = [](const QStringList&) { return std::vector<disks::OldDrive>{}; };
  // Unpacks the fixture's archive, adds a second camera to config.json only and packs it again.
  // The other members go through unchanged, so camera 1 still fits the key that comes with them.
  std::vector<zipio::Member> members = zipio::read_all(archive, {1 << 26, 1 << 24, 1 << 26, 100});
  for (zipio::Member& m : members) {
    if (m.name != "config.json") continue;
    config::Config cfg = config::Config::from_json(config::Json::parse(m.data));
    auto gate = std::make_shared<config::Camera>(2);
    gate->name = "Cổng";
    // The token is well formed, but its key is generated here and dropped at once, so nothing can
    // decrypt it. It is assigned to password_enc directly, because set_password would encrypt with
    // this machine's own key.
    gate->password_enc = QString::fromStdString(crypto::Fernet(crypto::Fernet::generate_key()).encrypt("x", 1));
    cfg.cameras.push_back(gate);
    m.data = jsonio::dump(cfg.to_json(), 2);
  }
  prompts.file = home.root() + "/one-foreign.krvs-cauhinh";
  write_file(prompts.file, zipio::build(members));
  // One answer is enough: no old drive is found, so the confirmation is the only question.
  prompts.questions = {true};
  ASSERT_TRUE(gui::restore(nullptr, prompts, nullptr, env).has_value());
  ASSERT_EQ(prompts.boxes.back().kind, "information");
  const QString msg = prompts.boxes.back().text;
  EXPECT_TRUE(msg.startsWith("Đã khôi phục cấu hình.")) << msg.toStdString();
  EXPECT_TRUE(msg.contains("⚠ Không giải mã được mật khẩu của các camera sau (khóa của máy khác?) – hãy mở Sửa "
                           "camera… và gõ lại mật khẩu:\n• CAM02 - Cổng"))
      << msg.toStdString();
  // The unreadable password of camera 2 does not affect its neighbour, which still decrypts after
  // the restore.
  EXPECT_EQ(config::Config::load().cameras.at(0)->password(), "mk-cam-1");
}

// Goes through three ways out of a restore, then compares the configuration file byte for byte
// with its state before. An empty prompts.file is the cancelled picker. The last part ends at the
// picker too and looks only at its title and start path.
TEST_F(RestoreTest, CancelRefuseOrDeclineChangeNothing) {
  env.find_old_drives = [](const QStringList&) { return std::vector<disks::OldDrive>{}; };
  const auto before = fileio::read_all(paths::config_file());
  // Cancelled file dialog: no box at all.
  EXPECT_FALSE(gui::restore(nullptr, prompts, nullptr, env).has_value());
  EXPECT_EQ(prompts.boxes.size(), 1u);
  // A text file with the archive's name: one warning with the reader's text, no question.
  prompts.boxes.clear();
  prompts.file = home.root() + "/x.krvs-cauhinh";
  write_file(prompts.file, "not an archive");
  EXPECT_FALSE(gui::restore(nullptr, prompts, nullptr, env).has_value());
  ASSERT_EQ(prompts.boxes.size(), 2u);
  EXPECT_EQ(prompts.boxes[1].kind, "warning");
  // The operator reads a Vietnamese sentence; the zip reader's own words go to the log only.
  EXPECT_EQ(prompts.boxes[1].text, "File sao lưu bị lỗi: không phải file nén zip hợp lệ (file hỏng hoặc bị cắt dở)");
  // The log keeps what the box leaves out: the file's path and the library's own English reason.
  const QString log = QString::fromUtf8(fileio::read_all(home.data() + "/logs/events.log"));
  EXPECT_TRUE(log.contains("file sao lưu " + prompts.file + " bị từ chối: File sao lưu bị lỗi: ")) << log.toStdString();
  EXPECT_TRUE(log.contains("Not a zip archive")) << log.toStdString();
  // Declined at the confirmation.
  prompts.boxes.clear();
  prompts.file = archive;
  prompts.questions = {false};
  EXPECT_FALSE(gui::restore(nullptr, prompts, nullptr, env).has_value());
  EXPECT_EQ(fileio::read_all(paths::config_file()), before);
  EXPECT_FALSE(QFileInfo::exists(paths::key_file()));

  // Where the dialog starts: the newest daily copy when no stick is in, else the stick.
  prompts.boxes.clear();
  prompts.file.clear();
  env.find_backups = [](const config::Settings*) { return QStringList{"/mnt/dvr1/_SaoLuuCauHinh/cauhinh-2024-05-01.krvs-cauhinh"}; };
  gui::restore(nullptr, prompts, nullptr, env);
  EXPECT_EQ(prompts.boxes[0].title,
            "Khôi phục cấu hình – Bản tự sao lưu mới nhất: /mnt/dvr1/_SaoLuuCauHinh/cauhinh-2024-05-01.krvs-cauhinh");
  EXPECT_TRUE(prompts.boxes[0].text.startsWith("/mnt/dvr1/_SaoLuuCauHinh/cauhinh-2024-05-01.krvs-cauhinh|"));
  // The daily copy is still on offer from above, so this shows that a plugged-in stick wins as the
  // start folder. The boxes were not cleared between the two calls, hence index 1.
  env.removable_drives = [] { return std::vector<removable::Drive>{{"/media/kho/USB", "USB", "/dev/sdd1", "vfat", 0, true}}; };
  gui::restore(nullptr, prompts, nullptr, env);
  EXPECT_TRUE(prompts.boxes[1].text.startsWith("/media/kho/USB|"));
}

// The box's label that shows `text`, as plain text, whole and inside the box; null when none.
const QLabel* shown_text(const QWidget& box, const QString& text) {
  for (const QLabel* l : box.findChildren<QLabel*>()) {
    // Skips labels with another text and hidden ones, so the checks below run only on the label
    // the operator sees.
    if (l->text() != text || !l->isVisible()) continue;
    EXPECT_NE(l->textFormat(), Qt::RichText);
    EXPECT_TRUE(box.rect().contains(QRect(l->mapTo(&box, QPoint(0, 0)), l->size())));
    // Not clipped: the label has the room its text needs at its width.
    EXPECT_GE(l->height(), l->wordWrap() ? l->heightForWidth(l->width()) : l->sizeHint().height());
    // A wrapping label may be narrower than its text and is judged by its height alone; one that
    // does not wrap must have its full hinted width.
    EXPECT_GE(l->width(), l->wordWrap() ? 0 : l->sizeHint().width());
    return l;
  }
  // ASSERT macros work only in functions that return void, so the failure is added by hand.
  // Callers still have to check for null before using the label.
  ADD_FAILURE() << "no label shows " << text.toStdString();
  return nullptr;
}

// The widget's place on the screenshot holds drawn text: dark strokes on a light ground.
void expect_drawn(const QImage& shot, const QWidget& w) {
  ASSERT_FALSE(shot.isNull());
  // Screen coordinates are used directly as image coordinates, so `shot` must be a picture of the
  // whole screen from its top left corner. The intersection keeps pixel() inside the image when
  // the widget reaches past the edge.
  const QRect area = QRect(w.mapToGlobal(QPoint(0, 0)), w.size()).intersected(shot.rect());
  ASSERT_FALSE(area.isEmpty());
  int dark = 0, light = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      // Grey values from 100 to 180 count as neither, which leaves out the smoothed edges of
      // letters.
      const int g = qGray(shot.pixel(x, y));
      dark += g < 100;
      light += g > 180;
    }
  // Both limits are needed: a blank light area has no dark strokes, and a black picture fails the
  // second. A label of 300 by 60 pixels has 18000, so more than 6000 must be light.
  EXPECT_GT(dark, 20) << w.metaObject()->className();
  EXPECT_GT(light, area.width() * area.height() / 3) << w.metaObject()->className();
}

// The backup command: where the picker starts and what it proposes, what the boxes say, and that
// a cancelled picker writes nothing.
TEST(BackupCommand, ProposesSavesAndSaysWhatTheFileHolds) {
  testing::TempHome home;
  crypto::reset_cache();
  config::Config cfg;
  cfg.save();
  struct Row {
    bool drive;
    QString answer;  // the picker's answer, "" cancels; relative to the home folder
    int cameras;
    const char* written;  // relative to the home folder; "" when nothing is written
    bool logo = false;    // the data folder has a logo (the summary names it only then)
  };
  // The order matters, as all rows share one home folder. The cancelled row expects no backup in
  // its top level, where the last row writes one, and the logo made for the last row stays in the
  // data folder and would change the summary of any row after it.
  const Row rows[] = {
      {false, "", 0, ""},
      {true, "usb/kho", 2, "usb/kho.krvs-cauhinh"},  // the extension added to a name without it
      {false, "chon.krvs-cauhinh", 0, "chon.krvs-cauhinh", true},
  };
  QDir(home.root()).mkpath("usb");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.answer.toStdString());
    testing::FakePrompter prompts;
    prompts.file = r.answer.isEmpty() ? QString() : home.root() + "/" + r.answer;
    gui::BackupEnv env;
    // A default id means "no thread". The two checks after the call belong together: the first
    // alone would also pass if the drives had never been listed.
    std::thread::id lister;
    env.removable_drives = [&] {
      lister = std::this_thread::get_id();  // a stick that stops answering holds this
      if (!r.drive) return std::vector<removable::Drive>{};
      return std::vector<removable::Drive>{{home.root() + "/usb", "USB", "/dev/sdd1", "vfat", 0, true}};
    };
    // A fixed day, so that the proposed file name can be compared in full.
    env.today = [] { return QDate(2024, 5, 7); };
    if (r.logo) testing::write_file(gui::branding::logo_file(), "PNG");
    // The slash in the name would split the proposed path into a folder and a file; the proposal
    // below has "Kho Hà-Nội" instead.
    const QString got = gui::backup_to_file(nullptr, prompts, "Kho Hà/Nội", r.cameras, env);
    EXPECT_NE(lister, std::this_thread::get_id());
    EXPECT_NE(lister, std::thread::id());
    ASSERT_GE(prompts.boxes.size(), 2u);
    EXPECT_EQ(prompts.boxes[1].kind, "save");
    EXPECT_EQ(prompts.boxes[1].title, "Sao lưu cấu hình");
    EXPECT_EQ(prompts.boxes[1].text, (r.drive ? home.root() + "/usb" : paths::home_dir()) +
                                         "/Kho Hà-Nội-2024-05-07.krvs-cauhinh|Cấu hình Korvessa (*.krvs-cauhinh)");
    if (!*r.written) {
      EXPECT_TRUE(got.isEmpty());
      EXPECT_EQ(prompts.boxes.size(), 2u);  // the warning before the picker only
      EXPECT_TRUE(QDir(home.root()).entryList({"*.krvs-cauhinh"}).isEmpty());
      continue;
    }
    const QString written = home.root() + "/" + r.written;
    EXPECT_EQ(got, written);
    EXPECT_TRUE(QFileInfo::exists(written));
    ASSERT_EQ(prompts.boxes.size(), 3u);
    EXPECT_EQ(prompts.boxes[2].kind, "information");
    EXPECT_EQ(prompts.boxes[2].title, "Sao lưu cấu hình");
    EXPECT_EQ(prompts.boxes[2].text, "Đã lưu " + written + "\n\nGồm: " + QString::number(r.cameras) +
                                         " camera (kèm mật khẩu), cài đặt, lịch, tài khoản" +
                                         (r.logo ? ", logo" : "") +
                                         ".\nKhông gồm: bản ghi.\n\n⚠ File chứa mật khẩu camera – cất giữ cẩn thận.");
  }
}

TEST(BackupCommand, AFailedWriteSaysWhyInVietnamese) {
  testing::TempHome home;
  config::Config().save();
  testing::FakePrompter prompts;
  // The folder "rut-ra" is never created, so the write fails with a real error from the file
  // system rather than a made-up one.
  prompts.file = home.root() + "/rut-ra/kho.krvs-cauhinh";  // the drive was pulled out
  gui::BackupEnv env;
  env.removable_drives = [] { return std::vector<removable::Drive>{}; };
  EXPECT_TRUE(gui::backup_to_file(nullptr, prompts, "Kho", 1, env).isEmpty());
  ASSERT_EQ(prompts.boxes.size(), 3u);
  EXPECT_EQ(prompts.boxes[2].kind, "warning");
  EXPECT_EQ(prompts.boxes[2].title, "Sao lưu cấu hình");
  EXPECT_EQ(prompts.boxes[2].text, "Không lưu được:\nKhông tìm thấy thư mục đã chọn – ổ USB đã bị rút ra?");

  struct Row {
    int err;
    const char* text;
  };
  for (const Row r : {Row{EACCES, "Không có quyền ghi vào thư mục này – chọn nơi khác."},
                      Row{EROFS, "Ổ này chỉ cho đọc, không ghi được – chọn nơi khác."},
                      Row{ENOSPC, "Ổ đã đầy – xóa bớt file hoặc chọn ổ khác."},
                      Row{EIO, "Lỗi đọc ghi ổ đĩa – ổ USB đã bị rút ra hoặc bị hỏng?"}}) {
    // The system_error's own text would hold "ghi x" and the system's English words, such as
    // "Permission denied" or "No space left on device". The last check makes sure that neither
    // gets into the box.
    const QString text = gui::backup_view::failure_text(std::system_error(r.err, std::generic_category(), "ghi x"));
    EXPECT_EQ(text, QStringLiteral("Không lưu được:\n") + QString::fromUtf8(r.text));
    EXPECT_FALSE(text.contains("denied") || text.contains("space") || text.contains("ghi x"));
  }
}

// Qt's own file dialog, as the backup and restore pickers show it where the desktop offers no
// chooser of its own: every text in Vietnamese, in the proposed folder with the proposed name.
std::unique_ptr<QFileDialog> shown_picker(gui::FilePick pick, const QString& start) {
  auto d = gui::make_file_dialog(nullptr, pick, "Sao lưu cấu hình", start, "Cấu hình Korvessa (*.krvs-cauhinh)");
  // Set before show(): a native chooser has no Qt child widgets, and dialog_texts would find
  // nothing to read.
  d->setOption(QFileDialog::DontUseNativeDialog);
  d->show();
  testing::pump_for(0.3);
  return d;
}

// Collects what an operator can read in the dialog: labels, buttons with their tooltips, entries
// of the combo boxes and column headings. A view without a model is passed over, and empty texts
// are dropped at the end.
QStringList dialog_texts(const QFileDialog& d) {
  QStringList texts;
  for (auto* l : d.findChildren<QLabel*>()) texts << l->text();
  for (auto* b : d.findChildren<QAbstractButton*>()) texts << b->text() << b->toolTip();
  for (auto* c : d.findChildren<QComboBox*>())
    for (int i = 0; i < c->count(); ++i) texts << c->itemText(i);
  for (auto* v : d.findChildren<QTreeView*>())
    for (int i = 0; v->model() && i < v->model()->columnCount(); ++i)
      texts << v->model()->headerData(i, Qt::Horizontal).toString();
  texts.removeAll(QString());
  return texts;
}

TEST(BackupFilePicker, QtsOwnDialogSpeaksVietnamese) {
  testing::TempHome home;
  auto vi = gui::ViTranslator::make();
  // Installed before the dialogs are built, since widgets fetch their texts while they are set up.
  // It is removed again at the end because the translator belongs to the whole application:
  // OnX11ResultMessage expects an untranslated "OK".
  QCoreApplication::installTranslator(vi.get());
  QDir(home.root()).mkpath("usb");
  {
    auto save = shown_picker(gui::FilePick::save, home.root() + "/usb/Kho-2024-05-07.krvs-cauhinh");
    const QStringList texts = dialog_texts(*save);
    // The Vietnamese texts must match a whole entry, while the English ones are searched for as
    // parts of the joined text, so "Save" would also be caught inside a longer tooltip.
    for (const char* vi_text : {"Thư mục:", "Tên file:", "Loại file:", "Lưu", "Hủy", "Thư mục cha", "Tên", "Ngày sửa"})
      EXPECT_TRUE(texts.contains(QString::fromUtf8(vi_text))) << vi_text << " in " << texts.join(" | ").toStdString();
    for (const char* en : {"Look in", "File name", "Files of type", "Save", "Cancel", "Back", "Parent", "Detail",
                           "List View", "Date Modified", "Size"})
      EXPECT_FALSE(texts.join(" | ").contains(en)) << en << " in " << texts.join(" | ").toStdString();
    EXPECT_EQ(QDir(save->directory()).absolutePath(), QDir(home.root() + "/usb").absolutePath());
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    save->close();
  }
  QDir(home.root()).mkpath("usb/Video");
  testing::write_file(home.root() + "/usb/anh.zip", "PK");
  testing::write_file(home.root() + "/usb/Kho-2024-05-07.krvs-cauhinh", "PK");
  auto open = shown_picker(gui::FilePick::open, home.root() + "/usb");
  EXPECT_TRUE(dialog_texts(*open).contains("Mở"));
  {
    // The detail columns: type names and dates in Vietnamese, whatever the system's locale.
    auto* view = open->findChild<QTreeView*>("treeView");
    ASSERT_NE(view, nullptr);
    const auto rows = [&] { return view->model()->rowCount(view->rootIndex()); };
    // Qt's file model reads the folder in the background, so the rows arrive some time after
    // show(). Two are enough: the Video folder and the backup file.
    ASSERT_TRUE(testing::wait_until([&] { return rows() >= 2; }, 10000));
    QStringList cells;
    for (int r = 0; r < rows(); ++r)
      for (int c = 0; c < view->model()->columnCount(view->rootIndex()); ++c)
        cells << view->model()->index(r, c, view->rootIndex()).data().toString();
    const QString all = cells.join(" | ");
    EXPECT_TRUE(all.contains("Thư mục")) << all.toStdString();
    EXPECT_TRUE(all.contains("Cấu hình Korvessa")) << all.toStdString();
    // The joined cells include the file names as well, so a test file whose name holds one of
    // these words would fail here without any translation being wrong.
    for (const char* en : {"Folder", "archive", "bytes", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug",
                           "Sep", "Oct", "Nov", "Dec", "AM", "PM"})
      EXPECT_FALSE(all.contains(en)) << en << " in " << all.toStdString();
    // Day first, four-digit year and 24-hour time, as in "07/05/2024 08:30".
    EXPECT_TRUE(all.contains(QRegularExpression("\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d"))) << all.toStdString();
  }
  {
    // A long title (the restore's, naming the newest automatic backup) keeps its end in view.
    const QString caption = "Khôi phục cấu hình – Bản tự sao lưu mới nhất: /media/kho/USB-SANDISK-32GB/"
                            "_SaoLuuCauHinh/thu-muc-rat-dai-cua-cua-hang/cauhinh-2024-05-01.krvs-cauhinh";
    auto d = gui::make_file_dialog(nullptr, gui::FilePick::open, caption, home.root() + "/usb", "");
    EXPECT_TRUE(d->windowTitle().endsWith("cauhinh-2024-05-01.krvs-cauhinh")) << d->windowTitle().toStdString();
    EXPECT_TRUE(d->windowTitle().startsWith("Khôi phục cấu hình")) << d->windowTitle().toStdString();
    // The caption is longer than a title bar can show, so it has to be shortened in the middle:
    // the start and the file name stay, and 120 pixels of the dialog's width remain free beside
    // the text. The dialog may not simply grow instead, as the next line limits it to 1280.
    EXPECT_LE(QFontMetrics(QGuiApplication::font()).horizontalAdvance(d->windowTitle()), d->width() - 120);
    EXPECT_LE(d->width(), 1280);
  }
  EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFile);
  EXPECT_EQ(QDir(open->directory()).absolutePath(), QDir(home.root() + "/usb").absolutePath());
  if (QGuiApplication::platformName() == "xcb") {
    // Closed first, so that it does not cover the save dialog on the screenshot.
    open->close();
    auto save = shown_picker(gui::FilePick::save, home.root() + "/usb/Kho-2024-05-07.krvs-cauhinh");
    save->move(200, 100);
    testing::pump_for(1.0);
    EXPECT_FALSE(testing::screenshot("backup_file_dialog", "host-screens").isNull());
  }
  QCoreApplication::removeTranslator(vi.get());
}

// The folder picker (recordings, snapshots, export target) as Qt draws it: its type line names
// folders in Vietnamese, not Qt's "Directories", with the places given in its side bar.
TEST(FolderPicker, QtsOwnDialogNamesFoldersInVietnamese) {
  testing::TempHome home;
  auto vi = gui::ViTranslator::make();
  QCoreApplication::installTranslator(vi.get());
  QDir(home.root()).mkpath("anh/2024");
  const QList<QUrl> places{QUrl::fromLocalFile(home.root())};
  auto d = gui::make_folder_dialog(nullptr, "Thư mục ảnh chụp", home.root() + "/anh", places);
  d->show();
  testing::pump_for(0.3);
  const QStringList texts = dialog_texts(*d);
  for (const char* vi_text : {"Thư mục:", "Loại file:", "Chọn", "Hủy", "Thư mục cha", "Tên"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(vi_text))) << vi_text << " in " << texts.join(" | ").toStdString();
  // "Director" catches both "Directory" and "Directories".
  for (const char* en : {"Director", "Look in", "Files of type", "Choose", "Cancel", "Folder", "Parent"})
    EXPECT_FALSE(texts.join(" | ").contains(en)) << en << " in " << texts.join(" | ").toStdString();
  auto* types = d->findChild<QComboBox*>("fileTypeCombo");
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(types->currentText(), "Thư mục");
  EXPECT_EQ(d->windowTitle(), "Thư mục ảnh chụp");
  EXPECT_EQ(d->sidebarUrls(), places);
  EXPECT_EQ(QDir(d->directory()).absolutePath(), QDir(home.root() + "/anh").absolutePath());
  if (QGuiApplication::platformName() == "xcb") {
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // Centred across the screen; max() keeps the left edge visible if the dialog is wider than the
    // screen.
    d->move(std::max(0, (screen.width() - d->width()) / 2), 40);
    testing::pump_for(0.6);
    EXPECT_LE(d->frameGeometry().width(), screen.width());
    EXPECT_LE(d->frameGeometry().bottom(), screen.height());
    // The screen size is part of the name, for example folder_picker_1366x768, so runs on
    // different screens do not overwrite each other's picture.
    const QImage shot = testing::screenshot(
        QStringLiteral("folder_picker_%1x%2").arg(screen.width()).arg(screen.height()), "host-screens");
    EXPECT_FALSE(shot.isNull());
  }
  d->close();
  QCoreApplication::removeTranslator(vi.get());
}

// The About box's contact lines are those the build sets: no invented telephone number, and no
// line without its value.
TEST(AboutBox, ContactLinesComeFromTheBuild) {
  const QString html = gui::about_html("1.1.0");
  EXPECT_FALSE(html.contains("0000 0000")) << html.toStdString();
  // A colon followed directly by the line break would be a contact line with an empty value.
  EXPECT_FALSE(html.contains(": <br>")) << html.toStdString();
  EXPECT_TRUE(html.contains("Phát triển và hỗ trợ: Nhóm phát triển Korvessa<br>")) << html.toStdString();
  EXPECT_TRUE(html.contains("E-mail: maintainers@korvessa.org<br>")) << html.toStdString();
}

// The backup's boxes and the About box as the operator sees them, at a shop PC's screen size.
TEST(BackupOnX11, BoxesAndAbout) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform";
  auto vi = gui::ViTranslator::make();
  QCoreApplication::installTranslator(vi.get());
  // The texts come from the same functions the backup command's messages are built with, so the
  // picture shows real wording and real line lengths.
  const struct {
    const char* name;
    QMessageBox::Icon icon;
    QString text;
  } boxes[] = {
      {"backup_success", QMessageBox::Information,
       gui::backup_view::success_text("/media/kho/USB/Kho Hà Nội-2024-05-07.krvs-cauhinh", 12, true)},
      {"backup_failure", QMessageBox::Warning,
       gui::backup_view::failure_text(std::system_error(ENOSPC, std::generic_category(), "ghi"))},
  };
  for (const auto& b : boxes) {
    QMessageBox box(b.icon, "Sao lưu cấu hình", b.text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.move(100, 100);
    box.show();
    testing::pump_for(1.0);
    const QImage shot = testing::screenshot(b.name, "host-screens");
    // A missing label has already been reported by shown_text; the condition only avoids using the
    // null pointer.
    if (const QLabel* label = shown_text(box, b.text)) expect_drawn(shot, *label);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), "Đồng ý");
    expect_drawn(shot, *box.button(QMessageBox::Ok));
  }
  std::unique_ptr<QMessageBox> about = gui::make_about_box(nullptr);
  about->move(100, 100);
  about->show();
  testing::pump_for(1.0);
  const QImage shot = testing::screenshot("about_box", "host-screens");
  const QLabel* text = nullptr;
  // The About box has more than one label, so the visible one that starts with the heading is
  // taken. As rich text it has to be tall enough for its wrapped lines.
  for (const QLabel* l : about->findChildren<QLabel*>())
    if (l->isVisible() && l->text().startsWith("<h3>Korvessa")) text = l;
  ASSERT_TRUE(text);
  EXPECT_GE(text->height(), text->heightForWidth(text->width()));
  expect_drawn(shot, *text);
  QCoreApplication::removeTranslator(vi.get());
}

// The closing message as the operator sees it, at a shop PC's screen size.
TEST_F(RestoreTest, OnX11ResultMessage) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform";
  // Filled in by hand, so no restore runs here: the point is how a message with every section
  // looks, including a folder name that resembles a tag.
  backup::RestoreResult r;
  r.backup = home.data() + "/truoc-khi-khoi-phuc-20240501-083000.krvs-cauhinh";
  r.unreadable_passwords = {"CAM02 - Cổng sau", "CAM14"};
  const QString text = gui::restore_view::result_message(r, {"/mnt/dvr1"}, {"/mnt/dvr2/DVR", "/mnt/dvr3/<b>DVR</b>"});
  QMessageBox box(QMessageBox::Information, "Khôi phục cấu hình", text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.move(100, 100);
  box.show();
  testing::pump_for(1.0);
  const QImage shot = testing::screenshot("restore_message", "host-screens");
  // The message reads as plain text, every line of it, the folder named with "<b>" included.
  const QLabel* label = shown_text(box, text);
  ASSERT_TRUE(label);
  // Compared with whole lines of the message, so an entry run together with its neighbour or cut
  // short would not pass.
  for (const QString& line : {QString("Đã khôi phục cấu hình."), "Cấu hình cũ đã lưu ở: " + *r.backup,
                              QString("Đã gắn lại ổ ghi hình cũ: /mnt/dvr1"), QString("• /mnt/dvr2/DVR"),
                              QString("• /mnt/dvr3/<b>DVR</b>"), QString("• CAM02 - Cổng sau"), QString("• CAM14")})
    EXPECT_TRUE(text.split('\n').contains(line)) << line.toStdString();
  expect_drawn(shot, *label);
  expect_drawn(shot, *box.button(QMessageBox::Ok));
  EXPECT_EQ(box.button(QMessageBox::Ok)->text(), "OK");  // this test installs no translator
}

}  // namespace
}  // namespace korvessa
