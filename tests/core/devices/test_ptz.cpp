#include <gtest/gtest.h>

#include "core/devices/camtime.h"
#include "core/devices/ptz.h"
#include "onvif_test_util.h"
#include "support/fake_onvif.h"
#include "support/temp_home.h"

namespace korvessa {
namespace {

using namespace onvif;
using testing::FakeOnvif;

const std::string PTZ_CONF =
    "<tt:PTZConfiguration token=\"PTZ_1\"><tt:NodeToken>N</tt:NodeToken>"
    "<tt:DefaultContinuousPanTiltVelocitySpace>x</tt:DefaultContinuousPanTiltVelocitySpace>"
    "<tt:DefaultContinuousZoomVelocitySpace>z</tt:DefaultContinuousZoomVelocitySpace></tt:PTZConfiguration>";
const std::string PTZ_CONF_NO_ZOOM =
    "<tt:PTZConfiguration token=\"PTZ_2\"><tt:NodeToken>N</tt:NodeToken></tt:PTZConfiguration>";

std::string profile(const std::string& token_attr, const std::string& inner) {
  return "<trt:Profiles " + token_attr + "><tt:Name>p</tt:Name>" + inner + "</trt:Profiles>";
}

std::unique_ptr<PtzClient> connect_to(FakeOnvif& dev) {
  const auto [user, password] = testing::account_of(dev);
  return PtzClient::connect("127.0.0.1", dev.port(), user, password);
}

// A device with a PTZ service on its own path and a PTZ profile with zoom.
struct PtzDevice {
  FakeOnvif dev;
  PtzDevice() {
    std::lock_guard lock(dev.mutex);
    dev.ptz_xaddr = dev.base() + "/onvif/ptz";
    dev.profiles_xml = profile("token=\"Cam&amp;1\"", PTZ_CONF);
  }
};

TEST(PtzConnect, FindsTheServiceAndTheFirstProfileWithAPtzConfiguration) {
  struct Case {
    const char* what;
    bool ptz_service;
    bool media_address;
    std::string profiles;
    const char* profile;  // nullptr: no client
    bool zoom;
  };
  const Case cases[] = {
      {"the second of three profiles decides", true, true,
       profile("token=\"P0\"", "") + profile("token=\"P1\"", PTZ_CONF_NO_ZOOM) + profile("token=\"P2\"", PTZ_CONF), "P1",
       false},
      {"zoom from the default zoom space", true, true, profile("token=\"P0\"", PTZ_CONF), "P0", true},
      {"the first PTZ profile has no token", true, true,
       profile("", PTZ_CONF) + profile("token=\"P2\"", PTZ_CONF), nullptr, false},
      {"no profile with PTZ", true, true, profile("token=\"P0\"", ""), nullptr, false},
      {"no media address: profiles from the device service", true, false, profile("token=\"P0\"", PTZ_CONF), "P0", true},
      {"no PTZ service", false, true, profile("token=\"P0\"", PTZ_CONF), nullptr, false},
  };
  for (const Case& c : cases) {
    FakeOnvif dev;
    {
      std::lock_guard lock(dev.mutex);
      if (c.ptz_service) dev.ptz_xaddr = dev.base() + "/onvif/ptz";
      dev.media_in_capabilities = c.media_address;
      dev.profiles_xml = c.profiles;
    }
    const auto client = connect_to(dev);
    ASSERT_EQ(client != nullptr, c.profile != nullptr) << c.what;
    if (client) {
      EXPECT_EQ(client->profile(), c.profile) << c.what;
      EXPECT_EQ(client->has_zoom(), c.zoom) << c.what;
      EXPECT_EQ(client->ptz_url(), QString::fromStdString(dev.base() + "/onvif/ptz")) << c.what;
      EXPECT_TRUE(client->has_presets());
    }
    std::lock_guard lock(dev.mutex);
    const std::vector<std::string> want_paths =
        c.ptz_service ? std::vector<std::string>{"/onvif/device_service", "/onvif/device_service",
                                                 c.media_address ? "/onvif/media" : "/onvif/device_service"}
                      : std::vector<std::string>{"/onvif/device_service", "/onvif/device_service"};
    EXPECT_EQ(dev.paths, want_paths) << c.what;
    EXPECT_NE(dev.bodies.at(1).find("<tds:Category>All</tds:Category>"), std::string::npos);
  }
}

TEST(PtzConnect, ClockRefusalIsNoFailureButAWrongPasswordIs) {
  PtzDevice ok;
  {
    std::lock_guard lock(ok.dev.mutex);
    ok.dev.clock_offset_seconds = 0;  // the PC's clock is right without the camera's
    ok.dev.refused_ops = {"GetSystemDateAndTime"};
  }
  Client("127.0.0.1", ok.dev.port(), "", "").set_offset(std::chrono::microseconds(0));  // an earlier device's
  const auto client = connect_to(ok.dev);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->offset().count(), 0);

