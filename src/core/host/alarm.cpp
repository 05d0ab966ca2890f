/*
 * Rings once by starting a desktop sound player as a child process and following it without
 * blocking. play() takes the first sound that exists and the first player that starts; playing()
 * and failed() poll that child and have note_end() log a bad end. stop() hands a running child to
 * stopped_, which later play() and stop() calls reap.
 */
#include "core/host/alarm.h"

#include <QFileInfo>
#include <csignal>

#include "core/base/log.h"

namespace korvessa::alarm {

const QStringList& SOUNDS() {
  static const QStringList sounds{
      QStringLiteral("/usr/share/sounds/freedesktop/stereo/alarm-clock-elapsed.oga"),
      QStringLiteral("/usr/share/sounds/freedesktop/stereo/phone-incoming-call.oga"),
      QStringLiteral("/usr/share/sounds/freedesktop/stereo/bell.oga"),
  };
  return sounds;
}

namespace {

// A failure exit or a crash. A status lost to someone else's reaping is not known to be one.
bool ended_in_failure(const process::ExitStatus& s) {
  return (s.kind == process::ExitKind::normal && s.code != 0) || (s.kind == process::ExitKind::crashed && s.signal != 0);
}

}  // namespace

Alarm::~Alarm() { stop(); }

QString Alarm::sound_file() const {
  for (const QString& s : sounds_)
    if (QFileInfo::exists(s)) return s;
  return {};
}

bool Alarm::play() {
  stopped_.reap();
  // This look also logs a previous player's failure before the spawn below replaces its status.
  if (playing()) return true;
  const QString file = sound_file();
  if (file.isEmpty()) return false;
  const std::string path = file.toStdString();
  const std::vector<std::vector<std::string>> players{
      {"paplay", path}, {"pw-play", path}, {"canberra-gtk-play", "-f", path}};
  process::Options opts;
  opts.stdout_mode = process::Output::discard;
  opts.stderr_mode = process::Output::discard;
  for (const auto& argv : players) {
    if (process::find_executable(argv[0]).empty()) continue;
    try {
      player_ = process::Child::spawn(argv, opts);
      player_name_ = argv[0];
      // Cleared for each new player, so its own failure can be logged again.
      told_ = false;
      return true;
    } catch (const process::SpawnError&) {
    }
  }
  return false;
}

bool Alarm::playing() {
  if (player_.empty()) return false;
  if (!player_.poll()) return true;
  note_end();
  return false;
}

bool Alarm::failed() {
  if (player_.empty() || !player_.poll()) return false;
  note_end();
  // The ended child stays in player_ until the next successful spawn or stop(), so repeated calls
  // give the same answer.
  return ended_in_failure(*player_.status());
}

void Alarm::note_end() {
  const auto& status = player_.status();
  if (told_ || !status || !ended_in_failure(*status)) return;
  told_ = true;
  log::get_logger("korvessa.gui")
      .warning("Còi: %s kết thúc lỗi (%s), không phát được âm thanh", player_name_, process::describe(*status));
}

void Alarm::stop() {
  if (!player_.empty()) {
    // A player that has already ended gets no signal, and its failure is not logged from here.
    if (!player_.poll()) {
      player_.send_signal(SIGTERM);
      stopped_.add(std::move(player_));
    }
    player_ = process::Child();
  }
  stopped_.reap();
}

}  // namespace korvessa::alarm
