#include "core/host/alarm.h"

#include <QFileInfo>
#include <csignal>

namespace korvessa::alarm {

const QStringList& SOUNDS() {
  static const QStringList sounds{
      QStringLiteral("/usr/share/sounds/freedesktop/stereo/alarm-clock-elapsed.oga"),
      QStringLiteral("/usr/share/sounds/freedesktop/stereo/phone-incoming-call.oga"),
      QStringLiteral("/usr/share/sounds/freedesktop/stereo/bell.oga"),
  };
  return sounds;
}

Alarm::~Alarm() { stop(); }

QString Alarm::sound_file() const {
  for (const QString& s : sounds_)
    if (QFileInfo::exists(s)) return s;
  return {};
}

bool Alarm::play() {
  stopped_.reap();
  if (!player_.empty() && !player_.poll()) return true;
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
      return true;
    } catch (const process::SpawnError&) {
    }
  }
  return false;
}

bool Alarm::playing() { return !player_.empty() && !player_.poll(); }

void Alarm::stop() {
  if (!player_.empty()) {
    if (!player_.poll()) {
      player_.send_signal(SIGTERM);
      stopped_.add(std::move(player_));
    }
    player_ = process::Child();
  }
  stopped_.reap();
}

}  // namespace korvessa::alarm
