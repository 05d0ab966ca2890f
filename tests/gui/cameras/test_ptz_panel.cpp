#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>
#include <QTableWidget>
#include <QToolButton>

#include "core/base/log.h"
#include "gui/cameras/camtime_dialog.h"
#include "gui/cameras/ptz_panel.h"
#include "gui/common/workers.h"
#include "ptz_support.h"
#include "support/fake_prompt.h"

namespace korvessa {
namespace {

using gui::PtzPanel;
using testing::camera_for;
using testing::PtzCam;
using testing::wait_until;

const QString READY = QStringLiteral("Giữ mũi tên (trên đây hoặc phím ← → ↑ ↓) để xoay, thả ra để dừng.");
const QString NOT_STEERABLE = QStringLiteral("Camera này không xoay được (hoặc không hỗ trợ PTZ qua ONVIF).");

QToolButton* button(PtzPanel& p, const QString& text) {
  for (auto* b : p.findChildren<QToolButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

void press(PtzPanel& p, const QString& text) { emit button(p, text)->pressed(); }
void release(PtzPanel& p, const QString& text) { emit button(p, text)->released(); }

bool settled(PtzPanel& p) { return wait_until([&] { return p.pending() == 0; }); }

class PtzPanelTest : public ::testing::Test {
 protected:
  void SetUp() override { log::detail::reset_sink(); }
  void TearDown() override { log::detail::reset_sink(); }
  testing::TempHome home;
};

TEST_F(PtzPanelTest, ANewPanelIsUnboundWithThePadAsTheTableGivesIt) {
  PtzPanel p;
  EXPECT_EQ(p.title_label()->text(), "ĐIỀU KHIỂN XOAY");
  EXPECT_EQ(p.status_label()->text(), "Chọn một camera.");
  for (QWidget* w : {p.pad(), static_cast<QWidget*>(p.speed()), static_cast<QWidget*>(p.zoom_in_button()),
                     static_cast<QWidget*>(p.zoom_out_button()), p.preset_row()})
    EXPECT_FALSE(w->isEnabled());
  EXPECT_TRUE(p.status_label()->isEnabled());
  EXPECT_EQ(p.speed()->value(), 5);
  auto* grid = static_cast<QGridLayout*>(p.pad()->layout());
  const std::tuple<int, int, const char*> cells[] = {{0, 1, "▲"}, {1, 1, "■"}, {2, 2, "↘"}, {1, 0, "◀"}, {0, 0, "↖"}};
  for (const auto& [r, c, text] : cells)
    EXPECT_EQ(static_cast<QToolButton*>(grid->itemAtPosition(r, c)->widget())->text(), QString::fromUtf8(text));
  EXPECT_EQ(button(p, "■")->toolTip(), "Dừng");
  p.move(1, 0, 0);
  p.stop();
  p.set_camera(nullptr);
  EXPECT_EQ(p.pending(), 0);  // nothing to steer, nothing queued
}

TEST_F(PtzPanelTest, BindingThenEveryMoveIsFollowedByItsStopInOrder) {
  PtzCam cam(/*zoom=*/false);
  PtzPanel p;
  auto rec = camera_for(3, cam.dev);
  p.set_camera(rec);
  EXPECT_EQ(p.title_label()->text(), "ĐIỀU KHIỂN XOAY – CAM03");
  EXPECT_EQ(p.status_label()->text(), "Đang kiểm tra camera có xoay được không…");
  EXPECT_FALSE(p.pad()->isEnabled());
  ASSERT_TRUE(settled(p));
  ASSERT_TRUE(p.client());
  EXPECT_EQ(p.status_label()->text(), READY + " (Camera không có zoom quang.)");
  EXPECT_TRUE(p.pad()->isEnabled());
  EXPECT_FALSE(p.zoom_in_button()->isEnabled());

  press(p, "◀");
  release(p, "◀");
  p.speed()->setValue(1);
  press(p, "↗");
  release(p, "↗");
  emit button(p, "■")->pressed();  // the stop button acts on its click only
  EXPECT_EQ(p.pending(), 4);
  emit button(p, "■")->clicked();
  ASSERT_TRUE(settled(p));
  EXPECT_EQ(cam.ptz_ops(), (std::vector<std::string>{"GetPresets", "ContinuousMove", "Stop", "ContinuousMove", "Stop",
                                                      "Stop"}));
  EXPECT_NE(cam.last("ContinuousMove").find("<tt:PanTilt x=\"0.10\" y=\"0.10\"/>"), std::string::npos);
  EXPECT_NE(cam.last("ContinuousMove").find("<tptz:Timeout>PT60S</tptz:Timeout>"), std::string::npos);

  // The same camera again, or in a second panel sharing the connections: no new connection.
  const std::size_t requests = cam.dev.actions.size();
  PtzPanel second(nullptr, p.connections());
  second.set_camera(rec);
  EXPECT_TRUE(second.client());
  ASSERT_TRUE(settled(second));
  EXPECT_EQ(cam.ptz_ops().back(), "GetPresets");
  EXPECT_EQ(cam.dev.actions.size(), requests + 1);
}

TEST_F(PtzPanelTest, TheStopGoesToTheCameraThatMovedAfterTheSelectionChanged) {
  PtzCam a, b;
  PtzPanel p;
  auto ca = camera_for(3, a.dev), cb = camera_for(5, b.dev);
  p.set_camera(cb);
  ASSERT_TRUE(settled(p));
  p.set_camera(ca);
  ASSERT_TRUE(settled(p));
  p.move(-1, 0, 0);     // a key held on CAM03...
  p.set_camera(cb);     // ...while the operator selects CAM05
  ASSERT_TRUE(p.client());
  p.stop();             // the key let go
  ASSERT_TRUE(settled(p));
  EXPECT_EQ(a.ptz_ops(), (std::vector<std::string>{"GetPresets", "ContinuousMove", "Stop"}));
  EXPECT_EQ(b.ptz_ops(), (std::vector<std::string>{"GetPresets", "GetPresets"}));

  // A move on CAM05 while CAM03 still moves stops CAM03 first.
  p.set_camera(ca);
  ASSERT_TRUE(settled(p));
  p.move(0, 1, 0);
  p.set_camera(cb);
  p.move(0, -1, 0);
  p.stop();
  ASSERT_TRUE(settled(p));
  EXPECT_EQ(a.ptz_ops().back(), "Stop");
  EXPECT_EQ(b.ptz_ops(), (std::vector<std::string>{"GetPresets", "GetPresets", "GetPresets", "ContinuousMove", "Stop"}));
}

TEST_F(PtzPanelTest, TheBindingFollowsTheCameraAndNeverSteersTheOldDevice) {
  struct Case {
    const char* what;
    bool new_password;  // the new device takes another password
    bool new_record;    // the number given to another record (a camera taken over), else changed in place
  };
  const Case cases[] = {
      {"re-found at a new address", false, false},
      {"moved and its password changed", true, false},
      {"number taken over by another camera", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtzCam old_dev, new_dev;
    if (c.new_password) {
      std::lock_guard lock(new_dev.dev.mutex);
      new_dev.dev.password = "new";
    }
    PtzPanel p;
    auto rec = camera_for(3, old_dev.dev);
    p.set_camera(rec);
    ASSERT_TRUE(settled(p));
    auto target = c.new_record ? std::make_shared<config::Camera>(*rec) : rec;
    target->onvif_port = new_dev.dev.port();
    if (c.new_password) target->set_password("new");
    if (c.new_record) {
      p.set_camera(target);
    } else {
      p.move(1, 0, 0);  // dropped: the binding is made afresh first
      EXPECT_FALSE(p.client());
    }
    ASSERT_TRUE(settled(p));
    ASSERT_TRUE(p.client());
    p.move(1, 0, 0);
    p.stop();
    ASSERT_TRUE(settled(p));
    EXPECT_EQ(old_dev.ptz_ops(), std::vector<std::string>{"GetPresets"});
    EXPECT_EQ(new_dev.ptz_ops(), (std::vector<std::string>{"GetPresets", "ContinuousMove", "Stop"}));
  }
}

TEST_F(PtzPanelTest, PresetsListRecallAndSave) {
  PtzCam cam;
  {
    std::lock_guard lock(cam.dev.mutex);
    cam.dev.presets = {"<tptz:Preset token=\"1\"><tt:Name>Cổng</tt:Name></tptz:Preset>", "<tptz:Preset token=\"2\"/>"};
  }
  auto prompter = std::make_shared<testing::FakePrompter>();
  PtzPanel p(nullptr, nullptr, prompter);
  p.set_camera(camera_for(3, cam.dev));
  ASSERT_TRUE(settled(p));
  ASSERT_EQ(p.presets()->count(), 2);
  EXPECT_EQ(p.presets()->itemText(0), "Cổng");
  EXPECT_EQ(p.presets()->itemText(1), "2");
  EXPECT_EQ(p.presets()->itemData(1).toString(), "2");
  p.goto_preset();
  ASSERT_TRUE(settled(p));
  EXPECT_NE(cam.last("GotoPreset").find("<tptz:PresetToken>1</tptz:PresetToken>"), std::string::npos);

  prompter->texts = {std::nullopt, QString("   "), QString("  Bãi xe ")};
  p.save_preset();  // cancelled
  p.save_preset();  // blanks only
  EXPECT_EQ(p.pending(), 0);
  p.save_preset();
  ASSERT_TRUE(settled(p));
  EXPECT_NE(cam.last("SetPreset").find("<tptz:PresetName>Bãi xe</tptz:PresetName>"), std::string::npos);
  EXPECT_EQ(cam.ptz_ops().back(), "GetPresets");
  EXPECT_EQ(p.presets()->count(), 3);
  EXPECT_EQ(prompter->boxes.at(0).title, "Lưu vị trí");

  // A camera that refuses the listing hides the row for good, without a message.
  {
    std::lock_guard lock(cam.dev.mutex);
    cam.dev.refused_ops = {"GetPresets"};
  }
  p.save_preset();
  prompter->texts = {QString("X")};
  p.save_preset();
  ASSERT_TRUE(settled(p));
  EXPECT_TRUE(p.preset_row()->isHidden());
  EXPECT_EQ(p.status_label()->text(), READY);
}

// Runs `during_text` while the name prompt is open, as the window's own events do meanwhile.
class PromptHook : public testing::FakePrompter {
 public:
  std::function<void()> during_text;
  std::optional<QString> get_text(QWidget* w, const QString& title, const QString& label, const QString& text) override {
    if (during_text) during_text();
    return FakePrompter::get_text(w, title, label, text);
  }
};

TEST_F(PtzPanelTest, APresetNameGoesOnlyToTheCameraItWasAskedFor) {
  PtzCam first, second;
  auto prompter = std::make_shared<PromptHook>();
  PtzPanel p(nullptr, nullptr, prompter);
  struct Case {
    const char* what;
    std::shared_ptr<config::Camera> rebound;  // what the panel shows when the name comes back
  };
  const Case cases[] = {{"unbound meanwhile", nullptr}, {"another camera meanwhile", camera_for(4, second.dev)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p.set_camera(camera_for(3, first.dev));
    ASSERT_TRUE(settled(p));
    ASSERT_TRUE(p.client());
    prompter->texts = {QString("Cổng")};
    prompter->during_text = [&] { p.set_camera(c.rebound); };
    p.save_preset();
    ASSERT_TRUE(settled(p));
    for (PtzCam* cam : {&first, &second}) {
      const auto ops = cam->ptz_ops();
      EXPECT_EQ(std::count(ops.begin(), ops.end(), "SetPreset"), 0);
    }
  }
}

TEST_F(PtzPanelTest, DestroyingThePanelDoesNotWaitForACallUnderWay) {
  PtzCam cam;
  auto p = std::make_unique<PtzPanel>();
  p->set_camera(camera_for(3, cam.dev));
  ASSERT_TRUE(settled(*p));
  ASSERT_TRUE(p->client());
  std::size_t before = 0;
  {
    std::lock_guard lock(cam.dev.mutex);
    cam.dev.mode = testing::OnvifMode::silence;
    before = cam.dev.actions.size();
  }
  p->move(1, 0, 0);
  p->stop();  // waits behind the move
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(cam.dev.mutex);
    return cam.dev.actions.size() > before;
  }));
  QElapsedTimer t;
  t.start();
  p.reset();
  // The silent camera holds the move for the client's whole time-out (about 10 s); the panel is
  // gone long before that, and the stop that waited is dropped with it.
  EXPECT_LT(t.elapsed(), 3000);
  EXPECT_EQ(cam.ptz_ops(), (std::vector<std::string>{"GetPresets", "ContinuousMove"}));
}

// "Đồng bộ giờ camera…" sets the camera's clock hours back while its PTZ connection is open: the
// panel goes on steering it, and the camera never sees a time stamp it refuses.
TEST_F(PtzPanelTest, AClockSetInTheCameraTimeDialogKeepsThePanelSteering) {
  PtzCam cam;
  PtzPanel p;
  auto rec = camera_for(3, cam.dev);
  p.set_camera(rec);
  ASSERT_TRUE(settled(p));
  ASSERT_TRUE(p.client());
  config::Config cfg;
  cfg.cameras = {rec};
  {
    gui::CamTimeDialog d(cfg, nullptr, std::make_shared<testing::FakePrompter>());
    ASSERT_TRUE(wait_until([&] { return gui::pending_tasks() == 0 && d.running() == 0; }));
    d.sync_ticked();
    ASSERT_TRUE(wait_until([&] { return gui::pending_tasks() == 0 && d.running() == 0; }));
    ASSERT_TRUE(d.table()->item(0, 2)->text().startsWith("✔ ")) << d.table()->item(0, 2)->text().toStdString();
  }
  {
    std::lock_guard lock(cam.dev.mutex);
    ASSERT_NEAR(cam.dev.clock_offset_seconds, 0, 2);
  }
  press(p, "◀");
  release(p, "◀");
  ASSERT_TRUE(settled(p));
  EXPECT_FALSE(p.status_label()->text().startsWith("✘")) << p.status_label()->text().toStdString();
  const std::vector<std::string> ops = cam.ptz_ops();  // the preset listing of the binding first
  ASSERT_GE(ops.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(ops.end() - 2, ops.end()), (std::vector<std::string>{"ContinuousMove", "Stop"}));
  std::lock_guard lock(cam.dev.mutex);
  EXPECT_EQ(cam.dev.refused, 0);
}

TEST_F(PtzPanelTest, FailuresAreShownAndLoggedAndTheQueueGoesOn) {
  struct Case {
    const char* what;
    testing::OnvifMode mode;
    const char* shown;  // the start of the text in the panel after a failed move
  };
  const Case cases[] = {
      {"a refused account", testing::OnvifMode::status_401, "✘ Sai tài khoản"},
      {"a garbled reply", testing::OnvifMode::garbled, "✘ Camera trả lời không đúng định dạng XML"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtzCam cam;
    PtzPanel p;
    p.set_camera(camera_for(3, cam.dev));
    ASSERT_TRUE(settled(p));
    {
      std::lock_guard lock(cam.dev.mutex);
      cam.dev.mode = c.mode;
    }
    p.move(1, 0, 0);
    p.stop();
    ASSERT_TRUE(settled(p));
    EXPECT_TRUE(p.status_label()->text().startsWith(QString::fromUtf8(c.shown))) << p.status_label()->text().toStdString();
    EXPECT_EQ(p.status_label()->textFormat(), Qt::PlainText);  // a camera's fault text is never markup
    std::lock_guard lock(cam.dev.mutex);
    EXPECT_TRUE(cam.dev.actions.back().ends_with("/Stop"));  // the stop still went out after the failed move
    const std::string log = testing::read_log(home);
    EXPECT_NE(log.find("korvessa.ptz: CAM03: lỗi PTZ: "), std::string::npos);
  }

  // A connection that fails keeps its own reason in the panel (never the text for a camera
  // without PTZ); nothing is remembered, so binding it again later tries again.
  struct Connect {
    const char* what;
    testing::OnvifMode mode;
    bool reachable;
    const char* shown;
  };
  const Connect connects[] = {
      {"a refused account", testing::OnvifMode::status_401, true, "✘ Sai tài khoản"},
      {"a garbled reply", testing::OnvifMode::garbled, true, "✘ Camera trả lời không đúng định dạng XML"},
      {"a camera out of reach", testing::OnvifMode::normal, false, "✘ Không kết nối được"},
  };
  for (const Connect& c : connects) {
    SCOPED_TRACE(c.what);
    PtzCam cam;
    {
      std::lock_guard lock(cam.dev.mutex);
      cam.dev.mode = c.mode;
    }
    PtzPanel p;
    auto rec = camera_for(3, cam.dev);
    if (!c.reachable) rec->onvif_port = 1;
    p.set_camera(rec);
    ASSERT_TRUE(settled(p));
    EXPECT_TRUE(p.status_label()->text().startsWith(QString::fromUtf8(c.shown))) << p.status_label()->text().toStdString();
    EXPECT_FALSE(p.pad()->isEnabled());
    EXPECT_FALSE(p.connections()->find(onvif::ptz_target(*rec)).has_value());
  }
  // A camera that answers without a PTZ service: that is what the panel says.
  PtzCam fixed;
  {
    std::lock_guard lock(fixed.dev.mutex);
    fixed.dev.ptz_xaddr.reset();
  }
  PtzPanel p;
  p.set_camera(camera_for(4, fixed.dev));
  ASSERT_TRUE(settled(p));
  EXPECT_EQ(p.status_label()->text(), NOT_STEERABLE);
}

}  // namespace
}  // namespace korvessa
