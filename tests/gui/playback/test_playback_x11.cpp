// The playback screen with real libmpv players drawing into real X windows, over files that real
// ffmpeg wrote into the recording tree, and over what the real recording service wrote from the
// test camera when files go bad. Runs only on an X display (ctest starts it under xvfb-run);
// elsewhere it skips. Screenshots are kept in <build>/playback-screens for a look.
#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolButton>
#include <QThread>
#include <functional>
#include <memory>

#include "core/base/fileio.h"
#include "core/base/process.h"
#include "core/events/event_store.h"
#include "core/model/config.h"
#include "gui/playback/event_panel.h"
#include "gui/playback/playback_view.h"
#include "gui/playback/timeline.h"
#include "gui/shell/app.h"
#include "core/base/clock.h"
#include "gui/live/mpv_player.h"
#include "support/recording_fixture.h"
#include "support/service_recording.h"
#include "support/x11_helpers.h"
#include "support/x11_watch.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"

namespace korvessa::gui::playback {
namespace {

using korvessa::testing::pump_until;

const QDate DAY(2025, 3, 14);
LocalTime at(int h, int m = 0, int s = 0) { return wall::local_time(DAY, h, m, s); }

class PlaybackOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display (xvfb-run)";
    config.settings.recordings_dir = home.root() + "/rec";
    for (int n : {1, 2}) {
      auto cam = std::make_shared<config::Camera>();
      cam->number = n;
      config.cameras.push_back(cam);
    }
  }
  // `seconds` of ffmpeg's test picture for camera `cam` from `start`, in the tree layout, its
  // modification time at its end as the recorder leaves it.
  QString record(int cam, LocalTime start, int seconds, const char* pattern,
                 Tier tier = Tier::main) {
    const QString path = tree_file(cam, start, tier);
    auto r = process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                           std::string(pattern) + "=size=640x360:rate=25", "-t",
                           std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast",
                           "-pix_fmt", "yuv420p", fileio::path_bytes(path)},
                          60);
    EXPECT_EQ(r.status.kind, process::ExitKind::normal) << r.out << r.err;
    stamp_end(path, start, seconds);
    return path;
  }
  // `seconds` of camera `cam` from `start` whose picture stands still for `pause_s` seconds from
  // `pause_from` seconds in while its sound and its file go on, in the tree layout as record().
  QString record_paused(int cam, LocalTime start, int seconds, int pause_from, int pause_s) {
    const QString path = tree_file(cam, start, Tier::main);
    korvessa::testing::ClipShape shape;
    shape.width = 640;
    shape.height = 360;
    korvessa::testing::write_paused_recording(path, seconds, pause_from, pause_s, shape);
    stamp_end(path, start, seconds);
    return path;
  }
  // The path of camera `cam`'s file from `start` in the tree, its folder made.
  QString tree_file(int cam, LocalTime start, Tier tier) {
    const QString dir = recordings::day_dir(config.settings.recordings_dir, cam, DAY, tier);
    fileio::make_folders(dir, "test");
    return dir + "/" + recordings::segment_name(start, cam);
  }
  // Dates the file at its end, `seconds` after `start`, as the recorder leaves it.
  static void stamp_end(const QString& path, LocalTime start, int seconds) {
    const double end = wall::to_epoch(start) + seconds;
    struct utimbuf times{time_t(end), time_t(end)};
    ::utime(QFile::encodeName(path).constData(), &times);
  }
  // The frame ffmpeg decodes at `offset` seconds into `file`.
  QImage frame_at(const QString& file, double offset) {
    const QString out = home.root() + "/frame.png";
    auto r = process::run({"ffmpeg", "-v", "error", "-y", "-i", fileio::path_bytes(file), "-ss",
                           std::to_string(offset), "-frames:v", "1", fileio::path_bytes(out)},
                          60);
    EXPECT_EQ(r.status.kind, process::ExitKind::normal) << r.out << r.err;
    return QImage(out);
  }
  // Mean absolute difference of two pictures per channel (0 … 255), at the first one's size.
  static double difference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.scaled(a.size()).convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int j = 0; j < x.height(); ++j)
      for (int i = 0; i < x.width(); ++i) {
        const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
        sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
               std::abs(qBlue(p) - qBlue(q));
      }
    return sum / (3.0 * x.width() * x.height());
  }
  // The screen at 1366x768, shown and activated, its list holding the two cameras; null when it
  // never showed. The simulated clock unless `env` names another.
  std::unique_ptr<PlaybackView> open_screen(PlaybackEnv env = {}) {
    if (!env.clock) env.clock = &clock;
    auto view = std::make_unique<PlaybackView>(config, env);
    view->setGeometry(0, 0, 1366, 768);
    view->show();
    if (!pump_until([&] { return view->isVisible(); }, 5)) return nullptr;
    view->activate();
    pump_until([&] { return view->camera_list()->count() == 2; }, 5);
    return view;
  }
  // The screen on the system's clock, for players that play in real time.
  std::unique_ptr<PlaybackView> open_screen_in_real_time() {
    PlaybackEnv env;
    env.clock = &system_clock();
    return open_screen(env);
  }
  void shoot(QWidget& w, const QString& name) {
    QDir().mkpath(screens);
    QScreen* screen = w.screen();
    screen->grabWindow(w.winId()).save(screens + "/" + name + ".png");
  }

  // The whole files that the recording service wrote for camera `cam` (its first and last are
  // cut short by the service's start and stop), copied into this test's own tree, oldest first.
  std::vector<recordings::FileInfo> service_recordings(int cam);

  korvessa::testing::TempHome home;
  korvessa::testing::SimClock clock{QDateTime(DAY, QTime(12, 0))};
  config::Config config;
  QString screens = QDir::currentPath() + "/playback-screens";
};

