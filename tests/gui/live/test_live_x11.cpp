// The live grid with real players drawing into real X windows, against the RTSP test camera.
// Runs only on an X display (ctest starts these under xvfb-run); on other platforms it skips.
// Every screenshot is kept in <build>/live-screens for a look.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QStackedLayout>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QGridLayout>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <barrier>
#include <clocale>
#include <dlfcn.h>
#include <functional>
#include <random>
#include <thread>
#include <xcb/xcb.h>

#include "core/base/log.h"
#include "core/base/process.h"
#include "gui/common/guarded_slot.h"
#include "gui/live/input_methods.h"
#include "gui/live/live_view.h"
#include "gui/live/mpv_player.h"
#include "gui/live/video_window.h"
#include "gui/shell/app.h"
#include "gui/shell/main_window.h"
#include "support/fake_prompt.h"
#include "support/hold_proxy.h"
#include "support/x11_helpers.h"
#include "support/temp_home.h"
#include "support/test_camera.h"

namespace korvessa::gui::live {
namespace {

using korvessa::testing::pump_until;
using korvessa::testing::pump_for;
using korvessa::testing::screenshot;

using korvessa::testing::CameraAuth;
using korvessa::testing::TestCamera;
using korvessa::testing::TestCameraOptions;

class LiveOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display (xvfb-run)";
    log::detail::reset_sink();
    TileCore::reset_start_staggering();
  }
  void TearDown() override {
    if (grid) grid->shutdown();
    window.reset();
    log::detail::reset_sink();
  }

  std::shared_ptr<config::Camera> add_camera(int number, const TestCamera& cam, const QString& user = {},
                                             const QString& password = {}) {
    auto c = std::make_shared<config::Camera>(number);
    c->name = "Cổng trước";
    c->conn = config::CONN_CUSTOM;
    c->username = user;
    if (!password.isEmpty()) c->set_password(password);
    c->main_url = cam.url("/main", false);
    c->sub_url = cam.url("/sub", false);
    config.cameras.push_back(c);
    return c;
  }

  void open_window(int layout = 4, QSize size = {1366, 768}) {
    config.settings.layout = layout;
    config.settings.snapshot_dir = home.root() + "/Pictures/Korvessa";
    window = std::make_unique<QWidget>();
    auto* box = new QVBoxLayout(window.get());
    box->setContentsMargins(0, 0, 0, 0);
    grid = new LiveView(config, window.get());
    box->addWidget(grid);
    window->setGeometry(QRect(QPoint(0, 0), size));
    window->show();
    ASSERT_TRUE(pump_until([&] { return grid->selected != nullptr; }, 5));
  }

  // Share of the pixels of `tile`'s picture below its overlay line that are not near black. The
  // test pattern is a white ball with a clock on black: a picture shows as a few percent lit, a
  // black tile as none.
  static double lit_share(const QImage& shot, VideoTile* tile) {
    QRect area(tile->surface()->mapToGlobal(QPoint(0, 40)), tile->surface()->size() - QSize(0, 40));
    area = area.intersected(shot.rect());
    if (area.isEmpty()) return 0;
    long lit = 0, all = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2) {
      for (int x = area.left(); x <= area.right(); x += 2) {
        ++all;
        lit += qGray(shot.pixel(x, y)) > 40;
      }
    }
    return static_cast<double>(lit) / all;
  }

  static bool showing_text(VideoTile* t) {
    auto* stack = static_cast<QStackedLayout*>(t->layout());
    return stack->currentWidget() == t->placeholder();
  }

  korvessa::testing::TempHome home;
  config::Config config;
  std::unique_ptr<QWidget> window;
  LiveView* grid = nullptr;
};

