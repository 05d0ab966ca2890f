// The alert banner as the operator meets it: its levels and texts, the alarm it rings through a
// stand-in sound player on PATH that logs every start, muting, snoozing and "Chi tiết".
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QToolButton>

#include "core/base/log.h"
#include "gui/shell/alert_banner.h"
#include "support/gui_wait.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"

namespace korvessa::gui {
namespace {

using alerts::Alert;
using alerts::Level;
using testing::wait_until;

class AlertBannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(home_.root() + "/bin");
    testing::write_file(home_.root() + "/alarm.oga", "x");
    // Plays nothing and ends at once, so every sound of a ringing is a start of its own.
    testing::write_script(home_.root() + "/bin", "paplay",
                          "#!/bin/sh\necho \"$*\" >> '" + log_path().toStdString() + "'\n");
    env_.clock = &clock_;
    env_.sounds = {home_.root() + "/alarm.oga"};
    env_.repeat_ms = 60;
    env_.beep = [this] { ++beeps_; };
  }
  QString log_path() const { return home_.root() + "/player.log"; }
  int starts() const {
    QFile f(log_path());
    return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count('\n')) : 0;
  }
  // No further sound within a few of the ringing's periods.
  bool stays_quiet() {
    const int before = starts();
    wait_until([] { return false; }, 400);
    return starts() == before;
  }

  testing::TempHome home_;
  testing::PathPrepend path_{home_.root() + "/bin"};
  testing::SimClock clock_;
  config::Settings settings_;
  AlertBanner::Env env_;
  int beeps_ = 0;
};

TEST_F(AlertBannerTest, LevelsTextsAndPlainText) {
  settings_.alarm_sound = false;
  AlertBanner banner(settings_, env_);
  banner.update_alerts({}, false, {});
  EXPECT_TRUE(banner.isHidden());

  banner.update_alerts({{Level::warn, "<b>Ổ X</b>"}}, false, {});
  EXPECT_FALSE(banner.isHidden());
  EXPECT_EQ(banner.property("level").toString(), "warn");
  EXPECT_EQ(banner.text_label()->text(), "⚠ <b>Ổ X</b>");
  EXPECT_EQ(banner.text_label()->textFormat(), Qt::PlainText);  // a model name is not markup

  banner.update_alerts({{Level::warn, "A"}, {Level::bad, "B"}, {Level::warn, "C"}}, false, {});
  EXPECT_EQ(banner.property("level").toString(), "bad");
  EXPECT_EQ(banner.text_label()->text(), "⛔ B   (+2 cảnh báo khác)");
  EXPECT_TRUE(banner.mute_button()->isHidden());  // sound off: no ringing
}

// A camera's stream error reaches the operator as a Vietnamese sentence without the address; the
// service's own words go to the log.
TEST(AlertTexts, StreamErrorsInVietnamese) {
  const QString head = "CAM03 không ghi được từ 07:05 03/12";
  struct Row {
    const char* raw;
    const char* shown;  // the sentence in brackets
  };
  const Row rows[] = {
      {"rtsp://u:***@1.2.3.4/x Connection refused", "camera từ chối kết nối – kiểm tra cổng RTSP"},
      {"tcp://10.0.0.9:554 failed: Connection timed out", "camera không trả lời – kiểm tra mạng và nguồn camera"},
      {"method DESCRIBE failed: 401 Unauthorized", "camera từ chối tài khoản – kiểm tra tên đăng nhập và mật khẩu"},
      {"rtsp://10.0.0.5/Streaming/Channels/101: Server returned 404 Not Found",
       "camera không có luồng này – kiểm tra đường dẫn luồng"},
      {"rtsp://10.0.0.5/x: No route to host", "không thấy camera trên mạng – kiểm tra địa chỉ IP và dây mạng"},
      {"Invalid data found when processing input", "mất kết nối"},
      {"mất kết nối", "mất kết nối"},
      {"Camera chỉ gửi luồng qua UDP – hãy bật RTSP qua TCP trên camera.",
       "Camera chỉ gửi luồng qua UDP – hãy bật RTSP qua TCP trên camera."},
  };
  for (const Row& r : rows)
    EXPECT_EQ(alerts::operator_text(head + " (" + r.raw + ")"), head + " (" + QString::fromUtf8(r.shown) + ")") << r.raw;
  for (const char* other : {"KHÔNG CAMERA NÀO ĐANG GHI HÌNH từ 07:05 03/12", "Ổ sdb (Connection refused)"})
    EXPECT_EQ(alerts::operator_text(other), other);
}