TEST_F(PlaybackOnX11, TwoCamerasPlayInStepAcrossAFileBoundary) {
  record(1, at(8, 0, 0), 10, "testsrc");
  record(1, at(8, 0, 10), 20, "testsrc2");
  record(2, at(8, 0, 0), 30, "smptebars");
  const std::unique_ptr<PlaybackView> screen = open_screen();
  ASSERT_TRUE(screen);
  PlaybackView& view = *screen;
  view.open_at({1, 2}, at(8, 0, 6));
  PlaybackTile* a = view.tiles()[0];
  PlaybackTile* b = view.tiles()[1];
  // Through the file boundary at 08:00:10 onto the second file of camera 1.
  ASSERT_TRUE(pump_until([&] { return a->day().current() && a->day().current()->start == at(8, 0, 10); }, 20));
  ASSERT_TRUE(pump_until([&] {
    auto ta = a->current_time(), tb = b->current_time();
    return ta && tb && *ta > at(8, 0, 12);
  }, 20));
  // Positions arrive as the players report them, so one reading may catch one tile a report
  // behind under load; the sync must bring and keep them within half a second.
  EXPECT_TRUE(pump_until([&] {
    auto ta = a->current_time(), tb = b->current_time();
    return ta && tb && std::abs(wall::seconds_between(*ta, *tb)) < 0.5;
  }, 5));
  view.set_playing(false);
  pump_until([] { return false; }, 0.5);
  shoot(view, "two-cameras");
  const auto shot = a->snapshot(home.root() + "/shots").path;
  ASSERT_TRUE(shot);
  EXPECT_TRUE(pump_until([&] { return QImage(*shot).width() > 0; }, 10));  // written by the player
  view.shutdown();
}

