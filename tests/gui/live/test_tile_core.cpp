// The live tile's state machine with fake players, a fake widget and a simulated clock.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

#include "core/base/log.h"
#include "fakes.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"

namespace korvessa::gui::live {
namespace {

using testing::FakePlayer;
using testing::FakeScreen;
using testing::FakeView;
using testing::probe_fault;
using testing::probe_ok;

std::shared_ptr<config::Camera> custom_camera(int number, const QString& name = "Cổng") {
  auto c = std::make_shared<config::Camera>(number);
  c->name = name;
  c->conn = config::CONN_CUSTOM;
  c->username.clear();
  c->main_url = QStringLiteral("rtsp://10.0.0.%1/main").arg(number);
  c->sub_url = QStringLiteral("rtsp://10.0.0.%1/sub").arg(number);
  return c;
}

class TileCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::detail::reset_sink();
    TileCore::reset_start_staggering();
  }
  void TearDown() override { log::detail::reset_sink(); }

  std::unique_ptr<TileCore> make_tile(FakeView& v, std::shared_ptr<AuthBlocks> blocks = nullptr) {
    return std::make_unique<TileCore>(v, clock, std::move(blocks));
  }
  // Moves time on by whole seconds, one tick a second.
  void run(TileCore& t, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock.advance(1);
      t.tick();
    }
  }
  // Ticks while the picture keeps moving.
  void run_moving(TileCore& t, FakeScreen& s, int seconds) {
    for (int i = 0; i < seconds; ++i) {
      s.time = *s.time + 1;
      clock.advance(1);
      t.tick();
    }
  }
  // A tile playing camera 1's sub stream, its picture up.
  void start_playing(TileCore& t, FakeView& v) {
    t.set_camera(1, cam, true);
    v.run_later();
    v.screen().play(1.0);
    clock.advance(1);
    t.tick();
  }

  korvessa::testing::TempHome home;
  korvessa::testing::SimClock clock;
  FakeView view;
  std::shared_ptr<config::Camera> cam = custom_camera(1);
};

TEST_F(TileCoreTest, NewAndEmptyTilesShowTheirNumberAndDoNothing) {
  auto t = make_tile(view);
  EXPECT_EQ(view.status, "Trống");
  run(*t, 3);
  EXPECT_TRUE(view.players.empty());

  const std::pair<int, const char*> numbered[] = {{0, "\nTrống"}, {7, "CAM07\nTrống"}, {112, "CAM112\nTrống"}};
  for (const auto& [slot, text] : numbered) {
    t->set_camera(slot, nullptr, true);
    EXPECT_EQ(view.status, QString(text)) << slot;
  }
  auto off = custom_camera(3);
  off->enabled = false;
  t->set_camera(3, off, true);
  EXPECT_EQ(view.status, "CAM03 - Cổng\nĐã tắt");
  auto blank = custom_camera(4);
  blank->main_url.clear();
  blank->sub_url.clear();
  t->set_camera(4, blank, true);
  EXPECT_EQ(view.status, "CAM04 - Cổng\nChưa cấu hình địa chỉ");
  // A password stored under another machine's key: said as such, and nobody is called.
  auto foreign = custom_camera(5);
  foreign->username = "admin";
  foreign->password_enc = "gAAAAABmZm9yZWlnbi1rZXktdG9rZW4tbm90LW91cnM=";
  t->set_camera(5, foreign, true);
  EXPECT_EQ(view.status.toStdString(),
            "CAM05 - Cổng\nKhông đọc được mật khẩu bằng khóa của máy này.\n"
            "Nhập lại mật khẩu trong hộp thoại camera.");
  EXPECT_TRUE(view.players.empty());
}

TEST_F(TileCoreTest, StartsAreStaggeredAndOvertakenStartsNeverPlay) {
  FakeView v[4];
  std::unique_ptr<TileCore> t[4];
  for (int i = 0; i < 3; ++i) {
    t[i] = make_tile(v[i]);
    t[i]->set_camera(i + 1, custom_camera(i + 1), true);
  }
  EXPECT_EQ(v[0].screen().count("loadfile"), 1);  // at once
  ASSERT_EQ(v[1].later.size(), 1u);
  ASSERT_EQ(v[2].later.size(), 1u);
  EXPECT_EQ(v[1].later[0].ms, 200);
  EXPECT_EQ(v[2].later[0].ms, 400);
  EXPECT_EQ(v[0].status, "CAM01 - Cổng\nĐang kết nối…");
  // A tile waiting for its turn has made neither its window nor its player yet, and its wait is
  // no failed opening.
  EXPECT_EQ(v[2].window_asked, 0);
  EXPECT_TRUE(v[2].players.empty());
  clock.advance(1);
  t[2]->tick();
  EXPECT_EQ(v[2].status, "CAM03 - Cổng\nĐang kết nối…");

  // Tile 2 is stopped before its turn: its delayed command is dropped, no player made.
  t[1]->stop();
  v[1].run_later();
  EXPECT_TRUE(v[1].players.empty());
  v[2].run_later();
  EXPECT_EQ(v[2].status, "CAM03 - Cổng\nĐang kết nối…");
  EXPECT_EQ(v[2].screen().last("loadfile"), QStringList({"loadfile", "rtsp://10.0.0.3/sub", "replace"}));

  clock.advance(1);
  t[3] = make_tile(v[3]);
  t[3]->set_camera(4, custom_camera(4), true);
  EXPECT_TRUE(v[3].later.empty());
  EXPECT_EQ(v[3].screen().count("loadfile"), 1);
}

