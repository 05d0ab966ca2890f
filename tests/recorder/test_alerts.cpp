// The service alerts: thresholds, order and texts, with the simulated clock.
#include <gtest/gtest.h>

#include "access.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"

using namespace korvessa;
using namespace korvessa::recorder;
using korvessa::testing::SimClock;
using korvessa::testing::TempHome;
using Alerts = std::vector<std::pair<QString, QString>>;

namespace {

const QDateTime T0(QDate(2026, 12, 3), QTime(7, 5, 0));

struct Fixture {
  TempHome home;
  SimClock sim{T0};
  Recorder rec{RecorderEnv{&sim}};

  Job& job(int number, Tier tier, const QString& root = "/rec") {
    Job j(std::make_shared<config::Camera>(number), tier, "rtsp://x/", "", root);
    return inside(rec).jobs.emplace(j.key(), std::move(j)).first->second;
  }
  void recording(Job& j) {
    j.proc = process::Child::spawn({"sleep", "60"});
    j.out_time = 1;
  }
  Alerts at(double seconds) {
    sim.set_now(T0.addMSecs(static_cast<qint64>(seconds * 1000)));
    Alerts out;
    for (const Alert& a : rec.alerts()) out.emplace_back(recorder_status::level_text(a.level), a.text);
    return out;
  }
};

}  // namespace

TEST(ServiceAlerts, CameraDownAfterSixHundredSecondsAndGoneWhenRecording) {
  Fixture fx;
  Job& a = fx.job(3, Tier::main);
  Job& b = fx.job(4, Tier::main);
  fx.recording(b);
  a.last_error = "  rtsp://u:pw@1.2.3.4/x Connection refused  ";
  EXPECT_TRUE(fx.at(0).empty());
  EXPECT_TRUE(fx.at(599.9).empty());
  EXPECT_EQ(fx.at(600), (Alerts{{"warn", "CAM03 không ghi được từ 07:05 03/12 (rtsp://u:***@1.2.3.4/x Connection refused)"}}));
  fx.recording(a);
  EXPECT_TRUE(fx.at(601).empty());
  a.proc = process::Child();  // down again: the count starts afresh
  a.last_error = QString(100, 'e');
  EXPECT_TRUE(fx.at(1200).empty());
  EXPECT_EQ(fx.at(1800).at(0).second, "CAM03 không ghi được từ 07:25 03/12 (" + QString(80, 'e') + ")");
}

TEST(ServiceAlerts, ConnectingProcessCountsAsDown) {
  Fixture fx;
  Job& a = fx.job(1, Tier::main);
  a.proc = process::Child::spawn({"sleep", "60"});  // alive, no progress yet
  EXPECT_TRUE(fx.at(0).empty());
  const Alerts out = fx.at(600);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (std::pair<QString, QString>{"bad", "KHÔNG CAMERA NÀO ĐANG GHI HÌNH từ 07:05 03/12"}));
  EXPECT_EQ(out[1].second, "CAM01 không ghi được từ 07:05 03/12 (mất kết nối)");
}

TEST(ServiceAlerts, UnpluggedDiskOrderAndSubStreams) {
  Fixture fx;
  fx.job(1, Tier::main, "/mnt/usb/rec");
  fx.job(1, Tier::sub, "/mnt/usb/rec");
  inside(fx.rec).storage_errors["/mnt/usb/rec"] = {StorageKind::not_mounted, "USB: Ổ /mnt/usb chưa được gắn"};
  inside(fx.rec).storage_since["/mnt/usb/rec"] = T0;
  inside(fx.rec).storage_errors["/mnt/b"] = {StorageKind::inaccessible, "B: lỗi"};
  EXPECT_EQ(fx.at(0), (Alerts{{"bad", "B: lỗi – camera trên ổ này NGỪNG GHI"},
                              {"bad", "USB: Ổ /mnt/usb chưa được gắn – camera trên ổ này NGỪNG GHI từ 07:05 03/12"}}));
  const Alerts later = fx.at(700);  // no camera-down alert for a stream of a missing disk
  ASSERT_EQ(later.size(), 3u);
  EXPECT_EQ(later[0].second, "KHÔNG CAMERA NÀO ĐANG GHI HÌNH từ 07:05 03/12");
}

TEST(ServiceAlerts, OnlySubStreamsFailingOrNoJobsRaiseNothing) {
  Fixture fx;
  EXPECT_TRUE(fx.at(1000).empty());
  EXPECT_FALSE(inside(fx.rec).all_down_since);
  fx.recording(fx.job(2, Tier::main));
  fx.job(2, Tier::sub);
  EXPECT_TRUE(fx.at(2000).empty());
  EXPECT_TRUE(fx.at(3000).empty());
}

TEST(ServiceAlerts, RemovedCameraForgetsItsDownTime) {
  Fixture fx;
  fx.job(5, Tier::main);
  fx.at(0);
  inside(fx.rec).jobs.clear();
  fx.at(300);
  EXPECT_TRUE(inside(fx.rec).down_since.empty());
  fx.job(5, Tier::main);
  EXPECT_TRUE(fx.at(700).empty());  // both counts start afresh at 700
  EXPECT_EQ(inside(fx.rec).down_since.begin()->second, T0.addSecs(700));
}

TEST(ServiceAlerts, DriveHealthAndMissingDrives) {
  Fixture fx;
  inside(fx.rec).health->set(jsonio::Json::parse(R"({
    "drives": [
      {"key": "a", "model": "WD Blue", "bus": "sata", "role": "", "level": "warn", "reasons": ["Nhiệt độ cao", "x"]},
      {"key": "b", "model": "USB Stick", "bus": "usb", "role": "", "level": "bad", "reasons": ["r"]},
      {"key": "c", "model": "Seagate", "bus": "sata", "role": "ghi hình", "level": "bad", "reasons": ["Sector hỏng"]},
      {"key": "d", "model": "SSD", "bus": "nvme", "role": "", "level": "unknown", "reasons": []}],
    "missing": [{"model": "Toshiba", "role": "ghi hình", "last_seen": "2026-12-01T08:30:15"}]})"));
  EXPECT_EQ(fx.at(0), (Alerts{{"warn", "Ổ WD Blue: Cần theo dõi (Nhiệt độ cao)"},
                              {"bad", "Ổ Seagate – ghi hình: Nên thay ngay (Sector hỏng)"},
                              {"bad", "Không thấy ổ Toshiba (ghi hình) – lần cuối thấy 2026-12-01 08:30"}}));
}

TEST(ServiceAlerts, CrowdedDiskOnlyWhileItsLocationIsConfigured) {
  Fixture fx;
  inside(fx.rec).locations = {{"main", "Ổ chính", "/rec", 0}};
  inside(fx.rec).crowded["/rec"] = "Ổ chính: đầy";
  inside(fx.rec).crowded["/mnt/old"] = "Ổ cũ: đầy";  // removed from the configuration while crowded
  EXPECT_EQ(fx.at(0), (Alerts{{"bad", "Ổ chính: đầy"}}));
}
