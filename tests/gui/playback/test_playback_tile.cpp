// The playback tile's video side with a fake player: its player's life, the text line, still
// images and mouse input.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTemporaryDir>

#include "gui/playback/fakes.h"
#include "gui/common/workers.h"
#include "gui/playback/playback_tile.h"
#include "support/gui_wait.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"

namespace korvessa::gui::playback {
namespace {

const QDate DAY(2024, 5, 1);

std::shared_ptr<const config::Camera> camera(int number, const QString& name = {}) {
  auto cam = std::make_shared<config::Camera>();
  cam->number = number;
  cam->name = name;
  return cam;
}

recordings::Segment seg(LocalTime a, LocalTime b, Tier tier = Tier::main) {
  recordings::Segment s;
  s.camera = 7;
  s.start = a;
  s.end = b;
  s.path = "/r/x.mkv";
  s.tier = tier;
  return s;
}

TEST(PlaybackOverlay, NameTimeAndTheLightRecordingMark) {
  const LocalTime t = wall::local_time(DAY, 13, 45, 7);
  struct Case {
    const char* what;
    bool show_time;
    std::optional<LocalTime> shown;
    bool sub;
    int height;
    QString want;
  } cases[] = {
      {"time", true, t, false, 360,
       "{\\an7\\pos(10,6)\\fs20\\bord1.5\\shad0\\1c&HFFFFFF&\\3c&H000000&\\fnSans\\q2}"
       "CAM07 - a/b(c)    01/05/2024 13:45:07"},
      {"sub without time", false, t, true, 1080,
       "{\\an7\\pos(13,8)\\fs26\\bord1.5\\shad0\\1c&HFFFFFF&\\3c&H000000&\\fnSans\\q2}"
       "CAM07 - a/b(c)    [bản nhẹ]"},
      {"nothing shown yet", true, std::nullopt, true, 0,
       "{\\an7\\pos(5,3)\\fs11\\bord1.5\\shad0\\1c&HFFFFFF&\\3c&H000000&\\fnSans\\q2}"
       "CAM07 - a/b(c)    [bản nhẹ]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(playback_overlay_event("CAM07 - a\\b{c}", c.show_time, c.shown, c.sub, c.height),
              c.want)
        << c.what;
}

struct PlaybackTileTest : ::testing::Test {
  korvessa::testing::SimClock clock;
  std::shared_ptr<testing::Hold> disk = std::make_shared<testing::Hold>();  // a look at the disk
  std::vector<std::shared_ptr<testing::FakeFile>> files;
  std::vector<std::pair<unsigned long long, QString>> made;
  bool exposed = true;
  std::unique_ptr<PlaybackTile> tile;

  PlaybackTileTest() {
    PlaybackEnv env;
    env.clock = &clock;
    env.surface_exposed = [this](QWidget*) { return exposed; };
    env.create_player = [this](unsigned long long wid, const QString& code) {
      files.push_back(std::make_shared<testing::FakeFile>());
      made.push_back({wid, code});
      return std::make_unique<testing::FakeFilePlayer>(files.back());
    };
    env.file_exists = [disk = disk](const QString&) {
      disk->pass();
      return false;
    };
    tile = std::make_unique<PlaybackTile>(nullptr, env);
    tile->resize(640, 360);
  }
  ~PlaybackTileTest() override {
    disk->set(false);
    korvessa::testing::wait_until([] { return pending_tasks() == 0; }, 10000);
  }
  void send(QObject* to, QEvent::Type type, Qt::MouseButton button) {
    QMouseEvent e(type, QPointF(20, 20), QPointF(120, 220), button, button, Qt::NoModifier);
    QApplication::sendEvent(to, &e);
  }
};

TEST_F(PlaybackTileTest, MakesOnePlayerAtTheFirstLoadAndReplacesItOnlyWhenReleased) {
  EXPECT_EQ(tile->placeholder()->text(), "Chọn camera bên trái");
  tile->set_source(nullptr, {});
  tile->set_source(camera(7), {seg(wall::local_time(DAY, 13), wall::local_time(DAY, 14))});
  EXPECT_TRUE(files.empty());
  tile->seek(wall::local_time(DAY, 13, 45, 7), true);
  tile->seek(wall::local_time(DAY, 13, 50), true);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].second, "CAM07");
  EXPECT_EQ(made[0].first, tile->surface()->winId());
  EXPECT_TRUE(tile->surface_shown());
  tile->release();
  EXPECT_FALSE(tile->has_player());
  tile->seek(wall::local_time(DAY, 13, 50), true);
  EXPECT_EQ(made.size(), 2u);
}

// A file the player failed: whether it is still there is looked at on a worker, so a disk that
// does not answer leaves the tile working; the cause is said when the answer comes, and an
// answer for a file the tile has left, or for a tile gone, is dropped.
TEST_F(PlaybackTileTest, AFailedFileIsLookedAtOffTheGuiThread) {
  const auto t = [](int m, int s = 0) { return wall::local_time(DAY, 13, m, s); };
  tile->set_source(camera(7), {seg(t(0), wall::local_time(DAY, 14))});
  const QString chosen = tile->placeholder()->text();
  disk->set(true);
  tile->seek(t(45, 7), true);
  files.back()->load = live::FileLoad::failed;
  EXPECT_EQ(tile->tick(), t(45, 7));
  ASSERT_TRUE(korvessa::testing::wait_until([&] { return disk->calls() == 1; }, 5000));
  // The disk holds its answer: the tile goes on answering and says nothing wrong meanwhile.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tile->tick(), t(45, 7));
  QCoreApplication::processEvents();
  EXPECT_EQ(tile->placeholder()->text(), chosen);
  EXPECT_TRUE(tile->surface_shown());
  disk->set(false);
  ASSERT_TRUE(korvessa::testing::wait_until([&] { return !tile->surface_shown(); }, 5000));
  EXPECT_EQ(tile->placeholder()->text(), "CAM07\nKhông mở được bản ghi lúc 13:45:07 (tệp không còn)");
  EXPECT_FALSE(disk->came_on_gui_thread());
  EXPECT_EQ(disk->calls(), 1);

  // Seeked elsewhere before the answer: it is dropped, the other moment plays.
  clock.advance(FAILED_RETRY_S);
  disk->set(true);
  tile->seek(t(10), true);
  files.back()->load = live::FileLoad::failed;
  tile->tick();
  ASSERT_TRUE(korvessa::testing::wait_until([&] { return disk->calls() == 2; }, 5000));
  tile->seek(t(20), true);
  disk->set(false);
  ASSERT_TRUE(korvessa::testing::wait_until([] { return pending_tasks() == 0; }, 5000));
  QCoreApplication::processEvents();
  EXPECT_TRUE(tile->surface_shown());
  EXPECT_TRUE(tile->day().current());
  EXPECT_EQ(tile->day().trouble_at(t(20)), std::nullopt);

  // The tile closed before the answer: nothing is delivered to it.
  disk->set(true);
  files.back()->load = live::FileLoad::failed;
  tile->tick();
  ASSERT_TRUE(korvessa::testing::wait_until([&] { return disk->calls() == 3; }, 5000));
  tile.reset();
  disk->set(false);
  EXPECT_TRUE(korvessa::testing::wait_until([] { return pending_tasks() == 0; }, 5000));
}

TEST_F(PlaybackTileTest, SnapshotsAreNamedByTheRecordedMomentAndNeverCollide) {
  QTemporaryDir tmp;
  const QString folder = tmp.filePath("shots/pb");
  tile->set_source(camera(7), {seg(wall::local_time(DAY, 13), wall::local_time(DAY, 14))});
  EXPECT_EQ(tile->snapshot(folder).path, std::nullopt);  // nothing shown: no folder either
  EXPECT_FALSE(QDir(folder).exists());

  tile->seek(wall::local_time(DAY, 13, 45, 7), true);
  files.back()->pos = 2707.0;
  const auto first = tile->snapshot(folder).path;
  const auto second = tile->snapshot(folder).path;
  ASSERT_TRUE(first && second);
  EXPECT_EQ(QFileInfo(*first).fileName(), "2024-05-01-13-45-07-07.jpg");
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(QFileInfo::exists(*first) && QFileInfo::exists(*second));
  EXPECT_EQ(files.back()->last("screenshot-to-file").value(2), "video");

  // Told only as the player answers: a picture it could not write leaves no empty file.
  std::vector<std::pair<QString, bool>> told;
  QObject::connect(tile.get(), &PlaybackTile::snapshot_finished,
                   [&](const QString& p, bool saved) { told.push_back({p, saved}); });
  const auto good = tile->snapshot(folder).path;
  files.back()->reply_error = "error running command";
  const auto full = tile->snapshot(folder).path;
  ASSERT_TRUE(good && full);
  ASSERT_EQ(told.size(), 2);
  EXPECT_EQ(told[0], std::make_pair(*good, true));
  EXPECT_EQ(told[1], std::make_pair(*full, false));
  EXPECT_TRUE(QFileInfo(*good).size() > 0);
  EXPECT_FALSE(QFileInfo::exists(*full));
  // The outcome also shows on the picture for a few seconds (full screen hides the status bar).
  EXPECT_TRUE(files.back()->last("osd-overlay").value(3).endsWith(live::SNAPSHOT_NOT_SAVED));
  tile->update_overlay();
  EXPECT_TRUE(files.back()->last("osd-overlay").value(3).endsWith(live::SNAPSHOT_NOT_SAVED));
  clock.advance(live::NOTE_SECONDS);
  tile->update_overlay();
  EXPECT_FALSE(files.back()->last("osd-overlay").value(3).contains(live::SNAPSHOT_NOT_SAVED));
  files.back()->reply_error.reset();

  // A folder that cannot be made (a file stands in its way): not saved, told on the picture, and
  // no command reaches the player.
  korvessa::testing::write_file(tmp.filePath("file"), "x");
  const int asked = files.back()->count("screenshot-to-file");
  const live::Snapshot refused = tile->snapshot(tmp.filePath("file/shots"));
  EXPECT_TRUE(refused.folder_refused);
  EXPECT_EQ(refused.path, std::nullopt);
  EXPECT_EQ(files.back()->count("screenshot-to-file"), asked);
  EXPECT_TRUE(files.back()->last("osd-overlay").value(3).endsWith(live::SNAPSHOT_NOT_SAVED));
  ASSERT_TRUE(tile->note());
  EXPECT_TRUE(tile->note()->failed);
  EXPECT_EQ(told.size(), 2u);

  files.back()->pos.reset();  // the player has no frame: refused, nothing returned
  clock.advance(60);
  const live::Snapshot none = tile->snapshot(folder);
  EXPECT_EQ(none.path, std::nullopt);
  EXPECT_FALSE(none.folder_refused);
}

TEST_F(PlaybackTileTest, TheOverlayFollowsTheTileAndTheSurfaceSize) {
  tile->set_source(camera(7), {seg(wall::local_time(DAY, 13), wall::local_time(DAY, 14), Tier::sub)});
  tile->update_overlay();  // no player: nothing to send
  tile->surface()->resize(636, 356);  // as laid out in the tile (a hidden one is not)
  tile->seek(wall::local_time(DAY, 13, 0, 1), true);
  tile->set_overlay(false, false);
  const QStringList cmd = files.back()->last("osd-overlay");
  ASSERT_EQ(cmd.size(), 9);
  EXPECT_TRUE(cmd[3].endsWith("CAM07    [bản nhẹ]")) << cmd[3].toStdString();
  EXPECT_EQ(cmd.mid(4), (QStringList{QString::number(tile->surface()->width()),
                                     QString::number(tile->surface()->height()), "0", "no", "no"}));
  const auto aspects = files.back()->properties.size();
  tile->surface()->resize(300, 200);  // stretched: the new ratio goes to the player
  QResizeEvent resized(QSize(300, 200), QSize(640, 360));  // a hidden widget gets none by itself
  QApplication::sendEvent(tile->surface(), &resized);
  EXPECT_EQ(files.back()->property("options/video-aspect-override"), "300:200");
  EXPECT_GT(files.back()->properties.size(), aspects);
}

TEST_F(PlaybackTileTest, MouseGivesClicksMenusAndDoubleClicks) {
  std::vector<QString> seen;
  QObject::connect(tile.get(), &PlaybackTile::clicked, [&](PlaybackTile*) { seen.push_back("click"); });
  QObject::connect(tile.get(), &PlaybackTile::double_clicked,
                   [&](PlaybackTile*) { seen.push_back("double"); });
  QObject::connect(tile.get(), &PlaybackTile::menu_requested,
                   [&](PlaybackTile*, QPoint p) { seen.push_back(QStringLiteral("menu %1,%2").arg(p.x()).arg(p.y())); });
  send(tile->surface(), QEvent::MouseButtonPress, Qt::RightButton);
  send(tile->surface(), QEvent::MouseButtonDblClick, Qt::LeftButton);
  send(tile.get(), QEvent::MouseButtonPress, Qt::LeftButton);
  EXPECT_EQ(seen, (std::vector<QString>{"click", "menu 120,220", "double", "click"}));
  tile->set_selected(true);
  EXPECT_TRUE(tile->property("selected").toBool());
}

}  // namespace
}  // namespace korvessa::gui::playback
