// The main window around its tiles, offscreen with fake players that play at once: the snapshot
// of the selected live tile and the zoom shown in the tile menus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStatusBar>

#include "core/model/config.h"
#include "gui/live/zoom.h"
#include "gui/playback/playback_tile.h"
#include "gui/shell/kiosk.h"
#include "gui/shell/main_window.h"
#include "support/fake_prompt.h"
#include "support/temp_home.h"
#include "../live/fakes.h"

using namespace korvessa;
using korvessa::testing::FakePrompter;

namespace {

// Records, for every box, whether the window held the keyboard grab while it showed.
struct GrabWatch : FakePrompter {
  std::function<bool()> grabbed;
  std::vector<bool> grabbed_during;
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    grabbed_during.push_back(grabbed && grabbed());
    FakePrompter::warning(parent, title, text);
  }
};

struct TileWindow {
  korvessa::testing::TempHome home;
  std::shared_ptr<config::Config> cfg = std::make_shared<config::Config>();
  std::shared_ptr<GrabWatch> prompter = std::make_shared<GrabWatch>();
  std::unique_ptr<gui::MainWindow> w;
  std::vector<std::shared_ptr<gui::live::testing::FakeScreen>> screens;  // every player made

  TileWindow() {
    auto c = std::make_shared<config::Camera>(1);
    c->name = "Cổng";
    c->host = "10.0.0.1";
    cfg->cameras = {c};
    cfg->settings.auto_record = false;
  }
  // The window, with camera 1's tile playing and selected.
  bool open() {
    cfg->save();
    gui::WindowSeams seams;
    seams.tiles.create_player = [this](unsigned long long, const QString&) {
      auto screen = std::make_shared<gui::live::testing::FakeScreen>();
      screen->play(1);
      screens.push_back(screen);
      return std::make_unique<gui::live::testing::FakePlayer>(screen);
    };
    seams.tiles.probe = [](const QString&, int) { return gui::live::testing::probe_ok(); };
    w = std::make_unique<gui::MainWindow>(cfg, prompter, QStringList{}, seams);
    prompter->grabbed = [this] { return w->kiosk().grabbed(); };
    w->show();
    QElapsedTimer t;
    t.start();
    while (!tile()->is_playing() && t.elapsed() < 5000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    w->live->select(tile());
    return tile()->is_playing();
  }
  gui::live::VideoTile* tile() const { return w->live->tiles[0]; }
};

}  // namespace

// Under the kiosk lock a folder for stills that cannot be made is told once, in a box the
// operator can answer: the window's, with the keyboard grab let go.
TEST(MainWindowSnapshot, AFolderThatCannotBeMadeIsToldOnceThroughTheWindow) {
  TileWindow f;
  korvessa::testing::write_file(f.home.root() + "/file", "not a folder");
  f.cfg->settings.snapshot_dir = f.home.root() + "/file/shots";
  f.cfg->settings.users = config::Json::parse(R"([{"name":"an","role":"admin"}])");
  f.cfg->settings.lock_fullscreen = true;
  ASSERT_TRUE(f.open());
  f.w->kiosk().grab_keyboard(true);
  f.w->snapshot();
  ASSERT_EQ(f.prompter->boxes.size(), 1u);
  EXPECT_EQ(f.prompter->boxes[0].text, "Không tạo được thư mục lưu ảnh:\n" + f.home.root() + "/file/shots");
  EXPECT_EQ(f.prompter->grabbed_during, std::vector<bool>{false});
  EXPECT_TRUE(f.w->kiosk().grabbed());
  EXPECT_NE(f.w->statusBar()->currentMessage(), "Chọn một ô đang có hình để chụp.");

  // A writable folder: the picture, and no box.
  f.cfg->settings.snapshot_dir = f.home.root() + "/shots";
  f.tile()->set_snapshot_dir(f.cfg->settings.snapshot_dir);
  f.w->snapshot();
  EXPECT_EQ(f.prompter->boxes.size(), 1u);
  EXPECT_TRUE(f.w->statusBar()->currentMessage().startsWith("Đã chụp ảnh: " + f.home.root() + "/shots/"));

  // A picture the player could not write (a full disk) is told as such, not as a tile without one.
  f.screens.back()->reply_error = "error running command";
  f.w->snapshot();
  EXPECT_EQ(f.w->statusBar()->currentMessage(), gui::live::SNAPSHOT_NOT_SAVED);
  f.w->kiosk().grab_keyboard(false);
}

// The live and the playback tile menus show the zoom as the badge on the picture does.
TEST(MainWindowMenus, TheZoomInTheTileMenusReadsAsTheBadge) {
  TileWindow f;
  ASSERT_TRUE(f.open());
  gui::playback::PlaybackTile pb;
  pb.set_source(f.cfg->camera(1), {});
  struct Case {
    double zoom;
    const char* shown;
  } cases[] = {{1.25, "1.2x"}, {2.25, "2.2x"}, {1.35, "1.4x"}, {4.0, "4.0x"}};
  for (const Case& c : cases) {
    EXPECT_EQ(gui::live::zoom_factor_text(c.zoom), c.shown);
    EXPECT_TRUE(gui::live::zoom_badge(c.zoom, 360).endsWith(QString(" ") + c.shown)) << c.zoom;
    const QString entry = QStringLiteral("⤢  Về hình gốc (đang zoom %1)").arg(c.shown);
    f.tile()->zoomer().zoom = c.zoom;
    f.w->live_menu(f.tile(), QPoint(10, 10));
    EXPECT_TRUE(f.prompter->menu_entries.contains(entry)) << f.prompter->menu_entries.join("|").toStdString();
    pb.zoomer().zoom = c.zoom;
    f.w->playback_menu(&pb, QPoint(10, 10));
    EXPECT_TRUE(f.prompter->menu_entries.contains(entry)) << f.prompter->menu_entries.join("|").toStdString();
  }
}
