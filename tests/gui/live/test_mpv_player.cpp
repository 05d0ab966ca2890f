// The installed libmpv with our option tables: it accepts them, plays a generated test picture
// with the null video output and writes a snapshot of the picture's own size.
#include <gtest/gtest.h>

#include <algorithm>
#include <mpv/client.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <sys/resource.h>

#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/base/local_time.h"
#include "support/recording_fixture.h"
#include "gui/live/mpv_player.h"
#include "gui/live/overlay.h"
#include "support/temp_home.h"

// The test program is linked with --wrap for libmpv's calls that wait for the core (making,
// initialising and destroying one among them): each is recorded with the thread that made it,
// then run.
namespace {
std::mutex g_calls_mu;
std::vector<std::pair<std::string, std::thread::id>> g_calls;
void record(const char* name) {
  std::lock_guard<std::mutex> g(g_calls_mu);
  g_calls.emplace_back(name, std::this_thread::get_id());
}
}  // namespace

extern "C" {
int __real_mpv_command(mpv_handle*, const char**);
int __real_mpv_command_ret(mpv_handle*, const char**, mpv_node*);
int __real_mpv_command_node(mpv_handle*, mpv_node*, mpv_node*);
int __real_mpv_command_string(mpv_handle*, const char*);
int __real_mpv_get_property(mpv_handle*, const char*, mpv_format, void*);
char* __real_mpv_get_property_string(mpv_handle*, const char*);
int __real_mpv_set_property(mpv_handle*, const char*, mpv_format, void*);
int __real_mpv_set_property_string(mpv_handle*, const char*, const char*);
mpv_handle* __real_mpv_create();
int __real_mpv_initialize(mpv_handle*);
void __real_mpv_terminate_destroy(mpv_handle*);

mpv_handle* __wrap_mpv_create() {
  record("mpv_create");
  return __real_mpv_create();
}
int __wrap_mpv_initialize(mpv_handle* h) {
  record("mpv_initialize");
  return __real_mpv_initialize(h);
}
void __wrap_mpv_terminate_destroy(mpv_handle* h) {
  record("mpv_terminate_destroy");
  __real_mpv_terminate_destroy(h);
}

int __wrap_mpv_command(mpv_handle* h, const char** a) {
  record("mpv_command");
  return __real_mpv_command(h, a);
}
int __wrap_mpv_command_ret(mpv_handle* h, const char** a, mpv_node* r) {
  record("mpv_command_ret");
  return __real_mpv_command_ret(h, a, r);
}
int __wrap_mpv_command_node(mpv_handle* h, mpv_node* a, mpv_node* r) {
  record("mpv_command_node");
  return __real_mpv_command_node(h, a, r);
}
int __wrap_mpv_command_string(mpv_handle* h, const char* a) {
  record("mpv_command_string");
  return __real_mpv_command_string(h, a);
}
int __wrap_mpv_get_property(mpv_handle* h, const char* n, mpv_format f, void* d) {
  record("mpv_get_property");
  return __real_mpv_get_property(h, n, f, d);
}
char* __wrap_mpv_get_property_string(mpv_handle* h, const char* n) {
  record("mpv_get_property_string");
  return __real_mpv_get_property_string(h, n);
}
int __wrap_mpv_set_property(mpv_handle* h, const char* n, mpv_format f, void* d) {
  record("mpv_set_property");
  return __real_mpv_set_property(h, n, f, d);
}
int __wrap_mpv_set_property_string(mpv_handle* h, const char* n, const char* v) {
  record("mpv_set_property_string");
  return __real_mpv_set_property_string(h, n, v);
}
}

