#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <functional>
#include <QDateTime>
#include <cstdlib>

#include "core/devices/camtime.h"
#include "core/devices/encoder.h"
#include "core/devices/http.h"
#include "core/devices/onvif.h"
#include "core/devices/osd.h"
#include "core/devices/ptz.h"
#include "core/media/probe.h"
#include "support/fake_onvif.h"
#include "support/temp_home.h"
#include "support/test_camera.h"

namespace korvessa {
namespace {

using onvif::Client;
using onvif::ErrorKind;
using onvif::OnvifError;
using onvif::FaultCause;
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
  Client c = client_for(dev);
  c.set_offset(std::chrono::microseconds(0));  // whatever an earlier device on this port left behind
  // The offset is zero: Created is 3 h behind the camera.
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
    bool auth = true;
  };
  const Case cases[] = {
      {OnvifMode::fault_200, ErrorKind::fault, "Camera không nhận giá trị đã gửi."},
      {OnvifMode::fault_400_other, ErrorKind::fault, "Camera không nhận giá trị đã gửi."},
      {OnvifMode::fault_500_auth, ErrorKind::credentials, "Sai tài khoản/mật khẩu hoặc camera từ chối ONVIF."},
      {OnvifMode::status_401, ErrorKind::credentials, "Sai tài khoản/mật khẩu hoặc camera từ chối ONVIF."},
      {OnvifMode::status_403, ErrorKind::http, "Lỗi HTTP 403"},
      // A bare 500 is an HTTP error, with the account or without: it says nothing about the account.
      {OnvifMode::status_500_no_fault, ErrorKind::http, "Lỗi HTTP 500"},
      {OnvifMode::status_500_no_fault, ErrorKind::http, "Lỗi HTTP 500", false},
  };
  FakeOnvif dev;
  for (const Case& k : cases) {
    {
      std::lock_guard lock(dev.mutex);
      dev.mode = k.mode;
      dev.chunked = !dev.chunked;
    }
    Client c = client_for(dev);
    c.forget_account();  // whatever an earlier device on this port left behind
    try {
      c.call(c.device_url(), "<tds:GetDeviceInformation/>", k.auth);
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
  c.set_offset(std::chrono::microseconds(0));  // whatever an earlier device on this port left behind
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

TEST(OnvifClient, TheAccountGoesOnlyToTheCamerasOwnHost) {
  std::vector<std::string> envelopes;
  std::mutex m;
  testing::FakeHttpServer server([&](const testing::HttpRequest& r) {
    std::lock_guard lock(m);
    envelopes.push_back(r.body);
    return testing::HttpReply{200, "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>"};
  });
  Client c("127.0.0.1", server.port(), "admin", "secret");
  const QString port = QString::number(server.port());
  // The camera's own address, then addresses its replies might name: another spelling of another
  // host, a name, a user part that hides the host.
  for (const QString& url : {c.device_url(), QStringLiteral("http://localhost:%1/onvif/media").arg(port),
                             QStringLiteral("http://127.0.0.1@localhost:%1/x").arg(port)})
    c.call(url, "<tds:GetCapabilities/>");
  std::lock_guard lock(m);
  ASSERT_EQ(envelopes.size(), 3u);
  EXPECT_NE(envelopes[0].find("UsernameToken"), std::string::npos);
  for (size_t i = 1; i < envelopes.size(); ++i) EXPECT_EQ(envelopes[i].find("UsernameToken"), std::string::npos) << i;
}

// A camera entered by name or through a forwarded port names its services by IP address: the
// account follows the camera by the addresses its name resolves to, and a service on its LAN
// address is reached through the configured host and port. A genuinely other host never gets it.
TEST(OnvifClient, TheAccountFollowsTheCameraByItsAddressesAndThroughAForwardedPort) {
  struct Case {
    const char* what;
    QString host;              // as configured
    std::string service_base;  // where the camera says its services are; empty: its own address
  };
  const Case cases[] = {
      {"entered as localhost, services at 127.0.0.1", "localhost", ""},
      {"a forwarded port: services on the camera's LAN address and port", "127.0.0.1", "http://192.168.1.64:80"},
      {"a forwarded port entered by name", "localhost", "http://10.1.2.3"},
  };
  for (const Case& c : cases) {
    FakeOnvif dev;
    std::string user, password;
    {
      std::lock_guard lock(dev.mutex);
      dev.profiles = {{"p1", "Main", "rtsp://cam/main"}};
      dev.service_base = c.service_base;
      user = dev.user;
      password = dev.password;
    }
    Client client(c.host, dev.port(), QString::fromStdString(user), QString::fromStdString(password), 2);
    try {
      EXPECT_EQ(client.stream_uris().size(), 1u) << c.what;
    } catch (const OnvifError& e) {
      ADD_FAILURE() << c.what << ": " << e.message().toStdString();
    }
    std::lock_guard lock(dev.mutex);
    EXPECT_EQ(dev.refused, 0) << c.what;
    EXPECT_EQ(dev.paths.back(), "/onvif/media") << c.what;
  }

  // The rule: (configured host, service address) -> where it is asked, and whether with the account.
  struct Rule {
    QString host;
    QString url;
    QString asked;  // empty: the address unchanged
    bool account;
  };
  const Rule rules[] = {
      {"localhost", "http://127.0.0.1:81/onvif/media", "", true},
      {"LocalHost.", "http://localhost/x", "", true},
      {"127.0.0.1", "http://10.0.0.5:8000/onvif/media?a=1", "http://127.0.0.1:80/onvif/media?a=1", true},
      {"127.0.0.1", "http://172.20.0.9/onvif/events", "http://127.0.0.1:80/onvif/events", true},
      {"localhost", "http://203.0.113.5/onvif/media", "", false},   // a public address of another host
      {"localhost", "http://cam.example/onvif/media", "", false},  // a name the reply gives is not looked up
      {"192.168.1.10", "http://192.168.1.11/onvif/media", "", false},  // a LAN camera's neighbour stays one
      {"127.0.0.1", "http://172.32.0.9/onvif/media", "", false},   // just outside the private range
      // A camera that names itself on loopback means itself, never this PC.
      {"192.168.1.10", "http://127.0.0.1:8080/onvif/media", "http://192.168.1.10:80/onvif/media", true},
      {"192.168.1.10", "http://localhost/onvif/events?a=1", "http://192.168.1.10:80/onvif/events?a=1", true},
      {"192.168.1.10", "http://[::1]:81/onvif/ptz", "http://192.168.1.10:80/onvif/ptz", true},
      {"203.0.113.7", "http://127.1.2.3/onvif/media", "http://203.0.113.7:80/onvif/media", true},
      {"127.0.0.1", "http://127.0.0.2/onvif/media", "", false},  // a camera on loopback: another host there
      // The unspecified addresses reach this PC just as loopback does.
      {"192.168.1.10", "http://0.0.0.0/onvif/media", "http://192.168.1.10:80/onvif/media", true},
      {"192.168.1.10", "http://[::]:8080/onvif/events", "http://192.168.1.10:80/onvif/events", true},
  };
  for (const Rule& r : rules) {
    const Client c(r.host, 80, "admin", "pw");
    const QString asked = c.reach(r.url);
    EXPECT_EQ(asked, r.asked.isEmpty() ? r.url : r.asked) << r.host.toStdString() << " " << r.url.toStdString();
    EXPECT_EQ(c.own_address(asked), r.account) << r.host.toStdString() << " " << r.url.toStdString();
  }

  // Stream addresses get the loopback mapping, the stream's own port and account kept: the
  // recorder hands its account only to the camera.
  const Rule streams[] = {
      {"192.168.1.10", "rtsp://127.0.0.1:8554/main", "rtsp://192.168.1.10:8554/main", true},
      {"192.168.1.10", "rtsp://u:p@0.0.0.0/live?a=1&b=2", "rtsp://u:p@192.168.1.10/live?a=1&b=2", true},
      {"192.168.1.10", "rtsp://[::]:554/x", "rtsp://192.168.1.10:554/x", true},
      {"192.168.1.10", "rtsp://localhost/x", "rtsp://192.168.1.10/x", true},
      {"203.0.113.7", "rtsp://127.0.0.1:554/x", "rtsp://203.0.113.7:554/x", true},
      {"203.0.113.7", "rtsp://192.168.1.64:554/x", "", false},  // only the loopback rule for streams
      {"192.168.1.10", "rtsp://192.168.1.11/x", "", false},  // a neighbour stays one
      {"127.0.0.1", "rtsp://127.0.0.1:8554/x", "", true},    // a camera on this PC
  };
  for (const Rule& r : streams) {
    const Client c(r.host, 80, "admin", "pw");
    const QString asked = c.reach_stream(r.url);
    EXPECT_EQ(asked, r.asked.isEmpty() ? r.url : r.asked) << r.host.toStdString() << " " << r.url.toStdString();
    EXPECT_EQ(c.own_address(asked), r.account) << r.host.toStdString() << " " << r.url.toStdString();
  }
}

// A camera that refuses a request with a bare 400 has refused that request, not the account: on
// first contact it is the request's failure, and once the account has worked on the device, an
// operation it lacks.
TEST(OnvifClient, ABareRefusalIsTheRequestsOwnFailure) {
  testing::TempHome home;
  struct Case {
    const char* what;
    std::string op;  // refused with a bare 400
    std::function<void(FakeOnvif&)> run;
    const char* message;
  };
  const auto camera = [](FakeOnvif& dev) {
    config::Camera cam(1);
    cam.host = "127.0.0.1";
    cam.onvif_port = dev.port();
    cam.username = "admin";
    return cam;  // no stored password: the device's is cleared below
  };
  const Case cases[] = {
      {"an OSD listing after the media service was found", "GetOSDs",
       [](FakeOnvif& dev) {
         const onvif::EncoderClient client("127.0.0.1", dev.port(), "admin", "");
         onvif::get_osds(client);
       },
       "Camera không hỗ trợ yêu cầu này (HTTP 400)."},
      {"setting the clock after reading it with the account", "SetSystemDateAndTime",
       [&](FakeOnvif& dev) {
         {
           std::lock_guard lock(dev.mutex);
           dev.clock_needs_account = true;
           dev.clock_offset_seconds = 2;  // within the device's window for the account's creation time
         }
         camtime::sync(camera(dev));
       },
       "Camera không hỗ trợ yêu cầu này (HTTP 400)."},
      // The clock dialog's set is the first request with the account.
      {"setting the clock on first contact", "SetSystemDateAndTime",
       [&](FakeOnvif& dev) {
         Client("127.0.0.1", dev.port(), "admin", "").forget_account();  // an earlier device on this port
         camtime::sync(camera(dev));
       },
       "camera từ chối đặt giờ: Lỗi HTTP 400"},
  };
  for (const Case& c : cases) {
    FakeOnvif dev;
    {
      std::lock_guard lock(dev.mutex);
      dev.password.clear();
      dev.bare_refusals = true;
      dev.refused_ops = {c.op};
    }
    try {
      c.run(dev);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const OnvifError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::http) << c.what;
      EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.message))) << e.message().toStdString();
      EXPECT_FALSE(e.message().contains("mật khẩu")) << c.what;
    }
    std::lock_guard lock(dev.mutex);
    EXPECT_EQ(dev.refused, 0) << c.what;
  }

}

