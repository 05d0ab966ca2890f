// The alarm's sound players, with stand-in players on PATH that log how they were started.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core/host/alarm.h"
#include "support/eventually.h"
#include "support/temp_home.h"

using korvessa::alarm::Alarm;
using korvessa::testing::TempHome;
using korvessa::testing::eventually;
using korvessa::testing::write_file;
using korvessa::testing::write_script;

namespace {

QString read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

}  // namespace

TEST(AlarmSound, PlaysTheFirstSoundWithTheFirstPlayerFoundAndNeverTwoAtOnce) {
  TempHome home;
  const QString bin = home.root() + "/bin", sounds = home.root() + "/sounds", log = home.root() + "/log";
  QDir().mkpath(bin);
  QDir().mkpath(sounds);
  const QStringList candidates{sounds + "/a.oga", sounds + "/b.oga", sounds + "/c.oga"};
  korvessa::testing::PathPrepend path(bin);
  qputenv("PATH", bin.toUtf8());  // only the stand-ins

  Alarm none(candidates);
  EXPECT_EQ(none.sound_file(), "");
  EXPECT_FALSE(none.play());

  write_file(sounds + "/c.oga", "x");
  Alarm no_player(candidates);
  EXPECT_FALSE(no_player.play());

  const std::string logger = "#!/bin/sh\necho \"$0 $*\" >> '" + log.toStdString() + "'\nexec /bin/sleep 30\n";
  write_script(bin, "canberra-gtk-play", logger);
  {
    Alarm alarm(candidates);
    EXPECT_TRUE(alarm.play());
    EXPECT_TRUE(eventually([&] { return read(log).contains("canberra-gtk-play -f " + sounds + "/c.oga"); }, 10));
    EXPECT_TRUE(alarm.play());  // still playing: no second player
    alarm.stop();
    alarm.stop();
    EXPECT_TRUE(alarm.play());  // right after stop: a new one
    EXPECT_TRUE(eventually([&] { return read(log).count("canberra") == 2; }, 10));
  }

  write_file(sounds + "/a.oga", "x");
  write_script(bin, "pw-play", logger);
  Alarm alarm(candidates);
  EXPECT_TRUE(alarm.play());
  EXPECT_TRUE(eventually([&] { return read(log).contains("pw-play " + sounds + "/a.oga"); }, 10));
}

// play() says yes as soon as a player starts; how the player ended tells whether anything played.
TEST(AlarmSound, APlayerThatEndsInFailureIsToldApartFromOneThatPlayed) {
  TempHome home;
  const QString bin = home.root() + "/bin", sound = home.root() + "/a.oga";
  QDir().mkpath(bin);
  write_file(sound, "x");
  korvessa::testing::PathPrepend path(bin);
  qputenv("PATH", bin.toUtf8());
  const struct {
    const char* body;
    bool failed;
  } cases[] = {
      {"exit 1", true},        // no sound server to reach
      {"kill -SEGV $$", true},  // crashed
      {"exit 0", false},       // played to its end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    write_script(bin, "paplay", std::string("#!/bin/sh\n") + c.body + "\n");
    Alarm alarm({sound});
    ASSERT_TRUE(alarm.play());
    ASSERT_TRUE(eventually([&] { return !alarm.playing(); }, 10));
    EXPECT_EQ(alarm.failed(), c.failed);
    EXPECT_EQ(alarm.failed(), c.failed);  // looking again changes nothing
  }

  // A failure is forgotten when a new player starts, and a player still running or silenced by
  // stop() has not failed.
  write_script(bin, "paplay", "#!/bin/sh\nexit 1\n");
  Alarm alarm({sound});
  ASSERT_TRUE(alarm.play());
  ASSERT_TRUE(eventually([&] { return alarm.failed(); }, 10));
  write_script(bin, "paplay", "#!/bin/sh\nexec /bin/sleep 30\n");
  ASSERT_TRUE(alarm.play());
  EXPECT_FALSE(alarm.failed());
  alarm.stop();
  EXPECT_FALSE(alarm.failed());
}
