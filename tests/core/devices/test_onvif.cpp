#include <gtest/gtest.h>

#include <functional>

#include <QDateTime>
#include <cstdlib>

#include "core/devices/http.h"
#include "core/devices/onvif.h"
#include "core/media/probe.h"
#include "support/fake_onvif.h"
#include "support/test_camera.h"

namespace korvessa {
namespace {

using onvif::Client;
using onvif::ErrorKind;
using onvif::OnvifError;
using testing::FakeOnvif;
using testing::OnvifMode;

Client client_for(FakeOnvif& dev, double timeout = 6) {
  std::lock_guard lock(dev.mutex);
  return Client("127.0.0.1", dev.port(), QString::fromStdString(dev.user), QString::fromStdString(dev.password),
                timeout);
}

TEST(OnvifClient, EnvelopeHeaderAndAction) {
  Client anon("h", 80, "", "x");
  const QString env = anon.envelope("<tds:GetSystemDateAndTime/>", true);
  EXPECT_TRUE(env.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\""));
  EXPECT_TRUE(env.contains("<s:Header></s:Header><s:Body><tds:GetSystemDateAndTime/></s:Body></s:Envelope>"));
  EXPECT_EQ(anon.device_url(), "http://h:80/onvif/device_service");
  EXPECT_EQ(Client::content_type("\n <trt:GetProfiles/>"),
            "application/soap+xml; charset=utf-8; action=\"http://www.onvif.org/ver10/media/wsdl/GetProfiles\"");
  EXPECT_EQ(Client::content_type("<zz:Op/>"), "application/soap+xml; charset=utf-8");
  EXPECT_EQ(Client::content_type("Op"), "application/soap+xml; charset=utf-8");

  Client named("h", 80, "a&<\"", "pw");
  const QString sec = named.security();
  EXPECT_TRUE(sec.contains("<Username>a&amp;&lt;\"</Username>")) << sec.toStdString();
  EXPECT_TRUE(sec.contains(".000Z</Created>"));
  EXPECT_NE(sec, named.security());  // fresh nonce each time
  EXPECT_FALSE(named.envelope("<tds:X/>", false).contains("Security"));
}

TEST(OnvifClient, DigestInTheCameraClockAndStreamAddressesEndToEnd) {
  testing::TestCamera camera;
  FakeOnvif dev;
  {
    std::lock_guard lock(dev.mutex);
    const std::string rtsp = camera.url("/main", false).toStdString();
    dev.profiles = {{"main&1", "Main", rtsp},
                    {"p2", "", ""},
                    {"p3", "", "rtsp://127.0.0.1/sub?a=1&amp;amp;b=2"}};
  }
  Client c = client_for(dev);
  const auto uris = c.stream_uris();
  ASSERT_EQ(uris.size(), 2u);
  EXPECT_EQ(uris[0].first, "Main");
  EXPECT_EQ(uris[1].first, "p3");  // unnamed: its token
  EXPECT_EQ(uris[1].second, "rtsp://127.0.0.1/sub?a=1&b=2");
  EXPECT_NEAR(std::chrono::duration<double>(c.offset()).count(), 3 * 3600, 3);
  {
    std::lock_guard lock(dev.mutex);
    EXPECT_EQ(dev.refused, 0);
    EXPECT_EQ(dev.actions[1], "http://www.onvif.org/ver10/device/wsdl/GetCapabilities");
    EXPECT_NE(dev.bodies[3].find("<trt:ProfileToken>main&amp;1</trt:ProfileToken>"), std::string::npos);
  }
  const auto probe = probe::probe(uris[0].second);
  EXPECT_TRUE(probe.ok) << probe.message.toStdString();
}

TEST(OnvifClient, ReplayedNonceAndWrongClockAreRefused) {
  FakeOnvif dev;
  Client c = client_for(dev);  // offset still zero: Created is 3 h behind the camera
  try {
    c.call(c.device_url(), "<tds:GetCapabilities/>");
    FAIL();
  } catch (const OnvifError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::credentials);
    EXPECT_TRUE(e.message().contains("mật khẩu"));
  }
  c.sync_time();
  EXPECT_NO_THROW(c.call(c.device_url(), "<tds:GetCapabilities/>"));

  // The same envelope sent twice: the device refuses the replayed nonce.
  http::Request req;
  req.method = "POST";
  req.url = c.device_url().toStdString();
  req.body = c.envelope("<tds:GetCapabilities/>", true).toStdString();
  req.has_body = true;
  req.headers = {{"Content-Type", Client::content_type("<tds:GetCapabilities/>").toStdString()}};
  EXPECT_EQ(http::perform(req).status, 200);
  EXPECT_EQ(http::perform(req).status, 400);
}

TEST(OnvifClient, ErrorMapping) {
  struct Case {
    OnvifMode mode;
    ErrorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {OnvifMode::fault_200, ErrorKind::fault, "Camera báo lỗi: Bad value"},
      {OnvifMode::fault_400_other, ErrorKind::fault, "Camera báo lỗi: Bad value"},
      {OnvifMode::fault_500_auth, ErrorKind::credentials, "Sai tài khoản/mật khẩu hoặc camera từ chối ONVIF."},
      {OnvifMode::status_401, ErrorKind::credentials, "Sai tài khoản/mật khẩu hoặc camera từ chối ONVIF."},
      {OnvifMode::status_403, ErrorKind::http, "Lỗi HTTP 403"},
      {OnvifMode::status_500_no_fault, ErrorKind::http, "Lỗi HTTP 500"},
  };
  FakeOnvif dev;
  for (const Case& k : cases) {
    {
      std::lock_guard lock(dev.mutex);
      dev.mode = k.mode;
      dev.chunked = !dev.chunked;
    }
    Client c = client_for(dev);
    try {
      c.call(c.device_url(), "<tds:GetDeviceInformation/>");
      ADD_FAILURE() << k.message;
    } catch (const OnvifError& e) {
      EXPECT_EQ(e.kind(), k.kind) << k.message;
      EXPECT_EQ(e.message(), QString::fromUtf8(k.message));
    }
  }
  {
    std::lock_guard lock(dev.mutex);
    dev.mode = OnvifMode::malformed;
  }
  Client c = client_for(dev);
  for (const auto& attempt : std::vector<std::function<void()>>{[&] { c.call(c.device_url(), "<tds:X/>"); },
                                                                 [&] { c.sync_time(); }}) {
    try {
      attempt();
      ADD_FAILURE() << "a reply that is not XML passed";
    } catch (const OnvifError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::malformed);
      EXPECT_TRUE(e.message().startsWith("Camera trả lời không đúng định dạng XML")) << e.message().toStdString();
    }
  }
  {
    std::lock_guard lock(dev.mutex);
    dev.mode = OnvifMode::status_401;
  }
  c.sync_time();  // swallowed; offset unchanged
  EXPECT_EQ(c.offset().count(), 0);
}

TEST(OnvifClient, SilenceEndsAfterTheTimeout) {
  FakeOnvif dev;
  {
    std::lock_guard lock(dev.mutex);
    dev.mode = OnvifMode::silence;
  }
  Client c = client_for(dev, 1);
  const auto start = std::chrono::steady_clock::now();
  try {
    c.call(c.device_url(), "<tds:X/>");
    FAIL();
  } catch (const OnvifError& e) {
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(e.kind(), ErrorKind::network);
    EXPECT_TRUE(e.message().startsWith("Không kết nối được ONVIF: "));
  }
}

}  // namespace
}  // namespace korvessa
