#include "core/base/mask.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/model/config.h"
#include "support/temp_home.h"

namespace korvessa::secret {
namespace {

using korvessa::testing::TempHome;

void expect_masks(const std::vector<std::pair<QString, QString>>& cases) {
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(mask(in), want) << in.toStdString();
    EXPECT_EQ(mask(in.toStdString()), want.toStdString());
  }
}

TEST(Mask, HidesPasswordsOnly) {
  detail::forget_all();
  expect_masks({
      {"rtsp://admin:Secret@10.0.0.5:554/live", "rtsp://admin:***@10.0.0.5:554/live"},
      {"rtsp://admin:@10.0.0.5/live", "rtsp://admin:***@10.0.0.5/live"},
      {"rtsp://admin@10.0.0.5/live", "rtsp://admin@10.0.0.5/live"},
      {"rtsp://:Secret@10.0.0.5/live", "rtsp://:***@10.0.0.5/live"},  // no user name
      {"rtsp://[::1]:554/live rtsp://admin@[fe80::1]:554/x", "rtsp://[::1]:554/live rtsp://admin@[fe80::1]:554/x"},
      {"http://127.0.0.1:8090/video.mp4?oid=3&size=1920x1080",
       "http://127.0.0.1:8090/video.mp4?oid=3&size=1920x1080"},
      {"a rtsp://u:p1@h1/x và rtsp://v:p2@h2/y", "a rtsp://u:***@h1/x và rtsp://v:***@h2/y"},
      {"GET /cgi?user=u&password=Secret&x=1", "GET /cgi?user=u&password=***&x=1"},
      {"password=Secret to the end", "password=***"},
      // A raw '@' inside a password (as ffmpeg accepts it) must not leave its tail readable.
      {"rtsp://admin:Abc@123@10.0.0.5/live", "rtsp://admin:***@10.0.0.5/live"},
      {"rtsp://admin:Abc@123@10.0.0.5", "rtsp://admin:***@10.0.0.5"},
  });
}

TEST(Mask, HardCases) {
  detail::forget_all();
  expect_masks({
      // Passwords typed with '/', '#', '?' or '@' into a custom address: hidden whole, host kept.
      {"rtsp://admin:pa/ss#1@10.0.0.5/x", "rtsp://admin:***@10.0.0.5/x"},
      {"rtsp://admin:pa/ss#1@10.0.0.5/x: Invalid data found", "rtsp://admin:***@10.0.0.5/x: Invalid data found"},
      {"rtsp://admin:a?b/c@d@cam.local:554/live", "rtsp://admin:***@cam.local:554/live"},
      {"rtsp://admin:Abc@12/3@10.0.0.5/x", "rtsp://admin:***@10.0.0.5/x"},
      {"'rtsp://admin:s3cr#t@[fe80::1%25eth0]:554/x'", "'rtsp://admin:***@[fe80::1%25eth0]:554/x'"},
      {"RTSP://Admin:Pw@Cam-1.example/x", "RTSP://Admin:***@Cam-1.example/x"},
      // Text after an address is never taken for its password.
      {"rtsp://admin:pw@10.0.0.5 gửi tới user@example.com",
       "rtsp://admin:***@10.0.0.5 gửi tới user@example.com"},
      {"rtsp://admin:pw@10.0.0.5/x,rtsp://u:p2@10.0.0.6/y", "rtsp://admin:***@10.0.0.5/x,rtsp://u:***@10.0.0.6/y"},
      // Ports, paths and bare hosts are no accounts.
      {"tcp://10.0.0.9:401 failed: Connection refused", "tcp://10.0.0.9:401 failed: Connection refused"},
      {"rtsp://10.0.0.5:554/Streaming/Channels/401", "rtsp://10.0.0.5:554/Streaming/Channels/401"},
      {"rtsp://admin:pass", "rtsp://admin:pass"},
      // Query keys, any letter case, up to the next '&' or line break.
      {"http://h/cgi?user=admin&pwd=S3cr3t&ch=1", "http://h/cgi?user=admin&pwd=***&ch=1"},
      {"http://h/a?PASSWORD=x&Passwd=y&pass=z&PW=w&psw=v", "http://h/a?PASSWORD=***&Passwd=***&pass=***&PW=***&psw=***"},
      {"POST loginPwd=1;pwd=abc\nnext line", "POST loginPwd=1;pwd=***\nnext line"},
      {"bypass=1&compass=2&passport=3", "bypass=1&compass=2&passport=3"},
  });
}

TEST(Mask, KnownSecretsEverywhere) {
  detail::forget_all();
  remember("pa/ss#1");
  remember("ab");  // too short to hide
  remember("");
  expect_masks({
      {"camera said: wrong password pa/ss#1", "camera said: wrong password ***"},
      {"rtsp://admin:pa%2Fss%231@10.0.0.5/x", "rtsp://admin:***@10.0.0.5/x"},
      {"user=admin&secret=pa%2fss%231 and pa%2Fss%231", "user=admin&secret=*** and ***"},
      {"ab abc", "ab abc"},
  });
  // A secret holding another is hidden whole.
  remember("Secret");
  remember("Secret99");
  EXPECT_EQ(mask(QStringLiteral("x Secret99 y Secret")), "x *** y ***");
  detail::forget_all();
  EXPECT_EQ(mask(QStringLiteral("pa/ss#1")), "pa/ss#1");
}

// Loading the configuration makes every camera's password a known secret, so a log line holding it
// in any form is written masked.
TEST(Mask, ConfigLoadRemembersPasswordsForTheLog) {
  detail::forget_all();
  TempHome home;
  log::detail::reset_sink();
  {
    config::Config cfg;
    auto cam = std::make_shared<config::Camera>(1);
    cam->set_password(QStringLiteral("Tr0ub4dor&3"));
    auto other = std::make_shared<config::Camera>(2);
    other->set_password(QStringLiteral("7"));
    cfg.cameras = {cam, other};
    cfg.save();
  }
  EXPECT_EQ(mask(QStringLiteral("Tr0ub4dor&3")), "Tr0ub4dor&3");  // not yet known
  const config::Config loaded = config::Config::load();
  ASSERT_EQ(loaded.cameras.size(), 2u);
  log::get_logger("korvessa.test").warning("camera echoed Tr0ub4dor&3 and Tr0ub4dor%263, channel 7");
  QFile f(home.data() + "/logs/events.log");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(text.contains("camera echoed *** and ***, channel 7")) << text.toStdString();
  EXPECT_FALSE(text.contains("Tr0ub4dor"));
  log::detail::reset_sink();
  detail::forget_all();
}

}  // namespace
}  // namespace korvessa::secret
