#include "core/media/streams.h"

#include <gtest/gtest.h>

#include <QFile>
#include <system_error>
#include <thread>

#include "support/temp_home.h"

namespace korvessa::streams {
namespace {

using config::Camera;
using korvessa::testing::TempHome;

TEST(StreamsCredentials, EncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(encode_credential(" @/:%+đ"), "%20%40%2F%3A%25%2B%C4%91");
  EXPECT_EQ(encode_credential("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(encode_credential("?#&=!*'()"), "%3F%23%26%3D%21%2A%27%28%29");
  EXPECT_EQ(encode_credential(""), "");
  EXPECT_EQ(encode_credential(QStringLiteral("😀[]$,;")), "%F0%9F%98%80%5B%5D%24%2C%3B");
}

TEST(StreamsCredentials, InsertsTheAccountOrLeavesTheAddress) {
  struct Case {
    QString url, user, password, want;
  };
  const std::vector<Case> cases = {
      {"rtsp://10.0.0.5:554/live", "admin", "pw", "rtsp://admin:pw@10.0.0.5:554/live"},
      {"rtsp://10.0.0.5/live", "admin", "", "rtsp://admin@10.0.0.5/live"},
      {"rtsp://h/x", "a b@c", "p:/%+đ", "rtsp://a%20b%40c:p%3A%2F%25%2B%C4%91@h/x"},
      {"rtsp://h:554/a/b?c=1&d=2#frag", "u", "p", "rtsp://u:p@h:554/a/b?c=1&d=2#frag"},
      {"rtsp://h?q", "u", "p", "rtsp://u:p@h?q"},
      {"rtsp://[::1]:554/x", "u", "p", "rtsp://u:p@[::1]:554/x"},
      {"rtsp://[fe80::1%25eth0]/x", "u", "", "rtsp://u@[fe80::1%25eth0]/x"},
      // Rebuilt addresses: scheme lowered, leading blanks and tab/CR/LF gone, empty ? and # dropped.
      {" \x01RTSP://h/x?#", "u", "p", "rtsp://u:p@h/x"},
      {"rtsp://h/a\tb\r\n", "u", "p", "rtsp://u:p@h/ab"},
      // Unchanged, exact text kept.
      {"", "u", "p", ""},
      {"rtsp://h/x", "", "p", "rtsp://h/x"},
      {" RTSP://admin@h/x", "u", "p", " RTSP://admin@h/x"},
      {"rtsp://admin:old@h/x", "u", "p", "rtsp://admin:old@h/x"},
      {"10.0.0.5/live", "u", "p", "10.0.0.5/live"},
      {"10.0.0.5:554/live", "u", "p", "10.0.0.5:554/live"},
      {"cam:554/live", "u", "p", "cam:554/live"},
      {"rtsp:h/x", "u", "p", "rtsp:h/x"},
      {"rtsp:///x", "u", "p", "rtsp:///x"},
      {"1rtsp://h/x", "u", "p", "1rtsp://h/x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(with_credentials(c.url, c.user, c.password), c.want) << c.url.toStdString();
}

TEST(StreamsCredentials, MalformedBracketsAreErrors) {
  for (const QString url : {"rtsp://[::1/x", "rtsp://::1]/x", "rtsp://[10.0.0.1]/x",
                            "rtsp://[camera]/x", "rtsp://h[::1]/x", "rtsp://[::1]554/x",
                            "rtsp://u@[::1/x", "rtsp://[fe80::1%]/x"})
    EXPECT_THROW(with_credentials(url, "u", "p"), UrlError) << url.toStdString();
  // A full-width solidus would become a '/' under normalisation and move the host.
  EXPECT_THROW(with_credentials(QStringLiteral("rtsp://evil\uFF0Fh/x"), "u", "p"), UrlError);
  // No user: nothing is split, nothing raised.
  EXPECT_EQ(with_credentials("rtsp://[::1/x", "", "p"), "rtsp://[::1/x");
}

// A private data folder (for the password key) and a small brand table of our own.
class StreamsTest : public ::testing::Test {
 protected:
  void SetUp() override { use_table(R"({
    "acme": {"label": "Acme", "main": "rtsp://{auth}{host}:{port}/ch{channel:02}/main",
             "sub": "rtsp://{auth}{host}:{port}/ch{channel:02}/sub"},
    "mainonly": {"label": "Main only", "main": "rtsp://{auth}{host}:{port}/live"},
    "nolabel": {"main": ""},
    "broken": {"label": "Broken", "main": "rtsp://{host}/{nope}"}
  })"); }
  void TearDown() override { detail::set_brands_path({}); }

  void use_table(const std::string& text) {
    QString path = home_.root() + "/brands.json";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.data(), static_cast<qint64>(text.size()));
    f.close();
    detail::set_brands_path(path);
  }

  Camera cam(const QString& conn, const QString& brand = "acme") {
    Camera c(1);
    c.conn = conn;
    c.brand = brand;
    c.host = "10.0.0.5";
    c.port = 554;
    c.channel = 3;
    c.username = "admin";
    c.set_password("p@ss");
    return c;
  }

  TempHome home_;
};

TEST_F(StreamsTest, TemplatesFillPlaceholdersAndFormatSpecs) {
  struct Case {
    QString tpl, user, password, want;
  };
  const std::vector<Case> cases = {
      {"rtsp://{auth}{host}:{port}/c{channel}", "admin", "pw", "rtsp://admin:pw@10.0.0.5:554/c3"},
      {"rtsp://{auth}{host}", "admin", "", "rtsp://admin@10.0.0.5"},
      {"[{auth}|{user}|{password}]", "", "pw", "[||pw]"},
      {"{auth}", "a b@c", "p:/%+đ", "a%20b%40c:p%3A%2F%25%2B%C4%91@"},
      {"{{x}}{host}}}{{", "u", "", "{x}10.0.0.5}{"},
      {"[{channel:02}][{channel:03d}][{channel:>4}][{channel:*<4}][{channel:^5}]", "u", "",
       "[03][003][   3][3***][  3  ]"},
      {"[{port:+}][{port:=+7}][{port: }][{port:}]", "u", "", "[+554][+   554][ 554][554]"},
      {"[{user:08}][{user:>7}][{user:_^9s}][{host:x<05}]", "admin", "", "[admin000][  admin][__admin__][10.0.0.5]"},
      {"", "admin", "pw", ""},
  };
  for (const auto& c : cases) {
    Camera k = cam(config::CONN_RTSP);
    k.username = c.user;
    k.set_password(c.password);
    EXPECT_EQ(from_template(c.tpl, k), c.want) << c.tpl.toStdString();
  }
  Camera neg = cam(config::CONN_RTSP);
  neg.channel = -3;
  EXPECT_EQ(from_template("{channel:05}|{channel:<4}", neg), "-0003|-3  ");

  for (const QString tpl : {"{nope}", "{}", "{0}", "{host", "host}", "{host:d}", "{channel:s}",
                            "{channel:.2}", "{channel:x}", "{channel:,}", "{host:=9}", "{host:+}",
                            "{host!r}", "{host.upper}", "{ {host} }", "{channel:{port}}"})
    EXPECT_THROW(from_template(tpl, cam(config::CONN_RTSP)), TemplateError) << tpl.toStdString();
}

TEST_F(StreamsTest, AddressesByConnectionKind) {
  using config::CONN_AGENTDVR, config::CONN_CUSTOM, config::CONN_NVR, config::CONN_ONVIF,
      config::CONN_RTSP;
  Camera rtsp = cam(CONN_RTSP);
  EXPECT_EQ(stream_url(rtsp), "rtsp://admin:p%40ss@10.0.0.5:554/ch03/main");
  EXPECT_EQ(stream_url(rtsp, Tier::sub), "rtsp://admin:p%40ss@10.0.0.5:554/ch03/sub");
  EXPECT_TRUE(has_sub_stream(rtsp));
  Camera nvr = cam(CONN_NVR, "mainonly");
  EXPECT_EQ(stream_url(nvr, Tier::sub), "rtsp://admin:p%40ss@10.0.0.5:554/live");
  EXPECT_FALSE(has_sub_stream(nvr));
  for (const QString brand : {"unknown", "nolabel"}) {
    Camera none = cam(CONN_RTSP, brand);
    EXPECT_EQ(stream_url(none), "");
    EXPECT_EQ(stream_url(none, Tier::sub), "");
    EXPECT_FALSE(has_sub_stream(none));
  }
  rtsp.host.clear();
  EXPECT_EQ(stream_url(rtsp), "");
  EXPECT_EQ(stream_url(rtsp, Tier::sub), "");
  EXPECT_TRUE(has_sub_stream(rtsp));  // the host is not consulted

  Camera onvif = cam(CONN_ONVIF);
  onvif.main_url = "rtsp://10.0.0.9:554/Streaming/Channels/101?transportmode=unicast";
  EXPECT_EQ(stream_url(onvif, Tier::sub),
            "rtsp://admin:p%40ss@10.0.0.9:554/Streaming/Channels/101?transportmode=unicast");
  EXPECT_FALSE(has_sub_stream(onvif));
  Camera custom = cam(CONN_CUSTOM, "unknown");
  custom.main_url = "rtsp://viewer@10.0.0.9/main";
  custom.sub_url = "rtsp://10.0.0.9/sub";
  EXPECT_EQ(stream_url(custom), "rtsp://viewer@10.0.0.9/main");
  EXPECT_EQ(stream_url(custom, Tier::sub), "rtsp://admin:p%40ss@10.0.0.9/sub");
  EXPECT_TRUE(has_sub_stream(custom));
  // Typed in capitals, with an account already in it: only the scheme is lowered for the tools.
  custom.main_url = "RTSP://Viewer@10.0.0.9/Main";
  EXPECT_EQ(stream_url(custom), "rtsp://Viewer@10.0.0.9/Main");
  EXPECT_EQ(tool_address("HTTPS://h/X"), "https://h/X");
  EXPECT_EQ(tool_address("FILE:///etc/passwd"), "FILE:///etc/passwd");  // no stream address: as is

  Camera agent = cam(CONN_AGENTDVR, "unknown");
  agent.host = "127.0.0.1";
  agent.port = 8090;
  EXPECT_EQ(stream_url(agent), "http://127.0.0.1:8090/video.mp4?oid=3&size=1920x1080");
  EXPECT_EQ(stream_url(agent, Tier::sub), "http://127.0.0.1:8090/video.mp4?oid=3&size=640x360");
  agent.host.clear();
  EXPECT_EQ(stream_url(agent), "");
  EXPECT_EQ(stream_url(agent, Tier::sub), "");
  EXPECT_TRUE(has_sub_stream(agent));

  // A kind this version does not know reads as RTSP, as it does everywhere else (the recorder
  // starts a job for it), so it must get the RTSP address too.
  Camera odd = cam("webrtc");
  EXPECT_EQ(odd.conn_kind(), config::ConnKind::rtsp);
  EXPECT_EQ(stream_url(odd), "rtsp://admin:p%40ss@10.0.0.5:554/ch03/main");
  EXPECT_EQ(stream_url(odd, Tier::sub), "rtsp://admin:p%40ss@10.0.0.5:554/ch03/sub");
  EXPECT_TRUE(has_sub_stream(odd));

  EXPECT_THROW(stream_url(cam(CONN_RTSP, "broken")), TemplateError);
}

TEST_F(StreamsTest, BrandTableIsLoadedOnceInFileOrder) {
  const jsonio::Json& t = brands();
  std::vector<std::string> keys;
  for (const auto& [k, v] : t.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"acme", "mainonly", "nolabel", "broken"}));
  EXPECT_EQ(brand_label("acme"), "Acme");
  EXPECT_EQ(brand_label("nolabel"), "nolabel");
  EXPECT_EQ(brand_label("unknown"), "unknown");

  {
    QFile f(home_.root() + "/brands.json");  // an edited file is not reread by this process
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(R"({"acme": {"label": "Changed"}})");
  }
  EXPECT_EQ(brand_label("acme"), "Acme");
  EXPECT_EQ(&brands(), &t);

  detail::set_brands_path(home_.root() + "/missing.json");
  EXPECT_THROW(brands(), std::system_error);
  use_table(R"({"zeta": {"label": "Z"}})");
  std::vector<const jsonio::Json*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = &brands(); });
  for (auto& th : threads) th.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(brand_label("zeta"), "Z");
  EXPECT_EQ(t.size(), 4u);  // a table handed out earlier stays valid
}

TEST_F(StreamsTest, BrokenTableFailsOnlyWhatNeedsIt) {
  for (const std::string text : {"{", "[1, 2]", R"({"acme": "rtsp://x"})", "\xEF\xBB\xBF{}",
                                 "{\"a\": {\"label\": \"\xC3\x28\"}}"}) {
    use_table(text);
    EXPECT_ANY_THROW(brands()) << text;
    Camera rtsp = cam(config::CONN_RTSP);
    rtsp.host.clear();
    EXPECT_ANY_THROW(stream_url(rtsp));  // the table is consulted before the host
    EXPECT_ANY_THROW(has_sub_stream(rtsp));
    EXPECT_ANY_THROW(brand_label("acme"));
    Camera onvif = cam(config::CONN_ONVIF);
    onvif.main_url = "rtsp://h/x";
    EXPECT_EQ(stream_url(onvif), "rtsp://admin:p%40ss@h/x");
  }
  use_table(R"({"acme": {"label": "Acme"}})");  // a failed read kept nothing
  EXPECT_EQ(brand_label("acme"), "Acme");
}

// The installed table: the four keys the rest of the system relies on, a label for every entry,
// and templates that fill; "other" has none, so a device of an unknown make is asked over ONVIF.
TEST_F(StreamsTest, ShippedTableIsComplete) {
  detail::set_brands_path(korvessa::testing::test_source_dir() + "/data/brands.json");
  const jsonio::Json& t = brands();
  for (const char* key : {"imou", "hikvision", "vantech", "other"}) EXPECT_TRUE(t.contains(key)) << key;
  for (const auto& [key, entry] : t.items()) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(entry.contains("label") && entry["label"].is_string());
    EXPECT_FALSE(entry["label"].get<std::string>().empty());
    if (key == "other") {
      EXPECT_FALSE(entry.contains("main"));
      continue;
    }
    ASSERT_TRUE(entry.contains("main"));
    Camera c = cam(config::CONN_RTSP, QString::fromStdString(key));
    EXPECT_TRUE(stream_url(c).startsWith("rtsp://admin:p%40ss@10.0.0.5:554/"));
    EXPECT_TRUE(stream_url(c, Tier::sub).startsWith("rtsp://admin:p%40ss@10.0.0.5:554/"));
  }
  EXPECT_EQ(stream_url(cam(config::CONN_RTSP, "hikvision"), Tier::sub),
            "rtsp://admin:p%40ss@10.0.0.5:554/Streaming/Channels/302");
}

}  // namespace
}  // namespace korvessa::streams
