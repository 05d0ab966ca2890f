// The playback screen over a real recording tree, with fake players and a simulated clock.
#include <gtest/gtest.h>

#include <utime.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QScrollArea>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <map>

#include "core/base/fileio.h"
#include "core/events/event_store.h"
#include "core/model/config.h"
#include "gui/playback/event_panel.h"
#include "gui/playback/fakes.h"
#include "gui/playback/playback_view.h"
#include "gui/playback/timeline.h"
#include "gui/common/workers.h"
#include "support/gui_wait.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"
#include "support/unreadable.h"

namespace korvessa::gui::playback {
namespace {

const QDate DAY(2025, 3, 14);
LocalTime at(int h, int m = 0, int s = 0, QDate d = DAY) { return wall::local_time(d, h, m, s); }

TEST(PlaybackTexts, SpeedsAndSpans) {
  const char* speeds[] = {"1/8x", "1/4x", "1/2x", "1x", "2x", "4x", "8x", "16x"};
  for (std::size_t i = 0; i < SPEEDS.size(); ++i) EXPECT_EQ(speed_label(SPEEDS[i]), speeds[i]);
  struct Case {
    int seconds;
    const char* text;
  } spans[] = {{86400, "24 giờ"}, {43200, "12 giờ"}, {3600, "1 giờ"},  {3700, "1 giờ"},
               {5400, "1.5 giờ"}, {9000, "2.5 giờ"}, {3599, "60 phút"}, {1800, "30 phút"},
               {90, "2 phút"},    {150, "2 phút"},   {210, "4 phút"},   {59, "59 giây"},
               {0, "0 giây"}};
  for (const auto& c : spans) EXPECT_EQ(zoom_label(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
  EXPECT_EQ(sync_tolerance(0.25), 1.5);
  EXPECT_EQ(sync_tolerance(16), 24);
}

// Two cameras' day in the tree layout: camera 1 from 08:00 to 09:00 in two files, camera 2 from
// 08:30 to 09:00; both record again from 10:00 to 10:10.
struct PlaybackViewTest : ::testing::Test {
  korvessa::testing::TempHome home;
  korvessa::testing::SimClock clock{QDateTime(DAY, QTime(12, 0))};
  config::Config config;
  std::map<QString, std::vector<std::shared_ptr<testing::FakeFile>>> players;  // by camera code
  // The data folder's hold on the next read of the day's events (a slow or hung disk).
  std::shared_ptr<testing::Hold> reads = std::make_shared<testing::Hold>();
  std::shared_ptr<std::atomic<bool>> hold_next_read = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<PlaybackView> view;
  QStringList messages;

  PlaybackViewTest() {
    config.settings.recordings_dir = home.root() + "/rec";
    config.settings.snapshot_dir = home.root() + "/shots";
    for (int n : {1, 2}) {
      auto cam = std::make_shared<config::Camera>();
      cam->number = n;
      config.cameras.push_back(cam);
    }
    record(1, at(8), at(8, 30));
    record(1, at(8, 30), at(9));
    record(2, at(8, 30), at(9));
    record(1, at(10), at(10, 10));
    record(2, at(10), at(10, 10));
    PlaybackEnv env;
    env.clock = &clock;
    env.surface_exposed = [](QWidget*) { return true; };
    env.create_player = [this](unsigned long long, const QString& code) {
      players[code].push_back(std::make_shared<testing::FakeFile>());
      return std::make_unique<testing::FakeFilePlayer>(players[code].back());
    };
    env.read_events = [reads = reads, hold = hold_next_read](QDate day, const std::vector<int>& cams) {
      if (hold->exchange(false)) reads->pass();
      return events::load(day, cams);
    };
    view = std::make_unique<PlaybackView>(config, env);
    QObject::connect(view.get(), &PlaybackView::message, [this](const QString& m) { messages << m; });
  }
  ~PlaybackViewTest() override {
    reads->set(false);
    korvessa::testing::wait_until([] { return pending_tasks() == 0; }, 10000);
  }
  void record(int cam, LocalTime a, LocalTime b) {
    const QString dir = recordings::day_dir(config.settings.recordings_dir, cam, DAY);
    fileio::make_folders(dir, "test");
    const QString path = dir + "/" + recordings::segment_name(a, cam);
    korvessa::testing::write_file(path, std::string(4096, 'x'));
    const double end = wall::to_epoch(b);
    struct utimbuf times{time_t(end), time_t(end)};
    ::utime(QFile::encodeName(path).constData(), &times);
  }
  testing::FakeFile& file(const char* code) { return *players.at(code).back(); }
  int loads(const char* code) { return players.count(code) ? file(code).count("loadfile") : 0; }
  void open_day() {
    view->reload_cameras();
    view->calendar()->setSelectedDate(DAY);  // the operator picks the day
  }
  // The answers of the screen's workers (a failed file's look at the disk, the day's events)
  // delivered.
  void settle() { ASSERT_TRUE(korvessa::testing::wait_until([] { return pending_tasks() == 0; }, 10000)); }
};

TEST_F(PlaybackViewTest, StartsIdleWithOneSelectedTile) {
  EXPECT_EQ(view->tiles().size(), 16u);
  EXPECT_EQ(view->speed_index(), 3);
  EXPECT_FALSE(view->playing() || view->active() || view->position());
  EXPECT_EQ(view->selected(), view->tiles()[0]);
  EXPECT_FALSE(view->tiles()[1]->isVisibleTo(view.get()));
  EXPECT_EQ(view->calendar()->maximumDate(), DAY);
  EXPECT_TRUE(players.empty());
}

TEST_F(PlaybackViewTest, TheCalendarsLatestDayFollowsTheClock) {
  clock.set_now(QDateTime(DAY.addDays(1), QTime(0, 0, 5)));  // past midnight, still running
  view->activate();
  EXPECT_EQ(view->calendar()->maximumDate(), DAY.addDays(1));
  view->open_at({1}, at(0, 0, 1, DAY.addDays(1)));  // "now" opens today, not yesterday
  EXPECT_EQ(view->day(), DAY.addDays(1));
  EXPECT_EQ(view->calendar()->selectedDate(), DAY.addDays(1));
  EXPECT_EQ(view->timeline()->day(), DAY.addDays(1));
  view->deactivate();
}

TEST_F(PlaybackViewTest, ADayOpensAtItsFirstRecordingAndPlaysInStep) {
  open_day();
  EXPECT_EQ(view->position(), at(8));
  EXPECT_TRUE(view->playing());
  EXPECT_EQ(view->timeline()->rows().size(), 2u);
  EXPECT_EQ(loads("CAM01"), 1);
  EXPECT_FALSE(players.count("CAM02"));  // nothing recorded at 08:00: an exact seek loads nothing
  view->activate();

  // While the first file opens nothing is readable yet: the tile reports the moment it opens,
  // so the ticks neither move the position nor reload anything.
  for (int i = 0; i < 8; ++i) view->tick();
  EXPECT_EQ(view->position(), at(8));
  EXPECT_EQ(loads("CAM01"), 1);

  view->seek(at(8, 40));
  file("CAM01").pos = 600.0;
  file("CAM02").pos = 600.0;
  view->tick();
  EXPECT_EQ(view->position(), at(8, 40));
  EXPECT_EQ(view->time_label()->text(), "14/03/2025  08:40:00");

  const int follower_loads = loads("CAM02");
  file("CAM02").pos = 601.5;  // within the tolerance: left alone
  for (int i = 0; i < 4; ++i) view->tick();
  EXPECT_EQ(loads("CAM02"), follower_loads);
  file("CAM02").pos = 604.0;  // drifted beyond it: pulled back to the master on the fourth tick
  for (int i = 0; i < 4; ++i) view->tick();
  EXPECT_EQ(loads("CAM02"), follower_loads + 1);
  EXPECT_EQ(file("CAM02").last("loadfile").value(3), "start=600.000,demuxer=mkv");
  EXPECT_EQ(loads("CAM01"), 2);  // the master itself is never pulled
  view->deactivate();
}

// The master's file cannot be opened: the master role passes to a tile that plays, nobody is
// pulled back to the moment the bad file was opened, and the bad file is not loaded again and
// again; the tile joins again at its next file.
TEST_F(PlaybackViewTest, AMasterWhoseFileFailsLetsTheOthersPlayOn) {
  open_day();
  view->activate();
  view->seek(at(8, 40));
  file("CAM01").load = live::FileLoad::failed;
  file("CAM02").pos = 600.0;
  view->tick();
  settle();
  view->tick();
  EXPECT_EQ(view->master(), view->tiles()[1]);
  EXPECT_EQ(view->position(), at(8, 40));
  const int bad_loads = loads("CAM01"), good_loads = loads("CAM02");
  for (int second = 1; second <= 3; ++second) {
    file("CAM02").pos = 600.0 + second;
    for (int i = 0; i < 4; ++i) view->tick();
    EXPECT_EQ(view->position(), at(8, 40, second));
  }
  EXPECT_EQ(loads("CAM01"), bad_loads);
  EXPECT_EQ(loads("CAM02"), good_loads);
  // The text follows the master's moment, which still lies in the file it cannot open.
  EXPECT_EQ(view->tiles()[0]->placeholder()->text().toStdString(),
            "CAM01\nKhông mở được bản ghi lúc 08:40:03 (tệp hỏng)");

  view->seek(at(10, 0, 1));  // its next file plays
  EXPECT_EQ(loads("CAM01"), bad_loads + 1);
  EXPECT_EQ(file("CAM01").last("loadfile").value(3), "start=1.000,demuxer=mkv");
  view->deactivate();
}

// With one camera shown nobody else plays on: the screen goes on with the recording after the
// file it cannot open instead of landing in that file again and ending there.
TEST_F(PlaybackViewTest, OneCameraGoesOnAfterAFileItCannotOpen) {
  view->reload_cameras();
  view->open_at({1}, at(8, 40));
  view->activate();
  ASSERT_GE(loads("CAM01"), 1);
  file("CAM01").load = live::FileLoad::failed;
  view->tick();
  settle();
  for (int i = 0; i < 4; ++i) view->tick();
  EXPECT_TRUE(view->playing());
  EXPECT_EQ(view->position(), at(10));
  EXPECT_TRUE(file("CAM01").last("loadfile").value(1).endsWith(recordings::segment_name(at(10), 1)))
      << file("CAM01").last("loadfile").join(' ').toStdString();
  EXPECT_EQ(file("CAM01").last("loadfile").value(3), "start=0.000,demuxer=mkv");
  EXPECT_FALSE(messages.join('\n').contains(QString::fromUtf8("Không có bản ghi")))
      << messages.join('\n').toStdString();
  // The bar says what kept the file from playing, not that nothing was recorded.
  EXPECT_TRUE(messages.join('\n').contains(
      QRegularExpression(QString::fromUtf8("Không mở được bản ghi lúc 08:40:0\\d \\(tệp hỏng\\) – chuyển tới 10:00:00"))))
      << messages.join('\n').toStdString();
  view->deactivate();
}

// A change of the cameras shown keeps the moment, also through a choice of none on the way, and
// says nothing of a recording that is there.
TEST_F(PlaybackViewTest, AChangeOfCamerasKeepsTheMomentShown) {
  view->reload_cameras();
  view->open_at({1}, at(8, 13, 35));
  view->activate();
  messages.clear();
  QListWidgetItem* cam1 = view->camera_list()->item(0);
  cam1->setCheckState(Qt::Unchecked);
  EXPECT_EQ(view->position(), at(8, 13, 35));
  EXPECT_EQ(view->timeline()->position(), at(8, 13, 35));
  cam1->setCheckState(Qt::Checked);
  EXPECT_EQ(view->position(), at(8, 13, 35));
  EXPECT_EQ(file("CAM01").last("loadfile").value(3), "start=815.000,demuxer=mkv");
  view->camera_list()->item(1)->setCheckState(Qt::Checked);  // nothing at 08:13:35: that tile says so
  EXPECT_EQ(view->position(), at(8, 13, 35));
  EXPECT_EQ(view->tiles()[1]->placeholder()->text(), QString::fromUtf8("CAM02\nKhông có bản ghi lúc 08:13:35"));
  EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
  view->deactivate();
}

// The master's picture stands still while the screen plays (a file damaged in its middle): the
// tile gives the file up as one it cannot open, the master role passes to the tile that plays, and
// the screen's clock moves again.
TEST_F(PlaybackViewTest, AMasterWhosePictureStopsLetsTheOthersPlayOn) {
  open_day();
  view->activate();
  view->seek(at(8, 40));
  view->set_playing(true);
  ASSERT_EQ(view->master(), view->tiles()[0]);
  file("CAM01").pos = 600.0;  // stands still from here on
  // The other camera plays from wherever it was last loaded.
  int seen = -1;
  double since = 0;
  auto quarter = [&] {
    clock.advance(0.25);
    if (loads("CAM02") != seen) {
      seen = loads("CAM02");
      since = 0;
    }
    since += 0.25;
    const double start = file("CAM02").last("loadfile").value(3).section(u',', 0, 0).mid(6).toDouble();
    file("CAM02").pos = start + since;
    view->tick();
  };
  for (int q = 0; q < (STALL_S - 1) * 4; ++q) quarter();
  EXPECT_EQ(view->master(), view->tiles()[0]) << "a few still seconds are no stall yet";
  EXPECT_EQ(view->position(), at(8, 40));
  for (int q = 0; q < 3 * 4; ++q) quarter();
  EXPECT_EQ(view->master(), view->tiles()[1]);
  // Its text follows the new master's moment, which still lies in the file it gave up.
  EXPECT_TRUE(view->tiles()[0]->placeholder()->text().startsWith(
      QString::fromUtf8("CAM01\nKhông xem tiếp được bản ghi lúc 08:40:0")))
      << view->tiles()[0]->placeholder()->text().toStdString();
  const int bad_loads = loads("CAM01");
  const LocalTime moving = *view->position();
  for (int q = 0; q < 4 * 4; ++q) quarter();
  EXPECT_GT(*view->position(), plus_seconds(moving, 3));
  EXPECT_EQ(loads("CAM01"), bad_loads);
  EXPECT_TRUE(view->playing());
  view->deactivate();
}

// The master's picture stands in a pause recorded in its file (the player holds a picture 40 s
// on): the other camera keeps the screen's moment and is never pulled back, the standing tile is
// left to wait, and when its picture moves again off the screen's moment it is brought to that
// moment, not the screen to it.
TEST_F(PlaybackViewTest, AMasterStandingInARecordedPauseHoldsNoOtherCamera) {
  open_day();
  view->activate();
  view->seek(at(8, 40));
  ASSERT_EQ(view->master(), view->tiles()[0]);
  file("CAM01").pos = 600.0;
  file("CAM01").read = 640.0;
  const int paused_loads = loads("CAM01"), other_loads = loads("CAM02");
  double other = 600.0;
  auto quarter = [&] {
    clock.advance(0.25);
    other += 0.25;
    file("CAM02").pos = other;
    view->tick();
  };
  for (int q = 0; q < 30 * 4; ++q) quarter();  // longer than a stall, shorter than the pause
  EXPECT_EQ(view->master(), view->tiles()[1]);
  EXPECT_EQ(view->position(), at(8, 40, 30));
  EXPECT_EQ(loads("CAM02"), other_loads);
  EXPECT_EQ(loads("CAM01"), paused_loads);
  EXPECT_TRUE(view->tiles()[0]->day().current());

  file("CAM01").pos = 650.0;  // its picture moves again, 20 s ahead of the screen
  for (int q = 0; q < 4; ++q) quarter();
  EXPECT_EQ(loads("CAM01"), paused_loads + 1);
  EXPECT_EQ(file("CAM01").last("loadfile").value(3), "start=631.000,demuxer=mkv");
  EXPECT_EQ(loads("CAM02"), other_loads);
  EXPECT_EQ(view->position(), at(8, 40, 31));
  view->deactivate();
}

// A note on a file belongs to that file: once the screen's moment has left the file the tile
// could not open for the plain gap after it, the tile says so rather than keeping the file's
// note.
TEST_F(PlaybackViewTest, ANoteOnAFileGoesWhenTheGapAfterItStarts) {
  record(2, at(9), at(9, 10));
  open_day();
  view->activate();
  view->seek(at(8, 59, 50));
  file("CAM01").load = live::FileLoad::failed;
  file("CAM02").pos = 1790.0;
  view->tick();
  settle();
  view->tick();
  ASSERT_EQ(view->master(), view->tiles()[1]);
  QLabel* note = view->tiles()[0]->placeholder();
  for (int second = 1; second < 10; ++second) {
    file("CAM02").pos = 1790.0 + second;
    for (int i = 0; i < 4; ++i) view->tick();
  }
  EXPECT_EQ(note->text().toStdString(), "CAM01\nKhông mở được bản ghi lúc 08:59:59 (tệp hỏng)");
  file("CAM02").pos = 1800.0;
  file("CAM02").eof = true;
  view->tick();  // the master goes on with its 09:00 file
  ASSERT_EQ(view->position(), at(9));
  for (int second = 0; second < 3; ++second) {
    file("CAM02").pos = second;
    for (int i = 0; i < 4; ++i) view->tick();
  }
  EXPECT_TRUE(note->text().startsWith(QString::fromUtf8("CAM01\nKhông có bản ghi lúc 09:00:0")))
      << note->text().toStdString();
  view->deactivate();
}

// A file that ends before its recording's end leaves a gap up to that end: a tile that follows
// another shows no picture of its next file until the screen's moment gets there.
TEST_F(PlaybackViewTest, AGapAfterAFileCutShortShowsNoLaterPicture) {
  record(1, at(9), at(9, 10));
  record(2, at(9), at(9, 10));
  open_day();
  view->activate();
  view->select(view->tiles()[1]);
  view->seek(at(8, 59, 30));
  constexpr double CUT_AT = 1775;  // camera 1's 08:30 file really ends at 08:59:35
  // Each player plays its last load from its start, as far as its file goes.
  std::map<QString, double> played;
  auto play = [&](const char* code, double cut) {
    testing::FakeFile& f = file(code);
    const QStringList load = f.last("loadfile");
    const QString key = code + load.join(' ') + QString::number(f.count("loadfile"));
    const double at_start = load.value(3).section(u',', 0, 0).mid(6).toDouble();
    const double pos = at_start + played[key];
    played[key] += 0.25;
    const bool cut_file = load.value(1).endsWith(recordings::segment_name(at(8, 30), 1));
    f.pos = cut_file ? std::min(pos, cut) : pos;
    f.eof = cut_file ? pos >= cut : pos >= 1800;
  };
  int later_picture = 0;  // ticks on which camera 1 held its 09:00 file before 09:00
  for (int q = 0; q < 28 * 4 && *view->position() < at(9); ++q) {
    play("CAM01", CUT_AT);
    play("CAM02", 1e9);
    view->tick();
    const auto& cur = view->tiles()[0]->day().current();
    if (*view->position() < at(9) && cur && cur->start == at(9)) ++later_picture;
  }
  ASSERT_GE(*view->position(), at(8, 59, 55));
  EXPECT_LE(later_picture, 3) << "the next file stood for " << later_picture / 4.0 << " s";
  EXPECT_TRUE(view->tiles()[0]->placeholder()->text().startsWith(QString::fromUtf8("CAM01\nKhông có bản ghi lúc 08:59:3")))
      << view->tiles()[0]->placeholder()->text().toStdString();
  view->deactivate();
}

// A camera added today has no files yet when the screen lists the day; once its files are there
// its row gets its bars and its tile can play them, while the other tiles play on undisturbed.
TEST_F(PlaybackViewTest, ACameraAddedTodayGetsItsBarsOnceItsFilesAreThere) {
  auto added = std::make_shared<config::Camera>();
  added->number = 3;
  config.cameras.push_back(added);
  open_day();
  view->activate();
  korvessa::testing::wait_until([] { return false; }, 200);  // the page's own listing on showing
  const auto& rows = view->timeline()->rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[2].segments.empty());
  EXPECT_FALSE(view->tiles()[2]->has_data());

  file("CAM01").pos = 0;  // camera 1's first file has opened, and the operator paused
  view->tick();
  view->set_playing(false);
  record(3, at(11, 50), at(11, 59));
  record(1, at(11, 0), at(11, 30));
  const int loads1 = loads("CAM01");
  clock.advance(TODAY_RELIST_S);
  view->tick();
  settle();
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(rows[2].segments.size(), 1u);
  EXPECT_EQ(rows[2].segments[0].start, at(11, 50));
  EXPECT_EQ(rows[0].segments.size(), 4u);  // the new file of a camera shown before too
  EXPECT_TRUE(view->tiles()[2]->has_data());
  EXPECT_EQ(view->tiles()[2]->placeholder()->text(), QString::fromUtf8("CAM03\nChọn thời điểm trên thanh thời gian"));
  EXPECT_EQ(loads("CAM01"), loads1);
  view->seek(at(11, 55));
  EXPECT_EQ(loads("CAM03"), 1);
  view->deactivate();
}

TEST_F(PlaybackViewTest, SeeksAcrossACommonGapAndStopAfterTheLastRecording) {
  open_day();
  view->seek(at(9, 30));
  EXPECT_EQ(view->position(), at(10));
  EXPECT_EQ(messages.last(), QString::fromUtf8("Không có bản ghi lúc 09:30:00 – chuyển tới 10:00:00"));
  EXPECT_EQ(file("CAM01").last("loadfile").value(3), "start=0.000,demuxer=mkv");
  EXPECT_EQ(file("CAM02").last("loadfile").value(3), "start=0.000,demuxer=mkv");

  view->seek(at(11));
  EXPECT_EQ(messages.last(), QString::fromUtf8("Không có bản ghi sau 11:00:00"));
  EXPECT_FALSE(view->playing());
  EXPECT_EQ(view->position(), at(11));
  view->jump(-3600);
  EXPECT_EQ(view->position(), at(10));
}

TEST_F(PlaybackViewTest, ExportRequestsCarryWholeSecondsAndRefuseAReversedRange) {
  open_day();
  std::vector<std::tuple<std::vector<int>, LocalTime, LocalTime>> asked;
  QObject::connect(view.get(), &PlaybackView::export_requested,
                   [&](const std::vector<int>& n, LocalTime a, LocalTime b) { asked.push_back({n, a, b}); });
  view->request_export(8 * 3600 + 0.7, 8 * 3600 + 600.9);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(std::get<0>(asked[0]), (std::vector<int>{1, 2}));
  EXPECT_EQ(std::get<1>(asked[0]), at(8));
  EXPECT_EQ(std::get<2>(asked[0]), at(8, 10));

  view->request_export(13 * 3600, 14 * 3600);  // after the clock's 12:00: ends before it starts
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(messages.last(), QString::fromUtf8("Không xuất được: giờ kết thúc trước giờ bắt đầu."));

  view->toggle_maximize(view->tiles()[1]);  // one tile alone: only its camera
  view->request_export(8 * 3600, 9 * 3600);
  EXPECT_EQ(std::get<0>(asked.back()), (std::vector<int>{2}));
}

// A still image the folder keeps from being written is told as a snapshot not saved, like one the
// player could not write, and never as a screen without a picture.
TEST_F(PlaybackViewTest, ASnapshotFolderThatCannotBeMadeIsToldAsNotSaved) {
  open_day();
  view->activate();
  view->seek(at(8, 40));
  file("CAM01").pos = 600.0;
  view->tick();
  korvessa::testing::write_file(home.root() + "/blocker", "x");
  config.settings.snapshot_dir = home.root() + "/blocker/shots";
  view->snapshot();
  EXPECT_EQ(messages.last(), live::SNAPSHOT_NOT_SAVED);
  EXPECT_TRUE(file("CAM01").last("osd-overlay").value(3).endsWith(live::SNAPSHOT_NOT_SAVED));
  EXPECT_EQ(file("CAM01").count("screenshot-to-file"), 0);

  config.settings.snapshot_dir = home.root() + "/shots";
  view->snapshot();
  EXPECT_EQ(file("CAM01").count("screenshot-to-file"), 1);
  EXPECT_EQ(messages.last().left(13), QString::fromUtf8("Đã chụp ảnh: "));
  view->deactivate();
}

TEST_F(PlaybackViewTest, CameraLimitAndTheGrid) {
  for (int n = 3; n <= 17; ++n) {
    auto cam = std::make_shared<config::Camera>();
    cam->number = n;
    config.cameras.push_back(cam);
  }
  view->reload_cameras();
  EXPECT_EQ(view->checked_numbers(), (std::vector<int>{1, 2, 3, 4}));
  for (int i = 4; i < 17; ++i) view->camera_list()->item(i)->setCheckState(Qt::Checked);
  EXPECT_EQ(view->checked_numbers().size(), 16u);
  EXPECT_EQ(messages.last(), QString::fromUtf8("Chỉ xem lại tối đa 16 camera cùng lúc."));
  view->open_at({5, 6, 7, 8, 9}, at(8, 45));
  EXPECT_EQ(view->checked_numbers(), (std::vector<int>{5, 6, 7, 8, 9}));
  int visible = 0;
  for (auto* t : view->tiles()) visible += t->isVisibleTo(view.get());
  EXPECT_EQ(visible, 5);
}

// Sixteen cameras on a 1280x720 screen: the timeline keeps a row per camera but is shown in at
// most a third of the column (its rows scroll), so the pictures keep room; two cameras' rows
// are shown whole.
TEST_F(PlaybackViewTest, SixteenTimelineRowsLeaveThePicturesRoom) {
  const int bound = timeline::height_for_rows(4);
  struct Case {
    int column, timeline, shown;
  } cases[] = {{600, 72, 72}, {600, 380, 200}, {900, 380, 300}, {300, 380, bound}, {300, 72, 72}};
  for (const Case& c : cases) EXPECT_EQ(timeline_room(c.column, c.timeline), c.shown) << c.column << " " << c.timeline;

  for (int n = 3; n <= 16; ++n) {
    auto cam = std::make_shared<config::Camera>();
    cam->number = n;
    config.cameras.push_back(cam);
  }
  view->reload_cameras();
  view->resize(1030, 600);  // the playback page of a maximised window at 1280x720
  view->show();
  std::vector<int> all;
  for (int n = 1; n <= 16; ++n) all.push_back(n);
  view->open_at(all, at(8, 40));
  QApplication::processEvents();
  EXPECT_GE(view->tiles()[0]->height(), 60);
  EXPECT_EQ(view->timeline()->height(), timeline::height_for_rows(16));
  auto* scroll = qobject_cast<QScrollArea*>(view->timeline()->parentWidget()->parentWidget());
  ASSERT_TRUE(scroll);
  EXPECT_LE(scroll->height(), view->height() / 3);
  view->open_at({1, 2}, at(8, 40));
  QApplication::processEvents();
  EXPECT_EQ(scroll->height(), timeline::height_for_rows(2));
}

TEST_F(PlaybackViewTest, LeavingThePageEndsThePlayersAMinuteLater) {
  view->activate();
  open_day();
  view->seek(at(8, 45));
  view->deactivate();
  EXPECT_FALSE(view->playing());
  QTimer* release = nullptr;
  for (QTimer* t : view->findChildren<QTimer*>())
    if (t->interval() == RELEASE_AFTER_MS) release = t;
  ASSERT_TRUE(release && release->isActive() && release->isSingleShot());
  view->activate();  // back within the minute: the players stay
  EXPECT_FALSE(release->isActive());
  QThread::msleep(100);  // the reloads that activation arms run first
  QCoreApplication::processEvents();
  EXPECT_TRUE(view->tiles()[0]->has_player());
  view->deactivate();
  release->start(0);  // the minute has passed
  QCoreApplication::processEvents();
  for (auto* t : view->tiles()) EXPECT_FALSE(t->has_player());
}

TEST_F(PlaybackViewTest, ShutdownEndsEveryPlayer) {
  open_day();
  view->seek(at(8, 45));
  ASSERT_TRUE(view->tiles()[0]->has_player() && view->tiles()[1]->has_player());
  view->shutdown();
  for (auto* t : view->tiles()) EXPECT_FALSE(t->has_player());
}

// A day folder of the month shown that cannot be listed (a failing disk, a wrong owner) costs
// the calendar its marks, never the application, and the day picked still plays.
TEST_F(PlaybackViewTest, AnUnlistableDayFolderLeavesThePageWorking) {
  const QString other = recordings::day_dir(config.settings.recordings_dir, 1, DAY.addDays(-3));
  fileio::make_folders(other, "test");
  korvessa::testing::Unreadable locked(QFileInfo(other).path());
  if (!locked.in_force()) GTEST_SKIP() << "cannot make a folder unreadable here";
  view->activate();
  for (int i = 0; i < 100 && !loads("CAM01"); ++i) {
    QThread::msleep(5);
    QCoreApplication::processEvents();
  }
  EXPECT_GT(loads("CAM01"), 0);
  view->calendar()->setCurrentPage(2025, 2);  // turning the month lists the root again
  view->calendar()->setCurrentPage(2025, 3);
  view->calendar()->setSelectedDate(DAY);
  EXPECT_EQ(view->day(), DAY);
  view->deactivate();
}

// A player that refuses a command (its file failed) leaves the control bar working.
TEST_F(PlaybackViewTest, APlayerRefusingAFrameStepLeavesTheControlsWorking) {
  open_day();
  ASSERT_GT(loads("CAM01"), 0);
  file("CAM01").refused = QStringLiteral("frame-step");
  QToolButton* step = nullptr;
  for (auto* b : view->findChildren<QToolButton*>())
    if (b->toolTip() == QStringLiteral("Tiến 1 khung hình")) step = b;
  ASSERT_NE(step, nullptr);
  EXPECT_NO_THROW(step->click());
  EXPECT_FALSE(view->playing());
  EXPECT_NO_THROW(step->click());
}

events::Event event(int cam, LocalTime a, LocalTime b) {
  events::Event e;
  e.cam = cam;
  e.start = a;
  e.end = b;
  return e;
}

// Events written to the store as the service writes them: the day's events of both cameras in
// view and of a third camera that is not played back.
struct PlaybackEventsTest : PlaybackViewTest {
  PlaybackEventsTest() {
    events::append(event(2, at(8, 40), at(8, 41)));
    events::append(event(1, at(8, 10), at(8, 10, 20)));
    events::append(event(3, at(8, 20), at(8, 21)));
    events::append(event(1, at(10, 5), at(10, 6)));
  }
  // Events on (once their read is delivered) or off.
  void show_events(bool on) {
    view->findChild<QToolButton*>("EventsToggle")->setChecked(on);
    if (on) settle();
  }
  std::vector<LocalTime> starts(const std::vector<events::Event>& evs) {
    std::vector<LocalTime> out;
    for (const auto& e : evs) out.push_back(e.start);
    return out;
  }
  // The colour of the timeline's event band in row `row` at a second of the shown day.
  QString band(int row, double sec) {
    Timeline* tl = view->timeline();
    view->resize(1920, 1000);
    const QImage img = tl->grab().toImage();
    EXPECT_GT(img.width(), 1000);
    const double track = img.width() - 64 - 8;
    const double x = 64 + (sec - tl->view_start()) / tl->span() * track;
    return img.pixelColor(int(x) + 1, 24 + 22 * row + 15).name();
  }
};

TEST_F(PlaybackEventsTest, EventsOfTheCamerasInViewShowWhenSwitchedOn) {
  open_day();
  EventPanel* panel = view->event_panel();
  EXPECT_FALSE(panel->isVisibleTo(view.get()));
  EXPECT_TRUE(view->shown_events().empty());
  EXPECT_EQ(band(0, 8 * 3600 + 10 * 60), "#2fbf4a");  // the recording, no event bar
  view->step_event(1);
  EXPECT_EQ(messages.last(), QString::fromUtf8("Không có sự kiện trong ngày."));

  show_events(true);
  EXPECT_TRUE(panel->isVisibleTo(view.get()));
  EXPECT_EQ(starts(view->shown_events()), (std::vector<LocalTime>{at(8, 10), at(8, 40), at(10, 5)}));
  EXPECT_EQ(panel->list()->count(), 3);
  EXPECT_EQ(panel->codes(), (CameraCodes{{1, "CAM01"}, {2, "CAM02"}}));
  EXPECT_EQ(band(0, 8 * 3600 + 10 * 60 + 5), "#ff9800");  // CAM01's row
  EXPECT_EQ(band(1, 8 * 3600 + 10 * 60 + 5), "#ffffff");  // nothing of CAM02 then
  EXPECT_EQ(band(1, 8 * 3600 + 40 * 60 + 30), "#ff9800");

  // A double-click on a row plays from 3 s before the event, the day view narrowed around it.
  emit panel->list()->itemActivated(panel->list()->item(1));
  EXPECT_EQ(view->position(), at(8, 39, 57));
  EXPECT_TRUE(view->playing());
  EXPECT_EQ(view->timeline()->span(), 1200);
  EXPECT_EQ(view->timeline()->view_start(), 8 * 3600 + 30 * 60);

  view->step_event(-1);
  EXPECT_EQ(view->position(), at(8, 9, 57));
  panel->cam_filter()->setCurrentIndex(1);  // CAM01 only: stepping sees its events alone
  view->step_event(1);
  EXPECT_EQ(view->position(), at(10, 4, 57));
  view->step_event(1);
  EXPECT_EQ(messages.last(), QString::fromUtf8("Đã hết sự kiện theo hướng này."));
}

TEST_F(PlaybackEventsTest, SkipModeJumpsOverStretchesWithoutEventsAndEndsWithHidingThem) {
  open_day();
  view->activate();
  show_events(true);
  view->event_panel()->skip()->setChecked(true);
  EXPECT_TRUE(view->skip_idle());
  view->seek(at(8, 45));  // between events; CAM01's file of 08:30 plays
  file("CAM01").pos = 900.0;
  for (int i = 0; i < 4; ++i) view->tick();
  EXPECT_EQ(view->position(), at(10, 4, 57));  // 3 s before the next event
  EXPECT_TRUE(view->playing());

  view->seek(at(10, 8));  // past the last event: paused once, with a word
  file("CAM01").pos = 480.0;
  for (int i = 0; i < 4; ++i) view->tick();
  EXPECT_FALSE(view->playing());
  EXPECT_EQ(messages.last(), QString::fromUtf8("Hết sự kiện trong ngày."));

  // Today's file gains an event: the 30 s reload shows it.
  view->event_panel()->cam_filter()->setCurrentIndex(1);
  events::append(event(2, at(10, 9), at(10, 9, 30)));
  QTimer* reload = nullptr;
  for (QTimer* t : view->findChildren<QTimer*>())
    if (t->interval() == EVENTS_RELOAD_MS) reload = t;
  ASSERT_TRUE(reload && reload->isActive());
  reload->start(0);
  QCoreApplication::processEvents();
  reload->start(EVENTS_RELOAD_MS);  // once is enough
  settle();
  EXPECT_EQ(view->shown_events().size(), 4u);
  EXPECT_EQ(view->event_panel()->cam_filter()->currentText(), "CAM01");  // the filter stays

  show_events(false);
  EXPECT_FALSE(view->event_panel()->skip()->isChecked());
  EXPECT_FALSE(view->skip_idle());
  EXPECT_TRUE(view->shown_events().empty());
  EXPECT_EQ(view->event_panel()->list()->count(), 0);
  EXPECT_FALSE(view->event_panel()->isVisibleTo(view.get()));
  EXPECT_EQ(band(0, 10 * 3600 + 5 * 60 + 30), "#2fbf4a");
  view->deactivate();
}

// The day's events are read on a worker: the events shown stay until the read is delivered, a
// read for cameras no longer shown is dropped, and turning events off clears at once for good.
TEST_F(PlaybackEventsTest, EventsAreReadOnAWorkerAndAStaleReadIsDropped) {
  open_day();
  show_events(true);
  ASSERT_EQ(starts(view->shown_events()), (std::vector<LocalTime>{at(8, 10), at(8, 40), at(10, 5)}));
  events::append(event(1, at(10, 7), at(10, 8)));
  emit view->event_panel()->refresh_requested();
  EXPECT_EQ(view->shown_events().size(), 3u);  // not read on the GUI thread
  settle();
  EXPECT_EQ(view->shown_events().size(), 4u);

  // The disk holds a read of both cameras while CAM02 is unticked: the read of CAM01 alone shows,
  // and the held one, delivered after it, is dropped.
  const std::vector<LocalTime> cam01{at(8, 10), at(10, 5), at(10, 7)};
  reads->set(true);
  *hold_next_read = true;
  emit view->event_panel()->refresh_requested();
  ASSERT_TRUE(korvessa::testing::wait_until([&] { return reads->calls() == 1; }, 5000));
  view->camera_list()->item(1)->setCheckState(Qt::Unchecked);
  EXPECT_TRUE(view->shown_events().empty());  // CAM02's events are not left on the rows meanwhile
  EXPECT_TRUE(korvessa::testing::wait_until([&] { return starts(view->shown_events()) == cam01; }, 5000));
  reads->set(false);
  settle();
  EXPECT_EQ(starts(view->shown_events()), cam01);

  // Turned off while a read is held: cleared at once, and the read brings nothing back.
  reads->set(true);
  *hold_next_read = true;
  emit view->event_panel()->refresh_requested();
  ASSERT_TRUE(korvessa::testing::wait_until([&] { return reads->calls() == 2; }, 5000));
  show_events(false);
  EXPECT_TRUE(view->shown_events().empty());
  reads->set(false);
  settle();
  EXPECT_TRUE(view->shown_events().empty());
  EXPECT_EQ(view->event_panel()->list()->count(), 0);
}

}  // namespace
}  // namespace korvessa::gui::playback