// A bare error status never refuses the account by itself, before or after the account worked:
// it is the operation's failure (unsupported where the account works but never did it), and only
// a 401 or a fault about the account refuses it, which forgets what worked.
TEST(OnvifClient, OnlyA401OrAnAccountFaultRefusesTheAccount) {
  FakeOnvif dev;
  Client c = client_for(dev);
  c.sync_time();
  c.forget_account();  // whatever an earlier device on this port left behind
  const QString caps = "<tds:GetCapabilities/>", info = "<tds:GetDeviceInformation/>";
  struct Step {
    const char* what;
    OnvifMode mode;
    QString body;
    ErrorKind kind;   // other: a success
    bool remembered;  // the capabilities are remembered as having worked, after the step
    const char* message = "";
  };
  const char* REFUSED = "Sai tài khoản/mật khẩu hoặc camera từ chối ONVIF.";
  const Step steps[] = {
      {"first contact, bare", OnvifMode::status_500_no_fault, caps, ErrorKind::http, false, "Lỗi HTTP 500"},
      {"the account works", OnvifMode::normal, caps, ErrorKind::other, true},
      {"an operation never done, bare", OnvifMode::status_500_no_fault, info, ErrorKind::http, true,
       "Camera không hỗ trợ yêu cầu này (HTTP 500)."},
      // The check (the capabilities as they worked) fails the same way: still the operation's.
      {"the operation that worked, bare, its check too", OnvifMode::status_500_no_fault, caps, ErrorKind::http, true,
       "Lỗi HTTP 500"},
      {"an account fault", OnvifMode::fault_500_auth, caps, ErrorKind::credentials, false, REFUSED},
      {"after that refusal, bare", OnvifMode::status_500_no_fault, caps, ErrorKind::http, false, "Lỗi HTTP 500"},
      {"works again", OnvifMode::normal, caps, ErrorKind::other, true},
      {"401", OnvifMode::status_401, caps, ErrorKind::credentials, false, REFUSED},
      {"after a 401, bare", OnvifMode::status_500_no_fault, info, ErrorKind::http, false, "Lỗi HTTP 500"},
  };
  for (const Step& s : steps) {
    {
      std::lock_guard lock(dev.mutex);
      dev.mode = s.mode;
    }
    ErrorKind got = ErrorKind::other;
    QString message;
    try {
      c.call(c.device_url(), s.body);
    } catch (const OnvifError& e) {
      got = e.kind();
      message = e.message();
    }
    EXPECT_EQ(got, s.kind) << s.what;
    EXPECT_EQ(message, QString::fromUtf8(s.message)) << s.what;
    EXPECT_EQ(c.operation_proven(Client::operation_of(caps)), s.remembered) << s.what;
  }
  EXPECT_FALSE(c.account_proven());
  EXPECT_EQ(Client::operation_of(" <tds:GetCapabilities/>"), "http://www.onvif.org/ver10/device/wsdl/GetCapabilities");
  EXPECT_EQ(Client::operation_of("<v:Op x='1'/>"), "v:Op");
}

