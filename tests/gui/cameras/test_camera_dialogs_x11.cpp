// The camera and scan dialogs drawn on a real X server at a shop PC's 1366x768, with the theme,
// kept as pictures (build/dialog-screens) for a look. Skipped on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>

#include "gui/cameras/camera_dialog.h"
#include "gui/cameras/camtime_dialog.h"
#include "gui/cameras/scan_dialog.h"
#include "gui/shell/app.h"
#include "support/fake_prompt.h"
#include "support/test_camera.h"
#include "support/x11_helpers.h"
#include "dialog_support.h"
#include "ptz_support.h"

using namespace korvessa;
namespace kt = korvessa::testing;

namespace {

bool on_x11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Every visible label of `w` that does not wrap has room for its whole text.
void expect_labels_fit(QWidget& w) {
  for (QLabel* l : w.findChildren<QLabel*>()) {
    if (l->isVisible() && !l->wordWrap()) {
      EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
    }
  }
}

}  // namespace

TEST(CameraDialogsOnX11, CameraDialogFitsAShopScreen) {
  if (!on_x11()) GTEST_SKIP() << "needs an X server (runs under xvfb-run)";
  kt::TempHome home;
  kt::TestCamera camera({.auth = kt::CameraAuth::digest});
  config::Config cfg;
  cfg.settings.recordings_dir = home.root() + "/DVR_Recordings";
  auto c = std::make_shared<config::Camera>(3);
  c->name = "Cổng trước";
  c->conn = config::CONN_CUSTOM;
  c->main_url = camera.url("/main", false);
  c->sub_url = camera.url("/sub", false);
  c->set_password(QString::fromStdString(camera.options().password));
  cfg.cameras = {c};
  gui::load_theme(*qApp, "modern");
  gui::CameraDialog d(cfg, c, std::nullopt, nullptr, std::make_shared<kt::FakePrompter>());
  d.show();
  d.move(0, 0);
  d.test();
  ASSERT_TRUE(kt::pump_until([&] { return d.test_btn->isEnabled(); }, 30));
  kt::pump_for(0.5);
  EXPECT_TRUE(d.test_result->text().startsWith("✔ ")) << d.test_result->text().toStdString();
  EXPECT_LE(d.frameGeometry().height(), 768);
  EXPECT_LE(d.frameGeometry().width(), 1366);
  EXPECT_FALSE(d.preview->text().contains(QString::fromStdString(camera.options().password)));
  expect_labels_fit(d);
  EXPECT_FALSE(kt::screenshot("camera-dialog", "dialog-screens").isNull());
  d.reject();
  EXPECT_TRUE(kt::tasks_settled());
}

// Every visible child of `w` lies inside it and is at least as wide as its smallest size, and no
// label that does not wrap is cut; `what` names the case.
static void expect_children_fit(QWidget& w, const std::string& what) {
  const QRect inside = w.rect();
  for (QWidget* c : w.findChildren<QWidget*>()) {
    if (!c->isVisible() || c->isWindow() || c->parentWidget() != &w) continue;
    const QRect at(c->mapTo(&w, QPoint(0, 0)), c->size());
    EXPECT_TRUE(inside.contains(at)) << what << ": " << c->metaObject()->className() << " "
                                     << c->objectName().toStdString() << " at " << at.x() << "+" << at.width()
                                     << " in " << inside.width();
    auto* label = qobject_cast<QLabel*>(c);
    if (!label || !label->wordWrap())
      EXPECT_GE(c->width(), c->minimumSizeHint().width()) << what << ": " << c->metaObject()->className();
    else
      EXPECT_GE(c->height(), label->heightForWidth(c->width())) << what << ": " << label->text().toStdString();
  }
  expect_labels_fit(w);
}

// The camera dialog in every connection kind, new and edited, at a 1280x720 and a 1366x768
// screen: every row whole from the first showing, nothing cut at the right edge.
TEST(CameraDialogsOnX11, EveryConnectionKindFitsFromTheFirstShowing) {
  if (!on_x11()) GTEST_SKIP() << "needs an X server (runs under xvfb-run)";
  kt::TempHome home;
  config::Config cfg;
  cfg.settings.recordings_dir = home.root() + "/DVR_Recordings";
  gui::load_theme(*qApp, "modern");
  for (const auto& [key, label] : config::CONN_LABELS()) {
    auto c = std::make_shared<config::Camera>(3);
    c->name = "Cổng trước";
    c->conn = key;
    c->host = "192.168.1.108";
    c->main_url = "rtsp://192.168.1.108:554/cam/realmonitor?channel=1&subtype=0&unicast=true&proto=Onvif";
    c->sub_url = "rtsp://192.168.1.108:554/cam/realmonitor?channel=1&subtype=1&unicast=true&proto=Onvif";
    cfg.cameras = {c};
    for (bool edited : {true, false}) {
      gui::CameraDialog d(cfg, edited ? c : nullptr, std::nullopt, nullptr, std::make_shared<kt::FakePrompter>());
      d.move(0, 0);
      d.show();
      kt::pump_for(0.2);
      // A new camera is switched to its kind while the dialog is up, as the operator does.
      if (!edited) d.conn->setCurrentIndex(d.conn->findData(key));
      kt::pump_for(0.4);
      const std::string what = key.toStdString() + (edited ? " edited" : " new");
      EXPECT_LE(d.frameGeometry().width(), 1280) << what;
      EXPECT_LE(d.frameGeometry().height(), 720) << what;
      expect_children_fit(d, what);
      if (edited) kt::screenshot(QStringLiteral("camera-dialog-") + key, "dialog-screens");
      d.reject();
    }
  }
  EXPECT_TRUE(kt::tasks_settled());
}

