/*
 * Checks which media service an EncoderClient settles on, then the small helpers that encoder
 * settings pass through. The client looks for its services while it is being constructed, so a
 * fake device has to be set up before encoder_for is called, and the actions it recorded show
 * which requests went out. The helper test needs no device and feeds in literal values and XML.
 */
#include <gtest/gtest.h>

#include "core/devices/encoder.h"
#include "support/fake_onvif.h"

namespace korvessa {
namespace {

using namespace onvif;
using testing::FakeOnvif;

EncoderClient encoder_for(FakeOnvif& dev) {
  std::string user, password;
  {
    // The inner scope frees the mutex before the constructor below sends its requests to the same
    // device.
    std::lock_guard lock(dev.mutex);
    user = dev.user;
    password = dev.password;
  }
  return EncoderClient("127.0.0.1", dev.port(), QString::fromStdString(user), QString::fromStdString(password));
}

std::vector<std::string> operations(FakeOnvif& dev) {
  std::lock_guard lock(dev.mutex);
  std::vector<std::string> out;
  // Keeps what follows the last slash. With no slash, rfind gives npos, npos + 1 wraps to 0 and
  // the whole action is kept.
  for (const auto& a : dev.actions) out.push_back(a.substr(a.rfind('/') + 1));
  return out;
}

TEST(MediaService, Media2WhenListedWithAnAddressElseMedia1) {
  FakeOnvif with2;
  {
    std::lock_guard lock(with2.mutex);
    with2.media2_xaddr = with2.base() + "/onvif/media2";
  }
  const EncoderClient a = encoder_for(with2);
  EXPECT_TRUE(a.media2());
  EXPECT_FALSE(a.media1_url());
  EXPECT_EQ(osd_url(a), std::make_pair(QString::fromStdString(with2.base() + "/onvif/media2"), QStringLiteral("tr2")));
  EXPECT_EQ(operations(with2), (std::vector<std::string>{"GetSystemDateAndTime", "GetServices"}));

  FakeOnvif only1;
  const EncoderClient b = encoder_for(only1);
  EXPECT_FALSE(b.media2());
  EXPECT_EQ(b.media1_url(), QString::fromStdString(only1.base() + "/onvif/media"));
  EXPECT_EQ(osd_url(b).second, "trt");

  // A Media2 entry with an empty address is no Media2 at all.
  FakeOnvif empty2;
  {
    std::lock_guard lock(empty2.mutex);
    empty2.media2_xaddr = "";
  }
  const EncoderClient c = encoder_for(empty2);
  EXPECT_FALSE(c.media2());
  EXPECT_EQ(c.media1_url(), QString::fromStdString(empty2.base() + "/onvif/media"));
  EXPECT_EQ(osd_url(c).second, "trt");
}

TEST(MediaService, RefusedServiceListMeansMedia1AndRefusedCapabilitiesThrow) {
  FakeOnvif dev;
  {
    std::lock_guard lock(dev.mutex);
    dev.password = "other";  // every authenticated call is refused
  }
  EXPECT_THROW(EncoderClient("127.0.0.1", dev.port(), "admin", "wrong"), OnvifError);
  // The refused GetServices does not throw by itself but leads on to GetCapabilities; the refusal
  // there ends construction.
  EXPECT_EQ(operations(dev), (std::vector<std::string>{"GetSystemDateAndTime", "GetServices", "GetCapabilities"}));
}

TEST(EncoderPieces, IntegersLabelRateControlAndSetText) {
  // The text is read as a decimal and cut toward zero, so "-3.9" gives -3 and not -4; text that is
  // empty, no number or not finite gives the fallback 7.
  const std::pair<const char*, int> ints[] = {{"25", 25}, {"25.0", 25}, {" 25 ", 25}, {"-3.9", -3},
                                              {"2.5e1", 25}, {"", 7}, {"abc", 7}, {"nan", 7}, {"inf", 7}};
  for (const auto& [text, want] : ints) {
    xml::Element el(QString(), "v");
    el.text = text;
    EXPECT_EQ(int_value(&el, 7), want) << text;
  }
  EXPECT_EQ(int_value(nullptr, 7), 7);

  // vbr() is the inverse of ConstantBitRate. A missing attribute or a missing RateControl gives no
  // value at all, which is not the same as false.
  const std::pair<const char*, std::optional<bool>> modes[] = {
      {"<tt:RateControl ConstantBitRate=\"FALSE\"/>", true}, {"<tt:RateControl ConstantBitRate=\"true\"/>", false},
      {"<tt:RateControl ConstantBitRate=\"0\"/>", false},     {"<tt:RateControl/>", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [inner, want] : modes) {
    EncoderConfig cfg;
    cfg.element = xml::parse(std::string("<tt:Cfg xmlns:tt=\"http://www.onvif.org/ver10/schema\">") + inner + "</tt:Cfg>");
    EXPECT_EQ(cfg.vbr(), want) << inner;
  }
  EncoderConfig cfg{"t", "n", "H264", 1920, 1080, 25, 4096, 50, false, nullptr};
  EXPECT_EQ(cfg.label(), "H264 1920x1080 @25fps 4096 kbps");

  const auto original = xml::parse(
      "<x:Configuration xmlns:x=\"http://www.onvif.org/ver10/schema\" token=\"c1\"><x:Resolution><x:Width>640</x:Width>"
      "</x:Resolution></x:Configuration>");
  // Serializing and parsing again makes a separate tree, so the edits below cannot reach the
  // original. It also renames the prefix: x goes in, tt comes out.
  auto copy = xml::parse(xml::serialize(*original));
  set_text(*copy, "tt:Resolution/tt:Width", "1280");
  set_text(*copy, "tt:Resolution/tt:Height", "720");  // absent: nothing is created
  EXPECT_EQ(xml::serialize(*copy),
            "<tt:Configuration xmlns:tt=\"http://www.onvif.org/ver10/schema\" token=\"c1\"><tt:Resolution>"
            "<tt:Width>1280</tt:Width></tt:Resolution></tt:Configuration>");
  EXPECT_EQ(original->find_text("tt:Resolution/tt:Width", namespaces()), QStringLiteral("640"));
}

}  // namespace
}  // namespace korvessa