// A bare 500 to an operation that has worked is checked once with a request that worked (the
// capabilities): the camera still takes the account, so the failure is the operation's own, and
// what worked is kept, so a bare 500 to an operation the camera lacks stays unsupported.
TEST(OnvifClient, ABareRefusalOfAnOperationThatWorkedIsCheckedOnce) {
  FakeOnvif dev;
  Client c = client_for(dev);
  c.sync_time();
  c.forget_account();  // whatever an earlier device on this port left behind
  const QString caps = "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>";
  const QString services = "<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>";
  ASSERT_NO_THROW(c.call(c.device_url(), caps));
  ASSERT_NO_THROW(c.call(c.device_url(), services));
  std::size_t asked = 0;
  {
    std::lock_guard lock(dev.mutex);
    dev.bare_500_ops = {"GetServices", "GetProfiles"};
    asked = dev.actions.size();
  }
  struct Step {
    const char* what;
    QString body;
    const char* message;
  };
  const Step steps[] = {
      {"the operation that worked, bare", services, "Lỗi HTTP 500"},
      {"an operation never done, bare", "<trt:GetProfiles/>", "Camera không hỗ trợ yêu cầu này (HTTP 500)."},
  };
  for (const Step& s : steps) {
    try {
      c.call(c.device_url(), s.body);
      ADD_FAILURE() << s.what << ": no failure";
    } catch (const OnvifError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::http) << s.what;
      EXPECT_EQ(e.message(), QString::fromUtf8(s.message)) << s.what;
    }
  }
  EXPECT_TRUE(c.account_proven());
  EXPECT_TRUE(c.operation_proven(Client::operation_of(services)));
  std::lock_guard lock(dev.mutex);
  // The refused services, the one check (the capabilities as they worked), the profiles.
  ASSERT_EQ(dev.actions.size(), asked + 3);
  EXPECT_EQ(dev.actions[asked + 1], "http://www.onvif.org/ver10/device/wsdl/GetCapabilities");
  EXPECT_NE(dev.bodies[asked + 1].find("<tds:Category>All</tds:Category>"), std::string::npos);
  EXPECT_EQ(dev.refused, 0);
}

