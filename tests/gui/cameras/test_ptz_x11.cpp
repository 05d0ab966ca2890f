// The PTZ panel, its floating window and keys, and the encoder and camera clock dialogs on a real
// X server at a shop PC's 1366x768: keys come as real X key presses (xdotool, through XTEST), and
// the windows are kept as pictures (build/dialog-screens) for a look. Skipped on the offscreen
// platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QLabel>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/base/process.h"
#include "gui/cameras/camtime_dialog.h"
#include "gui/cameras/encoder_dialog.h"
#include "gui/cameras/ptz_keys.h"
#include "gui/shell/app.h"
#include "ptz_support.h"
#include "support/fake_prompt.h"
#include "support/x11_helpers.h"

using namespace korvessa;
namespace kt = korvessa::testing;

namespace {

bool on_x11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Runs xdotool with `args`; false when it is not installed.
bool xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const process::RunResult r = process::run(argv, 10);
  EXPECT_TRUE(r.not_found || r.status.success()) << r.out << r.err;
  return !r.not_found;
}

// The closed preset list has room for the whole name it shows, and no pad button is squeezed.
void panel_fits(gui::PtzPanel& panel) {
  for (QToolButton* b : panel.findChildren<QToolButton*>())
    EXPECT_GE(b->height(), b->sizeHint().height()) << b->text().toStdString();
  QComboBox& list = *panel.presets();
  ASSERT_TRUE(list.isVisible());
  QStyleOptionComboBox opt;
  opt.initFrom(&list);
  opt.editable = list.isEditable();
  const QRect field = list.style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, &list);
  EXPECT_GE(field.width(), list.fontMetrics().horizontalAdvance(list.currentText())) << list.currentText().toStdString();
}

}  // namespace

TEST(CameraDialogsOnX11, PtzKeysFromRealKeyPresses) {
  if (!on_x11()) GTEST_SKIP() << "needs an X server (runs under xvfb-run)";
  if (!xdotool({"version"})) GTEST_SKIP() << "xdotool is not installed (Debian package xdotool)";
  kt::TempHome home;
  kt::PtzCam cam;
  QWidget window;
  window.setWindowTitle("PTZ keys");
  auto* panel = new gui::PtzPanel;
  auto* v = new QVBoxLayout(&window);
  v->addWidget(panel);
  gui::PtzKeys keys([&] { return panel; }, [] { return true; }, [&] { return std::vector<QWidget*>{&window}; });
  qApp->installEventFilter(&keys);
  panel->set_camera(kt::camera_for(3, cam.dev));
  window.show();
  ASSERT_TRUE(kt::pump_until([&] { return window.isVisible() && panel->client() && panel->pending() == 0; }, 20));
  xdotool({"windowfocus", "--sync", std::to_string(window.winId())});
  window.activateWindow();
  ASSERT_TRUE(kt::pump_until([&] { return QApplication::activeWindow() == &window; }, 10));
  auto ops = [&] {
    kt::pump_for(0.3);
    kt::pump_until([&] { return panel->pending() == 0; }, 10);
    auto all = cam.ptz_ops();
    all.erase(all.begin());  // the binding's preset listing
    return all;
  };
  // A diagonal; then Right let go while Shift is held, which still stops the camera; then Left
  // held for a second of auto-repeat, one move and one stop.
  for (const char* step : {"keydown Left", "keydown Up", "keyup Up", "keyup Left", "keydown Right", "keydown shift",
                           "keyup Right", "keyup shift"}) {
    const std::string s = step;
    xdotool({s.substr(0, s.find(' ')), s.substr(s.find(' ') + 1)});
    kt::pump_for(0.1);
  }
  xdotool({"keydown", "Left"});
  kt::pump_for(1.0);
  xdotool({"keyup", "Left"});
  const std::vector<std::string> got = ops();
  ASSERT_GE(got.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 6),
            (std::vector<std::string>{"ContinuousMove", "ContinuousMove", "ContinuousMove", "Stop", "ContinuousMove",
                                      "Stop"}));
  // The held key: one move and one stop. On a loaded machine X's repeat can reach the program as
  // a real release and press (Qt tells a repeat only by the next event already queued); each such
  // pair still ends in a stop, so the camera is never left moving.
  for (std::size_t i = 6; i < got.size(); ++i) EXPECT_EQ(got[i], i % 2 == 0 ? "ContinuousMove" : "Stop") << i;
  EXPECT_EQ(got.size() % 2, 0u);
  qApp->removeEventFilter(&keys);
}

