/*
 * Runs the encoder client against a fake camera over both media services: reading configurations,
 * querying the allowed values and sending edits back. A test fills the device's reply fragments
 * under its mutex, calls the client, then inspects either the returned records or the last request
 * body the device recorded. Applying starts from the XML element kept in the record, which is why
 * the tests check that parts the client does not edit survive the trip. Media2 and Media1 place
 * the GOP and the options differently, so each has its own fixtures.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/devices/encoder.h"
#include "onvif_test_util.h"
#include "support/fake_onvif.h"

namespace korvessa {
namespace {

using namespace onvif;
using testing::FakeOnvif;
using testing::onvif_element;
using testing::same_xml;

// A Media2 main stream as cameras report it, with a vendor extension this program never reads.
const std::string MAIN2 =
    "<tr2:Configurations token=\"VEC_1\" GovLength=\"50\" Profile=\"High\" "
    "xmlns:vnd=\"http://www.example.com/vendor/encoder\">"
    "<tt:Name>MainStream</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
    "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
    "<tt:Quality>4</tt:Quality>"
    "<tt:RateControl ConstantBitRate=\"false\"><tt:FrameRateLimit>25</tt:FrameRateLimit>"
    "<tt:BitrateLimit>4096</tt:BitrateLimit></tt:RateControl>"
    "<vnd:SmartCodec mode=\"on\"><vnd:Level>2</vnd:Level></vnd:SmartCodec>"
    "</tr2:Configurations>";

// A camera with Media2 listed and three streams, from fully described to nearly bare, so that
// index 0, 1 and 2 stand for different gaps in the tests below. The fragments leave tr2 and tt
// undeclared, so whoever parses one has to bind those prefixes.
struct Media2Device {
  FakeOnvif dev;
  Media2Device() {
    std::lock_guard lock(dev.mutex);
    dev.media2_xaddr = dev.base() + "/onvif/media2";
    dev.encoders2 = {
        MAIN2,
        // The sub stream: lower-case codec, a fractional rate, no GOP attribute, no token.
        "<tr2:Configurations><tt:Name>Sub</tt:Name><tt:Encoding>h265</tt:Encoding>"
        "<tt:Resolution><tt:Width>640</tt:Width><tt:Height>360</tt:Height></tt:Resolution>"
        "<tt:RateControl><tt:FrameRateLimit>12.5</tt:FrameRateLimit><tt:BitrateLimit>x</tt:BitrateLimit>"
        "</tt:RateControl></tr2:Configurations>",
        // A JPEG stream without rate control and with an empty GOP attribute.
        "<tr2:Configurations token=\"VEC_3\" GovLength=\"\"><tt:Encoding>JPEG</tt:Encoding></tr2:Configurations>"};
  }
};

TEST(EncoderConfigs, Media2ReadInTheCameraOrderWithEveryFieldAsReported) {
  Media2Device m;
  const EncoderClient client = testing::encoder_client(m.dev);
  const auto configs = client.encoders();
  ASSERT_EQ(configs.size(), 3u);
  struct Want {
    const char* token;
    const char* name;
    const char* encoding;
    int width, height, fps, bitrate, gov;
    std::optional<bool> vbr;
  };
  // The second row shows the rules for weak values: h265 is upper-cased, 12.5 fps is cut to 12,
  // the bitrate "x" becomes 0, and a missing token is an empty string. GOP is 0 both when its
  // attribute is missing and when it is empty, as in the third row.
  const Want want[] = {{"VEC_1", "MainStream", "H264", 1920, 1080, 25, 4096, 50, true},
                       {"", "Sub", "H265", 640, 360, 12, 0, 0, std::nullopt},
                       {"VEC_3", "", "JPEG", 0, 0, 0, 0, 0, std::nullopt}};
  for (std::size_t i = 0; i < configs.size(); ++i) {
    const EncoderConfig& c = configs[i];
    const Want& w = want[i];
    EXPECT_EQ(c.token, w.token) << i;
    EXPECT_EQ(c.name, w.name) << i;
    EXPECT_EQ(c.encoding, w.encoding) << i;
    EXPECT_EQ(std::tie(c.width, c.height, c.fps, c.bitrate, c.gov), std::tie(w.width, w.height, w.fps, w.bitrate, w.gov))
        << i;
    EXPECT_EQ(c.vbr(), w.vbr) << i;
    EXPECT_TRUE(c.media2);
  }
  EXPECT_EQ(configs[0].label(), "H264 1920x1080 @25fps 4096 kbps");
  // The record keeps the camera's element whole, vendor child included.
  EXPECT_TRUE(same_xml(*configs[0].element, *onvif_element(MAIN2)));
}

// Cameras that answer the listing in the singular are read as those that answer in the plural.
TEST(EncoderConfigs, ASingularListingIsReadLikeAPluralOne) {
  Media2Device m;
  const auto plural = testing::encoder_client(m.dev).encoders();
  {
    std::lock_guard lock(m.dev.mutex);
    m.dev.singular_lists = true;
  }
  const auto singular = testing::encoder_client(m.dev).encoders();
  ASSERT_EQ(singular.size(), plural.size());
  for (std::size_t i = 0; i < plural.size(); ++i) {
    EXPECT_EQ(singular[i].token, plural[i].token) << i;
    EXPECT_EQ(singular[i].label(), plural[i].label()) << i;
    EXPECT_EQ(singular[i].gov, plural[i].gov) << i;
  }

  FakeOnvif dev;
  {
    std::lock_guard lock(dev.mutex);
    dev.singular_lists = true;
    // Media1 carries the GOP as an element under tt:H264, not as an attribute, so 30 has to be
    // found there.
    dev.encoders1 = {"<trt:Configurations token=\"V1\"><tt:Name>M</tt:Name><tt:Encoding>H264</tt:Encoding>"
                     "<tt:H264><tt:GovLength>30</tt:GovLength></tt:H264></trt:Configurations>"};
  }
  const auto media1 = testing::encoder_client(dev).encoders();
  ASSERT_EQ(media1.size(), 1u);
  EXPECT_EQ(media1[0].token, "V1");
  EXPECT_EQ(media1[0].gov, 30);
}

TEST(EncoderConfigs, NoConfigurationOrAGopThatIsNoNumberFails) {
  Media2Device m;
  {
    std::lock_guard lock(m.dev.mutex);
    // An empty list is an error, not an empty result, so callers of encoders() may count on at
    // least one entry.
    m.dev.encoders2.clear();
  }
  const EncoderClient client = testing::encoder_client(m.dev);
  try {
    client.encoders();
    FAIL() << "no configurations accepted";
  } catch (const OnvifError& e) {
    EXPECT_EQ(e.message(), "Camera không trả về cấu hình mã hóa.");
  }
  {
    std::lock_guard lock(m.dev.mutex);
    m.dev.encoders2 = {"<tr2:Configurations token=\"a\" GovLength=\"abc\"/>"};
  }
  // The same client sees the new reply because encoders() asks the camera on each call. A GOP of
  // "abc" throws, unlike the bitrate "x" above, which is read as 0.
  EXPECT_THROW(client.encoders(), std::invalid_argument);
}

TEST(EncoderApply, Media2RoundTripKeepsTokenVendorChildAndUneditedParts) {
  Media2Device m;
  const EncoderClient client = testing::encoder_client(m.dev);
  const EncoderConfig main = client.encoders().at(0);
  // The record holds its element by pointer, so an edit made in place would show up against this
  // text; apply has to work on a copy.
  const std::string before = xml::serialize(*main.element);

  client.apply(main, {.encoding = "H265", .width = 1280, .height = 720, .fps = 15, .bitrate = 2048, .gov = 30,
                      .vbr = false});
  EXPECT_EQ(testing::operations_of(m.dev).back(), "SetVideoEncoderConfiguration");
  EXPECT_EQ(m.dev.actions.back(), "http://www.onvif.org/ver20/media/wsdl/SetVideoEncoderConfiguration");
  const auto sent = m.dev.body_element(m.dev.bodies.size() - 1);
  ASSERT_EQ(sent->children.size(), 1u);  // no persistence flag over Media2
  EXPECT_EQ(xml::serialize(*main.element), before);  // the record is not edited

  // Read back, the camera holds the edits and everything else exactly as it reported it. The
  // expectation is written with other prefixes on purpose: only the namespaces count.
  const auto expected = xml::parse(
      "<m:Configurations xmlns:m=\"http://www.onvif.org/ver20/media/wsdl\" xmlns:o=\"http://www.onvif.org/ver10/schema\" "
      "xmlns:v=\"http://www.example.com/vendor/encoder\" token=\"VEC_1\" GovLength=\"30\" Profile=\"Main\">"
      "<o:Name>MainStream</o:Name><o:UseCount>1</o:UseCount><o:Encoding>H265</o:Encoding>"
      "<o:Resolution><o:Width>1280</o:Width><o:Height>720</o:Height></o:Resolution><o:Quality>4</o:Quality>"
      "<o:RateControl ConstantBitRate=\"true\"><o:FrameRateLimit>15</o:FrameRateLimit>"
      "<o:BitrateLimit>2048</o:BitrateLimit></o:RateControl>"
      "<v:SmartCodec mode=\"on\"><v:Level>2</v:Level></v:SmartCodec></m:Configurations>");
  // Profile went from High to Main because the codec changed, and vbr = false was written as
  // ConstantBitRate="true". UseCount, Quality and the vendor child are not among the edited values
  // and must come back unchanged.
  const auto again = client.encoders();
  EXPECT_TRUE(same_xml(*again.at(0).element, *expected));
  EXPECT_EQ(again[0].label(), "H265 1280x720 @15fps 2048 kbps");
}

TEST(EncoderApply, Media2EditsOnlyWhatTheCameraReported) {
  struct Case {
    const char* what;
    EncoderSettings values;
    const char* profile;                 // expected Profile attribute (nullptr: absent)
    std::optional<QString> cbr;          // expected ConstantBitRate
  };
  // The sub stream (index 1) has no Profile, no GovLength and no ConstantBitRate; the JPEG one
  // (index 2) has no rate control at all.
  Media2Device m;
  const EncoderClient client = testing::encoder_client(m.dev);
  const auto configs = client.encoders();
  const auto& main = configs[0];

  // Each case starts from the record read at the top, not from what the camera holds by then, so
  // High is expected again in the third case after the second one sent Main. Width, height and the
  // other values left out of a case are not checked.
  const Case cases[] = {
      {"same codec keeps the profile, no vbr keeps the mode",
       {.encoding = "H264", .width = 1920, .height = 1080, .fps = 25, .bitrate = 4096, .gov = 50, .vbr = std::nullopt},
       "High", "false"},
      {"new codec: profile Main; vbr false: constant", {.encoding = "H265", .gov = 50, .vbr = false}, "Main", "true"},
      {"vbr true: variable", {.encoding = "H264", .gov = 50, .vbr = true}, "High", "false"},
  };
  for (const Case& c : cases) {
    client.apply(main, c.values);
    const auto sent = m.dev.body_element(m.dev.bodies.size() - 1);
    const xml::Element& conf = *sent->children.at(0);
    EXPECT_EQ(conf.local, "Configuration") << c.what;
    EXPECT_EQ(conf.attribute("Profile"), c.profile ? std::optional<QString>(c.profile) : std::nullopt) << c.what;
    EXPECT_EQ(conf.find("tt:RateControl", namespaces())->attribute("ConstantBitRate"), c.cbr) << c.what;
  }

  // Nothing is added to a configuration that lacks it; the request still goes out.
  client.apply(configs[1], {.encoding = "H264", .width = 320, .height = 240, .fps = 5, .bitrate = 256, .gov = 10,
                            .vbr = true});
  auto sent = m.dev.body_element(m.dev.bodies.size() - 1);
  // sub refers into the tree held by sent and must not be used once sent is assigned the next body
  // further down.
  const xml::Element& sub = *sent->children.at(0);
  // The codec does change here, from H265 to H264, yet Profile is replaced only where one exists.
  EXPECT_FALSE(sub.attribute("Profile"));
  EXPECT_EQ(sub.attribute("GovLength"), QStringLiteral("10"));  // the GOP attribute is always written
  EXPECT_FALSE(sub.find("tt:RateControl", namespaces())->attribute("ConstantBitRate"));
  EXPECT_EQ(sub.find_text("tt:Resolution/tt:Width", namespaces()), QStringLiteral("320"));

  client.apply(configs[2], {.encoding = "JPEG", .width = 640, .height = 480, .fps = 5, .bitrate = 256, .gov = 10, .vbr = std::nullopt});
  sent = m.dev.body_element(m.dev.bodies.size() - 1);
  // The size and rates passed in have no element to go into and are left out, so apply returning
  // does not mean that each value was sent.
  EXPECT_FALSE(sent->children.at(0)->find("tt:RateControl", namespaces()));
  EXPECT_FALSE(sent->children.at(0)->find("tt:Resolution", namespaces()));
}

// A Media1 stream with fields the client does not edit, such as EncodingInterval, H264Profile and
// SessionTimeout, and a token containing an ampersand, so that escaping is tested in both
// directions.
const std::string MAIN1 =
    "<trt:Configurations token=\"V1&amp;main\" xmlns:vnd=\"http://www.example.com/vendor/encoder\">"
    "<tt:Name>Main</tt:Name><tt:UseCount>2</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
    "<tt:Resolution><tt:Width>2560</tt:Width><tt:Height>1440</tt:Height></tt:Resolution><tt:Quality>5</tt:Quality>"
    "<tt:RateControl><tt:FrameRateLimit>20</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval>"
    "<tt:BitrateLimit>6144</tt:BitrateLimit></tt:RateControl>"
    "<tt:H264><tt:GovLength>25</tt:GovLength><tt:H264Profile>High</tt:H264Profile></tt:H264>"
    "<tt:SessionTimeout>PT60S</tt:SessionTimeout><vnd:Extra>keep me</vnd:Extra></trt:Configurations>";

TEST(EncoderApply, Media1FallBackReadsBoundsAndAppliesWithoutChangingTheCodec) {
  FakeOnvif dev;  // no Media2 listed
  {
    std::lock_guard lock(dev.mutex);
    dev.encoders1 = {MAIN1, "<trt:Configurations token=\"V2\"><tt:Encoding>JPEG</tt:Encoding>"
                            "<tt:Resolution><tt:Width>640</tt:Width><tt:Height>480</tt:Height></tt:Resolution>"
                            "</trt:Configurations>"};
    // The H264 part gives a GOP minimum but no maximum, and no bitrate range at all; the JPEG part
    // has its own size, which must not turn up for an H264 stream.
    dev.encoder_options1 =
        "<trt:Options><tt:QualityRange><tt:Min>0</tt:Min><tt:Max>6</tt:Max></tt:QualityRange>"
        "<tt:JPEG><tt:ResolutionsAvailable><tt:Width>352</tt:Width><tt:Height>288</tt:Height></tt:ResolutionsAvailable>"
        "</tt:JPEG><tt:H264><tt:ResolutionsAvailable><tt:Width>2560</tt:Width><tt:Height>1440</tt:Height>"
        "</tt:ResolutionsAvailable><tt:ResolutionsAvailable><tt:Width>1280</tt:Width><tt:Height>720</tt:Height>"
        "</tt:ResolutionsAvailable><tt:GovLengthRange><tt:Min>5</tt:Min></tt:GovLengthRange>"
        "<tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>25</tt:Max></tt:FrameRateRange></tt:H264></trt:Options>";
  }
  const EncoderClient client = testing::encoder_client(dev);
  ASSERT_FALSE(client.media2());
  const auto configs = client.encoders();
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_FALSE(configs[0].media2);
  EXPECT_EQ(configs[0].token, "V1&main");
  EXPECT_EQ(configs[0].gov, 25);
  EXPECT_EQ(configs[1].gov, 0);  // no H.264 settings
  EXPECT_FALSE(configs[0].vbr().has_value());

  // Over Media1 only the current codec is offered, so the JPEG section is ignored. Where a bound
  // is missing the default fills that side alone: a GOP minimum of 5 becomes 5 to 400, and the
  // absent bitrate range becomes 32 to 16384.
  const EncoderOptions opts = client.options(configs[0]);
  EXPECT_EQ(opts.encodings, QStringList{"H264"});
  EXPECT_EQ(opts.resolutions.at("H264"), (std::vector<Resolution>{{2560, 1440}, {1280, 720}}));
  EXPECT_EQ(opts.fps_range, Range(1, 25));
  EXPECT_EQ(opts.gov_range, Range(5, 400));
  EXPECT_EQ(opts.bitrate_range, Range(32, 16384));
  EXPECT_EQ(dev.body_element(dev.bodies.size() - 1)->find_text("trt:ConfigurationToken", namespaces()),
            QStringLiteral("V1&main"));

  // H265 and vbr = true have no effect here: Encoding stays H264 and no ConstantBitRate appears.
  // The other values are written, with the GOP of 40 going into tt:H264/tt:GovLength.
  client.apply(configs[0], {.encoding = "H265", .width = 1280, .height = 720, .fps = 15, .bitrate = 4096, .gov = 40,
                            .vbr = true});
  const auto sent = dev.body_element(dev.bodies.size() - 1);
  ASSERT_EQ(sent->children.size(), 2u);
  // Media1 takes the persistence flag as a second child after the configuration, so the
  // configuration must stay at index 0.
  EXPECT_EQ(sent->children[1]->local, "ForcePersistence");
  EXPECT_EQ(sent->children[1]->text, "true");
  EXPECT_FALSE(sent->children[0]->attribute("GovLength"));

  const auto expected = xml::parse(
      "<a:Configurations xmlns:a=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:b=\"http://www.onvif.org/ver10/schema\""
      " token=\"V1&amp;main\"><b:Name>Main</b:Name><b:UseCount>2</b:UseCount><b:Encoding>H264</b:Encoding>"
      "<b:Resolution><b:Width>1280</b:Width><b:Height>720</b:Height></b:Resolution><b:Quality>5</b:Quality>"
      "<b:RateControl><b:FrameRateLimit>15</b:FrameRateLimit><b:EncodingInterval>1</b:EncodingInterval>"
      "<b:BitrateLimit>4096</b:BitrateLimit></b:RateControl>"
      "<b:H264><b:GovLength>40</b:GovLength><b:H264Profile>High</b:H264Profile></b:H264>"
      "<b:SessionTimeout>PT60S</b:SessionTimeout>"
      "<Extra xmlns=\"http://www.example.com/vendor/encoder\">keep me</Extra></a:Configurations>");
  // Extra sits in a default namespace in the expectation and behind the vnd prefix in MAIN1;
  // same_xml has to treat the two as equal.
  EXPECT_TRUE(same_xml(*client.encoders().at(0).element, *expected));

  // A JPEG configuration and an options reply without H.264 bounds: the current size and the defaults.
  {
    std::lock_guard lock(dev.mutex);
    dev.encoder_options1 = "<trt:Options/>";
  }
  // configs[1] was read earlier and still carries 640x480; that size is used since the reply lists
  // none.
  const EncoderOptions jpeg = client.options(configs[1]);
  EXPECT_EQ(jpeg.encodings, QStringList{"JPEG"});
  EXPECT_EQ(jpeg.resolutions.at("JPEG"), (std::vector<Resolution>{{640, 480}}));
  EXPECT_EQ(std::tie(jpeg.fps_range, jpeg.bitrate_range, jpeg.gov_range),
            std::tuple(Range(1, 30), Range(32, 16384), Range(1, 400)));
}

// Options come as one set per codec and are folded in reply order: a value that a set supplies
// replaces the earlier one, and a value it lacks leaves the earlier one in place. JPEG sets and
// sets with an empty codec are skipped whole.
TEST(EncoderOptionsQuery, Media2SetsMergeByTheLastSetThatGivesAValue) {
  const std::string h264_a =
      "<tr2:Options FrameRatesSupported=\"25 20 15 12.5 10 5 1\" GovLengthRange=\"1 400\">"
      "<tt:Encoding>H264</tt:Encoding><tt:ResolutionsAvailable><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>"
      "</tt:ResolutionsAvailable><tt:ResolutionsAvailable><tt:Width>1280</tt:Width><tt:Height>720</tt:Height>"
      "</tt:ResolutionsAvailable><tt:BitrateRange><tt:Min>64</tt:Min><tt:Max>8192</tt:Max></tt:BitrateRange>"
      "</tr2:Options>";
  // One GOP number is no range, so the 1 to 400 of the H264 set stands. A lone maximum does count
  // as a bitrate range and brings the default minimum with it: 64 to 8192 turns into 32 to 4096,
  // not 64 to 4096.
  const std::string h265 =
      "<tr2:Options GovLengthRange=\"10\"><tt:Encoding>H265</tt:Encoding><tt:ResolutionsAvailable><tt:Width>2560"
      "</tt:Width><tt:Height>1440</tt:Height></tt:ResolutionsAvailable><tt:BitrateRange><tt:Max>4096</tt:Max>"
      "</tt:BitrateRange></tr2:Options>";
  const std::string jpeg =
      "<tr2:Options FrameRatesSupported=\"1 60\" GovLengthRange=\"5 10\"><tt:Encoding>JPEG</tt:Encoding>"
      "<tt:ResolutionsAvailable><tt:Width>640</tt:Width><tt:Height>480</tt:Height></tt:ResolutionsAvailable>"
      "<tt:BitrateRange><tt:Min>1</tt:Min><tt:Max>2</tt:Max></tt:BitrateRange></tr2:Options>";
  // The lowest and highest rates make the range in whatever order they are listed: "30 8" gives 8
  // to 30. Lower-case h264 counts as H264, so its single size replaces the earlier two.
  const std::string h264_b =
      "<tr2:Options GovLengthRange=\"1 2 3\" FrameRatesSupported=\"30 8\"><tt:Encoding>h264</tt:Encoding>"
      "<tt:ResolutionsAvailable><tt:Width>704</tt:Width><tt:Height>576</tt:Height></tt:ResolutionsAvailable>"
      "</tr2:Options>";
  const std::string no_codec = "<tr2:Options FrameRatesSupported=\"1 99\"><tt:Encoding/></tr2:Options>";
  const std::string no_sizes = "<tr2:Options><tt:Encoding>H265</tt:Encoding></tr2:Options>";

  struct Case {
    const char* what;
    std::string reply;
    EncoderOptions want;
  };
  const Case cases[] = {
      {"H264, H265, JPEG: the JPEG set counts for nothing",
       h264_a + h265 + jpeg,
       {{"H264", "H265"}, {{"H264", {{1920, 1080}, {1280, 720}}}, {"H265", {{2560, 1440}}}}, {1, 25}, {32, 4096}, {1, 400}}},
      {"two H264 sets: listed twice, the later sizes, a three-item GOP changes nothing",
       h264_a + h264_b,
       {{"H264", "H264"}, {{"H264", {{704, 576}}}}, {8, 30}, {64, 8192}, {1, 400}}},
      {"no usable set: the current codec and size with the defaults",
       no_codec + jpeg,
       {{"H264"}, {{"H264", {{1920, 1080}}}}, {1, 30}, {32, 16384}, {1, 400}}},
      {"a set without sizes maps its codec to an empty list", no_sizes,
       {{"H265"}, {{"H265", {}}}, {1, 30}, {32, 16384}, {1, 400}}},
  };
  Media2Device m;
  const EncoderClient client = testing::encoder_client(m.dev);
  // Supplies the token and, when no set is usable, the H264 codec and 1920x1080 that the case with
  // the defaults expects.
  const EncoderConfig main = client.encoders().at(0);
  for (const Case& c : cases) {
    {
      std::lock_guard lock(m.dev.mutex);
      // The client is kept across cases, so this also shows that options() reads the camera each
      // time and carries no values over from the previous reply.
      m.dev.encoder_options2 = c.reply;
    }
    const EncoderOptions got = client.options(main);
    EXPECT_EQ(got.encodings, c.want.encodings) << c.what;
    EXPECT_EQ(got.resolutions, c.want.resolutions) << c.what;
    EXPECT_EQ(got.fps_range, c.want.fps_range) << c.what;
    EXPECT_EQ(got.bitrate_range, c.want.bitrate_range) << c.what;
    EXPECT_EQ(got.gov_range, c.want.gov_range) << c.what;
  }
  EXPECT_EQ(m.dev.body_element(m.dev.bodies.size() - 1)->find_text("tr2:ConfigurationToken", namespaces()),
            QStringLiteral("VEC_1"));

  // Frame rates that are no numbers fail the call; a camera's refusal arrives as its fault.
  {
    std::lock_guard lock(m.dev.mutex);
    m.dev.encoder_options2 = "<tr2:Options FrameRatesSupported=\"25 fast\"><tt:Encoding>H264</tt:Encoding></tr2:Options>";
  }
  // One bad item spoils the whole list: 25 alone would be usable, yet options() throws and returns
  // nothing.
  EXPECT_THROW(client.options(main), std::invalid_argument);
  {
    std::lock_guard lock(m.dev.mutex);
    // A refusal reaches the caller as an OnvifError; it is not turned into default bounds the way
    // an unusable reply is.
    m.dev.refused_ops = {"GetVideoEncoderConfigurationOptions"};
  }
  try {
    client.options(main);
    FAIL() << "a refusal gave options";
  } catch (const OnvifError& e) {
    EXPECT_EQ(e.message(), "Camera không hỗ trợ yêu cầu này.");
  }
}

TEST(EncoderOptionsQuery, TokenWithMarkupCharactersReachesTheCameraIntact) {
  Media2Device m;
  const EncoderClient client = testing::encoder_client(m.dev);
  EncoderConfig cfg = client.encoders().at(0);
  cfg.token = "a&<b>";
  client.options(cfg);
  // The raw body is checked first, since the parsed token alone would not show how it was written
  // in the request. cfg.token holds plain text, and escaping it is left to the code that builds
  // the request.
  EXPECT_NE(testing::last_body(m.dev).find("a&amp;&lt;b&gt;"), std::string::npos);
  EXPECT_EQ(m.dev.body_element(m.dev.bodies.size() - 1)->find_text("tr2:ConfigurationToken", namespaces()),
            QStringLiteral("a&<b>"));
}

}  // namespace
}  // namespace korvessa