// A device that takes the account only as HTTP Digest (as ONVIF lets devices do) challenges the
// first request: it is sent again once with Digest, and the device is asked with Digest from then
// on. A wrong password is refused after that one attempt, never Basic.
TEST(OnvifClient, ADeviceThatTakesOnlyHttpDigestIsAskedWithIt) {
  FakeOnvif dev;
  {
    std::lock_guard lock(dev.mutex);
    dev.digest_only = true;
    dev.profiles = {{"p1", "Main", "rtsp://127.0.0.1/main"}};
  }
  Client c = client_for(dev);
  ASSERT_FALSE(c.digest_known());
  try {
    EXPECT_EQ(c.stream_uris().size(), 1u);
  } catch (const OnvifError& e) {
    ADD_FAILURE() << e.message().toStdString();
  }
  EXPECT_TRUE(c.digest_known());
  std::size_t asked = 0;
  {
    std::lock_guard lock(dev.mutex);
    // The clock (no account), the capabilities challenged and sent with Digest (curl's own round
    // of the challenge included), then the profiles and the stream in curl's round each.
    EXPECT_EQ(dev.actions.size(), 1u + 3u + 2u + 2u);
    asked = dev.actions.size();
  }
  Client wrong("127.0.0.1", dev.port(), "admin", "wrong");
  ASSERT_TRUE(wrong.digest_known());  // by device
  try {
    wrong.call(wrong.device_url(), "<tds:GetCapabilities/>");
    ADD_FAILURE() << "a wrong password passed";
  } catch (const OnvifError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::credentials);
  }
  std::lock_guard lock(dev.mutex);
  EXPECT_EQ(dev.actions.size(), asked + 2u);
}