TEST_F(PlaybackOnX11, ASeekShowsTheFilesFrameAndTheSubFillsADeletedMainFile) {
  const QString first = record(1, at(8, 0, 0), 10, "testsrc");
  record(1, at(8, 0, 0), 30, "smptebars", Tier::sub);  // the main file of 08:00:10 was deleted
  record(1, at(8, 0, 20), 10, "testsrc2");
  const std::unique_ptr<PlaybackView> screen = open_screen();
  ASSERT_TRUE(screen);
  PlaybackView& view = *screen;
  view.open_at({1}, at(8, 0, 5));
  view.set_playing(false);
  PlaybackTile* tile = view.tiles()[0];
  view.seek(at(8, 0, 5));
  ASSERT_TRUE(pump_until([&] { return tile->current_time() == at(8, 0, 5) && tile->day().current(); }, 20));
  pump_until([] { return false; }, 1.0);  // the exact seek's frame reaches the window
  const auto shot = tile->snapshot(home.root() + "/shots").path;
  ASSERT_TRUE(shot);
  ASSERT_TRUE(pump_until([&] { return !QImage(*shot).isNull(); }, 10));  // written by the player
  const double diff = difference(QImage(*shot), frame_at(first, 5.0));
  EXPECT_LT(diff, 12.0) << "snapshot " << shot->toStdString();
  EXPECT_LT(diff, difference(QImage(*shot), frame_at(first, 7.0)));  // and not another second's
  shoot(view, "seek-08-00-05");

  view.seek(at(8, 0, 8));
  view.set_playing(true);
  ASSERT_TRUE(pump_until([&] { return tile->day().current() && tile->day().current()->tier == Tier::sub; }, 20));
  pump_until([&] { return tile->current_time() > at(8, 0, 12); }, 10);
  shoot(view, "sub-fills-in");
  ASSERT_TRUE(pump_until([&] {
    return tile->day().current() && tile->day().current()->start == at(8, 0, 20);
  }, 20));
  EXPECT_EQ(tile->day().current()->tier, Tier::main);
  view.shutdown();
}

// A snapshot folder that cannot be made, seen as the operator sees it: the failure drawn on the
// picture (full screen hides the status bar) and told as a snapshot not saved. At the screen's
// own size (1366x768 or 1280x720 under xvfb-run).
TEST_F(PlaybackOnX11, ASnapshotFolderThatCannotBeMadeShowsOnThePicture) {
  record(1, at(8, 0, 0), 20, "testsrc");
  const std::unique_ptr<PlaybackView> screen = open_screen();
  ASSERT_TRUE(screen);
  PlaybackView& view = *screen;
  view.setGeometry(view.screen()->geometry());
  QStringList messages;
  QObject::connect(&view, &PlaybackView::message, [&](const QString& m) { messages << m; });
  view.open_at({1}, at(8, 0, 5));
  view.set_playing(false);
  PlaybackTile* tile = view.tiles()[0];
  ASSERT_TRUE(pump_until([&] { return tile->showing_video() && tile->current_time(); }, 20));
  korvessa::testing::write_file(home.root() + "/blocker", "x");
  config.settings.snapshot_dir = home.root() + "/blocker/shots";
  view.select(tile);
  view.snapshot();
  ASSERT_FALSE(messages.isEmpty());
  EXPECT_EQ(messages.last(), live::SNAPSHOT_NOT_SAVED);
  ASSERT_TRUE(tile->note());
  EXPECT_TRUE(tile->note()->failed);
  pump_until([] { return false; }, 1.0);
  const QSize size = view.screen()->size();
  shoot(view, QStringLiteral("snapshot-folder-refused-%1x%2").arg(size.width()).arg(size.height()));
  view.shutdown();
}