TEST_F(LiveOnX11, GridShowsTheCameraAndMaximisingSwitchesToTheMainStreamWithoutAGap) {
  TestCamera cam;
  add_camera(1, cam);
  open_window(4);
  VideoTile* tile = grid->tiles[0];
  ASSERT_TRUE(pump_until([&] { return tile->is_playing() && !showing_text(tile); }, 30))
      << tile->state().status.toStdString();
  EXPECT_TRUE(tile->state().url.endsWith("/sub"));
  pump_for(2);
  QImage grid_shot = screenshot("grid-sub");
  EXPECT_GT(lit_share(grid_shot, tile), 0.005);
  EXPECT_EQ(grid->tiles[1]->placeholder()->text(), "CAM02\nTrống");

  bool gap = false;
  grid->toggle_maximize(tile);
  ASSERT_TRUE(pump_until([&] { return tile->state().url.endsWith("/main") && tile->is_playing(); },
                         20, [&] { gap = gap || showing_text(tile); }));
  EXPECT_FALSE(gap) << "the picture gave way to the status text during the switch";
  EXPECT_FALSE(tile->core().pending_player());
  pump_for(2);
  EXPECT_GT(lit_share(screenshot("maximised-main"), tile), 0.005);

  std::vector<QString> taken;
  QObject::connect(grid, &LiveView::snapshot_taken, [&](const QString& p) { taken.push_back(p); });
  std::optional<QString> shot = grid->snapshot_selected().path;
  ASSERT_TRUE(shot);
  std::optional<QString> again = grid->snapshot_selected().path;  // same second, written later
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *shot);
  EXPECT_TRUE(pump_until([&] { return QImage(*shot).size() == QSize(640, 360); }, 10));
  EXPECT_TRUE(pump_until([&] { return QFileInfo::exists(*again); }, 10));
  // Told once the player has written each (not when asked), in the order the player answers.
  EXPECT_TRUE(pump_until([&] { return taken.size() == 2; }, 10));
  std::sort(taken.begin(), taken.end());
  std::vector<QString> asked{*shot, *again};
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(taken, asked);
}

TEST_F(LiveOnX11, FrozenCameraLeadsToAReconnect) {
  TestCamera cam;
  add_camera(1, cam);
  open_window(1);
  VideoTile* tile = grid->tiles[0];
  ASSERT_TRUE(pump_until([&] { return tile->is_playing(); }, 30));
  const int starts = tile->state().play_gen;
  cam.freeze();
  ASSERT_TRUE(pump_until([&] { return tile->state().retry_at != 0 || tile->state().diagnosing; }, 40))
      << tile->state().status.toStdString();
  QString failure = tile->state().status;
  screenshot("frozen");
  cam.resume();
  ASSERT_TRUE(pump_until([&] { return tile->is_playing() && tile->state().play_gen > starts; }, 60))
      << failure.toStdString() << " / " << tile->state().status.toStdString();
  pump_for(2);
  EXPECT_GT(lit_share(screenshot("reconnected"), tile), 0.005);
}

// A network hiccup: the camera's stream is held 8 s and then delivered in one burst. The tile is
// back near the live edge within seconds, measured against when the camera sent the picture shown,
// and its picture never gives way to a text or a black tile.
TEST_F(LiveOnX11, AStalledStreamComesBackToTheLiveEdge) {
  TestCamera cam;
  korvessa::testing::HoldProxy proxy(cam.port());
  auto c = add_camera(1, cam);
  c->main_url = proxy.url(c->main_url);
  c->sub_url = proxy.url(c->sub_url);
  open_window(4);
  VideoTile* tile = grid->tiles[0];
  ASSERT_TRUE(pump_until([&] { return tile->is_playing() && !showing_text(tile); }, 30))
      << tile->state().status.toStdString();
  // Seconds behind the camera, once the tile plays through one connection alone.
  auto behind = [&]() -> std::optional<double> {
    const std::vector<int> open = proxy.open_connections();
    Player* p = tile->core().player();
    if (open.size() != 1 || !p || !p->playback_time()) return std::nullopt;
    return proxy.behind(open.back(), *p->playback_time());
  };
  pump_for(3);
  const std::optional<double> before = behind();
  ASSERT_TRUE(before);
  EXPECT_LT(*before, 1.5);

  proxy.hold();
  pump_for(8);
  proxy.release();
  bool gap = false;
  pump_for(10, [&] { gap = gap || showing_text(tile) || !tile->core().player(); });
  EXPECT_FALSE(gap) << tile->state().status.toStdString();
  const std::optional<double> after = behind();
  ASSERT_TRUE(after) << proxy.open_connections().size() << " connections open";
  EXPECT_LE(*after, 2.0);
  EXPECT_GT(lit_share(screenshot("caught-up"), tile), 0.005);
  // Caught up once, then left alone.
  const int connections = proxy.connections();
  pump_for(5);
  EXPECT_EQ(proxy.connections(), connections);
}