// A fault says why the camera refused: only a code about the account or its token is a refused
// account; any other cause stays that cause, also on first contact and in the shapes devices
// write (the fault alone without its envelope, blank lines before the declaration).
TEST(OnvifClient, AFaultsCodeDecidesWhetherTheAccountWasRefused) {
  const auto fault = [](const std::string& code, const std::string& subcode, const std::string& reason,
                        const std::string& detail = {}) {
    return "<env:Fault xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:ter=\"http://www.onvif.org/ver10/error\">"
           "<env:Code><env:Value>" + code + "</env:Value><env:Subcode><env:Value>" + subcode +
           "</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"en\">" + reason +
           "</env:Text></env:Reason>" + detail + "</env:Fault>";
  };
  const auto in_envelope = [](const std::string& f) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<env:Body>" + f + "</env:Body></env:Envelope>";
  };
  const std::string not_supported = fault("env:Receiver", "ter:ActionNotSupported", "Optional Action Not Implemented");
  struct Case {
    const char* what;
    int status;
    std::string body;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"ActionNotSupported", 500, in_envelope(not_supported), ErrorKind::fault},
      {"ActionNotSupported, the fault alone", 500, not_supported, ErrorKind::fault},
      {"ActionNotSupported after blank lines", 500, "\r\n\n" + in_envelope(not_supported), ErrorKind::fault},
      {"InvalidArgVal", 400, in_envelope(fault("env:Sender", "ter:InvalidArgVal", "Argument Value Invalid")),
       ErrorKind::fault},
      {"InvalidArgs", 400, in_envelope(fault("env:Sender", "ter:InvalidArgs", "Invalid Args")), ErrorKind::fault},
      {"OperationProhibited, a name clash", 400,
       in_envelope(fault("env:Sender", "ter:OperationProhibited", "Username already exists")), ErrorKind::fault},
      {"OperationProhibited for want of authorisation", 400,
       in_envelope(fault("env:Sender", "ter:OperationProhibited",
                         "The action requested requires authorization and the sender is not authorized")),
       ErrorKind::credentials},
      {"NotAuthorized", 400, in_envelope(fault("env:Sender", "ter:NotAuthorized", "Sender not Authorized")),
       ErrorKind::credentials},
      {"NotAuthorized, the fault alone", 400, fault("env:Sender", "ter:NotAuthorized", "Sender not Authorized"),
       ErrorKind::credentials},
      {"FailedAuthentication", 500,
       in_envelope(fault("env:Sender", "wsse:FailedAuthentication", "The token could not be authenticated")),
       ErrorKind::credentials},
      {"an expired time stamp", 400, in_envelope(fault("env:Sender", "wsu:MessageExpired", "Expired")),
       ErrorKind::credentials},
      // A bare error or a body that cannot be read says nothing about the account, on first contact too.
      {"bare 500 on first contact", 500, "<html>Internal error</html>", ErrorKind::http},
      {"bare 400 on first contact", 400, "", ErrorKind::http},
      {"a megabyte that is not XML", 500,
       "<env:Fault><env:Code><env:Value>ter:NotAuthorized" + std::string(1 << 20, 'x'), ErrorKind::http},
      // Only the codes count: the account's words in a reason or a detail are the camera's prose.
      {"ActionNotSupported whose reason names NotAuthorized", 500,
       in_envelope(fault("env:Receiver", "ter:ActionNotSupported", "NotAuthorized FailedAuthentication")),
       ErrorKind::fault},
      {"InvalidArgVal with a NotAuthorized value in its detail", 400,
       in_envelope(fault("env:Sender", "ter:InvalidArgVal", "Bad value",
                         "<env:Detail><env:Value>ter:NotAuthorized</env:Value></env:Detail>")),
       ErrorKind::fault},
  };
  for (const Case& c : cases) {
    testing::FakeHttpServer server([&](const testing::HttpRequest&) { return testing::HttpReply(c.status, c.body); });
    Client client("127.0.0.1", server.port(), "admin", "pw");
    client.forget_account();
    try {
      client.call(client.device_url(), "<tds:GetCapabilities/>");
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const OnvifError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.message().toStdString();
      EXPECT_EQ(e.message().contains("mật khẩu"), c.kind == ErrorKind::credentials) << c.what;
      if (c.kind == ErrorKind::fault) EXPECT_FALSE(e.detail().empty()) << c.what;
    }
  }
}