namespace korvessa::gui::live {
namespace {

// The calls that wait for the core made on this thread so far.
std::vector<std::string> waiting_calls_here() {
  std::lock_guard<std::mutex> g(g_calls_mu);
  std::vector<std::string> out;
  for (const auto& [name, thread] : g_calls)
    if (thread == std::this_thread::get_id()) out.push_back(name);
  return out;
}

class MpvPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::detail::reset_sink();
    detail::set_video_output("null");
  }
  void TearDown() override {
    // A core's thread logs into this test's home and records its calls up to its end, so every
    // player made here has ended before the home, the log and the recorded calls go.
    for (const auto& end : ends_)
      EXPECT_TRUE(wait_for([&] { return end->finished(); }, 15)) << "a player's core did not end";
    detail::set_video_output({});
    log::detail::reset_sink();
  }
  std::unique_ptr<Player> create_player(unsigned long long wid, const QString& code,
                                        PlayerMode mode = PlayerMode::live) {
    std::unique_ptr<Player> p = live::create_player(wid, code, mode);
    ends_.push_back(p->end_handle());
    return p;
  }
  // Polls `ready` until it holds or `seconds` pass.
  template <class F>
  static bool wait_for(F ready, int seconds) {
    QElapsedTimer t;
    t.start();
    while (!ready()) {
      if (t.elapsed() > seconds * 1000) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(20);
    }
    return true;
  }
  QString events_log() const {
    QFile f(home.data() + "/logs/events.log");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  korvessa::testing::TempHome home;
  std::vector<std::shared_ptr<PlayerEnd>> ends_;
};

TEST_F(MpvPlayerTest, PlaysTheTestSourceAndWritesASnapshot) {
  for (PlayerMode mode : {PlayerMode::live, PlayerMode::file}) {
    std::unique_ptr<Player> p = create_player(0, "CAM01", mode);
    EXPECT_TRUE(p->idle_active());
    p->command({"loadfile", "av://lavfi:testsrc=size=352x288:rate=10", "replace"});
    if (mode == PlayerMode::file) p->set_property("pause", "no");  // file players start paused
    // Playing, and some frames on: a snapshot needs a frame that reached the video output.
    ASSERT_TRUE(wait_for([&] { return !p->idle_active() && p->has_video_params() && p->playback_time().value_or(0) >= 0.5; }, 20));
    // The running player takes the settings the tile and the zoom change.
    p->set_property("options/video-zoom", "0.321928");
    p->set_property("options/video-aspect-override", "640:360");
    p->set_property("keepaspect", "yes");
    p->command({"osd-overlay", "1", "ass-events", "{\\an7}CAM01 - Cổng {x}", "640", "360", "0", "no", "no"});
    p->command({"osd-overlay", "2", "none", ""});
    const QString shot = home.root() + "/shot-" + QString::number(static_cast<int>(mode)) + ".jpg";
    // Queued: the file appears once a frame has reached the video output (a loaded machine may
    // refuse the first tries, which the player logs).
    // The picture read whole is kept: a snapshot still queued may be rewriting the file after it.
    QImage img;
    EXPECT_TRUE(wait_for([&] {
      if (QFile::exists(shot)) img = QImage(shot);
      if (img.size() == QSize(352, 288)) return true;
      p->command({"screenshot-to-file", shot, "video"});
      return false;
    }, 10));
    ASSERT_FALSE(img.isNull()) << shot.toStdString();
    EXPECT_EQ(img.size(), QSize(352, 288));
  }
  // Debian 12's libmpv has no "fast" profile: skipped with one warning for the whole process.
  QString log = events_log();
  if (mpv_client_api_version() < MPV_MAKE_VERSION(2, 2)) {  // before mpv 0.37
    EXPECT_EQ(log.count("\"fast\""), 1) << log.toStdString();
  }
  EXPECT_FALSE(log.contains("low-latency")) << log.toStdString();
}

// The GUI thread only queues and reads what the player reported: no call of it waits for the
// core, and a file that cannot be opened is told by the player's own events.
TEST_F(MpvPlayerTest, NoCallWaitsForTheCoreAndFailureComesFromEvents) {
  std::unique_ptr<Player> p = create_player(0, "CAM03", PlayerMode::live);
  const QString missing = home.root() + "/missing.mp4";
  p->command({"loadfile", missing, "replace"});
  EXPECT_TRUE(wait_for([&] { return p->file_load() == FileLoad::failed; }, 10));
  EXPECT_FALSE(p->has_video_params());

  p->command({"loadfile", "av://lavfi:testsrc=size=320x240:rate=10", "replace"});
  ASSERT_TRUE(wait_for([&] {
    return p->file_load() == FileLoad::loaded && !p->idle_active() && p->has_video_params() &&
           p->playback_time().value_or(0) >= 0.3;
  }, 20));
  p->set_property("options/video-zoom", "0.5");
  p->command({"osd-overlay", "1", "ass-events", "{\\an7}CAM03", "640", "360", "0", "no", "no"});
  // A refusal answered later goes to the log, never to the caller.
  EXPECT_NO_THROW(p->command({"screenshot-to-file", home.root() + "/no/such/folder/x.jpg", "video"}));
  const double t = p->playback_time().value_or(0);
  EXPECT_TRUE(wait_for([&] { return p->playback_time().value_or(0) > t + 0.3; }, 10));  // it moves on
  p->command({"stop"});
  EXPECT_TRUE(wait_for([&] { return p->idle_active() && !p->has_video_params(); }, 10));
  // A loaded file that then ends while the player is idle keeps its own fate.
  EXPECT_EQ(p->file_load(), FileLoad::loaded);

  const std::vector<std::string> waited = waiting_calls_here();
  EXPECT_TRUE(waited.empty()) << waited.front();
  EXPECT_TRUE(wait_for([&] { return events_log().contains("CAM03: trình phát từ chối screenshot-to-file"); }, 5))
      << events_log().toStdString();
}

// The first picture of each load is told once, on the GUI thread, when what tells a live picture
// (not idle, video parameters, a playback time) already reads so; a file that fails tells none.
TEST_F(MpvPlayerTest, TellsTheFirstPictureOfEachLoad) {
  std::unique_ptr<Player> p = create_player(0, "CAM05", PlayerMode::live);
  struct Told {
    int times = 0;
    bool live = true;  // every time
    bool gui_thread = true;
  };
  auto told = std::make_shared<Told>();
  Player* raw = p.get();
  const std::thread::id gui = std::this_thread::get_id();
  p->on_picture([told, raw, gui] {
    ++told->times;
    told->live = told->live && !raw->idle_active() && raw->has_video_params() && raw->playback_time();
    told->gui_thread = told->gui_thread && std::this_thread::get_id() == gui;
  });
  const QString source = "av://lavfi:testsrc=size=320x240:rate=10";
  p->command({"loadfile", source, "replace"});
  ASSERT_TRUE(wait_for([&] { return told->times == 1; }, 20));
  const double t = p->playback_time().value_or(0);
  EXPECT_TRUE(wait_for([&] { return p->playback_time().value_or(0) > t + 0.5; }, 10));
  p->command({"loadfile", home.root() + "/missing.mp4", "replace"});
  EXPECT_TRUE(wait_for([&] { return p->file_load() == FileLoad::failed; }, 10));
  p->command({"loadfile", source, "replace"});
  EXPECT_TRUE(wait_for([&] { return told->times == 2; }, 20));
  wait_for([] { return false; }, 1);
  EXPECT_EQ(told->times, 2);
  EXPECT_TRUE(told->live);
  EXPECT_TRUE(told->gui_thread);
}

// The answer to a command comes back on the GUI thread with libmpv's own verdict: a snapshot
// that cannot be written (no room for the file: the process may write no byte) is an error, and
// the empty file libmpv leaves is not taken for a picture.
TEST_F(MpvPlayerTest, TheAnswerToASnapshotSaysWhetherTheFileWasWritten) {
  std::unique_ptr<Player> p = create_player(0, "CAM04", PlayerMode::live);
  p->command({"loadfile", "av://lavfi:testsrc=size=320x240:rate=10", "replace"});
  ASSERT_TRUE(wait_for([&] { return p->has_video_params() && p->playback_time().value_or(0) >= 0.5; }, 20));
  struct Answer {
    bool given = false;
    std::optional<std::string> error;
    std::thread::id thread;
  };
  auto shoot = [&](const QString& path) {
    auto a = std::make_shared<Answer>();
    p->command_with_reply({"screenshot-to-file", path, "video"}, [a](std::optional<std::string> e) {
      a->given = true;
      a->error = std::move(e);
      a->thread = std::this_thread::get_id();
    });
    EXPECT_TRUE(wait_for([&] { return a->given; }, 15)) << path.toStdString();
    return a;
  };

  const QString good = home.root() + "/good.jpg";
  // A loaded machine may not have a frame at the video output yet: asked again until it has.
  std::shared_ptr<Answer> ok;
  for (int i = 0; i < 20 && !(ok && !ok->error); ++i) ok = shoot(good);
  ASSERT_TRUE(ok && !ok->error) << (ok && ok->error ? *ok->error : "no answer");
  EXPECT_EQ(ok->thread, std::this_thread::get_id());
  EXPECT_TRUE(snapshot_written(good, ok->error));
  EXPECT_GT(QFileInfo(good).size(), 0);

  const QString full = home.root() + "/full.jpg";
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit none = before;
  none.rlim_cur = 0;
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  std::shared_ptr<Answer> refused = shoot(full);
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(refused->given);
  EXPECT_TRUE(refused->error.has_value());
  EXPECT_EQ(refused->thread, std::this_thread::get_id());
  EXPECT_FALSE(snapshot_written(full, refused->error));
  EXPECT_FALSE(QFileInfo::exists(full));

  // A core ended with a command unanswered answers it all the same.
  auto last = std::make_shared<Answer>();
  p->command_with_reply({"screenshot-to-file", home.root() + "/late.jpg", "video"},
                        [last](std::optional<std::string> e) {
                          last->given = true;
                          last->error = std::move(e);
                        });
  p.reset();
  EXPECT_TRUE(wait_for([&] { return last->given; }, 10));
  QFile::remove(home.root() + "/late.jpg");
}

// The core is made on the player's own thread: a refused option makes a dead player whose load
// fails (the tile's ordinary opening failure), never a crash or a wait.
TEST_F(MpvPlayerTest, RefusedOptionIsAnErrorNotACrash) {
  detail::set_video_output("null:no-such-suboption=1");
  std::unique_ptr<Player> bad = create_player(0, "CAM02");
  bad->command({"loadfile", "av://lavfi:testsrc", "replace"});  // kept until the core is made
  EXPECT_TRUE(wait_for([&] { return !bad->alive() && bad->file_load() == FileLoad::failed; }, 10));
  EXPECT_THROW(bad->command({"stop"}), PlayerError);
  EXPECT_TRUE(events_log().contains("CAM02: không tạo được trình phát")) << events_log().toStdString();
  detail::set_video_output("null");
  std::unique_ptr<Player> good = create_player(0, "CAM02");
  std::shared_ptr<PlayerEnd> end = good->end_handle();
  ASSERT_TRUE(end);
  good.reset();  // the core ends on its own thread
  EXPECT_TRUE(wait_for([&] { return end->finished(); }, 10));
}

// Players are made and ended off the GUI thread (no libmpv call that waits for a core runs on it,
// and letting a player go does not wait for its end), and requests made before the core exists
// are sent in order once it does.
// libav's messages go to one libmpv core per process (the first that installed its callback),
// whoever wrote them: with two players, the damaged file's decoder errors are never logged under
// the other player's camera code, nor under any camera's; libmpv's own demuxer lines, which come
// through the player's own handle, keep its code.
TEST_F(MpvPlayerTest, LogLinesNameOnlyThePlayerThatWroteThem) {
  const QStringList files = korvessa::testing::write_recordings(
      home.root() + "/rec", 11, Tier::main, wall::local_time(QDate(2025, 3, 14), 10, 0, 0), 1, 30);
  const qint64 size = QFileInfo(files[0]).size();
  korvessa::testing::garble(files[0], size / 4, size * 9 / 10);
  auto quiet = create_player(0, QStringLiteral("CAM01"), PlayerMode::file);
  quiet->command({"loadfile", "av://lavfi:testsrc=size=160x120:rate=10", "replace"});
  ASSERT_TRUE(wait_for([&] { return quiet->file_load() == FileLoad::loaded; }, 20));
  auto damaged = create_player(0, QStringLiteral("CAM11"), PlayerMode::file);
  damaged->command({"loadfile", files[0], "replace"});
  damaged->set_property("pause", "no");
  ASSERT_TRUE(wait_for([&] {
    const QString log = events_log();
    return log.contains("mpv[ffmpeg") && log.contains("CAM11 mpv[mkv]");
  }, 30)) << events_log().toStdString();
  for (const QString& line : events_log().split('\n')) {
    if (!line.contains("mpv[ffmpeg")) continue;
    EXPECT_FALSE(line.contains("CAM01") || line.contains("CAM11")) << line.toStdString();
  }
}

TEST_F(MpvPlayerTest, PlayersAreMadeAndEndedOffTheGuiThread) {
  std::vector<std::string> before = waiting_calls_here();
  std::vector<std::unique_ptr<Player>> players;
  for (int i = 0; i < 8; ++i) {
    players.push_back(create_player(0, QStringLiteral("CAM%1").arg(10 + i)));
    players.back()->command({"loadfile", "av://lavfi:testsrc=size=160x120:rate=10", "replace"});
  }
  for (auto& p : players)
    EXPECT_TRUE(wait_for([&] { return p->file_load() == FileLoad::loaded && p->has_video_params(); }, 30));
  std::vector<std::shared_ptr<PlayerEnd>> ends;
  for (auto& p : players) ends.push_back(p->end_handle());
  players.clear();
  // Eight playing cores cannot all have ended by the time eight handles are let go, unless letting
  // go waited for them.
  EXPECT_TRUE(std::any_of(ends.begin(), ends.end(), [](const auto& e) { return !e->finished(); }));
  for (auto& e : ends) EXPECT_TRUE(wait_for([&] { return e->finished(); }, 10));
  EXPECT_EQ(waiting_calls_here(), before);
}

}  // namespace
}  // namespace korvessa::gui::live
