// One camera's day played by a real libmpv core (no window: the null video output) over
// recordings real ffmpeg wrote, in real time: a pause the recorder kept inside a file, a file of
// noise, a file gone, a file cut to half.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "core/base/clock.h"
#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/process.h"
#include "gui/live/mpv_player.h"
#include "gui/playback/day_player.h"
#include "support/recording_fixture.h"
#include "support/temp_home.h"

namespace korvessa::gui::playback {
namespace {

using recordings::Segment;

const QDate DAY(2025, 3, 14);
LocalTime at(int h, int m = 0, int s = 0) { return wall::local_time(DAY, h, m, s); }

Segment seg(const QString& path, LocalTime a, LocalTime b) {
  Segment s;
  s.camera = 1;
  s.start = a;
  s.end = b;
  s.path = path;
  s.tier = Tier::main;
  return s;
}

// The tile side with a real player and nothing on screen.
class FileHost final : public DayHost {
 public:
  std::vector<QString> statuses, told;
  std::vector<std::shared_ptr<live::PlayerEnd>> ends;

  bool surface_ready() override { return true; }
  unsigned long long window_id() override { return 0; }
  live::Player* player() override { return made_.get(); }
  unsigned long long player_window() override { return 0; }
  live::Player& ensure_player() override {
    if (!made_) {
      made_ = live::create_player(0, QStringLiteral("CAM01"), live::PlayerMode::file);
      ends.push_back(made_->end_handle());
    }
    return *made_;
  }
  void drop_player() override { made_.reset(); }
  void show_status(const QString& text) override { statuses.push_back(text); }
  void show_surface() override {}
  void after_load(live::Player&) override {}
  void reset_zoom() override {}
  void update_overlay() override {}
  void tell(const QString& text) override { told.push_back(text); }
  // Asked whether a file is there: answered between two ticks, as a worker would.
  void ask_file_exists(const QString& path, std::function<void(bool)> answer) override {
    asked_.emplace_back(path, std::move(answer));
  }
  void answer() {
    auto now = std::exchange(asked_, {});
    for (auto& [path, reply] : now) reply(QFileInfo::exists(path));
  }

 private:
  std::unique_ptr<live::Player> made_;
  std::vector<std::pair<QString, std::function<void(bool)>>> asked_;
};

class DayPlayerOnFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is needed";
    log::detail::reset_sink();
    live::detail::set_video_output("null");
    day.set_source(cam, {});
  }
  void TearDown() override {
    host.drop_player();
    for (const auto& end : host.ends)
      if (end) EXPECT_TRUE(end->wait(15000)) << "a player's core did not end";
    live::detail::set_video_output({});
    log::detail::reset_sink();
  }
  // `count` files of `seconds` each from `start`, as the recorder cuts them.
  QStringList record(LocalTime start, int count, int seconds) {
    return korvessa::testing::write_recordings(root, 1, Tier::main, start, count, seconds);
  }
  // Ticks as the screen does, every 250 ms, until `done` holds or `seconds` have passed; true when
  // it held.
  bool play_until(const std::function<bool()>& done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      day.tick();
      host.answer();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }
  QString statuses() const {
    QStringList all;
    for (const QString& s : host.statuses) all << s;
    return all.join(u'|');
  }

  korvessa::testing::TempHome home;
  QString root = home.root() + "/rec";
  FileHost host;
  DayPlayer day{host, system_clock()};
  std::shared_ptr<config::Camera> cam = [] {
    auto c = std::make_shared<config::Camera>();
    c->number = 1;
    return c;
  }();
};

