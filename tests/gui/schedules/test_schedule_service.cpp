// The schedule dialog against the running recording service and the RTSP test camera: rules
// saved from the dialog decide the length of the files the service cuts, and a holiday added in
// the dialog switches the day to its holiday rules.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDate>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/base/process.h"
#include "core/media/schedule.h"
#include "gui/schedules/rule_table.h"
#include "gui/schedules/schedule_dialog.h"
#include "support/eventually.h"
#include "support/fake_prompt.h"
#include "support/ffprobe.h"
#include "support/temp_home.h"
#include "support/test_camera.h"
#include "service_fixture.h"

namespace korvessa::gui {
namespace {

using jsonio::Json;
using korvessa::testing::eventually;

// Finished files below `root` that began on a whole minute divisible by `minutes` and last about
// that long.
int files_of(const QString& root, int minutes) {
  static const QRegularExpression name(R"((\d{2})-(\d{2})-\d{2}\.mkv$)");
  int n = 0;
  for (QDirIterator it(root, {"*.mkv"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
    const QString path = it.next();
    // Named by their start: ...-HH-MM-SS-<camera>.mkv
    const QStringList parts = QFileInfo(path).completeBaseName().split('-');
    if (parts.size() < 7 || parts[5] != "00" || parts[4].toInt() % minutes != 0) continue;
    const double d = korvessa::testing::probe_duration(path);
    if (d > minutes * 60 - 8 && d < minutes * 60 + 8) ++n;
  }
  return n;
}

TEST(ScheduleWithService, RulesSavedFromTheDialogDecideTheFileLengths) {
  if (process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed";
  korvessa::testing::TempHome home;
  korvessa::testing::TestCamera cam({.cameras = 1});
  const QString root = home.root() + "/rec";
  config::Config cfg = service_fixture::recording(root, cam, {"/main"});
  const Json whole_day = [](int minutes) {
    return Json::array({Json{{"start", "00:00"}, {"end", "24:00"}, {"minutes", minutes}}});
  }(1);
  auto prompt = std::make_shared<korvessa::testing::FakePrompter>();
  {
    ScheduleDialog dlg(cfg, nullptr, prompt);
    for (const QString& t : schedule::DAY_TYPES) dlg.rule_table(t)->set_rules(whole_day);
    dlg.rule_table("holiday")->set_rules(
        Json::array({Json{{"start", "00:00"}, {"end", "24:00"}, {"minutes", 2}}}));
    dlg.save();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
  }
  cfg.save();
  process::Child service = service_fixture::start_service();

  // One-minute files on whole minutes.
  EXPECT_TRUE(eventually([&] { return files_of(root, 1) >= 1; }, 200)) << "no file of one minute";

  // Today becomes a holiday in the dialog: its two-minute rule takes over.
  {
    ScheduleDialog dlg(cfg, nullptr, prompt);
    dlg.edit_holidays_with = [](const Json&, QWidget*) -> std::optional<Json> {
      return Json::array(
          {Json{{"date", QDate::currentDate().toString(Qt::ISODate).toStdString()}, {"name", "Lễ"}, {"yearly", false}}});
    };
    dlg.edit_holidays();
    dlg.save();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
  }
  cfg.save();
  EXPECT_TRUE(eventually([&] { return files_of(root, 2) >= 1; }, 330)) << "no file of two minutes";

  service.send_signal(SIGTERM);
  const auto stopped = service.wait_for(30);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(stopped->success()) << process::describe(*stopped);  // a clean stop, no sanitizer report
}

}  // namespace
}  // namespace korvessa::gui
