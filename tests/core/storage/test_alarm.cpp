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
