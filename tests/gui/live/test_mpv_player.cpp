// The installed libmpv with our option tables: it accepts them, plays a generated test picture
// with the null video output and writes a snapshot of the picture's own size.
#include <gtest/gtest.h>
#include <mpv/client.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QThread>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "gui/live/mpv_player.h"
#include "support/temp_home.h"

// The test program is linked with --wrap for libmpv's calls that wait for the core: each is
// recorded with the thread that made it, then run.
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
    detail::set_video_output({});
    log::detail::reset_sink();
  }
  // Polls `ready` until it holds or `seconds` pass.
  template <class F>
  static bool wait_for(F ready, int seconds) {
    QElapsedTimer t;
    t.start();
    while (!ready()) {
      if (t.elapsed() > seconds * 1000) return false;
      QThread::msleep(50);
    }
    return true;
  }
  QString events_log() const {
    QFile f(home.data() + "/logs/events.log");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  korvessa::testing::TempHome home;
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
    EXPECT_TRUE(wait_for([&] {
      if (QFile::exists(shot) && QImage(shot).size() == QSize(352, 288)) return true;
      p->command({"screenshot-to-file", shot, "video"});
      return false;
    }, 10));
    QImage img(shot);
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

TEST_F(MpvPlayerTest, RefusedOptionIsAnErrorNotACrash) {
  detail::set_video_output("null:no-such-suboption=1");
  EXPECT_THROW(create_player(0, "CAM02"), PlayerError);
  detail::set_video_output("null");
  EXPECT_NO_THROW(create_player(0, "CAM02"));
}

}  // namespace
}  // namespace korvessa::gui::live