// When a start that shows no picture counts as failed (and goes to diagnosis): as the player's
// events tell it, however soon, and otherwise only at the time limit.
// The picture replaces the status text when the player tells of its first frame, not at the
// tile's next tick; a word from a player whose tile no longer wants it, or has gone, changes nothing.
TEST_F(TileCoreTest, ThePictureComesUpOnItsFirstFrame) {
  auto t = make_tile(view);
  t->set_camera(1, cam, true);
  ASSERT_EQ(view.screen().count("loadfile"), 1);
  EXPECT_FALSE(view.video_shown);
  const int overlays = view.screen().count("osd-overlay");
  view.screen().picture_up(0.1);
  EXPECT_TRUE(view.video_shown);
  EXPECT_GT(view.screen().count("osd-overlay"), overlays);

  // Stopped, or told of a picture while a diagnosis runs: the status text stays.
  t->stop();
  view.status = "stopped";
  view.video_shown = false;
  view.screen().picture();
  EXPECT_FALSE(view.video_shown);
  t->set_camera(1, cam, true);
  clock.advance(20);
  t->tick();  // no picture for 20 s: the first failure is diagnosed
  ASSERT_TRUE(t->state().diagnosing);
  view.screen().picture_up(2.0);
  EXPECT_FALSE(view.video_shown);
  view.answer_probe(probe_ok());
  ASSERT_NE(t->state().retry_at, 0);
  // The retry's start: the next first frame shows at once again.
  clock.advance(RECONNECT_MIN);
  t->tick();
  view.run_later();
  view.screen().picture_up(0.1);
  EXPECT_TRUE(view.video_shown);

  // The tile has gone: its player's word finds nothing.
  std::function<void()> last = view.screen().picture;
  t.reset();
  view.video_shown = false;
  last();
  EXPECT_FALSE(view.video_shown);
}

// An ended player's late word of its first picture is not its successor's, even when the new
// player was made where the old one lay (the fake's players reuse a freed player's place).
TEST_F(TileCoreTest, AnEndedPlayersLatePictureIsNotTheNewOnes) {
  FakePlayer::reuse_places = true;
  struct Off {
    ~Off() { FakePlayer::stop_reusing(); }
  } off;
  auto t = make_tile(view);
  t->set_camera(1, cam, true);
  ASSERT_EQ(view.players.size(), 1u);
  const std::function<void()> stale = view.players[0]->picture;
  const Player* first = t->player();
  view.wid = 101;  // the tile's window was made anew: its player is replaced
  t->reconnect();
  view.run_later();
  ASSERT_EQ(view.players.size(), 2u);
  ASSERT_TRUE(view.players[0]->destroyed);
  ASSERT_EQ(t->player(), first);  // the new player lies at the ended one's address
  view.players[1]->play(0.1);     // it plays, but has not told of its picture yet
  stale();
  EXPECT_FALSE(view.video_shown);
  view.players[1]->picture();
  EXPECT_TRUE(view.video_shown);
}

TEST_F(TileCoreTest, FailureLimits) {
  struct Case {
    const char* what;
    FileLoad outcome;
    bool ended;  // idle after it opened: the stream has ended
    double after;
    bool failed;
  } cases[] = {{"still opening", FileLoad::opening, false, 15.0, false},
               {"opening past the limit", FileLoad::opening, false, 15.1, true},
               {"failed at once", FileLoad::failed, false, 0.1, true},
               {"opened, not drawing yet", FileLoad::loaded, false, 14.0, false},
               {"opened and ended", FileLoad::loaded, true, 0.1, true}};
  for (const auto& c : cases) {
    FakeView v;
    auto t = make_tile(v);
    TileCore::reset_start_staggering();
    t->set_camera(1, cam, true);
    v.screen().load = c.outcome;
    v.screen().idle = c.outcome != FileLoad::loaded || c.ended;
    clock.advance(c.after);
    t->tick();
    EXPECT_EQ(t->state().diagnosing, c.failed) << c.what;
    EXPECT_EQ(v.probes.size(), c.failed ? 1u : 0u) << c.what;
  }
}