// A camera whose clock moved after the connection measured it (set by another program, stepped
// by its time server) refuses the time stamp: the clock is read again and the request sent once
// more. A changed password is refused once and not tried again.
// The operator reads a Vietnamese sentence for a fault's cause, never the device's own words,
// which are kept as the detail for the log. The codes name the cause; a fault whose codes name
// none (the SOAP level's alone) is read by its reason, so a device that says only "Action not
// supported" lacks the operation.
TEST(OnvifClient, AFaultIsToldByItsCauseAndTheDevicesWordsGoToTheDetail) {
  const auto fault12 = [](const std::string& codes, const std::string& reason) {
    return "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body>"
           "<env:Fault><env:Code>" + codes + "</env:Code><env:Reason><env:Text xml:lang=\"en\">" + reason +
           "</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>";
  };
  const auto sub = [](const std::string& code, const std::string& subcode) {
    return "<env:Value>" + code + "</env:Value><env:Subcode><env:Value>" + subcode + "</env:Value></env:Subcode>";
  };
  const std::string receiver = "<env:Value>env:Receiver</env:Value>";
  const std::string soap11 =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault><faultcode>s:Client"
      "</faultcode><faultstring>Method not implemented</faultstring></s:Fault></s:Body></s:Envelope>";
  const QString unsupported = "Camera không hỗ trợ yêu cầu này.";
  const QString argument = "Camera không nhận giá trị đã gửi.";
  const QString other = "Camera báo lỗi khi xử lý yêu cầu.";
  struct Case {
    int status;
    std::string body;
    FaultCause cause;
    QString message;
    const char* words;  // the device's words, in the detail only
  } cases[] = {
      {500, fault12(sub("env:Receiver", "ter:ActionNotSupported"), "Optional Action Not Implemented"),
       FaultCause::unsupported, unsupported, "Optional Action Not Implemented"},
      {200, fault12(receiver, "Action not supported: "), FaultCause::unsupported, unsupported, "Action not supported"},
      {200, fault12(sub("env:Sender", "wsa:ActionNotSupported"), "x"), FaultCause::unsupported, unsupported, "x"},
      {500, fault12(sub("env:Receiver", "ter:ServiceNotSupported"), "no events"), FaultCause::unsupported,
       unsupported, "no events"},
      {500, soap11, FaultCause::unsupported, unsupported, "Method not implemented"},
      // The codes decide over the words of the reason.
      {400, fault12(sub("env:Sender", "ter:InvalidArgVal"), "Position Custom not supported"), FaultCause::argument,
       argument, "Position Custom not supported"},
      {500, fault12(sub("env:Receiver", "ter:OutofMemory"), "not supported"), FaultCause::other, other,
       "not supported"},
      {500, fault12(receiver, "Internal error"), FaultCause::unnamed, other, "Internal error"},
  };
  for (const Case& c : cases) {
    testing::FakeHttpServer server([&](const testing::HttpRequest&) { return testing::HttpReply(c.status, c.body); });
    Client client("127.0.0.1", server.port(), "", "");
    try {
      client.call(client.device_url(), "<tds:GetCapabilities/>");
      ADD_FAILURE() << c.body << ": no failure";
    } catch (const OnvifError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::fault) << c.body;
      EXPECT_EQ(e.cause(), c.cause) << c.body;
      EXPECT_EQ(e.message(), c.message) << c.body;
      EXPECT_NE(e.detail().find(c.words), std::string::npos) << e.detail();
    }
  }
}

