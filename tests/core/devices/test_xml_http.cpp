#include <gtest/gtest.h>
#include <unistd.h>

#include "core/devices/http.h"
#include "core/devices/xml.h"
#include "support/fake_http.h"

namespace korvessa {
namespace {

using testing::FakeHttpServer;
using testing::HttpReply;
using testing::HttpRequest;

const xml::Namespaces NS = {{"a", "urn:a"}, {"b", "urn:b"}};

TEST(XmlTree, LookupsMatchByNamespaceWhateverThePrefix) {
  const auto root = xml::parse(
      "<x:Root xmlns:x=\"urn:a\" xmlns:y=\"urn:b\"><x:M><y:Addr>first</y:Addr></x:M>"
      "<x:M><y:Addr>second</y:Addr><y:Empty/></x:M> tail <Plain k=\"v\">p</Plain></x:Root>");
  EXPECT_EQ(root->find_text(".//a:M/b:Addr", NS), QStringLiteral("first"));
  EXPECT_EQ(root->find_all(".//b:Addr", NS).size(), 2u);
  EXPECT_EQ(root->find_text(".//b:Empty", NS), QString());        // present, no text
  EXPECT_EQ(root->find_text(".//b:Missing", NS), std::nullopt);   // absent
  EXPECT_EQ(root->find_text(".//x:M", NS), std::nullopt);         // unknown prefix matches nothing
  EXPECT_EQ(root->find("b:Addr", NS), nullptr);                   // not a direct child
  EXPECT_EQ(root->find_text("Plain"), QStringLiteral("p"));      // bare names: no namespace
  EXPECT_EQ(root->find("Plain")->attribute("k"), QStringLiteral("v"));
  EXPECT_EQ(root->all_text(), QStringLiteral("firstsecond tail p"));
  EXPECT_THROW(xml::parse(""), xml::ParseError);
  EXPECT_THROW(xml::parse("<a><b></a>"), xml::ParseError);
}

// Cameras write prefixes they never declare: the reply parses, such names have no namespace,
// and lookups by local name find them; a reply cut off still fails.
TEST(XmlTree, UndeclaredPrefixesParseAndLocalNamesFindThem) {
  const auto root = xml::parse(
      "<env:Envelope><env:Body><ptz:R xmlns:q=\"urn:a\"><ptz:Preset q:k=\"1\" tt:x=\"2\" plain=\"3\">"
      "<tt:Name>Gate</tt:Name></ptz:Preset><q:In xmlns=\"urn:b\"><Def/><None xmlns=\"\"/></q:In></ptz:R>"
      "<q:Out/></env:Body></env:Envelope>");
  EXPECT_EQ(root->local, "Envelope");
  EXPECT_EQ(root->prefix, "env");
  EXPECT_EQ(root->ns, "");
  xml::Namespaces any = NS;
  any.by_local_name = true;
  EXPECT_EQ(root->find_text(".//b:Preset/a:Name", any), QStringLiteral("Gate"));
  EXPECT_EQ(root->find(".//b:Preset", NS), nullptr);  // by namespace, an undeclared prefix is none
  const xml::Element* preset = root->find(".//x:Preset", any);
  ASSERT_NE(preset, nullptr);
  ASSERT_EQ(preset->attributes.size(), 3u);
  EXPECT_EQ(preset->attributes[0].ns, "urn:a");
  EXPECT_EQ(preset->attributes[1].ns, "");
  EXPECT_EQ(preset->attributes[1].prefix, "tt");
  EXPECT_EQ(preset->attribute("plain"), QStringLiteral("3"));
  // Declarations hold for their element and its descendants only; xmlns="" ends a default.
  EXPECT_EQ(root->find(".//a:In", NS)->find("b:Def", NS)->ns, "urn:b");
  EXPECT_NE(root->find(".//a:In", NS)->find("None"), nullptr);
  EXPECT_EQ(root->find(".//a:Out", NS), nullptr);
  EXPECT_NE(root->find(".//q:Out", any), nullptr);
  EXPECT_THROW(xml::parse("<env:Envelope><env:Body><tds:Reply/></env:Body>"), xml::ParseError);
  EXPECT_THROW(xml::parse("<a:x xmlns:a=\"u\"></b:x>"), xml::ParseError);
}

TEST(XmlTree, CopySerialisesWithPreferredPrefixesAndParsesBack) {
  xml::register_prefix("pref", "urn:pref-test");
  const auto root = xml::parse(
      "<q:Cfg xmlns:q=\"urn:pref-test\" xmlns=\"urn:other\" token=\"t&amp;1\"><q:W>1</q:W><Inner>a &lt; b</Inner></q:Cfg>");
  auto copy = root->clone();
  copy->find("pref:W", {{"pref", "urn:pref-test"}})->text = "2";
  const std::string text = xml::serialize(*copy);
  EXPECT_NE(text.find("<pref:Cfg xmlns:pref=\"urn:pref-test\""), std::string::npos) << text;
  EXPECT_NE(text.find("token=\"t&amp;1\""), std::string::npos) << text;
  const auto again = xml::parse(text);
  EXPECT_EQ(again->ns, "urn:pref-test");
  EXPECT_EQ(again->find_text("o:Inner", {{"o", "urn:other"}}), QStringLiteral("a < b"));
  EXPECT_EQ(again->find_text("p:W", {{"p", "urn:pref-test"}}), QStringLiteral("2"));
  EXPECT_EQ(root->find_text("p:W", {{"p", "urn:pref-test"}}), QStringLiteral("1"));  // the original is untouched
  EXPECT_EQ(xml::escape_attribute("a&<>\""), QStringLiteral("a&amp;&lt;&gt;&quot;"));
}

TEST(XmlTree, DepthIsBoundedWhenParsingAndNoDepthBreaksTheTree) {
  const auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s;
  };
  EXPECT_NO_THROW(xml::parse(nested(xml::MAX_DEPTH)));
  EXPECT_THROW(xml::parse(nested(xml::MAX_DEPTH + 1)), xml::ParseError);
  // The size of reply that used to take the service down, and unclosed nesting.
  EXPECT_THROW(xml::parse(nested(240000)), xml::ParseError);
  std::string open;
  for (int i = 0; i < 500000; ++i) open += "<x:a xmlns:x=\"u\">";
  EXPECT_THROW(xml::parse(open), xml::ParseError);