TEST(CameraDialogsOnX11, PtzPanelWindowAndDialogsFitAShopScreen) {
  if (!on_x11()) GTEST_SKIP() << "needs an X server (runs under xvfb-run)";
  kt::TempHome home;
  gui::load_theme(*qApp, "modern");
  kt::PtzCam ptz(/*zoom=*/false);
  {
    std::lock_guard lock(ptz.dev.mutex);
    ptz.dev.presets = {"<tptz:Preset token=\"1\"><tt:Name>Home</tt:Name></tptz:Preset>",
                       "<tptz:Preset token=\"2\"><tt:Name>Cổng</tt:Name></tptz:Preset>"};
  }
  auto rec = kt::camera_for(3, ptz.dev);
  rec->name = "Cổng trước";

  // The side pane's panel, 240 wide as in the main window.
  QWidget side;
  side.setFixedWidth(240);
  auto* sv = new QVBoxLayout(&side);
  auto* panel = new gui::PtzPanel;
  sv->addWidget(panel);
  sv->addStretch(1);
  panel->set_camera(rec);
  side.resize(240, 560);
  side.move(0, 0);
  side.show();
  ASSERT_TRUE(kt::pump_until([&] { return panel->pending() == 0 && panel->client(); }, 20));
  kt::pump_for(0.3);
  EXPECT_FALSE(kt::screenshot("ptz-panel-screen", "dialog-screens").isNull());
  panel_fits(*panel);
  side.hide();

  gui::PtzWindow floating(nullptr, panel->connections());
  floating.panel()->set_camera(rec);
  floating.move(0, 0);
  floating.show();
  ASSERT_TRUE(kt::pump_until([&] { return floating.panel()->client() && floating.panel()->pending() == 0; }, 20));
  kt::pump_for(0.3);
  EXPECT_FALSE(kt::screenshot("ptz-window", "dialog-screens").isNull());
  panel_fits(*floating.panel());
  floating.hide();

  auto prompter = std::make_shared<kt::FakePrompter>();
  kt::FakeOnvif enc;
  {
    std::lock_guard lock(enc.mutex);
    enc.media2_xaddr = enc.base() + "/onvif/media2";
    enc.encoders2 = {
        "<tr2:Configurations token=\"V1\" GovLength=\"50\"><tt:Name>Main</tt:Name><tt:Encoding>H264</tt:Encoding>"
        "<tt:Resolution><tt:Width>2560</tt:Width><tt:Height>1440</tt:Height></tt:Resolution>"
        "<tt:RateControl ConstantBitRate=\"true\"><tt:FrameRateLimit>25</tt:FrameRateLimit>"
        "<tt:BitrateLimit>6144</tt:BitrateLimit></tt:RateControl></tr2:Configurations>",
        "<tr2:Configurations token=\"V2\" GovLength=\"30\"><tt:Name>Sub</tt:Name><tt:Encoding>H264</tt:Encoding>"
        "<tt:Resolution><tt:Width>640</tt:Width><tt:Height>360</tt:Height></tt:Resolution>"
        "<tt:RateControl ConstantBitRate=\"true\"><tt:FrameRateLimit>15</tt:FrameRateLimit>"
        "<tt:BitrateLimit>512</tt:BitrateLimit></tt:RateControl></tr2:Configurations>"};
    enc.encoder_options2 =
        "<tr2:Options><tt:Encoding>H264</tt:Encoding><tt:ResolutionsAvailable><tt:Width>2560</tt:Width>"
        "<tt:Height>1440</tt:Height></tt:ResolutionsAvailable><tt:ResolutionsAvailable><tt:Width>640</tt:Width>"
        "<tt:Height>360</tt:Height></tt:ResolutionsAvailable></tr2:Options><tr2:Options><tt:Encoding>H265</tt:Encoding>"
        "<tt:ResolutionsAvailable><tt:Width>2560</tt:Width><tt:Height>1440</tt:Height></tt:ResolutionsAvailable>"
        "</tr2:Options>";
    enc.osds = {"<tt:OSD token=\"O1\"><tt:VideoSourceConfigurationToken>VS</tt:VideoSourceConfigurationToken>"
                "<tt:Type>Text</tt:Type><tt:TextString><tt:Type>DateAndTime</tt:Type></tt:TextString></tt:OSD>"};
  }
  auto enc_rec = kt::camera_for(3, enc);
  enc_rec->name = "Cổng trước";
  QWidget frame;  // the main window, maximised on the shop screen
  frame.resize(1366, 768);
  frame.show();
  {
    gui::EncoderDialog d(*enc_rec, &frame, prompter);
    d.show();
    ASSERT_TRUE(kt::pump_until([&] { return d.boxes().size() == 2 && gui::pending_tasks() == 0; }, 20));
    kt::pump_for(0.5);
    d.move(200, 10);
    kt::pump_for(0.3);
    EXPECT_LE(d.frameGeometry().height(), 768);
    EXPECT_FALSE(kt::screenshot("encoder-dialog", "dialog-screens").isNull());
    d.reject();
  }
  {
    config::Config cfg;
    kt::FakeOnvif on_time;
    {
      std::lock_guard lock(on_time.mutex);
      on_time.clock_offset_seconds = 1;
    }
    auto a = kt::camera_for(1, enc);
    a->name = "Cổng trước";
    auto b = kt::camera_for(2, on_time);
    b->name = "Kho hàng";
    auto c = kt::camera_for(3, on_time);
    c->onvif_port = 1;
    cfg.cameras = {a, b, c};
    gui::CamTimeDialog d(cfg, &frame, prompter);
    d.move(200, 100);
    d.show();
    ASSERT_TRUE(kt::pump_until([&] { return d.running() == 0 && gui::pending_tasks() == 0; }, 20));
    kt::pump_for(0.5);
    EXPECT_FALSE(kt::screenshot("camtime-dialog", "dialog-screens").isNull());
    d.reject();
  }
  EXPECT_TRUE(kt::tasks_settled());
}