// A camera that refuses RTSP over TCP (what the players and the stream test ask for): its tile
// says so in words, not with the tool's line.
TEST_F(LiveOnX11, ACameraThatStreamsOnlyOverUdpIsNamedSo) {
  TestCamera cam;
  korvessa::testing::HoldProxy proxy(cam.port(), korvessa::testing::HoldProxy::Transport::udp_only);
  auto c = add_camera(1, cam);
  c->main_url = proxy.url(c->main_url);
  c->sub_url = proxy.url(c->sub_url);
  open_window(4);
  VideoTile* tile = grid->tiles[0];
  // The reason with its retry, as one sentence: "… trên camera – thử lại sau 3s".
  const QString said = UDP_ONLY_REASON.chopped(1) + QStringLiteral(" – thử lại sau ");
  EXPECT_TRUE(pump_until([&] { return tile->placeholder()->text().contains(said); }, 40))
      << tile->placeholder()->text().toStdString();
  EXPECT_TRUE(showing_text(tile));
}

TEST_F(LiveOnX11, WrongPasswordStopsLoggingIn) {
  TestCamera cam({.auth = CameraAuth::digest, .user = "admin", .password = "secret"});
  add_camera(1, cam, "admin", "sai-mat-khau");
  open_window(4);
  VideoTile* tile = grid->tiles[0];
  ASSERT_TRUE(pump_until([&] { return tile->state().auth_blocked; }, 45))
      << tile->state().status.toStdString();
  EXPECT_EQ(tile->placeholder()->text(), "CAM01 - Cổng trước" + status_text::WRONG_PASSWORD);
  const int refused = cam.refused_logins();
  EXPECT_GE(refused, 1);
  pump_for(1);
  screenshot("wrong-password");
  // Refreshes, a visit to another page, a layout change: no new login.
  grid->refresh();
  grid->suspend();
  grid->refresh();
  grid->set_layout(9);
  pump_for(8);
  EXPECT_EQ(cam.refused_logins(), refused);
  EXPECT_TRUE(grid->tiles[0]->state().auth_blocked);
}