// A camera's picture stopped while its session stayed open, and the recorder kept the file: its
// video timestamps jump over the pause (the sound, when there is sound, goes on). The picture
// stands that long, however long, and then plays on in the same file; the longer pauses are played
// at 4x so they take less of the test's time, and all play at once.
TEST_F(DayPlayerOnFiles, PausesRecordedInsideAFilePlayThrough) {
  struct Case {
    const char* what;
    int pause;
    double speed;
    bool sound;
    FileHost host{};
    std::unique_ptr<DayPlayer> day{};
    std::optional<LocalTime> last{};
    double since = 0, longest = 0;
    bool through = false;
  } cases[] = {
      {"8 s", 8, 1, false},
      {"30 s with sound going on", 30, 4, true},
      {"55 s", 55, 4, false},
  };
  const auto wall_now = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  for (Case& c : cases) {
    const QString path = home.root() + QStringLiteral("/paused%1.mkv").arg(c.pause);
    korvessa::testing::ClipShape shape;
    shape.audio = c.sound;
    korvessa::testing::write_paused_recording(path, 30 + c.pause, 10, c.pause, shape);
    c.day = std::make_unique<DayPlayer>(c.host, system_clock());
    c.day->set_source(cam, {seg(path, at(10), plus_seconds(at(10), 30 + c.pause))});
    c.host.statuses.clear();
    c.day->set_speed(c.speed);
    c.day->set_paused(false);
    ASSERT_EQ(c.day->seek(at(10, 0, 6)), at(10, 0, 6)) << c.what;
    c.since = wall_now();
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (std::chrono::steady_clock::now() < until &&
         !std::all_of(std::begin(cases), std::end(cases), [](const Case& c) { return c.through || !c.day->current(); })) {
    for (Case& c : cases) {
      if (c.through || !c.day->current()) continue;
      c.day->tick();
      c.host.answer();
      const auto now = c.day->current_time();
      if (now != c.last) {
        c.last = now;
        c.since = wall_now();
      }
      c.longest = std::max(c.longest, wall_now() - c.since);
      c.through = now && *now > plus_seconds(at(10), 10 + c.pause + 2);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  for (Case& c : cases) {
    QStringList said;
    for (const QString& t : c.host.statuses) said << t;
    EXPECT_TRUE(c.through) << c.what << ": stuck at "
                           << (c.last ? wall::to_qdatetime(*c.last).toString().toStdString() : "-") << " "
                           << said.join(u'|').toStdString();
    EXPECT_TRUE(c.host.statuses.empty()) << c.what << ": " << said.join(u'|').toStdString();
    // The pause really showed, longer than a picture may stand in a file that stopped.
    EXPECT_GT(c.longest, std::min(STALL_S, 0.8 * c.pause / c.speed)) << c.what;
    c.host.drop_player();
    for (const auto& end : c.host.ends)
      if (end) EXPECT_TRUE(end->wait(15000)) << "a player's core did not end";
  }
}

// A file damaged in its middle: the player skips the damaged bytes to the next readable part,
// which shows as a jump of the timestamps as a pause does, but it is told as damage and given up.
TEST_F(DayPlayerOnFiles, AFileDamagedInItsMiddleIsStillGivenUp) {
  const QStringList files = record(at(10), 1, 60);
  const qint64 size = QFileInfo(files[0]).size();
  korvessa::testing::garble(files[0], size / 4, size * 9 / 10);
  day.set_source(cam, {seg(files[0], at(10), at(10, 1))});
  host.statuses.clear();
  day.set_speed(4);
  day.set_paused(false);
  ASSERT_EQ(day.seek(at(10, 0, 1)), at(10, 0, 1));
  ASSERT_TRUE(play_until([&] { return !day.current(); }, 30)) << statuses().toStdString();
  ASSERT_EQ(host.statuses.size(), 1u) << statuses().toStdString();
  EXPECT_TRUE(host.statuses[0].startsWith(QString::fromUtf8("CAM01\nKhông xem tiếp được bản ghi lúc 10:00:1")))
      << statuses().toStdString();
  EXPECT_TRUE(host.statuses[0].endsWith(QString::fromUtf8("(tệp hỏng)"))) << statuses().toStdString();
  EXPECT_EQ(day.trouble_at(at(10, 0, 30)), Trouble::damaged);
}

// A file of noise and a file gone since the day was listed: told by their cause, and the screen
// reads the cause too.
TEST_F(DayPlayerOnFiles, FilesThatCannotBePlayedAreToldByTheirCause) {
  const QString noise = home.root() + "/noise.mkv";
  std::string bytes(256 * 1024, '\0');
  std::mt19937 gen(7);
  for (char& b : bytes) b = char(gen());
  korvessa::testing::write_file(noise, bytes);
  struct Case {
    const char* what;
    QString path;
    Trouble trouble;
    QString status;
  } cases[] = {
      {"random bytes", noise, Trouble::damaged, "CAM01\nKhông mở được bản ghi lúc 10:01:01 (tệp hỏng)"},
      {"deleted", home.root() + "/gone.mkv", Trouble::missing,
       "CAM01\nKhông mở được bản ghi lúc 10:01:01 (tệp không còn)"},
  };
  for (const auto& c : cases) {
    day.set_source(cam, {seg(c.path, at(10, 1), at(10, 2))});
    host.statuses.clear();
    day.set_paused(false);
    ASSERT_EQ(day.seek(at(10, 1, 1), true), at(10, 1, 1)) << c.what;
    ASSERT_TRUE(play_until([&] { return !day.current(); }, OPEN_LIMIT_S + 2)) << c.what;
    EXPECT_EQ(statuses().toStdString(), c.status.toStdString()) << c.what;
    EXPECT_EQ(day.trouble_at(at(10, 1, 30)), c.trouble) << c.what;
  }
}

// A file cut to half ends long before its recording's end: the picture says so, and the next
// file plays.
TEST_F(DayPlayerOnFiles, AFileCutShortIsToldAndTheNextPlays) {
  const QStringList files = record(at(10, 2), 2, 20);
  ASSERT_EQ(files.size(), 2);
  QFile cut(files[0]);
  ASSERT_TRUE(cut.resize(QFileInfo(files[0]).size() / 2));
  day.set_source(cam, {seg(files[0], at(10, 2), at(10, 2, 20)), seg(files[1], at(10, 2, 20), at(10, 2, 40))});
  host.statuses.clear();
  day.set_paused(false);
  ASSERT_EQ(day.seek(at(10, 2, 6)), at(10, 2, 6));
  ASSERT_TRUE(play_until([&] { return day.current() && day.current()->path == files[1]; }, 20))
      << statuses().toStdString();
  ASSERT_EQ(host.told.size(), 1u) << statuses().toStdString();
  EXPECT_TRUE(host.told[0].startsWith(QString::fromUtf8("Bản ghi hết sớm lúc 10:02:"))) << host.told[0].toStdString();
  EXPECT_TRUE(host.told[0].endsWith(QString::fromUtf8("(tệp bị cắt ngắn)"))) << host.told[0].toStdString();
  EXPECT_TRUE(host.statuses.empty()) << statuses().toStdString();
}

}  // namespace
}  // namespace korvessa::gui::playback
