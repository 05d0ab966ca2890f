// One camera's day played as one recording, with a fake player and a simulated clock.
#include <gtest/gtest.h>

#include <functional>

#include "gui/playback/fakes.h"
#include "support/sim_clock.h"

namespace korvessa::gui::playback {
namespace {

using recordings::Segment;
using testing::FakeDayHost;

const QDate DAY(2025, 3, 14);
LocalTime at(int h, int m = 0, int s = 0, int ms = 0) {
  return wall::local_time(DAY, h, m, s, ms * 1000);
}

Segment seg(const char* path, LocalTime a, LocalTime b, Tier tier = Tier::main,
            std::optional<LocalTime> file_start = std::nullopt) {
  Segment s;
  s.camera = 1;
  s.start = a;
  s.end = b;
  s.path = QString::fromLatin1(path);
  s.tier = tier;
  s.file_start = file_start;
  return s;
}

std::shared_ptr<const config::Camera> camera(int number) {
  auto cam = std::make_shared<config::Camera>();
  cam->number = number;
  return cam;
}

// A day with a main file 10:00-10:30, a sub piece 10:30-10:40 cut out of a sub file begun at
// 10:25, a gap, and a main file 11:00-11:30.
struct DayPlayerTest : ::testing::Test {
  korvessa::testing::SimClock clock;
  FakeDayHost host;
  DayPlayer day{host, clock};
  std::shared_ptr<const config::Camera> cam = camera(1);
  std::vector<Segment> segs{
      seg("/r/a.mkv", at(10), at(10, 30)),
      seg("/r/sub.mkv", at(10, 30), at(10, 40), Tier::sub, at(10, 25)),
      seg("/r/c.mkv", at(11), at(11, 30)),
  };
  DayPlayerTest() { day.set_source(cam, segs); }
  QStringList load() { return host.file().last("loadfile"); }
};

TEST_F(DayPlayerTest, SeeksTurnAMomentIntoAFileAndAnOffset) {
  struct Case {
    const char* what;
    LocalTime t;
    bool exact;
    QString path, start;
    std::optional<LocalTime> played;
  } cases[] = {
      {"inside a main file", at(10, 1, 23, 250), true, "/r/a.mkv", "start=83.250,demuxer=mkv", at(10, 1, 23, 250)},
      {"a segment's start", at(11), true, "/r/c.mkv", "start=0.000,demuxer=mkv", at(11)},
      {"a sub piece: from its file's start", at(10, 31), true, "/r/sub.mkv", "start=360.000,demuxer=mkv", at(10, 31)},
      {"a gap, not exact: the next recording", at(10, 45), false, "/r/c.mkv", "start=0.000,demuxer=mkv", at(11)},
      {"a segment's end is outside it", at(10, 40), false, "/r/c.mkv", "start=0.000,demuxer=mkv", at(11)},
      {"before the first recording", at(6), false, "/r/a.mkv", "start=0.000,demuxer=mkv", at(10)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(day.seek(c.t, c.exact), c.played) << c.what;
    EXPECT_EQ(load(), (QStringList{"loadfile", c.path, "replace", c.start})) << c.what;
    EXPECT_EQ(day.current()->path, c.path) << c.what;
  }
  const int loads = host.file().count("loadfile");
  day.seek(at(11, 0, 5));
  day.seek(at(11, 0, 6));  // inside the playing file: loaded again, never seeked in
  EXPECT_EQ(host.file().count("loadfile"), loads + 2);
  EXPECT_EQ(host.files.size(), 1u);  // one player for every file
  EXPECT_EQ(host.file().property("pause"), "yes");
  EXPECT_EQ(host.file().property("speed"), "1");
}

TEST_F(DayPlayerTest, NothingRecordedIsToldAndStopsThePlayer) {
  day.seek(at(10, 5));
  EXPECT_EQ(day.seek(at(10, 45), true), std::nullopt);  // a later recording is ignored
  EXPECT_FALSE(day.current());
  EXPECT_EQ(host.file().count("stop"), 1);
  EXPECT_EQ(host.statuses.back(), "CAM01\nKhông có bản ghi lúc 10:45:00");
  EXPECT_EQ(day.seek(at(12)), std::nullopt);
  EXPECT_EQ(host.statuses.back(), "CAM01\nKhông có bản ghi sau 12:00:00");

  day.set_source(cam, {});
  EXPECT_EQ(host.statuses.back(), "CAM01\nKhông có bản ghi trong ngày này");
  const auto statuses = host.statuses.size();
  EXPECT_EQ(day.seek(at(10)), std::nullopt);  // no segments: nothing changes, nothing shown
  EXPECT_EQ(host.statuses.size(), statuses);
  day.set_source(nullptr, {});
  EXPECT_EQ(host.statuses.back(), "Chọn camera bên trái");
}

TEST_F(DayPlayerTest, AFinishedFileHandsOverToTheNext) {
  day.seek(at(10, 29));
  host.file().pos = 1740;
  EXPECT_EQ(day.tick(), at(10, 29));
  host.file().pos = 1800;  // the main file's end, exactly where the sub piece begins
  host.file().eof = true;
  EXPECT_EQ(day.tick(), at(10, 30));
  EXPECT_EQ(load(), (QStringList{"loadfile", "/r/sub.mkv", "replace", "start=300.000,demuxer=mkv"}));

  host.file().pos = 300.1;
  EXPECT_EQ(day.tick(), at(10, 30, 0, 100));
  host.file().pos = 900;  // the sub piece's end, long before its file ends: on across the gap
  EXPECT_EQ(day.tick(), at(11));
  EXPECT_EQ(load(), (QStringList{"loadfile", "/r/c.mkv", "replace", "start=0.000,demuxer=mkv"}));

  host.file().pos = 0.2;
  EXPECT_EQ(day.tick(), at(11, 0, 0, 200));
  host.file().pos = 1800;  // the day's last file ends: paused on its last frame
  host.file().eof = true;
  EXPECT_EQ(day.tick(), at(11, 30));
  EXPECT_TRUE(day.paused());
  EXPECT_EQ(host.file().count("stop"), 0);
  EXPECT_EQ(day.tick(), at(11, 30));
  EXPECT_TRUE(host.told.empty()) << "whole files end without a word";
}

TEST_F(DayPlayerTest, ASubPieceWithNothingAfterItPlaysOn) {
  day.set_source(cam, {seg("/r/sub.mkv", at(10, 30), at(10, 40), Tier::sub, at(10, 25))});
  day.seek(at(10, 39));
  host.file().pos = 840.1;
  day.tick();
  host.file().pos = 905;
  EXPECT_EQ(day.tick(), at(10, 40, 5));
  EXPECT_EQ(host.file().count("loadfile"), 1);
}

TEST_F(DayPlayerTest, AScheduleHandOverNeitherReplaysNorJumps) {
  // The old file runs five seconds into the next one, whose segment begins at 10:30.
  day.set_source(cam, {seg("/r/a.mkv", at(10), at(10, 30)), seg("/r/b.mkv", at(10, 30), at(11))});
  day.seek(at(10, 29, 59));
  host.file().pos = 1799.5;
  EXPECT_EQ(day.tick(), at(10, 29, 59, 500));
  host.file().pos = 1801.0;  // already past the hand-over, before the old file's end
  EXPECT_EQ(day.tick(), at(10, 30, 1));
  EXPECT_EQ(load(), (QStringList{"loadfile", "/r/b.mkv", "replace", "start=1.000,demuxer=mkv"}));
  // While the new file opens the moment stays where it was, not at its start nor empty.
  EXPECT_EQ(day.tick(), at(10, 30, 1));
  clock.advance(0.25);
  host.file().pos = 1.25;
  EXPECT_EQ(day.tick(), at(10, 30, 1, 250));
}

TEST_F(DayPlayerTest, AnOpeningFileReportsTheMomentItOpens) {
  day.seek(at(10, 20));
  host.file().pos = 1200.0;
  EXPECT_EQ(day.current_time(), at(10, 20));
  day.seek(at(10, 5));  // back in the same file: its old position still reads for a moment
  EXPECT_EQ(day.current_time(), at(10, 5));
  host.file().pos.reset();  // the load under way: nothing to read
  EXPECT_EQ(day.current_time(), at(10, 5));
  EXPECT_EQ(day.tick(), at(10, 5));
  EXPECT_EQ(host.file().count("loadfile"), 2);  // ticks while opening load nothing
  clock.advance(0.5);
  host.file().pos = 300.4;
  EXPECT_EQ(day.current_time(), at(10, 5, 0, 400));
}

// A file the player cannot open (damaged, or deleted since the day was listed): the tile says so
// and plays nothing, as in a gap, and for a while the file counts as one; then it is tried again.
TEST_F(DayPlayerTest, AFileThatCannotBeOpenedIsPassedOver) {
  day.seek(at(10, 5));
  host.file().load = live::FileLoad::failed;
  day.tick();
  host.answer();  // the file is not on the disk
  EXPECT_EQ(day.tick(), std::nullopt);
  EXPECT_FALSE(day.current());
  EXPECT_EQ(host.file().count("stop"), 1);
  EXPECT_EQ(host.statuses.back(), "CAM01\nKhông mở được bản ghi lúc 10:05:00 (tệp không còn)");

  const int loads = host.file().count("loadfile");
  EXPECT_EQ(day.seek(at(10, 6), true), std::nullopt);  // the screen's exact seeks load nothing
  EXPECT_EQ(host.file().count("loadfile"), loads);
  EXPECT_EQ(host.statuses.back(), "CAM01\nKhông mở được bản ghi lúc 10:06:00 (tệp không còn)");
  EXPECT_EQ(day.trouble_at(at(10, 6)), Trouble::missing);
  EXPECT_EQ(day.trouble_at(at(11, 6)), std::nullopt);
  EXPECT_EQ(day.seek(at(9)), at(10, 30));  // a loose seek goes on past it
  EXPECT_EQ(load(), (QStringList{"loadfile", "/r/sub.mkv", "replace", "start=300.000,demuxer=mkv"}));

  clock.advance(FAILED_RETRY_S);
  EXPECT_EQ(day.seek(at(10, 6), true), at(10, 6));
  EXPECT_EQ(load(), (QStringList{"loadfile", "/r/a.mkv", "replace", "start=360.000,demuxer=mkv"}));

  // A finished file hands over past a file that failed.
  day.seek(at(10, 35), true);
  host.file().load = live::FileLoad::failed;
  day.tick();
  host.answer();
  day.seek(at(10, 29));
  host.file().pos = 1800;
  host.file().eof = true;
  EXPECT_EQ(day.tick(), at(11));
  EXPECT_EQ(load().value(1), "/r/c.mkv");
}

// Whether a failed file is still there is asked of the host (a worker): until the answer the
// tile counts as opening and says nothing; an answer for a load the player has left since is
// dropped; a disk that does not answer within the open limit leaves the cause untold.
TEST_F(DayPlayerTest, AFailedFileIsToldWhenItsDiskAnswers) {
  const QString none = "";
  struct Case {
    const char* what;
    std::function<void(DayPlayer&)> meanwhile;  // what happens before the answer comes
    bool exists;
    QString status;  // the last status after the answer; empty: none since the failure
    std::optional<Trouble> trouble;  // at 10:05 afterwards
  } cases[] = {
      {"there: damaged", [](DayPlayer&) {}, true, "CAM01\nKhông mở được bản ghi lúc 10:05:00 (tệp hỏng)",
       Trouble::damaged},
      {"gone", [](DayPlayer&) {}, false, "CAM01\nKhông mở được bản ghi lúc 10:05:00 (tệp không còn)",
       Trouble::missing},
      {"seeked into another file", [](DayPlayer& d) { d.seek(at(11, 1)); }, false, none, std::nullopt},
      {"the same file loaded again", [](DayPlayer& d) { d.seek(at(10, 6)); }, false, none, std::nullopt},
      {"another day or camera", [this](DayPlayer& d) { d.set_source(cam, {segs[2]}); }, false, none,
       std::nullopt},
      {"no answer in time", [this](DayPlayer& d) {
         clock.advance(OPEN_LIMIT_S);
         d.tick();
       }, false, "CAM01\nKhông mở được bản ghi lúc 10:05:00", Trouble::unknown},
  };
  for (const auto& c : cases) {
    FakeDayHost h;
    DayPlayer d{h, clock};
    d.set_source(cam, segs);
    d.seek(at(10, 5));
    h.file().load = live::FileLoad::failed;
    const std::size_t said = h.statuses.size();
    EXPECT_EQ(d.tick(), at(10, 5)) << c.what;  // still opening, as far as the screen knows
    EXPECT_EQ(d.tick(), at(10, 5)) << c.what;
    ASSERT_EQ(h.asked.size(), 1u) << c.what;  // asked once, not at every tick
    EXPECT_EQ(h.asked[0].first, "/r/a.mkv") << c.what;
    EXPECT_EQ(h.statuses.size(), said) << c.what;
    c.meanwhile(d);
    const std::size_t before = h.statuses.size();
    const auto current = d.current();
    for (auto& [path, reply] : std::exchange(h.asked, {})) reply(c.exists);
    if (c.status.isEmpty()) {
      EXPECT_EQ(h.statuses.size(), before) << c.what;
      EXPECT_EQ(d.current().has_value(), current.has_value()) << c.what;
    } else {
      EXPECT_EQ(h.statuses.back(), c.status) << c.what;
      EXPECT_FALSE(d.current()) << c.what;
    }
    EXPECT_EQ(d.trouble_at(at(10, 5)), c.trouble) << c.what;
  }
}

// A file that opens and then stands still while it should play (damaged in its middle: libmpv
// neither ends nor fails) is passed over like one that cannot be opened; standing still while
// paused, at the day's end, opening, or slowly at 1/8x is no stall.
TEST_F(DayPlayerTest, AFileThatStopsWhilePlayingIsPassedOver) {
  day.set_paused(false);
  day.seek(at(10, 5));
  host.file().pos = 300;
  EXPECT_EQ(day.tick(), at(10, 5));
  for (int i = 0; i < 3; ++i) {  // moving: never a stall
    clock.advance(STALL_S);
    host.file().pos = *host.file().pos + STALL_S;
    EXPECT_EQ(day.tick(), plus_seconds(at(10, 5), STALL_S * (i + 1)));
  }
  const LocalTime frozen = plus_seconds(at(10, 5), STALL_S * 3);
  clock.advance(STALL_S - 0.5);
  EXPECT_EQ(day.tick(), frozen);
  day.set_paused(true);  // paused: standing still is expected, and the count starts anew
  clock.advance(STALL_S * 10);
  EXPECT_EQ(day.tick(), frozen);
  day.set_paused(false);
  EXPECT_EQ(day.tick(), frozen);
  clock.advance(STALL_S - 0.5);
  EXPECT_EQ(day.tick(), frozen);
  clock.advance(0.5);
  EXPECT_EQ(day.tick(), std::nullopt);
  EXPECT_FALSE(day.current());
  EXPECT_EQ(host.statuses.back(), "CAM01\nKhông xem tiếp được bản ghi lúc 10:05:18 (tệp hỏng)");
  // Like a file that cannot be opened: an exact seek into it loads nothing for a while, the
  // screen goes on with the next recording.
  const int loads = host.file().count("loadfile");
  EXPECT_EQ(day.seek(at(10, 6), true), std::nullopt);
  EXPECT_EQ(host.file().count("loadfile"), loads);
  EXPECT_EQ(day.next_start_after(at(10, 5, 19)), at(10, 30));

  // At 1/8x a few frames a second are far apart: only a stand-still of as many recorded
  // seconds counts.
  day.set_speed(0.125);
  day.seek(at(11, 1), true);
  host.file().pos = 60;
  day.tick();
  clock.advance(STALL_S * 4);
  EXPECT_EQ(day.tick(), at(11, 1));
  clock.advance(STALL_S * 4);
  EXPECT_EQ(day.tick(), std::nullopt);
  day.set_speed(1);

  // A file still opening (its first position not yet there) is bounded by the open limit only;
  // the day's last file at its end stands still for good.
  clock.advance(FAILED_RETRY_S);
  day.seek(at(11, 29, 50), true);
  host.file().pos = 1200;  // still the old file's position
  clock.advance(OPEN_LIMIT_S - 1);
  EXPECT_EQ(day.tick(), at(11, 29, 50));
  host.file().pos = 1790;
  day.tick();
  host.file().pos = 1800;
  host.file().eof = true;
  EXPECT_EQ(day.tick(), at(11, 30));
  clock.advance(STALL_S * 3);
  EXPECT_EQ(day.tick(), at(11, 30));
  EXPECT_TRUE(day.current());
}

// A picture that stands while the player still reads, or holds a later picture read from the
// file, is a pause the recording holds (a camera whose picture stopped while its session stayed
// open): played through however long it lasts. One whose reading stopped too, or whose later
// picture lies past damage the player skipped or past the recording's end, is given up.
TEST_F(DayPlayerTest, APictureStandingStillIsJudgedByWhatThePlayerReads) {
  constexpr double never = 0;  // still playing after two minutes
  struct Case {
    const char* what;
    std::function<double(double standing)> read;  // the latest packet read, by seconds standing
    std::optional<double> damaged;                // where the player found the file damaged
    double given_up_after;
  } cases[] = {
      {"the next picture read, waiting for its time", [](double) { return 308.0; }, {}, never},
      {"still reading", [](double standing) { return 301.0 + standing; }, {}, never},
      {"waiting, damage found long before", [](double) { return 308.0; }, 100.0, never},
      {"reading stopped at its usual lead", [](double) { return 301.0; }, {}, STALL_S},
      {"the picture held lies past skipped damage", [](double) { return 308.0; }, 299.5, STALL_S},
      {"the picture held lies past the recording's end", [](double) { return 1900.0; }, {}, STALL_S},
  };
  for (const auto& c : cases) {
    FakeDayHost h;
    DayPlayer d{h, clock};
    d.set_source(cam, segs);
    d.set_paused(false);
    d.seek(at(10, 5));
    h.file().pos = 300;
    h.file().damaged = c.damaged;
    double standing = 0;
    while (d.current() && standing < 120) {
      h.file().read = c.read(standing);
      d.tick();
      clock.advance(0.25);
      standing += 0.25;
    }
    if (c.given_up_after == never) {
      EXPECT_TRUE(d.current()) << c.what << ": given up after " << standing << " s";
      EXPECT_EQ(h.statuses.size(), 1u) << c.what;  // only the source's own text
      continue;
    }
    EXPECT_NEAR(standing, c.given_up_after + 0.25, 0.26) << c.what;
    EXPECT_EQ(h.statuses.back(), "CAM01\nKhông xem tiếp được bản ghi lúc 10:05:00 (tệp hỏng)") << c.what;
  }
}

TEST_F(DayPlayerTest, AnOpeningIsBoundedAndItsOwnEndCounts) {
  day.seek(at(10, 5));
  host.file().load = live::FileLoad::opening;  // the player never answers
  clock.advance(OPEN_LIMIT_S - 0.5);
  EXPECT_EQ(day.tick(), at(10, 5));
  clock.advance(0.5);
  EXPECT_EQ(day.tick(), std::nullopt);
  EXPECT_EQ(host.statuses.back(), "CAM01\nKhông mở được bản ghi lúc 10:05:00 (tệp hỏng)");

  // Opened, but shorter than its name says: it ends before the asked position ever shows, and
  // the picture says where it really ended while the next file plays.
  clock.advance(FAILED_RETRY_S);
  day.seek(at(10, 29, 30));
  host.file().load = live::FileLoad::loaded;
  host.file().pos = 1500;
  host.file().eof = true;
  EXPECT_EQ(day.tick(), at(10, 30));
  EXPECT_EQ(load().value(1), "/r/sub.mkv");
  EXPECT_EQ(host.told, (std::vector<QString>{"Bản ghi hết sớm lúc 10:25:00 (tệp bị cắt ngắn)"}));

  // Opened, with times that never reach the asked position: taken as they are after the limit.
  day.seek(at(11, 10));
  host.file().pos = 5.0;
  EXPECT_EQ(day.tick(), at(11, 10));
  clock.advance(OPEN_LIMIT_S);
  EXPECT_EQ(day.tick(), at(11, 0, 5));
}

// A player whose core shut down, or that refuses commands: nothing reaches the caller, a new
// player goes on from the moment shown, and a load refused twice counts as a file that fails.
TEST_F(DayPlayerTest, AFailingPlayerIsReplaced) {
  day.seek(at(10, 5));
  host.file().pos = 300;
  EXPECT_EQ(day.tick(), at(10, 5));
  host.file().alive = false;
  host.file().pos.reset();
  EXPECT_NO_THROW(day.set_paused(false));
  EXPECT_NO_THROW(day.set_speed(2));
  EXPECT_NO_THROW(day.frame_step());
  EXPECT_EQ(day.tick(), at(10, 5));
  ASSERT_EQ(host.files.size(), 2u);
  EXPECT_EQ(load(), (QStringList{"loadfile", "/r/a.mkv", "replace", "start=300.000,demuxer=mkv"}));

  host.file().alive = false;  // dies again before the next seek: that load goes to a new one
  EXPECT_EQ(day.seek(at(11), true), at(11));
  ASSERT_EQ(host.files.size(), 3u);
  EXPECT_EQ(load().value(1), "/r/c.mkv");

  host.on_new_player = [](testing::FakeFile& f) { f.refuse_loads = true; };
  host.file().refuse_loads = true;
  EXPECT_EQ(day.seek(at(10, 31), true), std::nullopt);
  EXPECT_EQ(host.files.size(), 4u);
  EXPECT_FALSE(day.current());
  EXPECT_EQ(host.statuses.back(), "CAM01\nKhông mở được bản ghi lúc 10:31:00");  // the player's fault
}

TEST_F(DayPlayerTest, ALoadWaitsForTheSurface) {
  host.ready = false;
  day.seek(at(10, 31));
  EXPECT_TRUE(day.pending());
  EXPECT_TRUE(host.files.empty());
  EXPECT_EQ(day.current_time(), at(10, 31));
  EXPECT_EQ(day.tick(), at(10, 31));
  day.finish_pending();  // the window's exposure before it is on screen: still waits
  EXPECT_TRUE(host.files.empty());
  host.ready = true;
  day.finish_pending();  // exposed: the load runs without waiting for the next tick
  ASSERT_EQ(host.files.size(), 1u);
  EXPECT_EQ(day.tick(), at(10, 31));
  EXPECT_EQ(load(), (QStringList{"loadfile", "/r/sub.mkv", "replace", "start=360.000,demuxer=mkv"}));
  EXPECT_FALSE(day.pending());
}

TEST_F(DayPlayerTest, ANewNativeWindowGetsANewPlayerAtTheMomentShown) {
  day.seek(at(10, 10));
  host.file().pos = 600.0;
  host.wid = 200;
  EXPECT_EQ(day.tick(), at(10, 10));
  ASSERT_EQ(host.files.size(), 2u);
  EXPECT_TRUE(host.files[0]->destroyed);
  EXPECT_EQ(load(), (QStringList{"loadfile", "/r/a.mkv", "replace", "start=600.000,demuxer=mkv"}));

  host.release();  // released: current stays, nothing is reported
  EXPECT_TRUE(day.current());
  EXPECT_EQ(day.tick(), std::nullopt);
  EXPECT_EQ(day.current_time(), std::nullopt);
}

TEST_F(DayPlayerTest, PauseSpeedStepsAndZoom) {
  day.set_paused(false);  // no segment yet: stored for the next load
  day.set_speed(4);       // no player yet: stored
  day.frame_step();
  EXPECT_FALSE(day.paused());
  day.seek(at(10));
  EXPECT_EQ(host.file().property("pause"), "no");
  EXPECT_EQ(host.file().property("speed"), "4");
  day.set_speed(0.125);
  EXPECT_EQ(host.file().property("speed"), "0.125");
  day.frame_step(true);
  EXPECT_TRUE(day.paused());
  EXPECT_EQ(host.file().last("frame-back-step").size(), 1);

  const int resets = host.zoom_resets;
  day.set_source(cam, segs);  // same camera object (another day): zoom kept
  EXPECT_EQ(host.zoom_resets, resets);
  day.set_source(camera(1), segs);  // an equal camera, another object
  EXPECT_EQ(host.zoom_resets, resets + 1);
}

}  // namespace
}  // namespace korvessa::gui::playback