  PtzDevice wrong;
  try {
    PtzClient::connect("127.0.0.1", wrong.dev.port(), "admin", "wrong");
    FAIL() << "a wrong password connected";
  } catch (const OnvifError& e) {
    EXPECT_EQ(e.message(), CREDENTIALS_TEXT);
  }
}

// Setting the camera's clock moves it by hours: the connections already open to that camera (a
// PTZ panel's, an encoder dialog's) stamp their next requests in the new clock, and none of them
// is refused as a wrong account.
TEST(PtzCommands, AClockSetReachesTheConnectionsAlreadyOpen) {
  testing::TempHome home;
  PtzDevice m;
  {
    std::lock_guard lock(m.dev.mutex);
    m.dev.encoders1 = {"<trt:Configurations token=\"V1\"><tt:Name>M</tt:Name><tt:Encoding>H264</tt:Encoding>"
                       "</trt:Configurations>"};
  }
  const auto ptz = connect_to(m.dev);
  ASSERT_TRUE(ptz);
  const EncoderClient encoder = testing::encoder_client(m.dev);
  config::Camera cam(4);
  cam.host = "127.0.0.1";
  cam.onvif_port = m.dev.port();
  const auto [user, password] = testing::account_of(m.dev);
  cam.username = user;
  cam.set_password(password);
  camtime::sync(cam);
  EXPECT_NEAR(std::chrono::duration<double>(ptz->offset()).count(), 0, 2);
  EXPECT_NO_THROW(ptz->move(0.5, 0));
  EXPECT_NO_THROW(ptz->stop());
  EXPECT_NO_THROW(encoder.encoders());
  std::lock_guard lock(m.dev.mutex);
  EXPECT_NEAR(m.dev.clock_offset_seconds, 0, 2);
  EXPECT_EQ(m.dev.refused, 0);
}

TEST(PtzCommands, BodiesAreExactlyWhatTheCameraExpects) {
  PtzDevice m;
  const auto client = connect_to(m.dev);
  ASSERT_TRUE(client);
  const std::string token = "<tptz:ProfileToken>Cam&amp;1</tptz:ProfileToken>";
  const auto velocity = [&](const std::string& v) {
    return "<tptz:ContinuousMove>" + token + "<tptz:Velocity>" + v +
           "</tptz:Velocity><tptz:Timeout>PT60S</tptz:Timeout></tptz:ContinuousMove>";
  };
  struct Move {
    double pan, tilt, zoom;
    std::string body;
  };
  const Move moves[] = {
      {0.5, 0, 0, velocity("<tt:PanTilt x=\"0.50\" y=\"0.00\"/>")},
      {0, 0, -0.3, velocity("<tt:PanTilt x=\"0.00\" y=\"0.00\"/><tt:Zoom x=\"-0.30\"/>")},
      {1, -1, 0, velocity("<tt:PanTilt x=\"1.00\" y=\"-1.00\"/>")},
      {1.5, 0, 0, velocity("<tt:PanTilt x=\"1.50\" y=\"0.00\"/>")},
      {0, 0, 0.004, velocity("<tt:PanTilt x=\"0.00\" y=\"0.00\"/><tt:Zoom x=\"0.00\"/>")},
  };
  for (const Move& mv : moves) {
    client->move(mv.pan, mv.tilt, mv.zoom);
    EXPECT_EQ(testing::last_body(m.dev), mv.body);
  }
  client->stop();
  EXPECT_EQ(testing::last_body(m.dev), "<tptz:Stop>" + token +
                                           "<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom></tptz:Stop>");
  client->goto_preset("P&2");
  EXPECT_EQ(testing::last_body(m.dev),
            "<tptz:GotoPreset>" + token + "<tptz:PresetToken>P&amp;2</tptz:PresetToken></tptz:GotoPreset>");
  std::lock_guard lock(m.dev.mutex);
  EXPECT_EQ(m.dev.actions.back(), "http://www.onvif.org/ver20/ptz/wsdl/GotoPreset");
  EXPECT_EQ(m.dev.paths.back(), "/onvif/ptz");
}

TEST(PtzCommands, AMoveGoesWithoutItsTimeOutToACameraThatRefusesOne) {
  // The refusal with a fault, and as a bare 400 (the account having worked while connecting).
  for (const bool bare : {false, true}) {
    SCOPED_TRACE(bare ? "bare 400" : "fault");
    PtzDevice m;
    {
      std::lock_guard lock(m.dev.mutex);
      m.dev.refuses_move_timeout = true;
      m.dev.bare_refusals = bare;
    }
    const auto client = connect_to(m.dev);
    ASSERT_TRUE(client);
    client->move(0.5, 0, 0);
    client->move(-0.5, 0, 0);
    EXPECT_FALSE(client->takes_timeout());
    const auto ops = testing::operations_of(m.dev);
    ASSERT_GE(ops.size(), 3u);
    // The refused move, its repeat without a time-out, then the next move sent without one at once.
    EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()),
              (std::vector<std::string>{"ContinuousMove", "ContinuousMove", "ContinuousMove"}));
    std::lock_guard lock(m.dev.mutex);
    const auto& b = m.dev.bodies;
    EXPECT_NE(b[b.size() - 3].find("<tptz:Timeout>"), std::string::npos);
    EXPECT_EQ(b[b.size() - 2].find("<tptz:Timeout>"), std::string::npos);
    EXPECT_EQ(b[b.size() - 1].find("<tptz:Timeout>"), std::string::npos);
    EXPECT_NE(b.back().find("x=\"-0.50\""), std::string::npos);
  }
}