TEST(OnvifClient, ARefusalAfterTheAccountWorkedReadsTheClockAgainOnce) {
  FakeOnvif dev;
  Client c = client_for(dev);
  c.sync_time();
  ASSERT_NO_THROW(c.call(c.device_url(), "<tds:GetCapabilities/>"));
  {
    std::lock_guard lock(dev.mutex);
    dev.clock_offset_seconds -= 600;
  }
  EXPECT_NO_THROW(c.call(c.device_url(), "<tds:GetCapabilities/>"));
  EXPECT_NEAR(std::chrono::duration<double>(c.offset()).count(), 3 * 3600 - 600, 3);
  int refused = 0;
  {
    std::lock_guard lock(dev.mutex);
    refused = dev.refused;
    dev.password = "changed";
  }
  EXPECT_EQ(refused, 1);
  try {
    c.call(c.device_url(), "<tds:GetCapabilities/>");
    ADD_FAILURE() << "a changed password passed";
  } catch (const OnvifError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::credentials);
  }
  std::lock_guard lock(dev.mutex);
  EXPECT_EQ(dev.refused, 2);
}

// A device that guards even its clock (it refuses GetSystemDateAndTime without the account, in
// whichever form) is asked again with the account: with its clock learnt, a device whose clock is
// hours off takes the account's later calls rather than reading them as a wrong password.
TEST(OnvifClient, AClockReadRefusedWithoutTheAccountIsAskedWithIt) {
  for (const int refusal : {401, 400, 500}) {
    SCOPED_TRACE(refusal);
    FakeOnvif dev;
    {
      std::lock_guard lock(dev.mutex);
      dev.clock_needs_account = true;
      dev.clock_refusal = refusal;
    }
    Client c = client_for(dev);
    c.set_offset(std::chrono::microseconds(0));  // whatever an earlier device on this port left behind
    c.sync_time();
    EXPECT_NEAR(std::chrono::duration<double>(c.offset()).count(), 3 * 3600, 3);
    EXPECT_NO_THROW(c.call(c.device_url(), "<tds:GetCapabilities/>"));
  }
}

