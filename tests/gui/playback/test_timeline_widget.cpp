// The timeline widget rendered offscreen: pixels at known places, and its input turned into
// seeks, views, selections and menu entries.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>
#include <memory>

#include "gui/playback/timeline.h"
#include "support/fake_prompt.h"
#include "support/sim_clock.h"

namespace korvessa::gui::playback {
namespace {

using wall::LocalTime;
const QDate DAY_SHOWN(2025, 3, 14);

LocalTime at(int h, int m = 0, int s = 0) { return wall::local_time(DAY_SHOWN, h, m, s); }

recordings::Segment seg(LocalTime a, LocalTime b, Tier tier = Tier::main) {
  recordings::Segment s;
  s.camera = 1;
  s.start = a;
  s.end = b;
  s.tier = tier;
  return s;
}

events::Event event(LocalTime a, LocalTime b, const char* type) {
  events::Event e;
  e.cam = 1;
  e.type = QString::fromLatin1(type);
  e.start = a;
  e.end = b;
  return e;
}

// A 1072 px wide timeline: its track runs from x 64 for exactly 1000 px.
struct TimelineTest : ::testing::Test {
  testing::SimClock clock{QDateTime(DAY_SHOWN, QTime(10, 0))};
  std::shared_ptr<testing::FakePrompter> prompt = std::make_shared<testing::FakePrompter>();
  Timeline tl{clock, prompt};
  std::vector<LocalTime> seeks;
  std::vector<std::pair<double, double>> exports;
  std::vector<int> zooms;