TEST_F(PlaybackOnX11, TheEventColumnBesideTwoPlayingCameras) {
  const QString first = record(1, at(8, 0, 0), 30, "testsrc");
  const QString second = record(2, at(8, 0, 0), 30, "smptebars");
  // Thumbnails as the watchers grab them: one frame of the camera's own recording.
  auto grab = [&](const QString& file, double offset, const QString& name) {
    const QString rel = "thumbs/2025-03-14/" + name;
    fileio::make_folders(events::events_dir() + "/thumbs/2025-03-14", "test");
    EXPECT_TRUE(frame_at(file, offset).save(events::events_dir() + "/" + rel));
    return rel;
  };
  auto add = [&](int cam, LocalTime a, LocalTime b, const char* type, const QString& thumb) {
    events::Event e;
    e.cam = cam;
    e.type = QString::fromLatin1(type);
    e.start = a;
    e.end = b;
    e.thumb = thumb;
    events::append(e);
  };
  add(1, at(8, 0, 5), at(8, 0, 12), "motion", grab(first, 5, "CAM01-080005.jpg"));
  add(2, at(8, 0, 15), at(8, 0, 20), "person", grab(second, 15, "CAM02-080015.jpg"));
  add(1, at(8, 0, 22), at(8, 1, 27), "motion", QString());  // its grab failed

  gui::load_theme(*qApp, "modern");
  const std::unique_ptr<PlaybackView> screen = open_screen();
  ASSERT_TRUE(screen);
  PlaybackView& view = *screen;
  // Every window the players make inside the tiles' surfaces, from before the first one: a
  // player's window left unmapped (never mapped, or unmapped) under a shown surface leaves the
  // tile dark.
  korvessa::testing::ChildWindowWatch watch;
  for (PlaybackTile* t : view.tiles()) ASSERT_TRUE(watch.watch(t->surface()->winId()));
  view.open_at({1, 2}, at(8, 0, 2));
  view.findChild<QToolButton*>("EventsToggle")->setChecked(true);
  EventPanel* panel = view.event_panel();
  ASSERT_TRUE(pump_until([&] { return panel->list()->count() == 3; }, 10)) << panel->list()->count();  // read on a worker

  // A double-click on CAM02's event plays both cameras from 3 s before it.
  PlaybackTile* a = view.tiles()[0];
  PlaybackTile* b = view.tiles()[1];
  emit panel->list()->itemActivated(panel->list()->item(1));
  ASSERT_TRUE(pump_until([&] {
    auto ta = a->current_time(), tb = b->current_time();
    return ta && tb && *ta >= at(8, 0, 13) && *tb >= at(8, 0, 13);
  }, 20));
  view.set_playing(false);
  // The middle of a tile's picture: bright when it shows its frame, not a black surface.
  auto brightness = [](const QImage& shot, PlaybackTile* t) {
    const QSize size = t->surface()->size();
    const QRect r(t->surface()->mapToGlobal(QPoint(size.width() / 3, size.height() / 3)), size / 3);
    const QImage pic = shot.copy(r);
    double sum = 0;
    int n = 0;
    for (int y = 0; y < pic.height(); y += 4)
      for (int x = 0; x < pic.width(); x += 4, ++n) sum += qGray(pic.pixel(x, y));
    return sum / std::max(n, 1);
  };
  // A paused player draws its frame once it has decoded it, later on a loaded machine.
  QImage shot;
  pump_until([&] {
    shot = korvessa::testing::screenshot("playback-events", "playback-screens");
    return !shot.isNull() && brightness(shot, a) > 60 && brightness(shot, b) > 60;
  }, 15);
  ASSERT_FALSE(shot.isNull());
  for (PlaybackTile* t : {a, b}) {
    EXPECT_GT(brightness(shot, t), 60) << t->camera()->code().toStdString() << "\n"
                                       << watch.log().toStdString();
    EXPECT_GE(watch.mapped_in(t->surface()->winId()), 1) << watch.log().toStdString();
  }
  EXPECT_EQ(watch.unmaps(), 0) << watch.log().toStdString();
  // The column and its texts fit.
  EXPECT_GE(panel->width(), 220);
  for (QLabel* l : panel->findChildren<QLabel*>()) {
    if (l->wordWrap())
      EXPECT_GE(l->height(), l->heightForWidth(l->width())) << l->text().toStdString();
    else
      EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
  }
  EXPECT_GE(panel->skip()->width(), panel->skip()->sizeHint().width());
  // Every control of the bar beside the column is whole and in view, none behind a scroll.
  auto* bar = view.findChild<QWidget*>("ControlBar");
  auto* scroll = view.findChild<QScrollArea*>();
  ASSERT_TRUE(bar && scroll && scroll->widget() == bar);
  const QRect port(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
  int controls = 0;
  for (QWidget* w : bar->findChildren<QWidget*>()) {
    if ((!qobject_cast<QToolButton*>(w) && !qobject_cast<QLabel*>(w)) || w->isHidden()) continue;
    const QString what = qobject_cast<QToolButton*>(w) ? qobject_cast<QToolButton*>(w)->text()
                                                      : qobject_cast<QLabel*>(w)->text();
    ++controls;
    EXPECT_TRUE(port.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()))) << what.toStdString();
    EXPECT_GE(w->width(), w->sizeHint().width()) << what.toStdString();
  }
  EXPECT_GE(controls, 16);
  // The orange bars on CAM01's timeline row, under the play-head's day view.
  Timeline* tl = view.timeline();
  EXPECT_TRUE(tl->span() <= 1200);
  const QImage strip = shot.copy(QRect(tl->mapToGlobal(QPoint(0, 0)), tl->size()));
  int orange = 0;
  for (int x = 0; x < strip.width(); ++x) orange += QColor(strip.pixel(x, 24 + 15)).name() == "#ff9800";
  EXPECT_GT(orange, 10);
  // Under the application's style sheet the timeline keeps its own dark ground around the rows:
  // the label column and the gap between the two rows; only a row's own track is white.
  EXPECT_EQ(QColor(strip.pixel(60, 24 + 9)).name(), "#1b1f24");
  EXPECT_EQ(QColor(strip.pixel(strip.width() / 2, 24 + 18 + 2)).name(), "#1b1f24");
  view.shutdown();
  qApp->setStyleSheet({});
}