// A restore reloads the configuration: every camera record is new. On a full-HD screen with nine
// real streams every tile comes back with its picture (none left empty, none left with text).
TEST_F(LiveOnX11, EveryTileShowsItsPictureAfterTheConfigurationIsReloaded) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  if (screen.width() < 1920 || screen.height() < 1080) GTEST_SKIP() << "needs a 1920x1080 screen";
  TestCamera cam({.cameras = 9});
  auto add_all = [&] {
    config.cameras.clear();
    for (int k = 1; k <= 9; ++k) {
      auto c = std::make_shared<config::Camera>(k);
      c->name = "Cổng trước";
      c->conn = config::CONN_CUSTOM;
      c->main_url = cam.url(QStringLiteral("/cam%1/main").arg(k), false);
      c->sub_url = cam.url(QStringLiteral("/cam%1/sub").arg(k), false);
      config.cameras.push_back(c);
    }
  };
  add_all();
  open_window(9, {1920, 1080});
  auto all_up = [&] {
    for (int i = 0; i < 9; ++i)
      if (!grid->tiles[i]->is_playing() || showing_text(grid->tiles[i])) return false;
    return true;
  };
  auto all_lit = [&](const char* name) {
    pump_for(2);
    const QImage shot = screenshot(name, QStringLiteral("live-screens"), QSize(1920, 1080));
    std::string dark;
    for (int i = 0; i < 9; ++i)
      if (lit_share(shot, grid->tiles[i]) <= 0.005) dark += " " + std::to_string(i + 1);
    return dark;
  };
  ASSERT_TRUE(pump_until(all_up, 60));
  EXPECT_EQ(all_lit("full-hd-9"), "");

  add_all();  // what a restore leaves: the same cameras as new records
  grid->refresh();
  ASSERT_TRUE(pump_until(all_up, 60));
  EXPECT_EQ(all_lit("full-hd-9-reloaded"), "") << "tiles without a picture";

  // The application built again in the same process, as it comes back from a restore.
  grid->shutdown();
  delete grid;
  add_all();
  grid = new LiveView(config, window.get());
  window->layout()->addWidget(grid);
  ASSERT_TRUE(pump_until(all_up, 60));
  EXPECT_EQ(all_lit("full-hd-9-rebuilt"), "") << "tiles without a picture";
}

// libX11 opens and closes input methods through one list of the process with no lock of its own:
// many threads opening theirs at once (as many players setting up their video output) corrupt
// the heap and abort. libX11 is reached here as any library of the process reaches it, through
// the dynamic linker, so this also shows that those calls go through the program's own lock.
TEST_F(LiveOnX11, InputMethodsOpenedFromManyThreadsAtOnce) {
  EXPECT_TRUE(input_methods_serialised());
  using OpenDisplay = void* (*)(const char*);
  using CloseDisplay = int (*)(void*);
  using OpenIm = void* (*)(void*, void*, char*, char*);
  using CloseIm = int (*)(void*);
  const auto open_display = reinterpret_cast<OpenDisplay>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
  const auto close_display = reinterpret_cast<CloseDisplay>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
  const auto open_im = reinterpret_cast<OpenIm>(dlsym(RTLD_DEFAULT, "XOpenIM"));
  const auto close_im = reinterpret_cast<CloseIm>(dlsym(RTLD_DEFAULT, "XCloseIM"));
  ASSERT_TRUE(open_display && close_display && open_im && close_im);
  // A desktop's UTF-8 locale (Qt switches "C" to it by itself): under "C" libX11 opens no input
  // method at all.
  const std::string locale_before = setlocale(LC_CTYPE, nullptr);
  const bool utf8 = locale_before.find("UTF-8") != std::string::npos || locale_before.find("utf8") != std::string::npos;
  if (!utf8) ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  constexpr int THREADS = 36, EACH = 3;
  std::atomic<int> opened{0};
  {
    std::barrier together(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
      threads.emplace_back([&] {
        void* d = open_display(nullptr);
        together.arrive_and_wait();
        void* ims[EACH] = {};
        for (void*& im : ims) opened += (im = d ? open_im(d, nullptr, nullptr, nullptr) : nullptr) != nullptr;
        together.arrive_and_wait();
        for (void* im : ims)
          if (im) close_im(im);
        if (d) close_display(d);
      });
    }
    for (std::thread& t : threads) t.join();
  }
  if (!utf8) setlocale(LC_CTYPE, locale_before.c_str());
  EXPECT_EQ(opened.load(), THREADS * EACH);
}