TEST_F(AlertBannerTest, TheBannerShowsNoRawStreamErrorAndLogsIt) {
  log::detail::reset_sink();
  settings_.alarm_sound = false;
  AlertBanner banner(settings_, env_);
  const QString raw = "CAM03 không ghi được từ 07:05 03/12 (rtsp://u:***@10.0.0.9/x Connection refused)";
  banner.update_alerts({{Level::warn, raw}}, false, {});
  const QString shown = banner.text_label()->text();
  EXPECT_EQ(shown, "⚠ CAM03 không ghi được từ 07:05 03/12 (camera từ chối kết nối – kiểm tra cổng RTSP)");
  ASSERT_EQ(banner.current().size(), 1u);  // the details dialog reads the same words
  EXPECT_FALSE(banner.current()[0].text.contains("10.0.0.9"));
  const QString log_file = home_.data() + "/logs/events.log";
  EXPECT_TRUE(wait_until([&] {
    QFile f(log_file);
    return f.open(QIODevice::ReadOnly) && QString::fromUtf8(f.readAll()).contains(raw);
  }, 5000));
  log::detail::reset_sink();
}

TEST_F(AlertBannerTest, RingsRepeatedlyMuteSilencesANewRedTextRingsAgain) {
  AlertBanner banner(settings_, env_);
  banner.show();
  const alerts::Alerts one{{Level::bad, "Ổ A: Nên thay ngay (x)"}};
  banner.update_alerts(one, false, {});
  EXPECT_TRUE(banner.ringing());
  EXPECT_FALSE(banner.mute_button()->isHidden());
  ASSERT_TRUE(wait_until([&] { return starts() >= 3; }, 10000)) << starts();  // at once, then repeated
  EXPECT_EQ(beeps_, 0);

  banner.mute_button()->click();
  EXPECT_FALSE(banner.ringing());
  EXPECT_TRUE(banner.mute_button()->isHidden());
  EXPECT_FALSE(banner.isHidden());  // muting leaves the strip
  banner.update_alerts(one, false, {});
  EXPECT_TRUE(stays_quiet());

  const int before = starts();
  auto two = one;
  two.push_back({Level::bad, "Camera 2 mất tín hiệu"});
  banner.update_alerts(two, false, {});
  EXPECT_TRUE(banner.ringing());
  EXPECT_TRUE(wait_until([&] { return starts() > before; }, 10000));

  // The ringing ends by itself at the end of its minutes, and the texts stay acknowledged.
  clock_.advance(settings_.alarm_minutes * 60);
  banner.update_alerts(two, false, {});
  EXPECT_FALSE(banner.ringing());
  EXPECT_TRUE(stays_quiet());
}

TEST_F(AlertBannerTest, TheServiceOffAlertRingsOnlyWhenAllowed) {
  AlertBanner banner(settings_, env_);
  const alerts::Alerts off{{Level::bad, alerts::SERVICE_OFF}};
  banner.update_alerts(off, false, {});
  EXPECT_FALSE(banner.ringing());
  EXPECT_EQ(starts(), 0);
  banner.update_alerts(off, true, {});
  EXPECT_TRUE(banner.ringing());
}