// A start waiting for its turn has told the player nothing: the fate of the load before is not
// taken for its own.
TEST_F(TileCoreTest, AWaitingStartIsNotJudgedByTheLoadBefore) {
  auto t = make_tile(view);
  t->set_camera(1, cam, true);  // the first turn: its player is made and told at once
  ASSERT_EQ(view.players.size(), 1u);
  t->stop();
  t->set_camera(1, cam, true);  // started again, it waits for the next turn with the same player
  ASSERT_EQ(view.later.size(), 1u);
  view.screen().load = FileLoad::failed;  // what the player said of the earlier load
  clock.advance(0.1);
  t->tick();
  EXPECT_FALSE(t->state().diagnosing);
  view.screen().load_outcome = FileLoad::opening;
  view.run_later();
  clock.advance(1);
  t->tick();
  EXPECT_FALSE(t->state().diagnosing);
  EXPECT_EQ(view.players.size(), 1u);
  EXPECT_EQ(view.screen().count("loadfile"), 2);
}

TEST_F(TileCoreTest, RetrySeriesAndWhatEachRetryShows) {
  auto t = make_tile(view);
  t->set_camera(1, cam, true);
  run(*t, 2);  // the player said at once that the stream failed: diagnosed
  ASSERT_EQ(view.probes.size(), 1u);
  EXPECT_EQ(view.probes[0].timeout, 10);
  EXPECT_EQ(view.probes[0].url, "rtsp://10.0.0.1/sub");
  EXPECT_EQ(view.status, "CAM01 - Cổng\nMất tín hiệu – đang kiểm tra nguyên nhân…");
  // The reason and its retry read as one sentence: the reason's own full stop goes.
  const QString timeout_text = "Hết thời gian chờ – kiểm tra IP, cổng và mạng";
  view.answer_probe(probe_fault(timeout_text + "."));
  std::vector<int> waits;
  for (int round = 0; round < 6; ++round) {
    QString shown = view.status;
    int wait = shown.section(" – thử lại sau ", 1).chopped(1).toInt();
    waits.push_back(wait);
    EXPECT_EQ(shown, "CAM01 - Cổng\n" + timeout_text + " – thử lại sau " + QString::number(wait) + "s");
    view.screen().load_outcome = FileLoad::opening;
    run(*t, wait);  // the retry starts the tile again
    EXPECT_EQ(view.status, "CAM01 - Cổng\nĐang kết nối…");
    view.screen().load = FileLoad::failed;
    run(*t, 1);  // and it fails again, without a probe
  }
  EXPECT_EQ(waits, (std::vector<int>{3, 6, 12, 24, 30, 30}));
  EXPECT_TRUE(view.probes.empty());
  EXPECT_EQ(view.players.size(), 1u);  // the same player throughout
}

// Each outcome of the diagnosis: the status and what follows.
TEST_F(TileCoreTest, ProbeOutcomes) {
  struct Case {
    const char* what;
    std::optional<probe::ProbeResult> result;
    bool error;
    QString first;   // status after the answer
    QString second;  // status after the next, undiagnosed failure ("" when none)
  } cases[] = {
      {"probe call failed", std::nullopt, true, "Mất tín hiệu – thử lại sau 3s",
       "Mất tín hiệu – thử lại sau 6s"},
      {"camera answers", probe_ok(),
       false, "Camera trả lời (H264 640x360 @ 15 fps)\nnhưng không phát được – thử lại sau 3s",
       "Mất tín hiệu – thử lại sau 6s"},
      {"wrong path", probe_fault("Sai đường dẫn luồng (404) – thử chọn hãng khác hoặc ONVIF."), false,
       "Sai đường dẫn luồng (404) – thử chọn hãng khác hoặc ONVIF – thử lại sau 3s",
       "Sai đường dẫn luồng (404) – thử chọn hãng khác hoặc ONVIF – thử lại sau 6s"},
      {"wrong password",
       probe_fault("Sai tài khoản hoặc mật khẩu (401). Nhập sai nhiều lần camera sẽ tạm khóa khoảng 30 phút."),
       false, status_text::WRONG_PASSWORD.mid(1), ""},
      {"camera streams only over UDP", probe_fault("rtsp://10.0.0.1/sub: Protocol not supported"), false,
       UDP_ONLY_REASON.chopped(1) + " – thử lại sau 3s", UDP_ONLY_REASON.chopped(1) + " – thử lại sau 6s"},
  };
  for (auto& c : cases) {
    FakeView v;
    auto t = make_tile(v);
    TileCore::reset_start_staggering();
    t->set_camera(1, cam, true);
    run(*t, 2);
    ASSERT_EQ(v.probes.size(), 1u) << c.what;
    v.answer_probe(c.result, c.error ? std::make_exception_ptr(std::runtime_error("x")) : nullptr);
    EXPECT_FALSE(t->state().diagnosing) << c.what;
    EXPECT_EQ(v.status, "CAM01 - Cổng\n" + c.first) << c.what;
    run(*t, 3);
    run(*t, 2);
    if (c.second.isEmpty()) {
      EXPECT_FALSE(t->state().want_play) << c.what;
      EXPECT_TRUE(t->state().auth_blocked) << c.what;
      EXPECT_EQ(v.screen().count("loadfile"), 1) << c.what;  // never tried again
    } else {
      EXPECT_EQ(v.status, "CAM01 - Cổng\n" + c.second) << c.what;
    }
    EXPECT_TRUE(v.probes.empty()) << c.what;
  }
}