// ---- Files that go bad -------------------------------------------------------------------------

// Cameras 1 and 2 as the recording service wrote them from the test camera, in files of 6 s:
// recorded once for the suite, copied into each test's tree.
struct ServiceTree {
  QTemporaryDir dir;
  QString root;
  std::vector<recordings::FileInfo> files;
};

const ServiceTree& service_tree() {
  static const std::unique_ptr<ServiceTree> tree = [] {
    auto t = std::make_unique<ServiceTree>();
    t->root = t->dir.path() + "/rec";
    t->files = korvessa::testing::record_with_service(t->root, 2, 6, 3);
    return t;
  }();
  return *tree;
}

std::vector<recordings::FileInfo> PlaybackOnX11::service_recordings(int cam) {
  const ServiceTree& t = service_tree();
  const QString root = config.settings.recordings_dir;
  if (!QFileInfo::exists(root)) {
    auto r = process::run({"cp", "-a", fileio::path_bytes(t.root), fileio::path_bytes(root)}, 60);
    EXPECT_TRUE(r.status.success()) << r.out << r.err;
  }
  std::vector<recordings::FileInfo> out;
  for (recordings::FileInfo f : t.files) {
    if (f.camera != cam || f.tier != Tier::main) continue;
    f.path.replace(0, t.root.size(), root);
    out.push_back(f);
  }
  if (out.size() < 2) return {};
  return {out.begin() + 1, out.end() - 1};
}

// A file is over when another's moment is shown: the first position past `t`.
bool past(const PlaybackView& view, LocalTime t) { return view.position() && *view.position() > t; }

// A damaged file (the demuxer refuses it) and a file the cleaning deleted after the day was
// listed: the tile says it cannot open it and drops out, the master role passes to a tile that
// plays, nobody is pulled back to the bad moment, and the tile comes back at its next file.
TEST_F(PlaybackOnX11, DamagedAndDeletedFilesAreSkipped) {
  const auto cam1 = service_recordings(1);
  ASSERT_GE(cam1.size(), 3u);
  ASSERT_FALSE(service_recordings(2).empty());
  const recordings::FileInfo& damaged = cam1[0];
  const recordings::FileInfo& good = cam1[1];
  const recordings::FileInfo& deleted = cam1[2];
  // Same size and dates, no Matroska left in it.
  korvessa::testing::write_file(damaged.path, std::string(std::size_t(damaged.size), '\x5a'));
  struct utimbuf times{time_t(damaged.mtime), time_t(damaged.mtime)};
  ::utime(QFile::encodeName(damaged.path).constData(), &times);

  const std::unique_ptr<PlaybackView> screen = open_screen_in_real_time();
  ASSERT_TRUE(screen);
  PlaybackView& view = *screen;
  PlaybackTile* a = view.tiles()[0];
  PlaybackTile* b = view.tiles()[1];
  view.open_at({1, 2}, plus_seconds(damaged.start, 1));
  ASSERT_EQ(view.selected(), a);
  auto says_cannot_open = [&] {
    return !a->surface_shown() && a->placeholder()->text().contains("Không mở được bản ghi lúc");
  };
  ASSERT_TRUE(pump_until(says_cannot_open, 10));
  ASSERT_TRUE(pump_until([&] { return past(view, plus_seconds(damaged.start, 4)); }, 15))
      << "stuck at the damaged file";
  EXPECT_EQ(view.master(), b);
  // Back at its next file, in step.
  ASSERT_TRUE(pump_until([&] {
    return a->day().current() && a->day().current()->path == good.path && a->showing_video() &&
           past(view, plus_seconds(good.start, 2));
  }, 20));
  const auto ta = a->current_time(), tb = b->current_time();
  ASSERT_TRUE(ta && tb);
  EXPECT_LT(std::abs(wall::seconds_between(*ta, *tb)), 2.0);

  // The cleaning takes the next file while the screen shows the day.
  ASSERT_TRUE(QFile::remove(deleted.path));
  ASSERT_TRUE(pump_until(says_cannot_open, 20));
  EXPECT_TRUE(a->placeholder()->text().startsWith("CAM01\n"));
  ASSERT_TRUE(pump_until([&] { return past(view, plus_seconds(deleted.start, 4)); }, 15))
      << "stuck at the deleted file";
  shoot(view, "bad-files");
  view.shutdown();
}