  TimelineTest() {
    tl.resize(1072, 50);
    QObject::connect(&tl, &Timeline::seek_requested, [this](LocalTime t) { seeks.push_back(t); });
    QObject::connect(&tl, &Timeline::export_requested,
                     [this](double a, double b) { exports.push_back({a, b}); });
    QObject::connect(&tl, &Timeline::zoom_changed, [this](int s) { zooms.push_back(s); });
  }
  // x of a second of the day in the current view.
  double x_of(double sec) const { return 64 + (sec - tl.view_start()) / tl.span() * 1000; }
  QColor pixel(int x, int y) {
    QImage img = tl.grab().toImage();
    return img.pixelColor(x, y);
  }
  void mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button,
             Qt::MouseButtons held = Qt::NoButton) {
    QMouseEvent e(type, pos, tl.mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(&tl, &e);
  }
  void click(Qt::MouseButton b, QPointF press, QPointF release) {
    mouse(QEvent::MouseButtonPress, press, b, b);
    mouse(QEvent::MouseMove, release, Qt::NoButton, b);
    mouse(QEvent::MouseButtonRelease, release, b);
  }
  void wheel(QPoint delta, double x, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWheelEvent e(QPointF(x, 30), tl.mapToGlobal(QPointF(x, 30)), QPoint(), delta, Qt::NoButton,
                  mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&tl, &e);
  }
};

TEST_F(TimelineTest, StartsOnTodayWithTheWholeDay) {
  EXPECT_EQ(tl.day(), DAY_SHOWN);
  EXPECT_EQ(tl.span(), 86400);
  EXPECT_EQ(tl.view_start(), 0);
  EXPECT_EQ(tl.zoom(), 0);
  EXPECT_EQ(tl.height(), 50);
  EXPECT_FALSE(tl.selection());
  EXPECT_FALSE(tl.position());
  tl.set_rows(std::vector<TimelineRow>(4));
  EXPECT_EQ(tl.height(), 116);
  tl.set_events({{}, {}});
  EXPECT_EQ(tl.height(), 116);
}

TEST_F(TimelineTest, PaintsRecordingsEventsAndThePlayhead) {
  tl.set_rows({{"CAM01", {seg(at(6), at(12)), seg(at(12), at(13), Tier::sub)}},
               {"CAM02", {seg(at(0), at(1))}}});
  tl.set_events({{event(at(8), at(8, 30), "motion"), event(at(20), at(20, 0, 1), "person")}});
  tl.set_position(at(15));
  tl.resize(1072, tl.height());
  const QImage img = tl.grab().toImage();
  auto px = [&](double sec, int y) { return img.pixelColor(int(x_of(sec)), y).name(); };
  const int row0 = 30, row1 = 52, band0 = 40;
  EXPECT_EQ(px(9 * 3600, row0), "#2fbf4a");      // main recording
  EXPECT_EQ(px(12.5 * 3600, row0), "#9ad9a8");   // sub fills the hole
  EXPECT_EQ(px(18 * 3600, row0), "#ffffff");     // nothing recorded
  EXPECT_EQ(px(8.25 * 3600, band0), "#ff9800");  // motion in the lower band
  EXPECT_EQ(px(8.25 * 3600, 27), "#2fbf4a");     // above it the recording shows
  EXPECT_EQ(px(20 * 3600, band0), "#d81b60");    // a one-second person event, 2 px wide
  EXPECT_EQ(px(0.5 * 3600, row1), "#2fbf4a");
  EXPECT_EQ(px(0.5 * 3600, band0 + 22), "#2fbf4a");  // events of row 0 only
  EXPECT_EQ(px(15 * 3600, 5), "#e53935");             // play-head through the ruler
  EXPECT_EQ(px(15 * 3600, row1), "#e53935");
  EXPECT_EQ(img.pixelColor(int(x_of(2 * 3600)), 20).name(), "#9aa4b0");  // major tick at 02:00
  EXPECT_EQ(img.pixelColor(int(x_of(2 * 3600)), 45).name(), "#1b1f24");  // gap between rows

  tl.set_position(wall::local_time(DAY_SHOWN.addDays(1), 15));  // another day: no play-head
  const QImage other = tl.grab().toImage();
  EXPECT_EQ(other.pixelColor(int(x_of(15 * 3600)), 5).name(), "#1b1f24");
}

TEST_F(TimelineTest, PaintsAnEmptyRowAndClipsBarsToTheView) {
  EXPECT_EQ(pixel(500, 30).name(), "#ffffff");  // no rows: one white row
  tl.set_rows({{"CAM01", {seg(at(9, 50), at(10, 5)), seg(at(8), at(9, 40))}}});
  tl.show_range(10 * 3600, 11 * 3600);  // 09:40 ends before the view
  EXPECT_EQ(pixel(64, 30).name(), "#2fbf4a");   // begun before the view: from the left edge
  EXPECT_EQ(pixel(int(x_of(10 * 3600 + 600)), 30).name(), "#ffffff");
}

TEST_F(TimelineTest, PaintsTheSelectionBarAndTheHoverBox) {
  click(Qt::RightButton, {x_of(3600), 30}, {x_of(5 * 3600), 30});
  ASSERT_TRUE(tl.selection());
  EXPECT_EQ(pixel(int(x_of(tl.selection()->first + 600)), 20).name(), "#2d8cff");
  mouse(QEvent::MouseMove, {1060, 30}, Qt::NoButton);  // near the right edge: box to the left
  const QImage img = tl.grab().toImage();
  EXPECT_NE(img.pixelColor(1030, 10).name(), "#1b1f24");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&tl, &leave);
  EXPECT_EQ(pixel(1030, 10), QColor("#1b1f24"));
}

TEST_F(TimelineTest, LeftPressesSeekPanOrDoNothing) {
  mouse(QEvent::MouseButtonPress, {40, 30}, Qt::LeftButton, Qt::LeftButton);  // label column
  mouse(QEvent::MouseButtonRelease, {40, 30}, Qt::LeftButton);
  EXPECT_TRUE(seeks.empty());

  mouse(QEvent::MouseButtonPress, {x_of(3600), 22}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(tl.cursor().shape(), Qt::ClosedHandCursor);  // the ruler pans
  mouse(QEvent::MouseButtonRelease, {x_of(3600), 22}, Qt::LeftButton);
  EXPECT_TRUE(seeks.empty());

  mouse(QEvent::MouseButtonPress, {x_of(7200), 23}, Qt::LeftButton, Qt::LeftButton);
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_NEAR(wall::seconds_between(at(0), seeks[0]), 7200, 0.01);
  mouse(QEvent::MouseMove, {x_of(9000), 30}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(seeks.size(), 1u);  // a drag moves only the play-head
  EXPECT_NEAR(tl.sec_of(*tl.position()), 9000, 0.01);
  mouse(QEvent::MouseButtonRelease, {1200, 30}, Qt::LeftButton);  // beyond the end
  ASSERT_EQ(seeks.size(), 2u);
  EXPECT_EQ(seeks[1], at(23, 59, 59));
}

TEST_F(TimelineTest, RightDragSelectsAndZoomsRightClickOpensTheMenu) {
  click(Qt::RightButton, {x_of(5 * 3600), 30}, {x_of(5 * 3600) + 5, 30});
  EXPECT_FALSE(tl.selection());
  EXPECT_FALSE(prompt->menu_entries.isEmpty());

  click(Qt::RightButton, {x_of(5 * 3600) + 6, 30}, {x_of(5 * 3600), 30});
  ASSERT_TRUE(tl.selection());
  EXPECT_LT(tl.selection()->first, tl.selection()->second);  // ordered whatever the direction
  EXPECT_NEAR(tl.span(), 518.4, 1e-6);                         // 6 px of a whole day
  EXPECT_NEAR(tl.view_start(), tl.selection()->first, 1e-6);
  EXPECT_EQ(zooms.back(), 518);

  prompt->menu_entries.clear();
  click(Qt::RightButton, {40, 30}, {40, 30});  // over the labels: no menu
  EXPECT_TRUE(prompt->menu_entries.isEmpty());

  tl.set_day(DAY_SHOWN);
  EXPECT_TRUE(tl.selection());
  tl.set_day(DAY_SHOWN.addDays(-1));
  EXPECT_FALSE(tl.selection());
}

TEST_F(TimelineTest, TheMenuNamesItsStretchesAndAsksForExports) {
  tl.set_view(85400, 1000, 0.0);  // one second per pixel
  click(Qt::RightButton, {x_of(86110), 30}, {x_of(86110), 30});  // 23:55:10
  const QStringList want{
      "Xem cả ngày (24 giờ)",
      "Xem khung 23:00 \u2013 24:00",
      "Xem 10 phút 23:50 \u2013 24:00",
      "Xem 1 phút quanh đây",
      "---",
      "\u21e9  Xuất video 10 phút 23:50:00 \u2013 24:00:00\u2026",
      "---",
      "(off) Mẹo: kéo chuột phải để chọn khung giờ, lăn chuột để giãn, kéo thước giờ để cuộn"};
  EXPECT_EQ(prompt->menu_entries, want);

  prompt->menu_choice = "\u21e9  Xuất video 10 phút";
  click(Qt::RightButton, {x_of(86110), 30}, {x_of(86110), 30});
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0], (std::pair<double, double>{85800, 86400}));

  click(Qt::RightButton, {x_of(85500), 30}, {x_of(85600), 30});
  prompt->menu_choice = "\u21e9  Xuất video khung";
  click(Qt::RightButton, {x_of(85550), 30}, {x_of(85550), 30});
  ASSERT_EQ(exports.size(), 2u);
  EXPECT_EQ(exports[1], (std::pair<double, double>{85500, 85600}));

  prompt->menu_choice = "Xem cả ngày";
  click(Qt::RightButton, {x_of(85550), 30}, {x_of(85550), 30});
  EXPECT_EQ(tl.span(), 86400);
}

TEST_F(TimelineTest, WheelZoomsAroundThePointerAndPans) {
  tl.set_view(43200, 7200);
  const double under = 43200 - 3600 + 250.0 / 1000 * 7200;
  wheel({0, 120}, 64 + 250);
  EXPECT_NEAR(tl.span(), 7200 / 1.4, 1e-6);
  EXPECT_NEAR(tl.view_start() + 0.25 * tl.span(), under, 1e-6);  // the second under the pointer stays
  wheel({0, -120}, 64 + 250);
  EXPECT_NEAR(tl.span(), 7200, 1e-6);

  const double start = tl.view_start();
  wheel({120, 0}, 300);  // horizontal: a tenth of the span toward earlier times
  EXPECT_NEAR(tl.view_start(), start - 720, 1e-6);
  wheel({0, -120}, 300, Qt::ShiftModifier);
  EXPECT_NEAR(tl.view_start(), start, 1e-6);

  wheel({0, 120}, 10);  // over the labels: around the left end of the axis
  EXPECT_NEAR(tl.view_start(), start, 1e-6);
}

TEST_F(TimelineTest, DoubleClickShowsTheHourOrZoomsInThreefold) {
  tl.set_view(43200, 7200);
  mouse(QEvent::MouseButtonDblClick, {x_of(12 * 3600 + 1800), 30}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(tl.view_start(), 12 * 3600);
  EXPECT_EQ(tl.span(), 3600);
  mouse(QEvent::MouseButtonDblClick, {x_of(12 * 3600 + 900), 30}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_NEAR(tl.span(), 1200, 1e-6);
  EXPECT_NEAR(tl.view_start() + 0.25 * 1200, 12 * 3600 + 900, 1e-6);  // the point stays put
}

TEST_F(TimelineTest, PlayheadFollowingAndZoomButtons) {
  tl.set_zoom(tl.zoom() + 1);  // no play-head on the day: centred on the old middle
  EXPECT_EQ(tl.view_start(), 21600);
  tl.set_position(at(20));
  EXPECT_EQ(tl.view_start(), 43200);  // a fifth in, held inside the day
  tl.set_zoom(tl.zoom() + 1);  // centred on the play-head
  EXPECT_EQ(tl.view_start(), 72000 - 10800);
  EXPECT_EQ(zooms, (std::vector<int>{43200, 21600}));
  tl.set_zoom(tl.zoom() - 1);
  tl.set_zoom(tl.zoom() - 1);
  tl.set_zoom(tl.zoom() - 1);
  EXPECT_EQ(zooms.back(), 86400);
  EXPECT_EQ(zooms.size(), 4u);  // at the widest, − changes nothing
}

}  // namespace
}  // namespace korvessa::gui::playback