TEST(PtzCommands, AMoveWhoseConnectionFailsIsNotRepeated) {
  PtzDevice m;
  const auto client = connect_to(m.dev);
  ASSERT_TRUE(client);
  {
    std::lock_guard lock(m.dev.mutex);
    m.dev.mode = testing::OnvifMode::status_401;
  }
  EXPECT_THROW(client->move(0.5, 0, 0), OnvifError);
  EXPECT_TRUE(client->takes_timeout());
}

TEST(PtzPresets, ListStoreAndARefusalThatHidesThemForGood) {
  PtzDevice m;
  {
    std::lock_guard lock(m.dev.mutex);
    m.dev.presets = {"<tptz:Preset token=\"9\"><tt:Name>Gate</tt:Name></tptz:Preset>",
                     "<tptz:Preset token=\"2\"><tt:Name></tt:Name></tptz:Preset>",
                     "<tptz:Preset token=\"5\"/>", "<tptz:Preset><tt:Name>No token</tt:Name></tptz:Preset>"};
  }
  const auto client = connect_to(m.dev);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->presets(),
            (std::vector<Preset>{{"9", "Gate"}, {"2", "2"}, {"5", "5"}, {"", "No token"}}));

  // A new preset (no token sent) and an existing one stored again (its token after the name).
  const QString made = client->set_preset("Door & <Yard>");
  EXPECT_EQ(made, "Preset_5");
  EXPECT_EQ(testing::last_body(m.dev), "<tptz:SetPreset><tptz:ProfileToken>Cam&amp;1</tptz:ProfileToken>"
                                       "<tptz:PresetName>Door &amp; &lt;Yard&gt;</tptz:PresetName></tptz:SetPreset>");
  EXPECT_EQ(client->set_preset("Gate 2", "9"), "9");
  EXPECT_EQ(testing::last_body(m.dev), "<tptz:SetPreset><tptz:ProfileToken>Cam&amp;1</tptz:ProfileToken>"
                                       "<tptz:PresetName>Gate 2</tptz:PresetName>"
                                       "<tptz:PresetToken>9</tptz:PresetToken></tptz:SetPreset>");
  EXPECT_EQ(client->presets(), (std::vector<Preset>{{"9", "Gate 2"}, {"2", "2"}, {"5", "5"}, {"", "No token"},
                                                    {"Preset_5", "Door & <Yard>"}}));

  {
    std::lock_guard lock(m.dev.mutex);
    m.dev.refused_ops = {"GetPresets"};
  }
  EXPECT_TRUE(client->presets().empty());
  EXPECT_FALSE(client->has_presets());
  {
    std::lock_guard lock(m.dev.mutex);
    m.dev.refused_ops.clear();
  }
  EXPECT_EQ(client->presets().size(), 5u);
  EXPECT_FALSE(client->has_presets());

  // A refused store reaches the caller.
  {
    std::lock_guard lock(m.dev.mutex);
    m.dev.refused_ops = {"SetPreset"};
  }
  EXPECT_THROW(client->set_preset("x"), OnvifError);
}

