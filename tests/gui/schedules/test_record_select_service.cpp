// The recording-selection dialog against the running recording service and the RTSP test
// camera: its marks come from what the service reports, and a camera unticked and saved loses
// its ffmpeg while the other camera goes on.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QListWidget>

#include "core/base/process.h"
#include "core/ipc/recorder_ctl.h"
#include "gui/schedules/record_select_dialog.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "support/test_camera.h"
#include "service_fixture.h"

namespace korvessa::gui {
namespace {

using korvessa::testing::eventually;

// Live ffmpeg processes of this test (writing below `root`) whose command line holds `text`.
int ffmpeg_with(const QString& root, const QString& text) {
  int n = 0;
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
    QFile f("/proc/" + pid + "/cmdline");
    if (!pid.toInt() || !f.open(QIODevice::ReadOnly)) continue;
    const QByteArray cmd = f.readAll();
    if (cmd.contains("ffmpeg") && cmd.contains(root.toUtf8()) && cmd.contains(text.toUtf8())) ++n;
  }
  return n;
}

// The running service reports camera `number`'s main stream as recording.
bool main_recording(int number) { return recorder_ctl::camera_states().recording(number); }

TEST(RecordSelectWithService, UntickedCameraStopsRecordingAndTickedAgainRecords) {
  if (process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed";
  korvessa::testing::TempHome home;
  korvessa::testing::TestCamera cam({.cameras = 1});
  const QString root = home.root() + "/rec";
  config::Config cfg = service_fixture::recording(root, cam, {"/main", "/cam1/main"});
  cfg.save();
  process::Child service = service_fixture::start_service();

  ASSERT_TRUE(eventually([] { return main_recording(1) && main_recording(2); }, 60));
  {
    RecordSelectDialog dlg(cfg, nullptr, recorder_ctl::camera_states());
    EXPECT_EQ(dlg.list()->item(0)->text(), "CAM01  ⏺ đang ghi");
    EXPECT_EQ(dlg.list()->item(1)->text(), "CAM02  ⏺ đang ghi");
    dlg.list()->item(1)->setCheckState(Qt::Unchecked);
    dlg.accept();
    cfg.save();
  }
  EXPECT_TRUE(eventually([&] { return ffmpeg_with(root, "/cam1/main") == 0; }, 30)) << "camera 2 still records";
  EXPECT_TRUE(eventually([] { return !main_recording(2); }, 15));
  EXPECT_TRUE(main_recording(1));
  EXPECT_GE(ffmpeg_with(root, "/main"), 1);

  {
    RecordSelectDialog dlg(cfg, nullptr, recorder_ctl::camera_states());
    EXPECT_EQ(dlg.list()->item(1)->text(), "CAM02");
    EXPECT_EQ(dlg.list()->item(1)->checkState(), Qt::Unchecked);
    dlg.set_all(true);
    dlg.accept();
    cfg.save();
  }
  ASSERT_TRUE(eventually([] { return main_recording(2); }, 60));
  RecordSelectDialog again(cfg, nullptr, recorder_ctl::camera_states());
  EXPECT_EQ(again.list()->item(1)->text(), "CAM02  ⏺ đang ghi");

  service.send_signal(SIGTERM);
  const auto stopped = service.wait_for(30);
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(stopped->success()) << process::describe(*stopped);  // a clean stop, no sanitizer report
}

}  // namespace
}  // namespace korvessa::gui