TEST(ProbeReason, NamesACameraThatRefusesTcpAndKeepsEveryOtherLine) {
  struct Case {
    QString url, message, shown;
  } cases[] = {
      {"rtsp://10.0.0.1/sub", "rtsp://admin:***@10.0.0.1/sub: Protocol not supported", UDP_ONLY_REASON},
      {"rtsps://10.0.0.1/sub", "method SETUP failed: 461 Unsupported transport", UDP_ONLY_REASON},
      // Another scheme's refusal is not about the transport; a port with 461 in it says nothing.
      {"http://10.0.0.1/video", "http://10.0.0.1/video: Protocol not supported",
       "http://10.0.0.1/video: Protocol not supported"},
      {"rtsp://10.0.0.1:4610/sub", "rtsp://10.0.0.1:4610/sub: Connection timed out",
       "rtsp://10.0.0.1:4610/sub: Connection timed out"},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_reason(c.url, c.message), c.shown) << c.message.toStdString();
}

// Each step: clock, playback time, whether it moved since the step before; then how far behind
// the edge it reads and whether the backlog is dropped.
TEST(LiveEdgeRule, DropsOnlyAMovingPictureLateOnTicksInARowAndNotTooOften) {
  struct Step {
    double now, t;
    bool moving;
    double behind;
    bool drop;
  };
  const std::vector<Step> steps = {
      {10.0, 9.5, true, 0.0, false},    // the first reading is the edge
      {11.0, 10.3, true, 0.2, false},   // a late frame within the limit
      {12.0, 11.8, true, 0.0, false},   // nearer: the edge moves
      {13.0, 11.8, false, 1.0, false},  // a stall: nothing to drop while nothing moves
      {20.0, 11.8, false, 8.0, false},
      {21.0, 12.8, true, 8.0, false},   // the backlog plays: late once
      {22.0, 13.8, true, 8.0, true},    // late twice in a row: dropped
      {23.0, 14.8, true, 8.0, false},   // the count starts again
      {24.0, 15.8, true, 8.0, false},   // and the last drop is too recent
      {25.0, 16.8, false, 8.0, false},
      {42.0, 33.8, true, 8.0, false},   // a pause in between breaks the row
      {43.0, 34.8, true, 8.0, true},    // 21 s after the last drop
      {44.0, 37.3, true, 6.5, false},
      {60.0, 53.3, true, 6.5, false},   // two drops close together: the gap is 40 s now
      {84.0, 77.3, true, 6.5, true},    // 41 s after: dropped, and the gap is 80 s
      {85.0, 78.3, true, 6.5, false},
      {160.0, 153.3, true, 6.5, false},
      {301.0, 294.3, true, 6.5, true},  // long after the last: the gap is back at 20 s
      {322.0, 315.3, true, 6.5, false},
      {323.0, 316.3, true, 6.5, true},
  };
  LiveEdge e;
  for (const auto& s : steps) {
    const double behind = seconds_behind(e, s.now, s.t);
    EXPECT_NEAR(behind, s.behind, 1e-9) << "at " << s.now;
    EXPECT_EQ(should_catch_up(e, s.now, behind, s.moving), s.drop) << "at " << s.now;
  }
  // Just over the limit counts, the limit itself does not.
  LiveEdge f;
  seconds_behind(f, 0, 0);
  for (double now : {1.0, 2.0}) EXPECT_FALSE(should_catch_up(f, now, LAG_LIMIT, true));
  EXPECT_FALSE(should_catch_up(f, 3.0, LAG_LIMIT + 0.01, true));
  EXPECT_TRUE(should_catch_up(f, 4.0, LAG_LIMIT + 0.01, true));
  // A drop that is due waits while another tile's start has the moment, and comes at the next tick.
  LiveEdge g;
  EXPECT_FALSE(should_catch_up(g, 1.0, 5.0, true));
  EXPECT_FALSE(should_catch_up(g, 2.0, 5.0, true, false));
  EXPECT_TRUE(should_catch_up(g, 3.0, 5.0, true, true));
}