// A camera that accepts the connection and never answers costs one time-out, not one per step
// (the clock, the service list, the capabilities).
TEST(OnvifClient, ASilentCameraCostsOneTimeOut) {
  struct Case {
    const char* what;
    std::function<void(FakeOnvif&)> run;
  };
  const Case cases[] = {
      {"stream addresses", [](FakeOnvif& dev) { client_for(dev, 1).stream_uris(); }},
      {"an encoder reading", [](FakeOnvif& dev) { onvif::EncoderClient("127.0.0.1", dev.port(), "admin", "x", 1); }},
      {"a PTZ connect", [](FakeOnvif& dev) { onvif::PtzClient::connect("127.0.0.1", dev.port(), "admin", "x"); }},
  };
  for (const Case& c : cases) {
    FakeOnvif dev;
    {
      std::lock_guard lock(dev.mutex);
      dev.mode = OnvifMode::silence;
    }
    try {
      c.run(dev);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const OnvifError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::network) << c.what;
    }
    std::lock_guard lock(dev.mutex);
    EXPECT_EQ(dev.actions.size(), 1u) << c.what;
  }
}

// The fake device reads requests as XML, as devices do: another client's prefixes, attribute
// order, blanks and line breaks are understood, and the clock needs no account.
TEST(FakeOnvifDevice, UnderstandsAnotherClientsWireShapes) {
  FakeOnvif dev;
  std::string password;
  double offset = 0;
  {
    std::lock_guard lock(dev.mutex);
    password = dev.password;
    offset = dev.clock_offset_seconds;
  }
  const auto post = [&](const std::string& header, const std::string& body) {
    http::Request req;
    req.method = "POST";
    req.url = dev.base() + "/onvif/device_service";
    req.has_body = true;
    req.body = "<?xml version='1.0'?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV='http://www.w3.org/2003/05/soap-envelope'\n"
               "  xmlns:dev='http://www.onvif.org/ver10/device/wsdl' xmlns:med='http://www.onvif.org/ver10/media/wsdl'>\n"
               " <SOAP-ENV:Header>" + header + "</SOAP-ENV:Header>\n <SOAP-ENV:Body>\n  " + body +
               "\n </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
    return http::perform(req);
  };
  const auto token = [&](const std::string& pass) {
    static int n = 0;
    const QByteArray nonce = "nonce-of-another-client-" + QByteArray::number(++n);  // never seen before
    const std::string created =
        QDateTime::currentDateTimeUtc().addSecs(qint64(offset)).toString("yyyy-MM-ddTHH:mm:ssZ").toStdString();
    QCryptographicHash sha(QCryptographicHash::Sha1);
    sha.addData(nonce);
    sha.addData(QByteArray::fromStdString(created));
    sha.addData(QByteArray::fromStdString(pass));
    const std::string fresh = nonce.toBase64().toStdString();
    return "<wsse:Security xmlns:wsse='http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd'"
           " xmlns:wsu='http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd'>"
           "<wsse:UsernameToken wsu:Id='t1'><wsse:Username>admin</wsse:Username>\n"
           "<wsse:Nonce EncodingType='x#Base64Binary'>" + fresh + "</wsse:Nonce>"
           "<wsu:Created>" + created + "</wsu:Created>"
           "<wsse:Password Type='http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest'>" +
           sha.result().toBase64().toStdString() + "</wsse:Password></wsse:UsernameToken></wsse:Security>";
  };
  const auto clock = post("", "<dev:GetSystemDateAndTime/>");
  EXPECT_EQ(clock.status, 200);
  EXPECT_NE(clock.body.find("UTCDateTime"), std::string::npos);
  EXPECT_EQ(post(token("wrong"), "<dev:GetSystemDateAndTime/>").status, 200);  // a clock needs no account
  const auto caps = post(token(password), "<dev:GetCapabilities><dev:Category>All</dev:Category></dev:GetCapabilities>");
  EXPECT_EQ(caps.status, 200) << caps.body;
  EXPECT_NE(caps.body.find("GetCapabilitiesResponse"), std::string::npos);
  EXPECT_EQ(post(token("wrong"), "<dev:GetCapabilities/>").status, 400);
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
    // curl's English is the detail for the log, never the message.
    EXPECT_EQ(e.message(), "Không kết nối được ONVIF: camera không trả lời (quá thời gian chờ).");
    EXPECT_FALSE(e.detail().empty());
  }
}

}  // namespace
}  // namespace korvessa