TEST(CameraDialogsOnX11, ScanDialogFitsAShopScreen) {
  if (!on_x11()) GTEST_SKIP() << "needs an X server (runs under xvfb-run)";
  kt::TempHome home;
  config::Config cfg;
  auto known = std::make_shared<config::Camera>(1);
  known->host = "192.168.1.64";
  cfg.cameras = {known};
  auto device = [](const char* host, int port, const char* hw) {
    discovery::Device d;
    d.host = host;
    d.port = port;
    d.hardware = hw;
    return d;
  };
  const std::vector<discovery::Device> found = {device("192.168.1.64", 80, "DS-2CD1023G0E-I"),
                                                device("192.168.1.108", 80, "IPC-HFW1230S_V2"),
                                                device("192.168.1.120", 8899, "NVR-8CH")};
  gui::load_theme(*qApp, "modern");
  gui::ScanDialog d(cfg, nullptr, std::make_shared<kt::FakePrompter>(), [found] { return found; });
  d.show();
  d.move(0, 0);
  ASSERT_TRUE(kt::pump_until([&] { return d.scan_btn->isEnabled(); }, 10));
  d.table->selectRow(1);
  kt::pump_for(0.5);
  EXPECT_EQ(d.table->rowCount(), 3);
  expect_labels_fit(d);
  EXPECT_FALSE(kt::screenshot("scan-dialog", "dialog-screens").isNull());
  d.reject();
}

// The camera clock dialog once its result column has filled (a camera set, one that failed): each
// offset whole in its cell, the window within the screen, at the screen size of the run.
TEST(CameraDialogsOnX11, ClockDialogKeepsTheOffsetWholeBesideLongResults) {
  if (!on_x11()) GTEST_SKIP() << "needs an X server (runs under xvfb-run)";
  kt::TempHome home;
  kt::FakeOnvif ahead, behind;
  {
    std::lock_guard lock(behind.mutex);
    behind.clock_offset_seconds = -(2 * 3600 + 59 * 60 + 59);
  }
  config::Config cfg;
  auto c1 = kt::camera_for(1, ahead);
  c1->name = "Cổng trước nhà kho số 2";
  auto c2 = kt::camera_for(2, behind);
  auto gone = kt::camera_for(3, ahead);
  gone->onvif_port = 1;
  cfg.cameras = {c1, c2, gone};
  gui::load_theme(*qApp, "modern");
  gui::CamTimeDialog d(cfg, nullptr, std::make_shared<kt::FakePrompter>());
  d.show();
  d.move(0, 0);
  QTableWidget* t = d.table();
  ASSERT_TRUE(kt::pump_until([&] { return d.running() == 0 && gui::pending_tasks() == 0; }, 30));
  t->item(2, 0)->setCheckState(Qt::Checked);
  d.sync_ticked();
  ASSERT_TRUE(kt::pump_until([&] {
    return d.running() == 0 && gui::pending_tasks() == 0 && t->item(0, 2)->text().startsWith("✔") &&
           t->item(2, 2)->text().startsWith("✘");
  }, 30));
  kt::pump_for(0.8);
  const QSize screen = QGuiApplication::primaryScreen()->size();
  EXPECT_LE(d.frameGeometry().right(), screen.width());
  EXPECT_LE(d.frameGeometry().bottom(), screen.height());
  const QFontMetrics fm(t->font());
  for (int r : {0, 1}) {
    const QString offset = t->item(r, 1)->text();
    EXPECT_TRUE(offset.startsWith("lệch")) << offset.toStdString();
    EXPECT_GE(t->columnWidth(1), fm.horizontalAdvance(offset) + 8) << offset.toStdString();
  }
  // The results wrap within what is left; the table never scrolls sideways.
  EXPECT_LE(t->columnWidth(0) + t->columnWidth(1) + t->columnWidth(2), t->viewport()->width());
  EXPECT_GE(t->columnWidth(2), gui::camtime_view::MIN_RESULT_WIDTH);
  EXPECT_FALSE(kt::screenshot(QStringLiteral("camera-clock-dialog-%1x%2").arg(screen.width()).arg(screen.height()),
                              "dialog-screens")
                   .isNull());
  d.accept();
  EXPECT_TRUE(kt::tasks_settled());
}
