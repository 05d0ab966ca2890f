// The event column offscreen: its rows, thumbnails and counts, the camera filter across reloads,
// the scroll position across fills, and the signals of clicks, keys and its own controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QScrollBar>
#include <QThread>
#include <QDir>
#include <QToolButton>

#include "core/base/fileio.h"
#include "core/events/event_store.h"
#include "gui/playback/event_panel.h"
#include "support/not_regular.h"
#include "support/temp_home.h"

namespace korvessa::gui::playback {
namespace {

// The day is fixed so that the clock times and dates expected in row texts and tooltips stay the
// same on whatever day the tests run.
const QDate DAY(2025, 3, 14);
wall::LocalTime at(int h, int m = 0, int s = 0) { return wall::local_time(DAY, h, m, s); }

// The end is the start plus the length: at(8, 10) with 65 seconds ends at 08:11:05. A thumbnail
// path is given relative to the events folder, so it begins with "thumbs/"; by default it is
// empty.
events::Event event(int cam, wall::LocalTime a, int seconds, const char* type = "motion",
                    const char* thumb = "") {
  events::Event e;
  e.cam = cam;
  e.type = QString::fromLatin1(type);
  e.start = a;
  e.end = a + std::chrono::seconds(seconds);
  e.thumb = QString::fromLatin1(thumb);
  return e;
}

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// The temporary home is declared before the panel, so it is in place when the panel is built and
// outlives it. The vectors and the counter record each signal in the order it came, which lets a
// test check both how many there were and what they carried.
struct EventPanelTest : ::testing::Test {
  korvessa::testing::TempHome home;
  EventPanel panel;
  std::vector<events::Event> clicked;
  std::vector<bool> skips;
  int refreshes = 0;

