// The installed libmpv with our option tables: it accepts them, plays a generated test picture
// with the null video output and writes a snapshot of the picture's own size.
#include <gtest/gtest.h>
#include <mpv/client.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QThread>

#include "core/base/log.h"
#include "gui/live/mpv_player.h"
#include "support/temp_home.h"

namespace korvessa::gui::live {
namespace {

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
    EXPECT_TRUE(wait_for([&] {
      try {
        p->command({"screenshot-to-file", shot, "video"});
        return true;
      } catch (const PlayerError&) {
        return false;  // a loaded machine: no frame drawn yet
      }
    }, 10));
    QImage img(shot);
    ASSERT_FALSE(img.isNull()) << shot.toStdString();
    EXPECT_EQ(img.size(), QSize(352, 288));
    EXPECT_THROW(p->command({"no-such-command"}), PlayerError);
  }
  // Debian 12's libmpv has no "fast" profile: skipped with one warning for the whole process.
  QString log = events_log();
  if (mpv_client_api_version() < MPV_MAKE_VERSION(2, 2)) {  // before mpv 0.37
    EXPECT_EQ(log.count("\"fast\""), 1) << log.toStdString();
  }
  EXPECT_FALSE(log.contains("low-latency")) << log.toStdString();
}

TEST_F(MpvPlayerTest, RefusedOptionIsAnErrorNotACrash) {
  detail::set_video_output("null:no-such-suboption=1");
  EXPECT_THROW(create_player(0, "CAM02"), PlayerError);
  detail::set_video_output("null");
  EXPECT_NO_THROW(create_player(0, "CAM02"));
}

}  // namespace
}  // namespace korvessa::gui::live