// Cameras that write the PTZ namespace under a prefix of their own, declared nowhere: moves,
// presets and stores work as with any other camera.
TEST(PtzPresets, RepliesWithAnUndeclaredPrefixAreRead) {
  for (const char* prefix : {"tptz", "ptz"}) {
    SCOPED_TRACE(prefix);
    PtzDevice m;
    {
      std::lock_guard lock(m.dev.mutex);
      m.dev.undeclared_ptz_prefix = prefix;
      m.dev.presets = {"<tptz:Preset token=\"1\"><tt:Name>Gate</tt:Name></tptz:Preset>"};
    }
    const auto client = connect_to(m.dev);
    ASSERT_TRUE(client);
    EXPECT_NO_THROW(client->move(0.5, 0, 0));
    EXPECT_EQ(client->presets(), (std::vector<Preset>{{"1", "Gate"}}));
    EXPECT_TRUE(client->has_presets());
    EXPECT_EQ(client->set_preset("Yard"), "Preset_2");
  }
}

// A garbled reply is one failed listing: the presets stay, and the next listing reads them.
TEST(PtzPresets, AGarbledListingFailsOnceAndTheNextOneReadsThem) {
  PtzDevice m;
  {
    std::lock_guard lock(m.dev.mutex);
    m.dev.presets = {"<tptz:Preset token=\"1\"><tt:Name>Gate</tt:Name></tptz:Preset>"};
  }
  const auto client = connect_to(m.dev);
  ASSERT_TRUE(client);
  {
    std::lock_guard lock(m.dev.mutex);
    m.dev.mode = testing::OnvifMode::garbled;
  }
  try {
    client->presets();
    ADD_FAILURE() << "a garbled listing passed";
  } catch (const OnvifError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::malformed);
  }
  EXPECT_TRUE(client->has_presets());
  {
    std::lock_guard lock(m.dev.mutex);
    m.dev.mode = testing::OnvifMode::normal;
  }
  EXPECT_EQ(client->presets(), (std::vector<Preset>{{"1", "Gate"}}));
  EXPECT_TRUE(client->has_presets());
}

}  // namespace
}  // namespace korvessa