TEST_F(TileCoreTest, ALatePictureIsReplacedByTheLiveOneWithoutAGap) {
  auto t = make_tile(view);
  start_playing(*t, view);
  FakeScreen& old = view.screen();
  run_moving(*t, old, 3);
  view.load_outcome = FileLoad::opening;
  run(*t, 8);  // the stream stalls for 8 s, then its backlog plays at normal speed
  EXPECT_EQ(view.players.size(), 1u);
  run_moving(*t, old, 1);
  EXPECT_EQ(view.players.size(), 1u);  // late once is not yet enough
  run_moving(*t, old, 1);
  ASSERT_EQ(view.players.size(), 2u);
  FakeScreen& fresh = *view.players[1];
  EXPECT_EQ(fresh.wid, 500u);
  EXPECT_EQ(fresh.last("loadfile"), QStringList({"loadfile", "rtsp://10.0.0.1/sub", "replace"}));
  run_moving(*t, old, 1);  // the late picture stays up meanwhile, and no third player is made
  EXPECT_EQ(view.players.size(), 2u);
  EXPECT_FALSE(old.destroyed);
  EXPECT_TRUE(view.video_shown);
  fresh.play(0.3);
  run(*t, 1);
  EXPECT_TRUE(old.destroyed);
  EXPECT_EQ(view.promotions, 1);
  EXPECT_EQ(t->player()->playback_time(), 0.3);
  EXPECT_EQ(t->state().url, "rtsp://10.0.0.1/sub");
  EXPECT_EQ(view.status, "CAM01 - Cổng\nĐang kết nối…");  // from the first start, never since
  // The new stream has an edge of its own: playing on time, it is left alone.
  run_moving(*t, fresh, 30);
  EXPECT_EQ(view.players.size(), 2u);
}

TEST_F(TileCoreTest, ACatchUpThatCannotConnectKeepsTheLatePicture) {
  auto t = make_tile(view);
  start_playing(*t, view);
  FakeScreen& old = view.screen();
  run(*t, 5);
  run_moving(*t, old, 2);
  ASSERT_EQ(view.players.size(), 2u);
  view.players[1]->load = FileLoad::failed;
  run_moving(*t, old, 1);
  EXPECT_TRUE(view.players[1]->destroyed);
  EXPECT_FALSE(old.destroyed);
  EXPECT_EQ(view.spares_dropped, 1);
  EXPECT_EQ(view.promotions, 0);
  EXPECT_EQ(old.count("stop"), 0);
  EXPECT_EQ(old.count("loadfile"), 1);
  // Still late: tried again only once the gap has passed.
  run_moving(*t, old, CATCH_UP_GAP - 3);
  EXPECT_EQ(view.players.size(), 2u);
  run_moving(*t, old, 2);
  EXPECT_EQ(view.players.size(), 3u);
}

TEST_F(TileCoreTest, StallRetriesAndProgressStartsANewSeries) {
  auto t = make_tile(view);
  start_playing(*t, view);
  EXPECT_TRUE(view.video_shown);
  run(*t, 15);  // exactly 15 s without a change of playback time: not yet
  EXPECT_EQ(t->state().retry_at, 0);
  run(*t, 1);
  EXPECT_EQ(view.status, "CAM01 - Cổng\nHình bị đứng – thử lại sau 3s");
  run(*t, 3);  // retry starts; the opening fails: no probe after a stall, 6 s
  run(*t, 2);
  EXPECT_TRUE(view.probes.empty());
  EXPECT_EQ(view.status, "CAM01 - Cổng\nMất tín hiệu – thử lại sau 6s");
  view.screen().load_outcome = FileLoad::opening;
  run(*t, 6);
  view.screen().play(50.0);  // the picture moves again: the delay is back at 3
  run(*t, 1);
  EXPECT_EQ(t->state().retry_delay, 3);
  view.screen().go_idle();
  run(*t, 2);
  EXPECT_EQ(view.probes.size(), 1u);
}

TEST_F(TileCoreTest, AStaleDiagnosisIsDropped) {
  auto t = make_tile(view);
  t->set_camera(1, cam, true);
  run(*t, 2);
  t->set_camera(2, custom_camera(2), true);  // another camera while the probe runs
  view.answer_probe(probe_fault("Sai tài khoản hoặc mật khẩu (401)."));
  EXPECT_FALSE(t->state().diagnosing);
  EXPECT_FALSE(t->state().auth_blocked);
  EXPECT_EQ(view.status, "CAM02 - Cổng\nĐang kết nối…");
}

// The refused password stays refused for this camera and address wherever the camera goes: a stop,
// a refresh, another tile after a layout change; reconnect or an edited password lift it.
TEST_F(TileCoreTest, WrongPasswordBlockIsKeptPerCameraAndAddress) {
  auto blocks = std::make_shared<AuthBlocks>();
  auto t = make_tile(view, blocks);
  t->set_camera(1, cam, true);
  run(*t, 2);
  view.answer_probe(probe_fault("Sai tài khoản hoặc mật khẩu (401)."));
  ASSERT_TRUE(t->state().auth_blocked);

  t->set_camera(1, cam, true);  // refresh
  t->stop();                    // live page left
  t->set_camera(1, cam, true);  // and shown again
  t->park();
  run(*t, 120);
  FakeView other_view;  // layout change: camera 1 now in another tile
  auto other = make_tile(other_view, blocks);
  other->set_camera(1, cam, true);
  run(*other, 20);
  EXPECT_EQ(view.screen().count("loadfile"), 1);
  EXPECT_TRUE(other_view.players.empty());
  EXPECT_EQ(other_view.status, "CAM01 - Cổng" + status_text::WRONG_PASSWORD);
  EXPECT_TRUE(view.probes.empty());

  other->reconnect();
  EXPECT_EQ(other_view.players.size(), 1u);
  EXPECT_FALSE(other->state().auth_blocked);

  t->set_camera(1, cam, true);
  EXPECT_FALSE(t->state().auth_blocked);  // reconnect lifted the shared block

  // Refused again: the same record stays blocked, an edited one (another address) is not.
  FakeView third_view;
  auto third = make_tile(third_view, blocks);
  third->set_camera(1, cam, true);
  third_view.run_later();  // its turn to start
  run(*third, 2);
  third_view.answer_probe(probe_fault("Sai tài khoản hoặc mật khẩu (401)."));
  ASSERT_TRUE(third->state().auth_blocked);
  third->set_camera(1, cam, true);
  EXPECT_TRUE(third->state().auth_blocked);
  auto edited = custom_camera(1);
  edited->sub_url = "rtsp://10.0.0.201/sub";
  third->set_camera(1, edited, true);
  EXPECT_FALSE(third->state().auth_blocked);
}

