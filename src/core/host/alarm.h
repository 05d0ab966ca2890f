#pragma once

#include <QString>
#include <QStringList>

#include "core/base/process.h"

// The local alarm: one play of an alarm sound through a desktop sound player, without waiting
// for it. Callers decide whether and how often it rings (the ringing repeats every REPEAT_MS);
// when `play` says nothing could be started they sound the toolkit's beep instead.
namespace korvessa::alarm {

inline constexpr int REPEAT_MS = 7000;

// The freedesktop sound theme's candidates, tried in order.
const QStringList& SOUNDS();

// One owner of the player process. GUI thread only; not thread-safe.
class Alarm {
 public:
  explicit Alarm(QStringList sounds = SOUNDS()) : sounds_(std::move(sounds)) {}
  ~Alarm();
  Alarm(const Alarm&) = delete;
  Alarm& operator=(const Alarm&) = delete;

  // The first candidate sound file that exists now, or empty.
  QString sound_file() const;
  // True when a player runs: one still playing from an earlier call (never a second one at
  // once) or one just started with paplay, pw-play or `canberra-gtk-play -f`, the first found on
  // PATH that starts. False when there is no sound file or no player could start.
  bool play();
  // A player started by play() still runs (it is looked at without waiting).
  bool playing();
  // The last player play() started has ended by itself with a failure (no sound server to
  // reach, a file it cannot read): nothing may have played though play() said yes. Looked at
  // without waiting; false again once a new player starts or stop() is called.
  bool failed();
  // Silences a player still running (SIGTERM, not waited for) and forgets it.
  void stop();

 private:
  QStringList sounds_;
  process::Child player_;
  // Logs, once, how a failed player ended.
  void note_end();
  bool told_ = false;
  std::string player_name_;
  // Signalled players are reaped here without blocking, so none is left as a zombie.
  process::ReapList stopped_;
};

}  // namespace korvessa::alarm