// A player's video output opens its input method through that lock: held, the player sets up no
// video output and decodes nothing; let go, its picture comes.
TEST_F(LiveOnX11, APlayersVideoOutputWaitsForTheInputMethodLock) {
  QWidget surface;
  surface.setAttribute(Qt::WA_NativeWindow);
  surface.resize(320, 180);
  surface.show();
  ASSERT_TRUE(pump_until([&] { return surface.isVisible(); }, 5));
  detail::set_video_output("x11");
  std::unique_ptr<Player> p;
  {
    std::unique_lock<std::recursive_mutex> held = detail::hold_input_methods();
    p = create_player(surface.winId(), "CAM01");
    p->command({"loadfile", "av://lavfi:testsrc=size=320x180:rate=10", "replace"});
    pump_for(1.5);
    EXPECT_FALSE(p->has_video_params());
  }
  EXPECT_TRUE(pump_until([&] { return p->has_video_params() && p->playback_time(); }, 15));
  detail::set_video_output({});
  const std::shared_ptr<PlayerEnd> end = p->end_handle();
  p.reset();
  EXPECT_TRUE(pump_until([&] { return end->finished(); }, 15));
}

// Many players set up their X video output at moments spread over a fraction of a second, round
// after round, beside each other's decoding: the process lives on and every picture comes.
TEST_F(LiveOnX11, ManyPlayersStartingTogetherRoundAfterRound) {
  constexpr int PLAYERS = 36;
  QWidget top;
  auto* cells = new QGridLayout(&top);
  std::vector<QWidget*> surfaces;
  for (int k = 0; k < PLAYERS; ++k) {
    auto* w = new QWidget(&top);
    w->setAttribute(Qt::WA_NativeWindow);
    cells->addWidget(w, k / 6, k % 6);
    surfaces.push_back(w);
  }
  top.setGeometry(0, 0, 1280, 720);
  top.show();
  ASSERT_TRUE(pump_until([&] { return top.isVisible(); }, 5));
  detail::set_video_output("x11");
  std::mt19937 spread(20261227);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<Player>> players(PLAYERS);
    for (int k = 0; k < PLAYERS; ++k) {
      QTimer::singleShot(static_cast<int>(spread() % 400), &top, [&players, &surfaces, k] {
        guarded("start", [&] {
          players[k] = create_player(surfaces[k]->winId(), QStringLiteral("CAM%1").arg(k + 1));
          players[k]->command({"loadfile", "av://lavfi:testsrc=size=160x90:rate=5", "replace"});
        });
      });
    }
    const auto all_up = [&] {
      return std::all_of(players.begin(), players.end(),
                         [](const auto& p) { return p && p->has_video_params() && p->playback_time(); });
    };
    EXPECT_TRUE(pump_until(all_up, 30)) << "round " << round;
    std::vector<std::shared_ptr<PlayerEnd>> ends;
    for (auto& p : players)
      if (p) ends.push_back(p->end_handle());
    players.clear();
    EXPECT_TRUE(pump_until([&] { return std::all_of(ends.begin(), ends.end(), [](const auto& e) { return e->finished(); }); }, 30));
  }
  detail::set_video_output({});
}

