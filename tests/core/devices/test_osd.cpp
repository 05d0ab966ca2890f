/*
 * Exercises switching a camera's date-time overlay off and on, against a fake ONVIF camera running
 * inside the test. Apart from the table for is_datetime_osd, a test fills the fake's fields under
 * its mutex, builds a client from it, calls the OSD functions, then checks the overlays left on
 * the fake or the last request body. Off and on are linked by a backup file: off writes the
 * deleted lines there, on reads them back or falls back to a default line.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <set>

#include "core/base/fileio.h"
#include "core/devices/osd.h"
#include "onvif_test_util.h"
#include "support/fake_onvif.h"
#include "support/temp_home.h"

namespace korvessa {
namespace {

using namespace onvif;
using testing::FakeOnvif;
using testing::onvif_element;
using testing::same_xml;

// Arguments go into the markup unescaped, so a token with special characters must arrive already
// escaped, as in x&amp;&lt;y. The type fills the inner TextString type; the outer one stays Text.
// The fixed LowerRight position lets a test refuse saved lines while the UpperLeft default is
// still accepted.
std::string text_osd(const std::string& token, const std::string& type, const std::string& source = "VSC_1") {
  return "<tt:OSD token=\"" + token + "\"><tt:VideoSourceConfigurationToken>" + source +
         "</tt:VideoSourceConfigurationToken><tt:Type>Text</tt:Type><tt:Position><tt:Type>LowerRight</tt:Type>"
         "</tt:Position><tt:TextString><tt:Type>" + type + "</tt:Type><tt:FontSize>32</tt:FontSize>"
         "</tt:TextString></tt:OSD>";
}

// Has no TextString, so it stands for an overlay that switching off must leave alone.
const std::string IMAGE_OSD =
    "<tt:OSD token=\"LOGO\"><tt:VideoSourceConfigurationToken>VSC_1</tt:VideoSourceConfigurationToken>"
    "<tt:Type>Image</tt:Type><tt:Image><tt:ImgPath>logo.bmp</tt:ImgPath></tt:Image></tt:OSD>";

// The device's OSDs, without the tokens it gave them.
std::vector<std::unique_ptr<xml::Element>> device_osds(FakeOnvif& dev) {
  std::lock_guard lock(dev.mutex);
  std::vector<std::unique_ptr<xml::Element>> out;
  for (const auto& o : dev.osds) {
    out.push_back(onvif_element(o));
    // Blanked rather than kept because a recreated overlay may carry a new token, which would make
    // same_xml fail on otherwise equal elements. An empty attribute also matches the token="" in
    // the expected default lines.
    out.back()->set_attribute("token", "");
  }
  return out;
}

TEST(Osd, DateTimeLineOffKeepsEveryDeletedLineAndOnRecreatesEach) {
  testing::TempHome home;
  for (const bool media2 : {true, false}) {
    SCOPED_TRACE(media2 ? "Media2" : "Media1");
    FakeOnvif dev;
    // Date-time lines sit at indexes 0 and 2 with others between them, so off has to pick by type
    // and not by position.
    const std::vector<std::string> original = {text_osd("OSD_1", "DateAndTime"), text_osd("OSD_2", "Plain"),
                                               text_osd("OSD_3", "Time"), IMAGE_OSD};
    {
      std::lock_guard lock(dev.mutex);
      // This address is the one difference in setup between the two passes; without it the client
      // works through Media1.
      if (media2) dev.media2_xaddr = dev.base() + "/onvif/media2";
      dev.osds = original;
    }
    const EncoderClient client = testing::encoder_client(dev);
    // Taken before switching off, since the originals are gone from the device afterwards.
    const auto before = device_osds(dev);
    const auto osds = get_osds(client);
    ASSERT_EQ(osds.size(), 4u);
    EXPECT_EQ(osds[0]->local, "OSDs");
    EXPECT_EQ(osds[0]->ns, ns_uri(media2 ? "tr2" : "trt"));

    const QString backup = osd_backup_path("CAM07");
    EXPECT_TRUE(backup.endsWith("/osd_backup/CAM07.xml"));
    // Both passes share one temporary home and one path, so the first pass's backup would
    // otherwise still be there in the second.
    QFile::remove(backup);
    datetime_osd_off(client, osds, backup);
    {
      std::lock_guard lock(dev.mutex);
      ASSERT_EQ(dev.osds.size(), 2u);
      EXPECT_EQ(dev.osds[0], original[1]);
      EXPECT_EQ(dev.osds[1], original[3]);
    }
    // Nothing to switch off a second time: the backup stays as it is.
    datetime_osd_off(client, get_osds(client), backup);
    // Two entries, OSD_1 and OSD_3. Had the second call written its empty result, the saved lines
    // would be lost.
    EXPECT_EQ(read_osd_backup(fileio::read_all(backup)).size(), 2u);

    datetime_osd_on(client, get_osds(client), backup);
    const auto after = device_osds(dev);
    ASSERT_EQ(after.size(), 4u);
    // Recreated lines are appended: the untouched Plain and Image overlays hold 0 and 1, then
    // OSD_1 lands at 2 and OSD_3 at 3.
    EXPECT_TRUE(same_xml(*after[2], *before[0]));  // each line comes back whole
    EXPECT_TRUE(same_xml(*after[3], *before[2]));
    // The requests named the saved tokens, as the camera reported them.
    const auto create = dev.body_element(dev.bodies.size() - 1);
    // The last body is the create for the second saved line. The element was read as OSDs but has
    // to be sent as OSD, in the namespace of the service in use.
    EXPECT_EQ(create->local, "CreateOSD");
    EXPECT_EQ(create->children.at(0)->local, "OSD");
    EXPECT_EQ(create->children.at(0)->ns, ns_uri(media2 ? "tr2" : "trt"));
    EXPECT_EQ(create->children.at(0)->attribute("token"), QStringLiteral("OSD_3"));
  }
}

TEST(Osd, OnWithoutBackupCreatesTheDefaultLineTryingTwoPositions) {
  testing::TempHome home;
  const QString no_backup = home.data() + "/none.xml";
  // The ampersand in the source token checks that the value read from the camera is escaped again
  // when the request is built.
  const std::string upper_left =
      "<tt:OSD token=\"\"><tt:VideoSourceConfigurationToken>VS&amp;1</tt:VideoSourceConfigurationToken>"
      "<tt:Type>Text</tt:Type><tt:Position><tt:Type>UpperLeft</tt:Type></tt:Position><tt:TextString>"
      "<tt:Type>DateAndTime</tt:Type><tt:DateFormat>yyyy-MM-dd</tt:DateFormat><tt:TimeFormat>HH:mm:ss</tt:TimeFormat>"
      "</tt:TextString></tt:OSD>";
  // ONVIF coordinates run from -1 to 1 with y pointing up, so -0.9, 0.9 is close to the upper left
  // corner: the second attempt aims at the same place by explicit position.
  const std::string custom =
      "<tt:OSD token=\"\"><tt:VideoSourceConfigurationToken>VS&amp;1</tt:VideoSourceConfigurationToken>"
      "<tt:Type>Text</tt:Type><tt:Position><tt:Type>Custom</tt:Type><tt:Pos x=\"-0.9\" y=\"0.9\"/></tt:Position>"
      "<tt:TextString><tt:Type>DateAndTime</tt:Type><tt:DateFormat>yyyy-MM-dd</tt:DateFormat>"
      "<tt:TimeFormat>HH:mm:ss</tt:TimeFormat></tt:TextString></tt:OSD>";
  struct Case {
    std::set<std::string> refused;
    std::string created;         // empty: nothing is created
    const char* error;           // nullptr: success
  };
  const Case cases[] = {{{}, upper_left, nullptr},
                        {{"UpperLeft"}, custom, nullptr},
                        {{"UpperLeft", "Custom"}, "", "Camera không nhận giá trị đã gửi."}};
  for (const Case& c : cases) {
    FakeOnvif dev;
    {
      std::lock_guard lock(dev.mutex);
      dev.refused_positions = c.refused;
      dev.video_sources = "<trt:Configurations token=\"VS&amp;1\"><tt:Name>VS</tt:Name></trt:Configurations>";
    }
    const EncoderClient client = testing::encoder_client(dev);
    try {
      datetime_osd_on(client, {}, no_backup);
      // Reached when nothing was thrown, so a case that expects an error fails here if the call
      // succeeds.
      EXPECT_FALSE(c.error);
    } catch (const OnvifError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
    const auto now = device_osds(dev);
    // Exactly one on success: with UpperLeft accepted, also trying Custom would leave two.
    ASSERT_EQ(now.size(), c.created.empty() ? 0u : 1u);
    if (!c.created.empty()) {
      EXPECT_TRUE(same_xml(*now[0], *onvif_element(c.created)));
    }
  }
}

TEST(Osd, OnFallsBackToTheDefaultLineForAnotherDeviceOrARefusedBackup) {
  testing::TempHome home;
  struct Case {
    const char* what;
    QString saved_by;       // the device the line was switched off on
    QString device;         // the device switching it on
    bool refuse_saved;      // the camera refuses the saved line (a reset camera)
    bool default_made;
  };
  // A backup is passed over for its device when both names are known and differ, as with SN-1 and
  // SN-2. An empty name on either side counts as a match.
  const Case cases[] = {
      {"the same device", "SN-1", "SN-1", false, false},
      {"device unknown when saved", "", "SN-2", false, false},
      {"device unknown now", "SN-1", "", false, false},
      {"another device under the number", "SN-1", "SN-2", false, true},
      {"the saved line refused", "SN-1", "SN-1", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOnvif dev;
    {
      std::lock_guard lock(dev.mutex);
      dev.osds = {text_osd("OSD_1", "DateAndTime"), text_osd("OSD_2", "Date")};
      dev.video_sources = "<trt:Configurations token=\"VSC_1\"/>";
      // Saved lines are LowerRight and the default is UpperLeft, so this refuses the first and
      // lets the second through. The starting overlays are unaffected because they are assigned
      // directly.
      if (c.refuse_saved) dev.refused_positions = {"LowerRight"};
    }
    const EncoderClient client = testing::encoder_client(dev);
    const QString backup = osd_backup_path("CAM03");
    QFile::remove(backup);
    datetime_osd_off(client, get_osds(client), backup, c.saved_by);
    // Starting from an empty device proves that whatever is found later was created by switching
    // on.
    ASSERT_TRUE(device_osds(dev).empty());
    datetime_osd_on(client, {}, backup, c.device);
    const auto now = device_osds(dev);
    if (c.default_made) {
      // One default line replaces the whole backup, although two lines were saved.
      ASSERT_EQ(now.size(), 1u);
      EXPECT_EQ(now[0]->find_text("tt:Position/tt:Type", namespaces()), QStringLiteral("UpperLeft"));
    } else {
      ASSERT_EQ(now.size(), 2u);  // both deleted lines come back from the one file
      EXPECT_EQ(now[1]->find_text("tt:TextString/tt:Type", namespaces()), QStringLiteral("Date"));
    }
    EXPECT_TRUE(QFile::exists(backup));  // never removed
  }
}

TEST(Osd, VideoSourceTokenFallsBackFromTheOsdsToTheCamera) {
  FakeOnvif dev;
  const EncoderClient client = testing::encoder_client(dev);
  // Counted after the client is built, so requests made during its setup don't matter.
  const std::size_t sent = dev.bodies.size();
  // The first overlay has an empty source token and must be skipped in favour of VSC_9 from the
  // second.
  const std::vector<OsdElement> osds = {onvif_element(text_osd("A", "Plain", "")),
                                        onvif_element(text_osd("B", "Plain", "VSC_9"))};
  EXPECT_EQ(video_source_token(client, osds), "VSC_9");
  EXPECT_EQ(dev.bodies.size(), sent);  // no request

  {
    std::lock_guard lock(dev.mutex);
    dev.video_sources = "<trt:Configurations token=\"VSC_2\"/><trt:Configurations token=\"VSC_3\"/>";
  }
  // With no overlays passed, the camera is asked and the first of its configurations wins.
  EXPECT_EQ(video_source_token(client), "VSC_2");
  {
    std::lock_guard lock(dev.mutex);
    dev.video_sources = "<trt:Configuration token=\"VSC_4\"/>";  // a camera that answers in the singular
  }
  EXPECT_EQ(video_source_token(client), "VSC_4");
  {
    std::lock_guard lock(dev.mutex);
    dev.video_sources = "";
  }
  // No configuration gives an empty string, not an exception; the caller that needs a source
  // raises the error.
  EXPECT_EQ(video_source_token(client), "");
  // Without a video source nothing is sent.
  const std::size_t asked = dev.bodies.size();
  try {
    create_default_datetime_osd(client);
    FAIL() << "created without a video source";
  } catch (const OnvifError& e) {
    EXPECT_EQ(e.message(), "không đọc được nguồn video của camera");
  }
  EXPECT_EQ(testing::operations_of(dev).back(), "GetVideoSourceConfigurations");
  // The one extra request is the lookup itself, so no CreateOSD went out.
  EXPECT_EQ(dev.bodies.size(), asked + 1);
}

TEST(Osd, DateTimeIsToldByTheTextTypeAlone) {
  // The match is exact and case-sensitive: dateandtime is rejected, and an image without a text
  // type is simply false.
  const std::pair<std::string, bool> cases[] = {
      {text_osd("a", "DateAndTime"), true}, {text_osd("a", "Date"), true},   {text_osd("a", "Time"), true},
      {text_osd("a", "Plain"), false},      {text_osd("a", "dateandtime"), false}, {IMAGE_OSD, false}};
  for (const auto& [xml_text, want] : cases) EXPECT_EQ(is_datetime_osd(*onvif_element(xml_text)), want) << xml_text;
}

TEST(Osd, SavedMedia2ElementOnAMedia1CameraAndMarkupInTokens) {
  testing::TempHome home;
  FakeOnvif dev;
  {
    std::lock_guard lock(dev.mutex);
    dev.osds = {text_osd("x&amp;&lt;y", "Plain")};
  }
  const EncoderClient client = testing::encoder_client(dev);
  // The token is passed in plain form while the fake holds it escaped, so deletion works only if
  // the request escapes it properly.
  delete_osd(client, "x&<y");
  EXPECT_TRUE(device_osds(dev).empty());

  // A backup of one element alone, as older versions wrote it, still restores.
  const auto saved = onvif_element(
      "<tr2:OSDs token=\"OLD\"><tt:VideoSourceConfigurationToken>VSC_1</tt:VideoSourceConfigurationToken>"
      "<tt:Type>Text</tt:Type><tt:TextString><tt:Type>Date</tt:Type></tt:TextString></tr2:OSDs>");
  const QString backup = home.data() + "/CAM01.xml";
  testing::write_file(backup, xml::serialize(*saved));
  datetime_osd_on(client, {}, backup);
  const auto create = dev.body_element(dev.bodies.size() - 1);
  const xml::Element& sent = *create->children.at(0);
  // The saved element was tr2:OSDs; for this Media1 camera it must go out as trt:OSD, renamed in
  // both namespace and local name, with its token OLD kept.
  EXPECT_EQ(create->ns, ns_uri("trt"));
  EXPECT_EQ(sent.ns, ns_uri("trt"));
  EXPECT_EQ(sent.local, "OSD");
  EXPECT_EQ(sent.attribute("token"), QStringLiteral("OLD"));
  EXPECT_EQ(device_osds(dev).size(), 1u);
}

}  // namespace
}  // namespace korvessa
