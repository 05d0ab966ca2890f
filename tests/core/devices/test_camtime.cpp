/*
 * Exercises the reading and setting of camera clocks over ONVIF and ISAPI, the time-zone texts the
 * two protocols use, and the ISAPI client's logins and replies, against fake servers on 127.0.0.1.
 * A typical test sets up a fake device, makes a camera record or client that points at its port,
 * runs the call, then checks both the returned value and what the fake recorded. The fakes' fields
 * are shared, so tests touch them under the fake's mutex and release it before the next call.
 * Expected zones depend on the TZ of the process, which ZoneScope pins. The last test checks that
 * a stop token ends calls to a server that stays silent or trickles.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <ctime>

#include "core/base/log.h"
#include "core/devices/camtime.h"
#include "core/devices/http.h"
#include "core/devices/onvif.h"
#include "core/devices/isapi.h"
#include "support/fake_isapi.h"
#include "support/fake_onvif.h"
#include "support/temp_home.h"

namespace korvessa {
namespace {

using camtime::CamTime;
using testing::FakeHttpServer;
using testing::FakeIsapi;
using testing::FakeOnvif;
using testing::HttpReply;
using testing::HttpRequest;

// Pins TZ for one scope and restores the test program's zone afterwards.
class ZoneScope {
 public:
  // The old value is copied into a string before setenv, since the pointer from getenv may not
  // survive the change. tzset then makes the C library read the new zone.
  explicit ZoneScope(const char* tz) : old_(std::getenv("TZ") ? std::getenv("TZ") : "") {
    setenv("TZ", tz, 1);
    tzset();
  }
  // Being a destructor, this also runs when a failed ASSERT leaves the test early, so the pinned
  // zone does not leak into the tests that follow in the same process.
  ~ZoneScope() {
    setenv("TZ", old_.c_str(), 1);
    tzset();
  }

 private:
  std::string old_;
};

TEST(CamTimeZones, ParseAndFormat) {
  // Minutes east of UTC. Two sign conventions meet here: "GMT+07:00", in capitals with a two-digit
  // hour, counts east and gives 7 * 60 = 420, while the POSIX form counts west, so "UTC+7" gives
  // -420. "GMT+7:00" and "gmt+07:00" miss the first form and are read as POSIX. A daylight rule
  // does not alter the result, and text without a zone name before the offset gives no value.
  const std::pair<const char*, std::optional<int>> parsed[] = {
      {"GMT+07:00", 420}, {" UTC-03:30 ", -210}, {"UTC+7", -420}, {"UTC-7", 420}, {"CST-7:00:00", 420},
      {"CST-8CDT,M3.2.0,M11.1.0", 480}, {"EST5EDT", -300}, {"GMT+7:00", -420}, {"gmt+07:00", -420},
      {"+07:00", std::nullopt}, {"Asia/Ho_Chi_Minh", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, want] : parsed) EXPECT_EQ(camtime::parse_tz(text), want) << text;
  // Each row holds the wanted offset, the zone text the camera has now, and the text to write in
  // that same style. 330 minutes after "IST-5:30" keeps the name and becomes "IST-5:30:00", as 330
  // = 5 * 60 + 30 and east is negative in POSIX. A text that cannot serve as a model, such as
  // "+07:00" or one with a leading space, falls back to the name UTC.
  const std::tuple<int, const char*, const char*> formatted[] = {
      {420, "GMT+08:00", "GMT+07:00"}, {0, "GMT-05:00", "GMT+00:00"},  {420, "UTC-7", "UTC-7:00:00"},
      {0, "CST-7:00:00", "CST-0:00:00"}, {330, "IST-5:30", "IST-5:30:00"}, {420, "+07:00", "UTC-7:00:00"},
      {-300, "EST5EDT", "EST+5:00:00"}, {420, " GMT+08:00", "UTC-7:00:00"}, {-330, "GMT+01:00", "GMT-05:30"}};
  for (const auto& [minutes, like, want] : formatted) EXPECT_EQ(camtime::format_tz(minutes, like), want) << like;
}

TEST(CamTimeZones, ReadingTextAndNeedsSync) {
  CamTime t;
  // The limit is 3 seconds in either direction and belongs to the range that needs a sync: 2.9 is
  // left alone, -3.0 is not.
  t.offset = 2.9;
  EXPECT_FALSE(t.needs_sync());
  t.offset = -3.0;
  EXPECT_TRUE(t.needs_sync());
  // The clock is now close enough, so only the differing zone can be what asks for the sync.
  t.offset = 0.2;
  t.zone = "GMT+08:00";
  t.zone_ok = false;
  t.mode = "Manual";
  EXPECT_TRUE(t.needs_sync());
  EXPECT_EQ(t.text(), QStringLiteral("lệch 0 giây, múi giờ GMT+08:00 – KHÁC máy tính, chế độ thủ công"));
  // A reading with nothing filled in shows a question mark for the offset and leaves out the zone
  // and the mode.
  EXPECT_EQ(CamTime{}.text(), QStringLiteral("lệch ?"));
  // Offsets in hours, minutes and seconds, signed only when not zero; the mode in words.
  const struct {
    double offset;
    const char* mode;
    const char* text;
  } lines[] = {
      {10799.4, "Manual", "lệch +2 giờ 59 phút 59 giây, chế độ thủ công"},
      {-0.4, "NTP", "lệch 0 giây, chế độ tự đồng bộ qua mạng (NTP)"},
      {-0.5, "", "lệch 0 giây"},
      {-5.0, "manual", "lệch -5 giây, chế độ thủ công"},
      {3600.0, "", "lệch +1 giờ"},
      {-3665.0, "", "lệch -1 giờ 1 phút 5 giây"},
      {125.0, "Khác", "lệch +2 phút 5 giây, chế độ Khác"},
      {NAN, "", "lệch ?"},
  };
  // Parts that are zero are left out and fractions do not show: 10799.4 becomes 2 * 3600 + 59 * 60
  // + 59 seconds, and -0.5 shows as 0 without a sign. A mode the code does not know is passed
  // through as written, and NaN reads like a missing offset.
  for (const auto& l : lines) {
    CamTime r;
    r.offset = l.offset;
    r.mode = QString::fromUtf8(l.mode);
    EXPECT_EQ(r.text(), QString::fromUtf8(l.text)) << l.offset;
  }
  // The zone of this reading still differs from the PC's, which asked for a sync above. An error
  // overrides that: no sync is wanted, and the text tells the error alone.
  t.error = "x";
  EXPECT_FALSE(t.needs_sync());
  EXPECT_EQ(t.text(), QStringLiteral("không đọc được giờ (x)"));
}

TEST(CamTimeIsapi, ZoneWithDaylightRuleAndLocalTimeWithSuffix) {
  ZoneScope zone("Asia/Ho_Chi_Minh");
  // A fixed PC time makes the result exact: 03:20:00 UTC is 10:20:00 at +07:00, so the camera's
  // 10:20:30 is 30 seconds ahead.
  const double pc = QDateTime(QDate(2024, 5, 1), QTime(3, 20, 0), Qt::UTC).toSecsSinceEpoch();
  const CamTime t = camtime::from_isapi("manual", "2024-05-01T10:20:30+07:00",
                                        "CST-7:00:00DST01:00:00,M3.5.0/02:00:00,M10.5.0/03:00:00", pc);
  EXPECT_EQ(t.offset, 30.0);
  EXPECT_EQ(t.zone_ok, true);
  EXPECT_EQ(t.zone, "CST-7:00:00DST01:00:00,M3.5.0/02:00:00,M10.5.0/03:00:00");
  // Time and zone are judged separately. The unreadable time leaves the offset empty, yet CST-8 is
  // 480 minutes against the PC's 420, and that alone calls for a sync.
  const CamTime bad_time = camtime::from_isapi("manual", "garbage", "CST-8:00:00", pc);
  EXPECT_FALSE(bad_time.offset);
  EXPECT_EQ(bad_time.zone_ok, false);
  EXPECT_TRUE(bad_time.needs_sync());
  // This local time has no suffix and the zone is a place name that yields no minutes, so the
  // camera's moment cannot be fixed and no offset is reported.
  const CamTime unknown_zone = camtime::from_isapi("", "2024-05-01T10:20:30", "Asia/Saigon", pc);
  EXPECT_FALSE(unknown_zone.offset);
  EXPECT_FALSE(unknown_zone.zone_ok);
}

// The record logs in with an empty password, so a test that wants the account accepted must clear
// the fake's password first.
config::Camera onvif_camera(const FakeOnvif& dev) {
  config::Camera cam(1);
  cam.host = "127.0.0.1";
  cam.onvif_port = dev.port();
  cam.username = "admin";
  return cam;  // no stored password: the clear password is empty
}

TEST(CamTimeOnvif, ReadsAndSetsTheFakeUnderSeveralZones) {
  testing::TempHome home;
  struct Case {
    const char* pc_tz;
    const char* camera_zone;
    const char* written;
  };
  // A zone that already matches the PC's offset is written back whole, daylight rule included;
  // otherwise the camera's style is kept with a new offset. An empty zone gives the UTC name, with
  // a plus since St. John's lies west. The "%2%3" in the last row has the form of QString::arg
  // place markers and must come through without being substituted.
  const Case cases[] = {{"Asia/Ho_Chi_Minh", "GMT+08:00", "GMT+07:00"},
                        {"Asia/Kolkata", "CST-7:00:00", "CST-5:30:00"},
                        {"America/St_Johns", "", "UTC+3:30:00"},  // in winter; summer reads +2:30
                        {"Asia/Ho_Chi_Minh", "CST-7:00:00DST01:00:00,M3.5.0", "CST-7:00:00DST01:00:00,M3.5.0"},
                        {"UTC", "UTC0ABC%2%3", "UTC0ABC%2%3"}};  // a camera's zone text is kept as it is
  for (const Case& k : cases) {
    ZoneScope zone(k.pc_tz);
    FakeOnvif dev;
    {
      std::lock_guard lock(dev.mutex);
      dev.password.clear();
      dev.tz = k.camera_zone;
    }
    const config::Camera cam = onvif_camera(dev);
    const CamTime before = camtime::read(cam);
    ASSERT_TRUE(before.error.isEmpty()) << before.error.toStdString();
    // The fake's clock is expected three hours ahead of the PC; the tolerance leaves room for the
    // time the request takes. This offset is why a sync is due even in the rows whose zone is
    // already right.
    EXPECT_NEAR(*before.offset, 3 * 3600, 2);
    EXPECT_EQ(before.mode, "Manual");
    EXPECT_TRUE(before.needs_sync());
    const QString done = camtime::sync(cam, before);
    std::string expected = k.written;
    // St. John's is at -3:30 in winter and -2:30 (-150 minutes) in summer, so the expected text
    // follows the date of the run. It must be worked out while ZoneScope still holds the zone.
    if (std::string(k.pc_tz) == "America/St_Johns" && camtime::pc_offset_minutes() == -150) expected = "UTC+2:30:00";
    EXPECT_TRUE(done.endsWith(QStringLiteral(" (múi giờ %1)").arg(QString::fromStdString(expected)))) << done.toStdString();
    // Declared after the fake, so the lock is released before the fake is destroyed at the end of
    // each round.
    std::lock_guard lock(dev.mutex);
    EXPECT_EQ(dev.tz, expected);
    EXPECT_NEAR(dev.clock_offset_seconds, 0, 2);
    EXPECT_EQ(dev.refused, 0);
    const std::string& set = dev.bodies.back();
    // The pattern is anchored at both ends, so it fixes the order of the elements and allows
    // nothing extra. Month and day may not start with a zero. As it is matched against the last
    // body received, it also requires that no request follows the setting.
    EXPECT_TRUE(QRegularExpression(
                    "^<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType><tds:DaylightSavings>false"
                    "</tds:DaylightSavings><tds:TimeZone><tt:TZ>[^<]*</tt:TZ></tds:TimeZone><tds:UTCDateTime><tt:Date>"
                    "<tt:Year>\\d{4}</tt:Year><tt:Month>[1-9]\\d?</tt:Month><tt:Day>[1-9]\\d?</tt:Day></tt:Date><tt:Time>"
                    "<tt:Hour>\\d+</tt:Hour><tt:Minute>\\d+</tt:Minute><tt:Second>\\d+</tt:Second></tt:Time>"
                    "</tds:UTCDateTime></tds:SetSystemDateAndTime>$")
                    .match(QString::fromStdString(set))
                    .hasMatch())
        << set;
  }
}

TEST(CamTimeOnvif, RefusedAccountIsTypedAndWorded) {
  testing::TempHome home;
  log::detail::reset_sink();  // the log goes to this home
  FakeOnvif dev;
  {
    std::lock_guard lock(dev.mutex);
    dev.mode = testing::OnvifMode::status_401;
  }
  const CamTime t = camtime::read(onvif_camera(dev));
  EXPECT_EQ(t.failure, CamTime::Failure::account_refused);
  EXPECT_TRUE(t.error.contains("mật khẩu"));
  // Nothing answers: over either protocol the reading holds a Vietnamese sentence, and the
  // network library's own text goes to the log.
  for (const char* brand : {"", "hikvision"}) {
    // Number 2 sets this camera's log entries, marked CAM02, apart from those of camera 1 above.
    // The brand picks the protocol: empty for ONVIF, the other for ISAPI.
    config::Camera gone(2);
    gone.host = "127.0.0.1";
    gone.onvif_port = 1;
    gone.brand = brand;
    const CamTime g = camtime::read(gone);
    EXPECT_EQ(g.failure, CamTime::Failure::other) << brand;
    EXPECT_TRUE(g.error.startsWith(QStringLiteral("Không kết nối được"))) << g.error.toStdString();
    EXPECT_TRUE(g.error.endsWith(QStringLiteral("kiểm tra địa chỉ IP, cổng và mạng."))) << g.error.toStdString();
  }
  QFile file(home.data() + "/logs/events.log");
  const std::string log = file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
  // The address is searched from this entry onward, so a mention earlier in the log cannot satisfy
  // the check. A log file that cannot be opened reads as empty and fails here.
  const auto at = log.find("korvessa.devices: CAM02: không đọc được giờ camera: ");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find("127.0.0.1", at), std::string::npos) << log;
}

// Whatever the refusal looks like: a 401, a bare 400, a fault.
TEST(CamTimeOnvif, AClockThatNeedsTheAccountIsAskedAgainWithIt) {
  testing::TempHome home;
  for (const int refusal : {401, 400, 500}) {
    SCOPED_TRACE(refusal);
    FakeOnvif dev;
    {
      std::lock_guard lock(dev.mutex);
      dev.password.clear();
      dev.clock_needs_account = true;
      dev.clock_refusal = refusal;
      // Two seconds with a tolerance of 1.5 keeps zero outside the accepted range, so a reading
      // that merely defaulted to no offset would fail.
      dev.clock_offset_seconds = 2;
    }
    const CamTime t = camtime::read(onvif_camera(dev));
    ASSERT_TRUE(t.error.isEmpty()) << t.error.toStdString();
    EXPECT_NEAR(*t.offset, 2, 1.5);
  }
}

TEST(Isapi, DigestAndBasicOnlyCameras) {
  testing::TempHome home;
  log::detail::reset_sink();  // the log goes to this home
  // Digest has to come first: both rounds write to the same log, and the line about Basic left by
  // the other round would spoil the count of zero expected here.
  for (const bool basic : {false, true}) {
    FakeIsapi cam;
    cam.basic_only = basic;
    isapi::Isapi client("127.0.0.1", "admin", "12345abc", cam.server.port());
    const auto t = client.get_time();
    EXPECT_EQ(t.mode, "manual");
    EXPECT_EQ(t.zone, "CST-7:00:00DST01:00:00,M3.5.0/02:00:00,M10.5.0/03:00:00");
    {
      // Checked before the client with the wrong password is used, so that the last header
      // recorded still belongs to the successful login.
      std::lock_guard lock(cam.mutex);
      EXPECT_TRUE(cam.authorizations.front().empty());  // the first try carries no credentials
      EXPECT_EQ(cam.authorizations.back().rfind(basic ? "Basic " : "Digest ", 0), 0u);
    }
    isapi::Isapi wrong("127.0.0.1", "admin", "nope", cam.server.port());
    try {
      wrong.get_time();
      // Reached only if the wrong password was accepted. FAIL returns from the test and throws
      // nothing, so the handler below does not swallow it.
      FAIL();
    } catch (const isapi::IsapiError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("Sai tài khoản hoặc mật khẩu (401)"));
      EXPECT_EQ(e.kind(), isapi::ErrorKind::credentials);
    }
    // One more request after the note may have been written; a note made for each request would
    // then raise the count above one.
    client.get_time();
    QFile log(home.data() + "/logs/events.log");
    const QString text = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    // A camera that takes Basic only is named once in the log, however often it is asked.
    EXPECT_EQ(text.count(QStringLiteral("chỉ nhận xác thực Basic")), basic ? 1 : 0) << text.toStdString();
  }
  log::detail::reset_sink();
}

TEST(Isapi, NeverBasicWhenDigestIsOffered) {
  // A camera that offers both: curl must answer with Digest, never send the password readable.
  FakeHttpServer server([](const HttpRequest& r) {
    // Only a Basic header earns a 200 here. Digest answers get the 401 again, so a client that
    // keeps to Digest ends in the expected exception.
    if (r.header("authorization").rfind("Basic", 0) == 0) return HttpReply{200, "<x/>"};
    return HttpReply{401, "", {{"WWW-Authenticate", "Digest realm=\"cam\", nonce=\"abc\""},
                               {"WWW-Authenticate", "Basic realm=\"cam\""}}};
  });
  isapi::Isapi client("127.0.0.1", "admin", "pw", server.port());
  EXPECT_THROW(client.get_time(), isapi::IsapiError);
}

TEST(Isapi, SyncTimeWritesTheZoneAndClockReadsIt) {
  testing::TempHome home;
  // A zone with a half hour shows that minutes reach the zone text: 5:30 east is written with a
  // minus, following POSIX.
  ZoneScope zone("Asia/Kolkata");
  FakeIsapi fake;
  isapi::Isapi client("127.0.0.1", "admin", "12345abc", fake.server.port());
  const QString done = client.sync_time();
  EXPECT_TRUE(done.endsWith(" (CST-5:30:00)")) << done.toStdString();
  std::lock_guard lock(fake.mutex);
  EXPECT_TRUE(QRegularExpression("^<Time version=\"2.0\" xmlns=\"http://www.hikvision.com/ver20/XMLSchema\">"
                                 "<timeMode>manual</timeMode><localTime>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"
                                 "</localTime><timeZone>CST-5:30:00</timeZone></Time>$")
                  .match(QString::fromStdString(fake.last_put))
                  .hasMatch())
      << fake.last_put;
  // -210 minutes is 3 hours 30 west, hence the plus; zero takes the minus sign of the eastern
  // side.
  EXPECT_EQ(isapi::Isapi::zone_text(-210), "CST+3:30:00");
  EXPECT_EQ(isapi::Isapi::zone_text(0), "CST-0:00:00");
}

TEST(Isapi, PutRepliesAreJudgedByTheirStatusCode) {
  const std::string long_reply(300, 'x');
  // No value means the reply counts as accepted, which holds for an empty body too. Elements are
  // found whatever their prefix, and the sub-status is the preferred wording. "01" is not taken
  // for 1, and without a sub-status the message quotes the reply: its first 120 characters, here
  // 27 of markup and 93 of the filler, then an ellipsis.
  const std::pair<std::string, std::optional<QString>> cases[] = {
      {"<ResponseStatus><statusCode>1</statusCode></ResponseStatus>", std::nullopt},
      {"<ResponseStatus><statusCode>7</statusCode></ResponseStatus>", std::nullopt},
      {"", std::nullopt},
      {"<h:ResponseStatus xmlns:h=\"u\"><h:statusCode>4</h:statusCode><h:subStatusCode>badXmlContent"
       "</h:subStatusCode></h:ResponseStatus>",
       QStringLiteral("Camera từ chối: badXmlContent")},
      {"<statusCode>01</statusCode>" + long_reply,
       QStringLiteral("Camera từ chối: ") +
           QString::fromStdString(("<statusCode>01</statusCode>" + long_reply).substr(0, 120)) + QChar(0x2026)},
  };
  for (const auto& [body, want] : cases) {
    FakeHttpServer server([body = body](const HttpRequest&) { return HttpReply{200, body}; });
    isapi::Isapi client("127.0.0.1", "admin", "pw", server.port());
    xml::Element el(QString(), "X");
    try {
      client.put("/p", el);
      // Only a put that did not throw gets here, so the row must expect no message. In the handler
      // below, "accepted" stands in for a missing message and matches no real one, so an
      // unexpected refusal fails as well.
      EXPECT_FALSE(want) << body;
    } catch (const isapi::IsapiError& e) {
      EXPECT_EQ(e.message(), want.value_or("accepted")) << body;
    }
  }
  FakeHttpServer missing([](const HttpRequest&) { return HttpReply{404, ""}; });
  EXPECT_THROW(isapi::Isapi("127.0.0.1", "a", "b", missing.port()).get_time(), isapi::IsapiError);
}

// Logins the client cannot give say so; only an account that was sent and refused is a wrong
// password (a bare 400 or 500 included).
TEST(Isapi, UnsupportedLoginsAreNotWrongPasswords) {
  using isapi::ErrorKind;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> challenge;
    int answer_to_account;  // the status that a request carrying an Authorization header gets
    std::string body;
    ErrorKind kind;
  };
  const std::string digest = "Digest realm=\"cam\", qop=\"auth\", nonce=\"4e6f6e6365\"";
  const Case cases[] = {
      {"long realm", {{"WWW-Authenticate", "Digest realm=\"" + std::string(10000, 'r') + "\", nonce=\"1\""}}, 401, "",
       ErrorKind::unsupported_login},
      {"unknown algorithm", {{"WWW-Authenticate", "Digest realm=\"cam\", nonce=\"1\", algorithm=\"WHIRL-9\""}}, 401,
       "", ErrorKind::unsupported_login},
      {"NTLM only", {{"WWW-Authenticate", "NTLM"}}, 401, "", ErrorKind::unsupported_login},
      {"Negotiate only", {{"WWW-Authenticate", "Negotiate"}}, 401, "", ErrorKind::unsupported_login},
      {"wrong password", {{"WWW-Authenticate", digest}}, 401, "", ErrorKind::credentials},
      {"bare 400", {{"WWW-Authenticate", digest}}, 400, "", ErrorKind::credentials},
      {"bare 500", {{"WWW-Authenticate", digest}}, 500, "<html>Internal error</html>", ErrorKind::credentials},
      {"500 with a status", {{"WWW-Authenticate", digest}}, 500,
       "<ResponseStatus><statusCode>6</statusCode></ResponseStatus>", ErrorKind::http},
  };
  for (const Case& k : cases) {
    // The first request, without an account, gets the challenge; only a client able to answer it
    // gets the row's own status. With a login it cannot give, the client stays at the first 401,
    // which is how the two kinds of failure are told apart.
    FakeHttpServer server([&](const HttpRequest& r) {
      if (r.header("authorization").empty()) return HttpReply{401, "", k.challenge};
      return HttpReply{k.answer_to_account, k.body, k.answer_to_account == 401 ? k.challenge : decltype(k.challenge){}};
    });
    try {
      isapi::Isapi("127.0.0.1", "admin", "pw", server.port()).get_time();
      // Records the failure without returning, so the remaining rows still run.
      ADD_FAILURE() << k.what;
    } catch (const isapi::IsapiError& e) {
      EXPECT_EQ(e.kind(), k.kind) << k.what << ": " << e.what();
      EXPECT_EQ(e.message().contains(QStringLiteral("mật khẩu")), k.kind == ErrorKind::credentials) << k.what;
    }
  }
}

TEST(CamTimeIsapi, TheClockIsReadAndSetAtTheCamerasWebPort) {
  testing::TempHome home;
  FakeIsapi fake;
  fake.password.clear();  // the camera record stores none
  config::Camera cam(1);
  cam.brand = "hikvision";
  cam.host = "127.0.0.1";
  // For this brand the field holds the camera's web port, and both the reading and the setting go
  // there.
  cam.onvif_port = fake.server.port();
  const CamTime t = camtime::read(cam);
  EXPECT_TRUE(t.error.isEmpty()) << t.error.toStdString();
  EXPECT_EQ(t.mode, "manual");
  // Setting it there reaches the camera's ONVIF connections (its PTZ panel's) at that port too.
  const onvif::Client ptz(cam.host, cam.onvif_port, "admin", "");
  // The sync is never handed this client, so the zero below shows that the offset is shared by
  // connections to the same camera. The old three hours would be wrong once the clock has been
  // set.
  ptz.set_offset(std::chrono::hours(3));
  camtime::sync(cam, t);
  EXPECT_EQ(ptz.offset().count(), 0);
}

TEST(Isapi, StripNamespace) {
  // Only the default namespace of the outermost element is removed; one declared on a child stays,
  // as does a declaration with a prefix.
  EXPECT_EQ(isapi::strip_ns("<a xmlns=\"u\"><b xmlns=\"u\"/></a>"), "<a><b xmlns=\"u\"/></a>");
  EXPECT_EQ(isapi::strip_ns("<a xmlns:p=\"u\"/>"), "<a xmlns:p=\"u\"/>");
}

}  // namespace
}  // namespace korvessa

namespace korvessa {
namespace {

// A camera that accepts every connection and never answers, and the caller's stop set once the
// first request has arrived: every kind of call ends within 2 s of the stop (its own time-outs
// are 6 s and more), as a cancellation, never as a failure of the camera or of its account.
TEST(CancelledCalls, EndWithinTwoSecondsOfTheStop) {
  testing::TempHome home;
  // The mutex, condition and counter are declared before the server whose handler uses them, so
  // they outlive it.
  std::mutex mu;
  std::condition_variable arrived;
  int requests = 0;
  FakeHttpServer silent([&](const HttpRequest&) {
    {
      std::lock_guard g(mu);
      ++requests;
    }
    arrived.notify_all();
    return HttpReply::silence();
  });
  config::Camera cam(1);
  cam.host = "127.0.0.1";
  cam.onvif_port = silent.port();
  cam.username = "admin";
  struct Case {
    const char* what;
    std::function<void(std::stop_token)> call;  // must end with the stop
  };
  const Case cases[] = {
      {"http", [&](std::stop_token st) {
         http::Request req;
         req.url = silent.base() + "/";
         // Far above the two seconds allowed, so a call that ended by its own time-out could not
         // pass.
         req.timeout_seconds = 20;
         req.stop = st;
         EXPECT_THROW(http::perform(req), http::Cancelled);
       }},
      {"onvif", [&](std::stop_token st) {
         onvif::Client client("127.0.0.1", silent.port(), "admin", "x", 20);
         client.set_stop(st);
         EXPECT_THROW(client.call(client.device_url(), "<tds:GetDeviceInformation/>"), http::Cancelled);
       }},
      {"clock over onvif", [&](std::stop_token st) {
         EXPECT_EQ(camtime::read(cam, st).failure, CamTime::Failure::cancelled);
       }},
      {"clock over isapi", [&](std::stop_token st) {
         config::Camera hik = cam;
         hik.brand = "hikvision";
         EXPECT_EQ(camtime::read(hik, st).failure, CamTime::Failure::cancelled);
       }},
      {"clock setting", [&](std::stop_token st) {
         // Without an earlier reading to go by. Setting reports the stop by throwing, whereas the
         // reading above returns it in its failure field.
         EXPECT_THROW(camtime::sync(cam, std::nullopt, st), http::Cancelled);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::stop_source stop;
    int before = 0;
    {
      std::lock_guard g(mu);
      // The server is shared by all the rows, so each waits for the count to pass the value it had
      // before its own thread began. Taken any later, the count could already include the request
      // being waited for.
      before = requests;
    }
    std::thread caller([&] { c.call(stop.get_token()); });
    {
      std::unique_lock g(mu);
      ASSERT_TRUE(arrived.wait_for(g, std::chrono::seconds(10), [&] { return requests > before; }));
    }
    // Timed from just before the stop, so the wait for the request to arrive does not count
    // against the limit.
    const auto at = std::chrono::steady_clock::now();
    stop.request_stop();
    caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - at, std::chrono::seconds(2));
  }
  // A camera that answers one byte a second never lets its per-read time-out fire: the stop
  // still ends the call.
  FakeHttpServer trickle([](const HttpRequest&) {
    return HttpReply::raw([](int fd, const std::atomic<bool>& halt) {
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
      // The head alone is 43 bytes and would take about 43 seconds, so the call is still inside
      // the status line when the stop comes. The loop ends when the server halts or the client has
      // gone and sending fails.
      for (std::size_t i = 0; !halt; ++i) {
        if (!testing::send_all(fd, std::string(1, i < head.size() ? head[i] : 'x'))) return;
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    });
  });
  {
    std::stop_source stop;
    std::thread caller([&] {
      http::Request req;
      req.url = trickle.base() + "/";
      req.timeout_seconds = 20;
      req.stop = stop.get_token();
      EXPECT_THROW(http::perform(req), http::Cancelled);
    });
    // Long enough for about three bytes to arrive, so the stop falls in the middle of a reply and
    // not during the connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const auto at = std::chrono::steady_clock::now();
    stop.request_stop();
    caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - at, std::chrono::seconds(2));
  }
  // A stop set before the call: no connection at all.
  std::stop_source done;
  done.request_stop();
  const int before = requests;
  EXPECT_EQ(camtime::read(cam, done.get_token()).failure, CamTime::Failure::cancelled);
  std::lock_guard g(mu);
  EXPECT_EQ(requests, before);
}

}  // namespace
}  // namespace korvessa