// An undiagnosed series is probed again after five minutes, so a password changed on the camera
// while it was away is found.
TEST_F(TileCoreTest, LongUndiagnosedSeriesIsProbedAgain) {
  auto t = make_tile(view);
  start_playing(*t, view);
  run(*t, 16);  // frozen picture: a series begins without a diagnosis
  ASSERT_EQ(view.status, "CAM01 - Cổng\nHình bị đứng – thử lại sau 3s");
  int probes = 0;
  for (int s = 1; s <= 400; ++s) {
    run(*t, 1);
    if (!view.probes.empty()) {
      ++probes;
      EXPECT_GE(s, 300);
      EXPECT_LE(s, 335);
      view.answer_probe(probe_fault("Sai tài khoản hoặc mật khẩu (401)."));
    }
  }
  EXPECT_EQ(probes, 1);
  EXPECT_TRUE(t->state().auth_blocked);
}

TEST_F(TileCoreTest, ParkingAndIdleRelease) {
  auto t = make_tile(view);
  start_playing(*t, view);
  t->park();
  run_moving(*t, view.screen(), 30);
  t->park();  // a second park does not move the expiry
  run_moving(*t, view.screen(), 30);
  EXPECT_TRUE(t->state().want_play);
  run_moving(*t, view.screen(), 1);
  EXPECT_FALSE(t->state().want_play);
  EXPECT_EQ(view.screen().count("stop"), 1);

  // Unwanted, the player lives about a minute; a start before that reuses it.
  run(*t, 30);
  t->set_camera(1, cam, true);
  EXPECT_EQ(view.players.size(), 1u);
  t->stop();
  run(*t, 61);
  EXPECT_FALSE(view.screen().destroyed);
  run(*t, 1);
  EXPECT_TRUE(view.screen().destroyed);
  EXPECT_EQ(t->player(), nullptr);

  // park on a tile that does not want to play stops it at once; a connecting tile is parked.
  t->park();
  EXPECT_FALSE(t->state().want_play);
  t->set_camera(1, cam, true);
  t->park();
  EXPECT_NE(t->state().parked_at, 0);
}

TEST_F(TileCoreTest, ReplacedWindowGetsANewPlayer) {
  auto t = make_tile(view);
  start_playing(*t, view);
  view.wid = 101;
  run(*t, 1);
  ASSERT_EQ(view.players.size(), 2u);
  EXPECT_TRUE(view.players[0]->destroyed);
  EXPECT_EQ(view.players[1]->wid, 101u);
}

// A player that cannot be made is an ordinary opening failure: diagnosis, back-off, retry.
TEST_F(TileCoreTest, FailedPlayerCreationBacksOff) {
  view.fail_creation = true;
  auto t = make_tile(view);
  t->set_camera(1, cam, true);
  EXPECT_EQ(view.status, "CAM01 - Cổng\nĐang kết nối…");
  run(*t, 1);
  ASSERT_EQ(view.probes.size(), 1u);
  view.answer_probe(probe_ok());
  EXPECT_TRUE(view.status.endsWith("thử lại sau 3s"));
  view.fail_creation = false;
  run(*t, 3);
  ASSERT_EQ(view.players.size(), 1u);
  EXPECT_EQ(view.screen().count("loadfile"), 1);
}