  EventPanelTest() {
    panel.resize(300, 600);
    QObject::connect(&panel, &EventPanel::event_clicked,
                     [this](const events::Event& e) { clicked.push_back(e); });
    QObject::connect(&panel, &EventPanel::skip_toggled, [this](bool on) { skips.push_back(on); });
    QObject::connect(&panel, &EventPanel::refresh_requested, [this] { ++refreshes; });
  }
  // Entry 0 is the one for every camera; the cameras given to set_events follow it, so a test's
  // filter index 1 is its first camera.
  QStringList filter_texts() const {
    QStringList out;
    for (int i = 0; i < panel.cam_filter()->count(); ++i) out << panel.cam_filter()->itemText(i);
    return out;
  }
  // Camera numbers of the events the filter lets through, in row order and with repeats kept, so
  // one comparison checks both the selection and the order.
  std::vector<int> visible_cams() const {
    std::vector<int> out;
    for (const auto& e : panel.visible_events()) out.push_back(e.cam);
    return out;
  }
  // Saves a plain red picture, easy to tell from the dark placeholder. The name may hold a day
  // folder, so the folders are made first: QImage::save does not create them. The ASSERT ends only
  // this helper, and the calling test goes on with its failure recorded.
  void thumb(const QString& name, int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    const QString path = events::events_dir() + "/thumbs/" + name;
    fileio::make_folders(QFileInfo(path).path(), "test");
    ASSERT_TRUE(img.save(path));
  }
  // Lets the thumbnails read off the GUI thread arrive.
  void wait_for_thumbnails() {
    // The event loop has to run here, or results from the other thread would never reach the rows.
    // The rounds are bounded: 500 sleeps of 5 ms give the reads at least 2.5 s, and then the
    // assertion fails instead of the test hanging.
    for (int i = 0; i < 500 && panel.thumbnails_pending(); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(5);
    }
    ASSERT_FALSE(panel.thumbnails_pending());
  }
  // Reads the pixel in the middle of the row's icon, away from its edges. The row must exist, as
  // item() gives null past the end.
  QColor centre(int row) const {
    const QImage icon = panel.list()->item(row)->icon().pixmap(THUMB).toImage();
    return icon.pixelColor(icon.width() / 2, icon.height() / 2);
  }
  // Events go to the viewport, since that is where an item view receives its mouse input.
  // sendEvent delivers at once, so the signals are already recorded on return. On a release the
  // left button is the one that changed but is no longer among those held, hence NoButton there.
  void mouse(QEvent::Type type, QPoint pos) {
    QMouseEvent e(type, pos, panel.list()->viewport()->mapToGlobal(pos), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(panel.list()->viewport(), &e);
  }
};

// Minutes never roll over into hours: 3725 s is 62 * 60 + 5, so "62p05s". From one minute on the
// seconds take two digits, as in "1p05s" for 65.
TEST(EventPanelTexts, Durations) {
  struct Case {
    int sec;
    const char* text;
  } cases[] = {{1, "1s"},       {45, "45s"},        {59, "59s"},       {60, "1p00s"},
               {65, "1p05s"},   {600, "10p00s"},    {3725, "62p05s"}};
  for (const auto& c : cases) EXPECT_EQ(dur(c.sec), c.text) << c.sec;
}

TEST_F(EventPanelTest, EmptyUntilFilledThenOneRowPerEventWithItsPicture) {
  // Before the first set_events even the entry for every camera is absent; a fill with no cameras
  // at all would already add it.
  EXPECT_EQ(panel.cam_filter()->count(), 0);
  EXPECT_TRUE(panel.count()->text().isEmpty());
  EXPECT_TRUE(panel.visible_events().empty());
  EXPECT_EQ(panel.minimumWidth(), 220);
  EXPECT_EQ(panel.maximumWidth(), 320);

  thumb("2025-03-14/CAM01-080000.jpg", 640, 480);  // 4:3
  thumb("2025-03-14/CAM02-081000.jpg", 1280, 720);  // 16:9
  fileio::make_folders(events::events_dir() + "/thumbs/bad", "test");
  korvessa::testing::write_file(events::events_dir() + "/thumbs/bad/x.jpg", "not a picture");
  // Cameras 7 and 100 are missing from the name map. They get no filter entry, yet their rows are
  // listed and counted, labelled by number with at least two digits: CAM07, CAM100.
  panel.set_events({event(1, at(8), 45, "motion", "thumbs/2025-03-14/CAM01-080000.jpg"),
                    event(2, at(8, 10), 65, "person", "thumbs/2025-03-14/CAM02-081000.jpg"),
                    event(7, at(9, 5, 3), 600, "tamper", "thumbs/gone.jpg"),
                    event(100, at(10), 0, "motion", "thumbs/bad/x.jpg")},
                   {{1, "CAM01"}, {2, "CAM02"}});
  EXPECT_EQ(filter_texts(), (QStringList{text("Tất cả camera đang xem"), "CAM01", "CAM02"}));
  EXPECT_EQ(panel.count()->text(), text("4 sự kiện"));
  wait_for_thumbnails();
  ASSERT_EQ(panel.list()->count(), 4);
  // Pictures are scaled to fit 112 by 63 with their shape kept: 640x480 becomes 63 * 640 / 480 =
  // 84 wide, while 1280x720 fills the whole width. An event of 0 seconds reads "1s", and a type
  // without a label of its own, such as tamper, is shown as it is.
  struct Row {
    const char* text;
    QSize icon;
  } rows[] = {{"08:00:00  CAM01\nChuyển động · 45s", {84, 63}},
              {"08:10:00  CAM02\nCó người · 1p05s", {112, 63}},
              {"09:05:03  CAM07\ntamper · 10p00s", {112, 63}},  // not a camera in view
              {"10:00:00  CAM100\nChuyển động · 1s", {112, 63}}};
  for (int i = 0; i < 4; ++i) {
    QListWidgetItem* item = panel.list()->item(i);
    EXPECT_EQ(item->text(), text(rows[i].text)) << i;
    const QPixmap icon = item->icon().pixmap(THUMB);
    EXPECT_EQ(icon.size(), rows[i].icon) << i;
    // The missing and the unreadable picture give the dark placeholder.
    const QColor centre = icon.toImage().pixelColor(icon.width() / 2, icon.height() / 2);
    if (i < 2)
      EXPECT_TRUE(centre.red() > 200 && centre.green() < 60) << i << " " << centre.name().toStdString();
    else
      EXPECT_EQ(centre.name(), "#0e1114") << i;
    // Each item carries its whole event, so a row leads back to its event without a lookup by
    // position.
    EXPECT_EQ(item->data(Qt::UserRole).value<events::Event>(), panel.events()[i]);
  }
  EXPECT_EQ(panel.list()->item(1)->toolTip(), text("14/03/2025 08:10:00 – 08:11:05"));
}

// A thumbnail's place taken by a FIFO, a folder, a link to /dev/zero or a huge file: each read
// ends at once with the placeholder, and a real picture beside them still shows.
TEST_F(EventPanelTest, ThumbnailsThatAreNoRegularFilesGiveThePlaceholder) {
  fileio::make_folders(events::events_dir() + "/thumbs/d", "test");
  std::vector<events::Event> day;
  int minute = 0;
  for (korvessa::testing::NotRegular kind : korvessa::testing::ALL_NOT_REGULAR) {
    const QString name = QStringLiteral("d/CAM01-08%1.jpg").arg(minute, 2, 10, QLatin1Char('0'));
    korvessa::testing::make_not_regular(events::events_dir() + "/thumbs/" + name, kind);
    // The minute advances once per kind, after the name was built from it, so the file name and
    // the start agree and no two rows share a file.
    day.push_back(event(1, at(8, minute++), 30, "motion", ("thumbs/" + name).toUtf8().constData()));
  }
  thumb("d/CAM01-0900.jpg", 320, 180);
  day.push_back(event(1, at(9), 30, "motion", "thumbs/d/CAM01-0900.jpg"));
  panel.set_events(day, {{1, "CAM01"}});
  wait_for_thumbnails();
  // The four irregular files fill rows 0 to 3 and the real picture is row 4; another kind in the
  // list would shift these numbers.
  for (int row = 0; row < 4; ++row) EXPECT_EQ(centre(row).name(), "#0e1114") << row;
  EXPECT_GT(centre(4).red(), 200);
}

// The fill decodes nothing on the GUI thread: rows show the placeholder until the pictures read
// off it arrive, and a refill (the 30 s reload of today) takes them from what was read before.
TEST_F(EventPanelTest, ThumbnailsAreReadOffTheGuiThreadOnceAndKept) {
  std::vector<events::Event> day;
  for (int i = 0; i < 40; ++i) {
    const QString name = QStringLiteral("2025-03-14/CAM01-08%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
    thumb(name, 320, 180);
    day.push_back(event(1, at(8, i), 30, "motion", ("thumbs/" + name).toUtf8().constData()));
  }
  day.push_back(event(1, at(9), 30, "motion", "thumbs/../../outside.jpg"));  // never read
  panel.set_events(day, {{1, "CAM01"}});
  ASSERT_EQ(panel.list()->count(), 41);
  // Nothing between the fill and these two checks runs the event loop, so no finished read can
  // have reached a row yet.
  EXPECT_EQ(centre(0).name(), "#0e1114");  // not decoded during the fill
  EXPECT_TRUE(panel.thumbnails_pending());
  wait_for_thumbnails();
  const auto red = [](QColor c) { return c.red() > 200 && c.green() < 60; };
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(red(centre(i))) << i;
  EXPECT_EQ(centre(40).name(), "#0e1114");

  // The files go; the refill still shows every picture, read before.
  QDir(events::events_dir() + "/thumbs").removeRecursively();
  panel.set_events(day, {{1, "CAM01"}});
  // Checked without waiting: the pictures are in place as soon as the fill returns. The last row,
  // which has no picture, leaves no read pending either.
  EXPECT_FALSE(panel.thumbnails_pending());
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(red(centre(i))) << i;
}

TEST_F(EventPanelTest, TheChosenCameraStaysChosenWhileItIsStillInView) {
  const std::vector<events::Event> day{event(1, at(8), 30), event(2, at(8, 5), 30),
                                       event(1, at(9), 30)};
  // Filter entries are now 0 for every camera, then CAM01, CAM02 and CAM03 at 1 to 3. Changing the
  // index from code refills the list just as the operator's choice does.
  panel.set_events(day, {{1, "CAM01"}, {2, "CAM02"}, {3, "CAM03"}});
  EXPECT_EQ(visible_cams(), (std::vector<int>{1, 2, 1}));
  panel.cam_filter()->setCurrentIndex(1);  // the operator picks CAM01: refilled at once
  EXPECT_EQ(visible_cams(), (std::vector<int>{1, 1}));
  EXPECT_EQ(panel.list()->count(), 2);
  panel.cam_filter()->setCurrentIndex(3);  // a camera without events keeps its entry
  EXPECT_EQ(panel.list()->count(), 0);
  EXPECT_EQ(panel.count()->text(), text("Không có sự kiện trong ngày"));

  panel.cam_filter()->setCurrentIndex(2);
  // The cameras come in another order, so the check goes by the entry's text: the choice must
  // follow the camera and not its index.
  panel.set_events({event(1, at(10), 30)}, {{2, "CAM02"}, {1, "CAM01"}});  // CAM02 still in view
  EXPECT_EQ(panel.cam_filter()->currentText(), "CAM02");
  EXPECT_EQ(panel.list()->count(), 0);
  EXPECT_EQ(panel.count()->text(), text("Không có sự kiện trong ngày"));

  panel.set_events(day, {{1, "CAM01"}, {3, "CAM03"}});  // CAM02 left: back to every camera
  EXPECT_EQ(panel.cam_filter()->currentIndex(), 0);
  // Camera 2 has left the filter, but its event is still in the day and shows again under the
  // entry for every camera.
  EXPECT_EQ(visible_cams(), (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(panel.list()->count(), 3);

  panel.set_events({}, {});
  EXPECT_EQ(filter_texts(), QStringList{text("Tất cả camera đang xem")});
  EXPECT_EQ(panel.list()->count(), 0);
  EXPECT_EQ(panel.count()->text(), text("Không có sự kiện trong ngày"));
}

TEST_F(EventPanelTest, AFillKeepsTheScrollPosition) {
  std::vector<events::Event> day;
  // Cameras alternate, 30 events each. The one added later at 10:00 belongs to camera 1, so
  // filtering on CAM02 leaves 30 rows of the 61.
  for (int i = 0; i < 60; ++i) day.push_back(event(1 + i % 2, at(8, i), 20));
  panel.set_events(day, {{1, "CAM01"}, {2, "CAM02"}});
  QScrollBar* bar = panel.list()->verticalScrollBar();
  // setValue clamps to the maximum, so without this range the bar would never reach 40 and the
  // later checks would mean nothing.
  ASSERT_GT(bar->maximum(), 40);
  bar->setValue(40);
  day.push_back(event(1, at(10), 20));
  panel.set_events(day, {{1, "CAM01"}, {2, "CAM02"}});  // the 30 s reload of today
  EXPECT_EQ(bar->value(), 40);
  EXPECT_EQ(panel.list()->count(), 61);
  panel.cam_filter()->setCurrentIndex(2);  // fewer rows: as far down as they reach
  EXPECT_EQ(bar->value(), std::min(40, bar->maximum()));
  // Rules out a pass with both sides at 0, which would happen if the shorter list did not scroll
  // at all.
  EXPECT_GT(bar->value(), 0);
  EXPECT_EQ(panel.list()->count(), 30);
}

TEST_F(EventPanelTest, ClicksKeysAndControlsSignal) {
  panel.set_events({event(1, at(8), 30), event(2, at(8, 5), 30)}, {{1, "CAM01"}, {2, "CAM02"}});
  // Shown first, so that the list is laid out before the row's rectangle is taken as the place to
  // click.
  panel.show();
  const QPoint second = panel.list()->visualItemRect(panel.list()->item(1)).center();
  mouse(QEvent::MouseButtonPress, second);
  mouse(QEvent::MouseButtonRelease, second);
  ASSERT_EQ(clicked.size(), 1u);  // a single click
  EXPECT_EQ(clicked[0], panel.events()[1]);

  clicked.clear();
  // The sequence Qt sends for a real double click: the second press arrives as
  // MouseButtonDblClick. The first pair gives one signal and the double click another; the last
  // release must add none.
  mouse(QEvent::MouseButtonPress, second);
  mouse(QEvent::MouseButtonRelease, second);
  mouse(QEvent::MouseButtonDblClick, second);
  mouse(QEvent::MouseButtonRelease, second);
  EXPECT_EQ(clicked.size(), 2u);  // the click, then the activation

  clicked.clear();
  // Making row 0 current must not signal by itself: the count of one below belongs to Return. The
  // key goes to the list, not to its viewport.
  panel.list()->setCurrentRow(0);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(panel.list(), &enter);
  ASSERT_EQ(clicked.size(), 1u);
  EXPECT_EQ(clicked[0], panel.events()[0]);

  // setChecked signals only on a change, so receiving true first also shows that the box starts
  // unchecked.
  panel.skip()->setChecked(true);
  panel.skip()->setChecked(false);
  EXPECT_EQ(skips, (std::vector<bool>{true, false}));
  panel.set_events({}, {});  // a reload never touches the box
  EXPECT_EQ(skips.size(), 2u);
  panel.reload_button()->click();
  EXPECT_EQ(refreshes, 1);
}

}  // namespace
}  // namespace korvessa::gui::playback