  // A tree built deeper than any parse gives still dies and is searched without deep recursion.
  auto root = std::make_unique<xml::Element>(QString(), "r");
  xml::Element* tip = root.get();
  for (int i = 0; i < 1000000; ++i) tip = &tip->append("a");
  tip->append("leaf", "x");
  EXPECT_EQ(root->find_local("leaf")->text, "x");
  root.reset();
}

// Replies that never end, trickle or grow: every call ends within its deadline and its cap.
TEST(HttpClient, HostileBodiesEndAtTheirCapOrDeadline) {
  const auto endless_chunks = [](int fd, const std::atomic<bool>& stop) {
    if (!testing::send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    while (!stop && testing::send_all(fd, chunk)) {
    }
  };
  const auto trickle = [](int fd, const std::atomic<bool>& stop) {
    if (!testing::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
    while (!stop && testing::send_all(fd, "x")) ::usleep(200000);
  };
  FakeHttpServer server([&](const HttpRequest& r) {
    if (r.path == "/endless") return HttpReply::raw(endless_chunks);
    if (r.path == "/trickle") return HttpReply::raw(trickle);
    if (r.path == "/big") return HttpReply{200, std::string(5 << 20, 'b')};
    return HttpReply{200, std::string(3 << 20, 'a'), {}, true};
  });
  struct Case {
    const char* path;
    size_t cap;
    bool fails;
  };
  for (const Case& k : {Case{"/endless", 1 << 20, true}, Case{"/trickle", 1 << 20, true},
                        Case{"/big", size_t(4) << 20, true}, Case{"/fits", size_t(4) << 20, false}}) {
    http::Request req;
    req.url = server.base() + k.path;
    req.timeout_seconds = 1;
    req.deadline_seconds = 2;
    req.max_body_bytes = k.cap;
    if (k.fails) {
      EXPECT_THROW(http::perform(req), http::NetworkError) << k.path;
    } else {
      EXPECT_EQ(http::perform(req).body.size(), size_t(3) << 20) << k.path;
    }
  }
}

TEST(HttpClient, ChunkedBodiesStatusesAndNoRedirect) {
  FakeHttpServer server([](const HttpRequest& r) {
    if (r.path == "/chunked") return HttpReply{200, std::string(1000, 'x'), {}, true};
    if (r.path == "/moved") return HttpReply{302, "", {{"Location", "/chunked"}}};
    return HttpReply{404, "nope"};
  });
  http::Request req;
  req.url = server.base() + "/chunked";
  EXPECT_EQ(http::perform(req).body, std::string(1000, 'x'));
  req.url = server.base() + "/moved";
  EXPECT_EQ(http::perform(req).status, 302);
  req.url = server.base() + "/other";
  EXPECT_EQ(http::perform(req).status, 404);
}

TEST(HttpClient, SilenceAndRefusalAreNetworkErrors) {
  FakeHttpServer server([](const HttpRequest&) { return HttpReply::silence(); });
  http::Request req;
  req.url = server.base() + "/";
  req.timeout_seconds = 1;
  EXPECT_THROW(http::perform(req), http::NetworkError);
  req.url = "http://127.0.0.1:1/";
  EXPECT_THROW(http::perform(req), http::NetworkError);
  req.url = "file:///etc/hostname";  // an address a camera reported is never read as a file
  EXPECT_THROW(http::perform(req), http::NetworkError);
}

TEST(HttpClient, IgnoresProxyFromTheEnvironment) {
  FakeHttpServer server([](const HttpRequest&) { return HttpReply{200, "direct"}; });
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  http::Request req;
  req.url = server.base() + "/";
  const auto reply = http::perform(req);
  unsetenv("http_proxy");
  EXPECT_EQ(reply.body, "direct");
}

}  // namespace
}  // namespace korvessa

#include "core/devices/agentdvr.h"

namespace korvessa {
namespace {

TEST(AgentDvr, CameraListFromALoopbackServer) {
  FakeHttpServer server([](const HttpRequest& r) {
    if (r.path != "/command/getObjects") return HttpReply{404, ""};
    return HttpReply{200, R"({"objectList":[{"typeID":2,"id":10,"name":"Gate"},{"typeID":2.0,"id":"2","name":"Yard"},
      {"typeID":2,"id":7},{"typeID":1,"id":1,"name":"mic"},{"id":3},{"typeID":"2","id":4}]})", {}, true};
  });
  const auto cams = agentdvr::list_cameras("127.0.0.1", server.port());
  const std::vector<std::pair<long long, QString>> want = {{2, "Yard"}, {7, "Camera 7"}, {10, "Gate"}};
  EXPECT_EQ(cams, want);
  EXPECT_TRUE(agentdvr::parse_cameras("{}").empty());
  // A hostile list: nesting that would exhaust the stack, an id that is no number.
  const std::string deep = R"({"objectList":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_THROW(agentdvr::parse_cameras(deep), std::runtime_error);
  try {
    agentdvr::parse_cameras(R"({"objectList":[{"typeID":2,"id":"abc\u001b[2J"}]})");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Agent DVR: id không phải số (abc\\x1b[2J)");
  }
  EXPECT_THROW(agentdvr::list_cameras("127.0.0.1", 1), http::NetworkError);
}

}  // namespace
}  // namespace korvessa