TEST_F(TileCoreTest, WarmSwitchSwapsOnlyWhenTheNewPictureIsUp) {
  auto t = make_tile(view);
  view.load_outcome = FileLoad::opening;
  start_playing(*t, view);
  FakeScreen& old = view.screen();
  t->zoomer().zoom = 2.0;  // kept across the swap
  t->set_camera(1, cam, false);  // maximised: main stream
  ASSERT_EQ(view.players.size(), 2u);
  FakeScreen& fresh = *view.players[1];
  EXPECT_EQ(fresh.wid, 500u);
  EXPECT_EQ(fresh.last("loadfile"), QStringList({"loadfile", "rtsp://10.0.0.1/main", "replace"}));
  EXPECT_EQ(t->state().url, "rtsp://10.0.0.1/sub");
  old.time = 2.0;
  run(*t, 11);
  EXPECT_FALSE(old.destroyed);
  EXPECT_TRUE(view.video_shown);  // never the connecting text
  fresh.play(0.5);
  run(*t, 1);  // ready after 12 s but before the give-up: still swapped in
  EXPECT_TRUE(old.destroyed);
  EXPECT_EQ(view.promotions, 1);
  EXPECT_EQ(view.wid, 500u);
  EXPECT_EQ(t->player()->idle_active(), false);
  EXPECT_EQ(t->state().url, "rtsp://10.0.0.1/main");
  EXPECT_EQ(fresh.property("options/video-zoom"), "1.000000");
  EXPECT_TRUE(fresh.last("osd-overlay").has_value());
  EXPECT_EQ(view.status, "CAM01 - Cổng\nĐang kết nối…");  // from the first start, never since
}

TEST_F(TileCoreTest, WarmSwitchGivesUpCancelsAndFallsBack) {
  auto t = make_tile(view);
  view.load_outcome = FileLoad::opening;
  start_playing(*t, view);
  t->set_camera(1, cam, false);
  run(*t, 11);
  t->set_camera(1, cam, true);  // back to the old address: the switch goes on
  EXPECT_TRUE(t->pending_player());
  run(*t, 1);  // 12 s without a picture: cold start of the old player on the new address
  EXPECT_EQ(t->pending_player(), nullptr);
  EXPECT_TRUE(view.players[1]->destroyed);
  EXPECT_EQ(view.spares_dropped, 1);
  EXPECT_EQ(view.status, "CAM01 - Cổng\nĐang kết nối…");
  view.run_later();
  EXPECT_EQ(view.players[0]->last("loadfile")->value(1), "rtsp://10.0.0.1/main");

  // Asking again for the address being switched to starts the switch over; stop and release
  // drop a pending one.
  view.players[0]->play(3.0);
  run(*t, 1);
  t->set_camera(1, cam, true);
  t->set_camera(1, cam, true);
  EXPECT_EQ(view.players.size(), 4u);
  EXPECT_TRUE(view.players[2]->destroyed);
  t->stop();
  EXPECT_TRUE(view.players[3]->destroyed);
  t->set_camera(1, cam, true);
  view.run_later();
  view.players[0]->play(4.0);
  run(*t, 1);
  t->set_camera(1, cam, false);
  t->release();
  EXPECT_TRUE(view.players[4]->destroyed);
  EXPECT_TRUE(view.players[0]->destroyed);
  EXPECT_FALSE(view.spare.has_value());
  run(*t, 70);  // no tick after release
  EXPECT_EQ(view.players.size(), 5u);
}

TEST_F(TileCoreTest, FailedSecondPlayerFallsBackToAColdStart) {
  auto t = make_tile(view);
  start_playing(*t, view);
  view.fail_creation = true;
  t->set_camera(1, cam, false);
  EXPECT_EQ(t->pending_player(), nullptr);
  EXPECT_EQ(view.spares_dropped, 1);
  EXPECT_EQ(t->state().url, "rtsp://10.0.0.1/main");
  view.run_later();
  EXPECT_EQ(view.screen().last("loadfile")->value(1), "rtsp://10.0.0.1/main");
}

TEST_F(TileCoreTest, ZoomMovesTheTileToTheMainStreamAndBack) {
  auto t = make_tile(view);
  start_playing(*t, view);
  t->zoomer().zoom_at(1, QPointF(0.5, 0.5));
  ASSERT_TRUE(t->pending_url().has_value());
  EXPECT_EQ(*t->pending_url(), "rtsp://10.0.0.1/main");
  view.players[1]->play(1);
  run(*t, 1);
  t->zoomer().reset();
  EXPECT_EQ(*t->pending_url(), "rtsp://10.0.0.1/sub");
  EXPECT_DOUBLE_EQ(t->zoomer().zoom, 1.0);

  // A new camera forgets the zoom and asks for its sub stream.
  t->zoomer().zoom = 3;
  t->set_camera(2, custom_camera(2), true);
  EXPECT_EQ(t->state().url, "rtsp://10.0.0.2/sub");
  EXPECT_DOUBLE_EQ(t->zoomer().zoom, 1.0);
}

// The player says the new stream cannot be opened: the switch is given up at the next tick, not
// after the time limit, and the old player starts cold on the new address.
TEST_F(TileCoreTest, AWarmSwitchWhoseStreamFailsIsGivenUpAtOnce) {
  auto t = make_tile(view);
  start_playing(*t, view);
  t->set_camera(1, cam, false);
  ASSERT_TRUE(t->pending_player());
  run(*t, 1);
  EXPECT_EQ(t->pending_player(), nullptr);
  EXPECT_TRUE(view.players[1]->destroyed);
  EXPECT_EQ(view.spares_dropped, 1);
  view.run_later();
  EXPECT_EQ(view.players[0]->last("loadfile")->value(1), "rtsp://10.0.0.1/main");
}