// The player's core shuts down under the tile (every command fails from then on): the tile gets
// a new player at the moment it showed, and playback goes on.
// With one camera shown nobody else carries the screen past a damaged file: it goes on with the
// recording after it.
TEST_F(PlaybackOnX11, OneCameraPlaysOnPastADamagedFile) {
  const auto cam1 = service_recordings(1);
  ASSERT_GE(cam1.size(), 3u);
  const recordings::FileInfo& damaged = cam1[1];
  const recordings::FileInfo& after = cam1[2];
  korvessa::testing::write_file(damaged.path, std::string(std::size_t(damaged.size), '\x5a'));
  struct utimbuf times{time_t(damaged.mtime), time_t(damaged.mtime)};
  ::utime(QFile::encodeName(damaged.path).constData(), &times);

  const std::unique_ptr<PlaybackView> screen = open_screen_in_real_time();
  ASSERT_TRUE(screen);
  PlaybackView& view = *screen;
  PlaybackTile* a = view.tiles()[0];
  view.open_at({1}, plus_seconds(damaged.start, 1));
  ASSERT_TRUE(pump_until([&] {
    return a->day().current() && a->day().current()->path == after.path && a->showing_video() &&
           past(view, plus_seconds(after.start, 2));
  }, 30)) << a->placeholder()->text().toStdString();
  EXPECT_TRUE(view.playing());
  shoot(view, "one-camera-past-damaged");
  view.shutdown();
}

// A camera's picture stopped for 30 s while its sound and its file went on: the screen shows the
// last picture through the pause, with no text, and plays on in the same file after it (at 4x, so
// the pause takes 7.5 s here).
TEST_F(PlaybackOnX11, OneCameraPlaysThroughAPauseRecordedInItsFile) {
  const QString path = record_paused(1, at(10), 70, 10, 30);

  const std::unique_ptr<PlaybackView> screen = open_screen_in_real_time();
  ASSERT_TRUE(screen);
  PlaybackView& view = *screen;
  QStringList messages;
  QObject::connect(&view, &PlaybackView::message, [&](const QString& m) { messages << m; });
  PlaybackTile* a = view.tiles()[0];
  view.open_at({1}, plus_seconds(at(10), 5));
  view.change_speed(+1);
  view.change_speed(+1);
  ASSERT_EQ(view.speed_index(), NORMAL_SPEED_INDEX + 2);
  ASSERT_TRUE(pump_until([&] { return past(view, plus_seconds(at(10), 9.5)); }, 20))
      << a->placeholder()->text().toStdString();
  pump_until([] { return false; }, 3);  // well inside the pause: the moment shown stands
  EXPECT_LT(*view.position(), plus_seconds(at(10), 11));
  EXPECT_TRUE(a->day().current() && a->showing_video()) << a->placeholder()->text().toStdString();
  shoot(view, "one-camera-in-a-recorded-pause");
  ASSERT_TRUE(pump_until([&] { return past(view, plus_seconds(at(10), 45)); }, 20))
      << a->placeholder()->text().toStdString();
  EXPECT_EQ(a->day().current()->path, path);
  EXPECT_TRUE(a->showing_video());
  EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
  shoot(view, "one-camera-after-a-recorded-pause");
  view.shutdown();
}

