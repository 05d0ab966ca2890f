#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "gui/cameras/ptz_keys.h"
#include "ptz_support.h"

namespace korvessa {
namespace {

using gui::PtzKeys;
using gui::PtzPanel;
using testing::camera_for;
using testing::PtzCam;
using testing::wait_until;

// A main window with a side panel bound to a fake camera, the filter installed as the main
// window installs it, and a line edit to take the focus.
struct KeyRig {
  testing::TempHome home;
  PtzCam cam;
  QWidget window;
  PtzPanel* panel = new PtzPanel;
  PtzPanel* other = nullptr;  // stands for the floating window's panel when set
  QLineEdit* edit = new QLineEdit;
  bool live = true;
  std::unique_ptr<PtzKeys> keys;

  KeyRig() {
    auto* v = new QVBoxLayout(&window);
    v->addWidget(panel);
    v->addWidget(edit);
    keys = std::make_unique<PtzKeys>([this] { return other ? other : panel; }, [this] { return live; },
                                     [this] { return std::vector<QWidget*>{&window, nullptr}; });
    qApp->installEventFilter(keys.get());
    panel->set_camera(camera_for(3, cam.dev));
    window.show();
    window.activateWindow();
    wait_until([&] { return QApplication::activeWindow() == &window && panel->pending() == 0; });
    window.setFocus();
  }
  ~KeyRig() { qApp->removeEventFilter(keys.get()); }

  // Sends a key to the focus widget, as the window system would.
  void key(QEvent::Type type, int k, Qt::KeyboardModifiers mods = {}, bool repeat = false) {
    QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    QKeyEvent e(type, k, mods, QString(), repeat);
    QCoreApplication::sendEvent(to, &e);
  }
  std::vector<std::string> ops() {
    wait_until([&] { return panel->pending() == 0 && (!other || other->pending() == 0); });
    auto all = cam.ptz_ops();
    all.erase(all.begin());  // the preset listing of the binding
    return all;
  }
};

const auto PRESS = QEvent::KeyPress;
const auto RELEASE = QEvent::KeyRelease;

TEST(PtzKeysTest, HeldKeysMoveOnceAndStopOnRelease) {
  KeyRig rig;
  rig.key(PRESS, Qt::Key_Left);
  rig.key(PRESS, Qt::Key_Left, {}, true);  // auto-repeat: consumed, nothing sent
  rig.key(PRESS, Qt::Key_Up);
  rig.key(RELEASE, Qt::Key_Up);
  rig.key(RELEASE, Qt::Key_Left);
  rig.key(PRESS, Qt::Key_PageUp, Qt::KeypadModifier);  // the keypad's keys steer too
  rig.key(RELEASE, Qt::Key_PageUp, Qt::KeypadModifier);
  EXPECT_EQ(rig.ops(), (std::vector<std::string>{"ContinuousMove", "ContinuousMove", "ContinuousMove", "Stop",
                                                 "ContinuousMove", "Stop"}));
  EXPECT_NE(rig.cam.last("ContinuousMove").find("<tt:Zoom x=\"0.50\"/>"), std::string::npos);
}

TEST(PtzKeysTest, ModifiersStartNothingButAReleaseWithOneStillStops) {
  KeyRig rig;
  for (const auto mod : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
    rig.key(PRESS, Qt::Key_Right, mod);
    rig.key(RELEASE, Qt::Key_Right, mod);
  }
  EXPECT_TRUE(rig.ops().empty());
  rig.key(PRESS, Qt::Key_Right);
  rig.key(RELEASE, Qt::Key_Right, Qt::ShiftModifier);  // Shift went down while Right was held
  EXPECT_EQ(rig.ops(), (std::vector<std::string>{"ContinuousMove", "Stop"}));
}

TEST(PtzKeysTest, NothingStartsWhereKeysBelongToSomethingElse) {
  KeyRig rig;
  rig.edit->setFocus();
  rig.key(PRESS, Qt::Key_Left);
  rig.key(RELEASE, Qt::Key_Left);
  rig.window.setFocus();
  rig.live = false;  // the playback page
  rig.key(PRESS, Qt::Key_Left);
  rig.key(RELEASE, Qt::Key_Left);
  rig.live = true;
  rig.panel->set_camera(nullptr);  // no client
  rig.key(PRESS, Qt::Key_Left);
  rig.key(RELEASE, Qt::Key_Left);
  EXPECT_TRUE(rig.ops().empty());
}

TEST(PtzKeysTest, LosingTheKeyboardOrChangingPanelsStopsTheCameraThatMoved) {
  KeyRig rig;
  rig.key(PRESS, Qt::Key_Down);
  QEvent deactivate(QEvent::ApplicationDeactivate);
  QCoreApplication::sendEvent(qApp, &deactivate);
  EXPECT_EQ(rig.ops(), (std::vector<std::string>{"ContinuousMove", "Stop"}));
  rig.key(RELEASE, Qt::Key_Down);  // the later release goes on to its receiver
  EXPECT_EQ(rig.ops().size(), 2u);

  // The floating window's panel takes over while Left is held: the side panel's camera stops
  // before the other panel moves, and the final stop goes to the panel that moved last.
  PtzCam second;
  PtzPanel floating(nullptr, rig.panel->connections());
  floating.set_camera(camera_for(5, second.dev));
  ASSERT_TRUE(wait_until([&] { return floating.pending() == 0 && floating.client(); }));
  rig.key(PRESS, Qt::Key_Left);
  rig.other = &floating;
  rig.key(PRESS, Qt::Key_Up);
  rig.key(RELEASE, Qt::Key_Up);
  rig.key(RELEASE, Qt::Key_Left);
  EXPECT_EQ(rig.ops(), (std::vector<std::string>{"ContinuousMove", "Stop", "ContinuousMove", "Stop"}));
  wait_until([&] { return floating.pending() == 0; });
  EXPECT_EQ(second.ptz_ops(), (std::vector<std::string>{"GetPresets", "ContinuousMove", "ContinuousMove", "Stop"}));
}

}  // namespace
}  // namespace korvessa