TEST_F(TileCoreTest, SnapshotsNeedAPictureNeverOverwriteAndReportAnUncreatableFolder) {
  auto t = make_tile(view);
  t->set_snapshot_dir(home.root() + "/shots/deep");
  t->set_camera(1, cam, true);
  EXPECT_EQ(t->snapshot(), std::nullopt);  // connecting
  EXPECT_FALSE(QDir(home.root() + "/shots").exists());
  view.run_later();
  view.screen().play(1);
  std::optional<QString> first = t->snapshot();
  ASSERT_TRUE(first);
  EXPECT_EQ(QFileInfo(*first).fileName(), "2025-03-14-08-00-00-01.jpg");
  EXPECT_EQ(view.screen().last("screenshot-to-file"),
            QStringList({"screenshot-to-file", *first, "video"}));
  EXPECT_EQ(view.snapshots, (std::vector<std::pair<QString, bool>>{{*first, true}}));
  // The player has not written the first yet: the second still takes another name.
  std::optional<QString> second = t->snapshot();
  ASSERT_TRUE(second);
  EXPECT_EQ(QFileInfo(*second).fileName(), "2025-03-14-08-00-00-01_2.jpg");
  korvessa::testing::write_file(*second, "jpeg");  // libmpv wrote it
  EXPECT_EQ(QFileInfo(t->snapshot().value()).fileName(), "2025-03-14-08-00-00-01_3.jpg");

  view.screen().shut_down = true;
  EXPECT_EQ(t->snapshot(), std::nullopt);

  korvessa::testing::write_file(home.root() + "/file", "not a folder");
  t->set_snapshot_dir(home.root() + "/file/shots");
  view.screen().shut_down = false;
  EXPECT_THROW(t->snapshot(), SnapshotFolderError);
}

// A snapshot counts only when the player says it wrote it and the file is there and not empty;
// anything else leaves no file behind. The answer comes late, and never to a tile that has gone.
TEST_F(TileCoreTest, ASnapshotIsSavedOnlyWhenThePlayerSaysSoAndTheFileIsNotEmpty) {
  struct Case {
    const char* what;
    std::optional<std::string> error;
    std::optional<QByteArray> file;  // what the player left at the path
    bool saved;
  } cases[] = {
      {"written", std::nullopt, QByteArray("jpeg"), true},
      {"disk full", std::string("error running command"), QByteArray(), false},
      {"cut short", std::string("error running command"), QByteArray("jp"), false},
      {"success but empty", std::nullopt, QByteArray(), false},
      {"success but no file", std::nullopt, std::nullopt, false},
  };
  auto t = make_tile(view);
  t->set_snapshot_dir(home.root() + "/shots");
  start_playing(*t, view);
  view.screen().hold_replies = true;
  auto overlay_text = [&] {
    for (auto it = view.screen().commands.rbegin(); it != view.screen().commands.rend(); ++it)
      if (it->value(0) == "osd-overlay" && it->value(1) == "1") return it->value(3);
    return QString();
  };
  for (const Case& c : cases) {
    view.snapshots.clear();
    std::optional<QString> path = t->snapshot();
    ASSERT_TRUE(path) << c.what;
    ASSERT_EQ(view.screen().held.size(), 1u);
    EXPECT_TRUE(view.snapshots.empty()) << c.what << ": told before the player answered";
    QFile::remove(*path);
    if (c.file) korvessa::testing::write_file(*path, c.file->toStdString());
    Player::Reply done = std::move(view.screen().held.back());
    view.screen().held.clear();
    done(c.error);
    EXPECT_EQ(view.snapshots, (std::vector<std::pair<QString, bool>>{{*path, c.saved}})) << c.what;
    EXPECT_EQ(QFileInfo::exists(*path), c.saved) << c.what;
    // Told on the picture too, where full screen shows it (the status bar is hidden there).
    EXPECT_TRUE(overlay_text().endsWith(c.saved ? SNAPSHOT_SAVED : SNAPSHOT_NOT_SAVED))
        << c.what << ": " << overlay_text().toStdString();
  }
  t->tick();
  EXPECT_TRUE(overlay_text().endsWith(SNAPSHOT_NOT_SAVED));
  clock.advance(NOTE_SECONDS);
  t->tick();
  EXPECT_FALSE(overlay_text().contains(SNAPSHOT_NOT_SAVED)) << "the note stays a few seconds";

  // The tile goes before the player answers: nothing is told, and the empty file still goes.
  view.snapshots.clear();
  const QString path = t->snapshot().value();
  Player::Reply late = std::move(view.screen().held.back());
  t.reset();
  late(std::string("error running command"));
  EXPECT_TRUE(view.snapshots.empty());
  EXPECT_FALSE(QFileInfo::exists(path));
}

}  // namespace
}  // namespace korvessa::gui::live
