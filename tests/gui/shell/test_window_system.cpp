// The main window's restart after its configuration was replaced: the recording service is
// restarted (or started when automatic recording is on) so it reads the new one, and the window
// neither saves nor asks for a password on the way out.
#include <gtest/gtest.h>

#include <QFile>

#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/ipc/recorder_ctl.h"
#include "gui/live/player.h"
#include "gui/shell/main_window.h"
#include "support/fake_prompt.h"
#include "support/gui_wait.h"
#include "support/temp_home.h"
#include "../live/fakes.h"

namespace korvessa::gui {
namespace {

using testing::wait_until;

TEST(WindowRestart, RestartsTheServiceAsItRanOrAsAutomaticRecordingSays) {
  struct Row {
    bool running, auto_record, started;
  };
  for (const Row r : {Row{false, false, false}, Row{false, true, true}, Row{true, false, true}}) {
    testing::TempHome home;
    const QString marker = home.root() + "/service-started";
    const QString script = testing::write_script(home.root(), "service", "#!/bin/sh\ntouch '" + marker.toStdString() + "'\n");
    auto cfg = std::make_shared<config::Config>();
    cfg->settings.auto_record = r.auto_record;
    cfg->save();
    std::optional<process::Child> svc;
    if (r.running) {
      svc = process::Child::spawn({"sh", "-c", "while :; do sleep 0.1; done", "sh", "--recorder"});
      testing::write_file(recorder_ctl::pid_file(), std::to_string(svc->pid()) + "\n");
      ASSERT_TRUE(wait_until([] { return recorder_ctl::running_pid().has_value(); }, 10000));
    }
    WindowSeams seams;
    seams.tiles.create_player = [](unsigned long long, const QString&) {
      return std::make_unique<live::testing::FakePlayer>(std::make_shared<live::testing::FakeScreen>());
    };
    seams.ram = [] { return window::RamUsage{40, 1.5, 7.7}; };
    seams.service_stop_timeout = 5;
    int restarts = 0;
    seams.restart = [&] { ++restarts; };
    MainWindow w(cfg, std::make_shared<testing::FakePrompter>(), {script}, seams);
    w.restart_app();
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(w.skip_save && w.force_quit);
    if (r.running) EXPECT_FALSE(recorder_ctl::running_pid().has_value());  // the old one is gone
    EXPECT_EQ(wait_until([&] { return QFile::exists(marker); }, r.started ? 10000 : 500), r.started)
        << r.running << r.auto_record;
  }
}

}  // namespace
}  // namespace korvessa::gui

namespace korvessa::gui {
namespace {

TEST(WindowBackup, ProposedPathAndDoneText) {
  const QDate day(2026, 3, 5);
  EXPECT_EQ(backup_ui::proposed_path("Korvessa", day, {}, "/home/an"), "/home/an/Korvessa-2026-03-05.krvs-cauhinh");
  EXPECT_EQ(backup_ui::proposed_path("Nhà A", day, {"/media/an/USB 1", "/media/an/B"}, "/home/an"),
            "/media/an/USB 1/Nhà A-2026-03-05.krvs-cauhinh");
  EXPECT_EQ(backup_ui::done_text("/x/a.krvs-cauhinh", 0),
            "Đã lưu /x/a.krvs-cauhinh\n\nGồm: 0 camera (kèm mật khẩu), cài đặt, lịch, tài khoản, logo.\n"
            "Không gồm: bản ghi.\n\n⚠ File chứa mật khẩu camera – cất giữ cẩn thận.");
}

struct BackupFixture {
  testing::TempHome home;
  std::shared_ptr<config::Config> cfg = std::make_shared<config::Config>();
  std::shared_ptr<testing::FakePrompter> prompter = std::make_shared<testing::FakePrompter>();
  QString answer;                       // the save-file dialog's answer
  std::vector<QString> exported;        // paths handed to the archive writer
  bool export_fails = false;
  std::optional<bool> restored;
  int restarts = 0;
  std::unique_ptr<MainWindow> w;

  BackupFixture() {
    cfg->settings.app_name = "Nhà A";
    cfg->save();
    WindowSeams seams;
    seams.tiles.create_player = [](unsigned long long, const QString&) {
      return std::make_unique<live::testing::FakePlayer>(std::make_shared<live::testing::FakeScreen>());
    };
    seams.ram = [] { return window::RamUsage{40, 1.5, 7.7}; };
    seams.restart = [this] { ++restarts; };
    seams.backup.save_file = [this](QWidget*, const QString&, const QString&, const QString&) { return answer; };
    seams.backup.export_config = [this](const QString& path) {
      exported.push_back(path);
      if (export_fails) throw std::system_error(std::make_error_code(std::errc::read_only_file_system), path.toStdString());
      return path.endsWith(backup_ui::ARCHIVE_EXT) ? path : path + backup_ui::ARCHIVE_EXT;
    };
    seams.backup.restore = [this](QWidget*) { return restored; };
    w = std::make_unique<MainWindow>(cfg, prompter, QStringList{}, seams);
  }
};

TEST(WindowBackup, BackupSavesFirstThenWritesOrSaysWhyNot) {
  BackupFixture f;
  QFile::remove(paths::config_file());
  f.w->backup_config();  // cancelled at the file dialog: saved all the same, nothing written
  EXPECT_TRUE(QFile::exists(paths::config_file()));
  EXPECT_TRUE(f.exported.empty());
  EXPECT_TRUE(f.prompter->boxes.empty());

  f.answer = "/tmp/sao-luu";
  f.w->backup_config();
  ASSERT_EQ(f.prompter->boxes.size(), 1u);
  EXPECT_EQ(f.prompter->boxes[0].text, backup_ui::done_text("/tmp/sao-luu.krvs-cauhinh", 0));

  f.export_fails = true;
  f.w->backup_config();
  ASSERT_EQ(f.prompter->boxes.size(), 2u);
  EXPECT_EQ(f.prompter->boxes[1].kind, "warning");
  EXPECT_TRUE(f.prompter->boxes[1].text.startsWith("Không lưu được:\n"));
}

TEST(WindowBackup, RestoreRestartsOnlyWhenTheConfigurationWasReplaced) {
  BackupFixture f;
  f.w->restore_config();  // cancelled or failed
  EXPECT_TRUE(f.prompter->boxes.empty());
  EXPECT_EQ(f.restarts, 0);
  f.restored = true;
  f.w->restore_config();
  ASSERT_EQ(f.prompter->boxes.size(), 1u);
  EXPECT_EQ(f.prompter->boxes[0].text, "Bấm Đồng ý để mở lại phần mềm với cấu hình mới.");
  EXPECT_EQ(f.restarts, 1);
  EXPECT_TRUE(f.w->skip_save);
}

}  // namespace
}  // namespace korvessa::gui
