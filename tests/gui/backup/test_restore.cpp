#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>

#include "core/base/fileio.h"
#include "core/base/paths.h"
#include "core/host/backup.h"
#include "core/model/crypto.h"
#include "gui/backup/restore.h"
#include "support/fake_prompt.h"
#include "support/temp_home.h"
#include "support/x11_helpers.h"

namespace korvessa {
namespace {

using gui::restore_view::attach_outcome;
using testing::write_file;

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
  d.disk.path = part.left(8);
  d.disk.model = model;
  d.disk.size = size;
  return d;
}

TEST(RestoreView, TextsAndOutcomes) {
  using gui::restore_view::gb;
  EXPECT_EQ(gb(2000398934016LL), "2.0 TB");
  EXPECT_EQ(gb(1000000000000LL), "1.0 TB");
  EXPECT_EQ(gb(999999999999LL), "1000 GB");
  EXPECT_EQ(gb(500107862016LL), "500 GB");
  EXPECT_EQ(gui::restore_view::describe(drive("/mnt/dvr1", "/dev/sdb1", "DVR1", "WD40", 2000398934016LL)),
            "WD40 2.0 TB – phân vùng /dev/sdb1 nhãn “DVR1”");
  EXPECT_EQ(gui::restore_view::describe(drive("/mnt/dvr1", "/dev/sdb1", "", "", 2000398934016LL)),
            "/dev/sdb 2.0 TB – phân vùng /dev/sdb1");

  EXPECT_TRUE(gui::restore_view::question_text({{"version", "1.1.0"}})
                  .startsWith("Khôi phục cấu hình «» (? camera, tạo lúc ?, phiên bản 1.1.0)?\n\n"));
  const auto q = gui::restore_view::question_text(
      {{"name", "Kho\n<b>A</b>"}, {"cameras", 3}, {"created", "2024-05-01T08:30:00"}, {"version", "1.1.0"}});
  EXPECT_TRUE(q.startsWith("Khôi phục cấu hình «Kho\\x0a<b>A</b>» (3 camera, tạo lúc 2024-05-01 08:30:00, phiên bản 1.1.0)?"))
      << q.toStdString();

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

class RestoreTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::FakePrompter prompts;
  gui::RestoreEnv env;
  std::vector<std::vector<std::string>> attach_runs;
  QString archive;

  void SetUp() override {
    crypto::reset_cache();
    config::Config cfg;
    cfg.settings.app_name = "Kho Hà Nội";
    cfg.settings.recordings_dir = home.root() + "/mnt/dvr1/DVR";
    cfg.settings.extra_storages = config::Json::array({{{"id", "x"}, {"name", "2"}, {"path", "/mnt/dvr2/DVR"}}});
    auto cam = std::make_shared<config::Camera>();
    cam->number = 1;
    cam->set_password("mk-cam-1");
    cfg.cameras.push_back(cam);
    cfg.save();
    archive = backup::export_config(home.root() + "/old");
    // This machine now: another configuration and another key.
    QFile::remove(paths::key_file());
    crypto::reset_cache();
    config::Config other;
    other.save();

    env.removable_drives = [] { return std::vector<removable::Drive>{}; };
    env.find_backups = [](const config::Settings*) { return QStringList{}; };
    env.check_script = [](const QString&) {};
    env.run_attach = [this](const std::vector<std::string>& argv, double t) {
      attach_runs.push_back(argv);
      EXPECT_EQ(t, gui::ATTACH_TIMEOUT);
      QDir().mkpath(QString::fromStdString(argv[3]).replace("/mnt", home.root() + "/mnt") + "/DVR");
      return outcome(0, "DONE uuid " + argv[3] + "/DVR\n");
    };
  }
};

TEST_F(RestoreTest, RestoresReattachesAndReports) {
  // The first disk is offered at a mount point that is not /mnt/<plain name>: refused before pkexec.
  env.find_old_drives = [](const QStringList& paths) {
    EXPECT_EQ(paths.size(), 2);
    EXPECT_EQ(paths.value(1), "/mnt/dvr2/DVR");
    return std::vector<disks::OldDrive>{drive("/mnt/../etc", "/dev/sdb1", "DVR1", "WD", 2000398934016LL),
                                        drive("/mnt/dvr1", "/dev/sdc1", "DVR1", "", 4000787030016LL)};
  };
  prompts.file = archive;
  prompts.questions = {true, true, true};
  const auto result = gui::restore(nullptr, prompts, nullptr, env);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(attach_runs.size(), 1u);
  EXPECT_EQ(attach_runs[0][0], "/usr/bin/pkexec");
  EXPECT_EQ(attach_runs[0][2], "/dev/sdc1");
  EXPECT_EQ(attach_runs[0][3], "/mnt/dvr1");
  EXPECT_EQ(result->missing, QStringList{"/mnt/dvr2/DVR"});

  std::vector<std::string> kinds;
  for (const auto& b : prompts.boxes) kinds.push_back(b.kind.toStdString());
  EXPECT_EQ(kinds, (std::vector<std::string>{"open", "question", "question", "warning", "question", "information"}));
  EXPECT_EQ(prompts.boxes[0].title, "Khôi phục cấu hình");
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
  EXPECT_TRUE(prompts.boxes[1].text.startsWith("File sao lưu bị lỗi: "));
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
  env.removable_drives = [] { return std::vector<removable::Drive>{{"/media/kho/USB", "USB", "/dev/sdd1", "vfat", 0, true}}; };
  gui::restore(nullptr, prompts, nullptr, env);
  EXPECT_TRUE(prompts.boxes[1].text.startsWith("/media/kho/USB|"));
}

// The closing message as the operator sees it, at a shop PC's screen size.
TEST_F(RestoreTest, OnX11ResultMessage) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform";
  backup::RestoreResult r;
  r.backup = home.data() + "/truoc-khi-khoi-phuc-20240501-083000.krvs-cauhinh";
  const QString text = gui::restore_view::result_message(r, {"/mnt/dvr1"}, {"/mnt/dvr2/DVR", "/mnt/dvr3/<b>DVR</b>"});
  QMessageBox box(QMessageBox::Information, "Khôi phục cấu hình", text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.move(100, 100);
  box.show();
  testing::pump_for(1.0);
  const QImage shot = testing::screenshot("restore_message", "host-screens");
  EXPECT_FALSE(shot.isNull());
}

}  // namespace
}  // namespace korvessa