TEST_F(AlertBannerTest, SnoozeHidesSilencesAndComesBackOnANewTextOrAfterThirtyMinutes) {
  AlertBanner banner(settings_, env_);
  banner.show();
  const alerts::Alerts list{{Level::bad, "B"}, {Level::warn, "C"}};
  banner.update_alerts(list, false, {});
  ASSERT_TRUE(banner.ringing());
  banner.snooze();
  EXPECT_TRUE(banner.isHidden());
  EXPECT_FALSE(banner.ringing());
  clock_.advance(29 * 60);
  banner.update_alerts(list, false, {});
  EXPECT_TRUE(banner.isHidden());
  clock_.advance(60);
  banner.update_alerts(list, false, {});
  EXPECT_FALSE(banner.isHidden());
  EXPECT_FALSE(banner.ringing());  // hiding acknowledged B

  banner.snooze();
  auto more = list;
  more.push_back({Level::warn, "D"});
  banner.update_alerts(more, false, {});
  EXPECT_FALSE(banner.isHidden());
}

TEST_F(AlertBannerTest, NoPlayerBeepsInstead) {
  qputenv("PATH", QByteArray("/nonexistent"));
  AlertBanner banner(settings_, env_);
  banner.update_alerts({{Level::bad, "B"}}, false, {});
  EXPECT_TRUE(wait_until([&] { return beeps_ >= 2; }, 10000));
  banner.mute();
}

// A player that starts and then ends in failure (no sound server to reach) played nothing: the
// beep sounds instead, once for each sound of the ringing, and a mute silences it as well; a player
// that plays gives no beep.
TEST_F(AlertBannerTest, APlayerThatFailsBeepsInstead) {
  const auto player = [&](int exit_code) {
    testing::write_script(home_.root() + "/bin", "paplay",
                          "#!/bin/sh\necho \"$*\" >> '" + log_path().toStdString() + "'\nexit " +
                              std::to_string(exit_code) + "\n");
  };
  const alerts::Alerts red{{Level::bad, "B"}};
  struct Case {
    const char* what;
    int exit_code;
    int beeps;
  } cases[] = {{"no sound server", 1, 1}, {"plays", 0, 0}};
  env_.repeat_ms = 60000;  // one sound
  for (const auto& c : cases) {
    player(c.exit_code);
    beeps_ = 0;
    const int before = starts();
    AlertBanner banner(settings_, env_);
    banner.update_alerts(red, false, {});
    ASSERT_TRUE(wait_until([&] { return starts() > before; }, 10000)) << c.what;
    wait_until([&] { return beeps_ > c.beeps; }, 1000);  // the watch has looked by then
    EXPECT_EQ(beeps_, c.beeps) << c.what;
    banner.mute();
  }

  // Rung again and again: one beep for each failed sound.
  player(1);
  env_.repeat_ms = 60;
  beeps_ = 0;
  {
    AlertBanner banner(settings_, env_);
    const int before = starts();
    banner.update_alerts(red, false, {});
    ASSERT_TRUE(wait_until([&] { return starts() >= before + 4 && beeps_ >= 3; }, 10000)) << beeps_;
    banner.mute();
    const int beeped = beeps_;
    EXPECT_LE(beeped, starts() - before);
    EXPECT_TRUE(stays_quiet());
    EXPECT_EQ(beeps_, beeped);  // muted: the failure of the last sound beeps no more
  }
}

TEST_F(AlertBannerTest, DetailsLeadToTheHostCheckOnlyWhenTheReminderIsShown) {
  settings_.alarm_sound = false;
  AlertBanner banner(settings_, env_);
  std::vector<bool> spy;
  QObject::connect(&banner, &AlertBanner::details_requested, [&](bool host) { spy.push_back(host); });
  const QString reminder = "Máy chưa sẵn sàng làm đầu ghi 24/7: A – bấm Chi tiết để sửa";
  banner.update_alerts({{Level::warn, reminder}}, false, reminder);
  banner.details();
  banner.update_alerts({{Level::warn, alerts::SERVICE_OFF}, {Level::warn, reminder}}, false, reminder);
  banner.details();
  EXPECT_EQ(spy, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace korvessa::gui