// Sixteen cameras at a shop PC's screen sizes, in the whole window: every caption on one line
// (cut with "…" where the tile is narrow), the camera list keeps a usable height, a camera whose
// password this machine's key cannot read says so in its tile, and a snapshot is told on the
// picture. Kept as live-screens/sixteen-<width>.png for a look.
TEST_F(LiveOnX11, SixteenTilesAtShopScreenSizes) {
  TestCamera cam({.cameras = 16});
  for (QSize size : {QSize(1366, 768), QSize(1280, 720)}) {
    auto cfg = std::make_shared<config::Config>();
    for (int k = 1; k <= 16; ++k) {
      auto c = std::make_shared<config::Camera>(k);
      c->name = k % 2 ? QStringLiteral("Cổng trước nhà kho phía đông") : QStringLiteral("Sân");
      c->conn = config::CONN_CUSTOM;
      c->main_url = cam.url(QStringLiteral("/cam%1/main").arg(k), false);
      c->sub_url = cam.url(QStringLiteral("/cam%1/sub").arg(k), false);
      cfg->cameras.push_back(c);
    }
    // A password saved on another PC, under another key.
    cfg->cameras.back()->username = "admin";
    cfg->cameras.back()->password_enc = "gAAAAABmZm9yZWlnbi1rZXktdG9rZW4tbm90LW91cnM=";
    cfg->settings.layout = 16;
    cfg->settings.auto_record = false;
    cfg->settings.snapshot_dir = home.root() + "/Pictures";
    cfg->save();
    gui::load_theme(*qApp, "modern");
    TileCore::reset_start_staggering();
    auto w = std::make_unique<gui::MainWindow>(cfg, std::make_shared<korvessa::testing::FakePrompter>());
    w->setGeometry(QRect(QPoint(0, 0), size));
    w->show();
    const auto& tiles = w->live_view()->tiles;
    auto all_up = [&] {
      for (int i = 0; i < 15; ++i)
        if (!tiles[i]->is_playing() || showing_text(tiles[i])) return false;
      return true;
    };
    ASSERT_TRUE(pump_until(all_up, 60)) << size.width();
    EXPECT_EQ(tiles[15]->state().status.toStdString(),
              "CAM16 - Sân\nKhông đọc được mật khẩu bằng khóa của máy này.\n"
              "Nhập lại mật khẩu trong hộp thoại camera.");
    w->live_view()->select(tiles[4]);
    w->snapshot();
    ASSERT_TRUE(pump_until([&] { return !QDir(cfg->settings.snapshot_dir).isEmpty(QDir::Files); }, 10));
    pump_for(1.5);
    const QString name = QStringLiteral("sixteen-%1").arg(size.width());
    const QImage shot = screenshot(name, QStringLiteral("live-screens"), size);
    ASSERT_FALSE(shot.isNull());
    std::string dark;
    for (int i = 0; i < 15; ++i)
      if (lit_share(shot, tiles[i]) <= 0.005) dark += " " + std::to_string(i + 1);
    EXPECT_EQ(dark, "") << "tiles without a picture";
    // The list shows six rows or more however much the PTZ panel below would take.
    QTreeWidget* tree = w->tree;
    ASSERT_GT(tree->topLevelItemCount(), 0);
    const int row = tree->visualItemRect(tree->topLevelItem(0)).height();
    EXPECT_GE(tree->viewport()->height(), 6 * row) << size.width() << ": " << tree->viewport()->height();
    w->force_quit = true;
    w->close();
    w.reset();
  }
}

// libmpv sometimes makes its video window inside a tile's surface and never maps it: the window a
// tile's tick finds unmapped under its shown surface is mapped, once, and nothing else is touched.
TEST_F(LiveOnX11, AVideoWindowLeftUnmappedInItsSurfaceIsMapped) {
  QWidget surface;
  surface.setAttribute(Qt::WA_NativeWindow);
  surface.resize(320, 180);
  surface.show();
  ASSERT_TRUE(pump_until([&] { return surface.isVisible(); }, 5));
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x11, nullptr);
  xcb_connection_t* c = x11->connection();
  const auto state = [c](xcb_window_t w) {
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const int s = a ? a->map_state : -1;
    std::free(a);
    return s;
  };
  const auto make_child = [&] {
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, xcb_window_t(surface.winId()), 0, 0, 320, 180, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(c);
    return w;
  };
  const xcb_window_t unmapped = make_child();
  const xcb_window_t shown = make_child();
  xcb_map_window(c, shown);
  xcb_flush(c);
  EXPECT_EQ(state(unmapped), XCB_MAP_STATE_UNMAPPED);
  EXPECT_EQ(map_player_windows(surface.winId()), 1);
  EXPECT_NE(state(unmapped), XCB_MAP_STATE_UNMAPPED);
  EXPECT_NE(state(shown), XCB_MAP_STATE_UNMAPPED);
  EXPECT_EQ(map_player_windows(surface.winId()), 0);
  EXPECT_EQ(map_player_windows(0), 0);
  xcb_destroy_window(c, unmapped);
  xcb_destroy_window(c, shown);
  xcb_flush(c);
}

}  // namespace
}  // namespace korvessa::gui::live