// Two cameras, the master's picture stopped for 30 s in its file: the other camera and the
// screen's clock play on through the pause, the other camera never pulled back to the standing
// picture, and the paused camera goes on in step after it (at 4x, so the pause takes 7.5 s).
TEST_F(PlaybackOnX11, ThePictureOfOneCameraStandingInARecordedPauseHoldsNoOtherCamera) {
  const QString path = record_paused(1, at(10), 70, 10, 30);
  record(2, at(10), 70, "smptebars");

  const std::unique_ptr<PlaybackView> screen = open_screen_in_real_time();
  ASSERT_TRUE(screen);
  PlaybackView& view = *screen;
  PlaybackTile* a = view.tiles()[0];
  PlaybackTile* b = view.tiles()[1];
  view.open_at({1, 2}, plus_seconds(at(10), 5));
  view.change_speed(+1);
  view.change_speed(+1);
  ASSERT_EQ(view.selected(), a);
  ASSERT_TRUE(pump_until([&] { return past(view, plus_seconds(at(10), 9.5)); }, 20))
      << a->placeholder()->text().toStdString();
  // From here on camera 2 only goes forward (a pull back to 10:00:10 would take it 6 s back).
  std::optional<LocalTime> b_last;
  double b_back = 0;
  const auto watch_b = [&] {
    const auto tb = b->current_time();
    if (tb && b_last) b_back = std::max(b_back, wall::seconds_between(*tb, *b_last));
    if (tb) b_last = tb;
  };
  const auto a_in_pause = [&] {
    const auto ta = a->current_time();
    return ta && *ta < plus_seconds(at(10), 39);
  };
  EXPECT_TRUE(pump_until([&] { return !a_in_pause() || past(view, plus_seconds(at(10), 25)); }, 20, watch_b));
  EXPECT_TRUE(a_in_pause()) << "the screen's clock stood through the pause";
  EXPECT_TRUE(b->current_time() && *b->current_time() > plus_seconds(at(10), 24));
  shoot(view, "two-cameras-one-in-a-recorded-pause");
  ASSERT_TRUE(pump_until([&] { return past(view, plus_seconds(at(10), 45)); }, 20, watch_b));
  EXPECT_LT(b_back, 1.0);
  EXPECT_EQ(a->day().current()->path, path);
  EXPECT_TRUE(a->showing_video()) << a->placeholder()->text().toStdString();
  EXPECT_TRUE(pump_until([&] {
    const auto ta = a->current_time(), tb = b->current_time();
    return ta && tb && *ta > plus_seconds(at(10), 41) &&
           std::abs(wall::seconds_between(*ta, *tb)) < 1.0;
  }, 5));
  view.shutdown();
}

// A file damaged in its middle opens and plays, then its picture stands still while libmpv
// neither ends nor fails (it would sit there for most of a minute): the screen goes on with the
// next recording and says where it went.
TEST_F(PlaybackOnX11, OneCameraPlaysOnPastAFileThatStopsInItsMiddle) {
  const QStringList files = korvessa::testing::write_recordings(config.settings.recordings_dir, 1,
                                                                Tier::main, at(10), 2, 60);
  const qint64 size = QFileInfo(files[0]).size();
  korvessa::testing::garble(files[0], size / 4, size * 9 / 10);

  const std::unique_ptr<PlaybackView> screen = open_screen_in_real_time();
  ASSERT_TRUE(screen);
  PlaybackView& view = *screen;
  QStringList messages;
  QObject::connect(&view, &PlaybackView::message, [&](const QString& m) { messages << m; });
  PlaybackTile* a = view.tiles()[0];
  view.open_at({1}, plus_seconds(at(10), 1));
  ASSERT_TRUE(pump_until([&] { return past(view, plus_seconds(at(10), 5)); }, 20))
      << a->placeholder()->text().toStdString();
  // Without a judgement of its own the tile would show one frame until libmpv found the end of
  // the noise, about 45 s from here.
  ASSERT_TRUE(pump_until([&] {
    return a->day().current() && a->day().current()->path == files[1] && a->showing_video() &&
           past(view, plus_seconds(at(10, 1), 2));
  }, 35)) << a->placeholder()->text().toStdString() << " " << messages.join(' ').toStdString();
  EXPECT_TRUE(view.playing());
  EXPECT_TRUE(messages.join('\n').contains(QString::fromUtf8("chuyển tới 10:01:00")))
      << messages.join('\n').toStdString();
  shoot(view, "one-camera-past-stopped-file");
  view.shutdown();
}

TEST_F(PlaybackOnX11, ATileWhosePlayerDiesGetsANewOne) {
  const auto cam1 = service_recordings(1);
  ASSERT_GE(cam1.size(), 2u);
  std::vector<live::Player*> made;  // camera 1's players
  PlaybackEnv env;
  env.clock = &system_clock();
  env.create_player = [&](unsigned long long wid, const QString& code) {
    auto p = live::create_player(wid, code, live::PlayerMode::file);
    if (code == "CAM01") made.push_back(p.get());
    return p;
  };
  const std::unique_ptr<PlaybackView> screen = open_screen(env);
  ASSERT_TRUE(screen);
  PlaybackView& view = *screen;
  PlaybackTile* a = view.tiles()[0];
  view.open_at({1}, plus_seconds(cam1[0].start, 1));
  ASSERT_TRUE(pump_until([&] { return past(view, plus_seconds(cam1[0].start, 2)); }, 15));
  const std::size_t players = made.size();
  const LocalTime died = *view.position();
  made.back()->command({"quit"});
  ASSERT_TRUE(pump_until([&] {
    return made.size() > players && past(view, plus_seconds(died, 3));
  }, 15)) << made.size() << " players";
  EXPECT_TRUE(a->showing_video());
  view.shutdown();
}

// Without DAC override a root process meets file modes as others do: the folder's mode is
// then what refuses the listing, whoever runs the tests.
struct AsOthers {
  AsOthers() : uid_(::geteuid()) {
    if (uid_ == 0) ::setfsuid(65534);
  }
  ~AsOthers() {
    if (uid_ == 0) ::setfsuid(0);
  }
  uid_t uid_;
};

// One camera's folder of the day cannot be listed: that tile says so, the others load and play.
TEST_F(PlaybackOnX11, AnUnlistableFolderLeavesTheOtherCamerasPlaying) {
  const auto cam2 = service_recordings(2);
  ASSERT_FALSE(cam2.empty());
  const QDate day = wall::date_of(cam2[0].start);
  const QString locked = recordings::day_dir(config.settings.recordings_dir, 1, day);
  // Everything else readable to others (the service keeps its folders to itself).
  ::chmod(QFile::encodeName(home.root()).constData(), 0755);
  const auto opened = process::run(
      {"chmod", "-R", "a+rX", fileio::path_bytes(config.settings.recordings_dir)}, 30);
  ASSERT_TRUE(opened.status.success()) << opened.out << opened.err;
  ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);

  PlaybackEnv env;
  env.clock = &system_clock();
  // Only the listing runs as another user: a player made meanwhile (its threads take the file
  // identity of the thread that starts them) must still read the X display's key as the program.
  env.create_player = [](unsigned long long wid, const QString& code) {
    const int was = ::setfsuid(::geteuid());
    auto p = live::create_player(wid, code, live::PlayerMode::file);
    ::setfsuid(was);
    return p;
  };
  const std::unique_ptr<PlaybackView> screen = open_screen(env);
  ASSERT_TRUE(screen);
  PlaybackView& view = *screen;
  {
    AsOthers others;
    view.open_at({1, 2}, plus_seconds(cam2[0].start, 1));
  }
  ::chmod(QFile::encodeName(locked).constData(), 0755);
  PlaybackTile* a = view.tiles()[0];
  PlaybackTile* b = view.tiles()[1];
  EXPECT_EQ(a->placeholder()->text(), "CAM01\nKhông đọc được thư mục bản ghi của ngày này");
  EXPECT_FALSE(a->has_data());
  ASSERT_TRUE(b->has_data());
  EXPECT_TRUE(pump_until([&] { return b->showing_video() && past(view, plus_seconds(cam2[0].start, 3)); }, 15));
  shoot(view, "unlistable-folder");
  view.shutdown();
}

}  // namespace
}  // namespace korvessa::gui::playback
