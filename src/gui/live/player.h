#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

// The player as the live tile, the playback tile and the digital zoom see it: commands, option
// changes, the three properties that tell whether a picture is live and the two of file playback.
// The real one is a libmpv core (mpv_player.h); tests hand in a fake. GUI thread only.
//
// Nothing here waits for the player: commands and property changes are queued to the core and
// answered later (a refusal is logged by the player), and every read returns what the player last
// reported by itself, so a busy core never holds up the GUI thread.
namespace korvessa::gui::live {

// How the file of the latest `loadfile` fares: still opening, opened (its frames and position
// belong to it from then on), or not playable (missing, damaged, refused by the demuxer).
enum class FileLoad { opening, loaded, failed };

// A refused command, option or property, or a core that has already shut down.
struct PlayerError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Player {
 public:
  virtual ~Player() = default;
  // One command as an argument vector (never a string the player parses), queued without waiting
  // for it to run. Throws PlayerError when it cannot even be queued (a core that has shut down).
  virtual void command(const QStringList& args) = 0;
  // A property set as text ("keepaspect", or "options/video-zoom" for an option of the running
  // player), queued like a command. Throws PlayerError when it cannot be queued.
  virtual void set_property(const QString& name, const QString& value) = 0;
  // `idle-active`: no file loaded or playing; true until the player has said otherwise.
  virtual bool idle_active() = 0;
  // `video-params` is present and not empty: frames are being decoded.
  virtual bool has_video_params() = 0;
  // `playback-time`; nothing when not available.
  virtual std::optional<double> playback_time() = 0;
  // File playback: `time-pos` (seconds into the loaded file; nothing while a load is under way)
  // and `eof-reached` (the end of a file kept open; unavailable counts as not reached).
  virtual std::optional<double> time_pos() { return playback_time(); }
  virtual bool eof_reached() { return false; }
  // The fate of the latest `loadfile`, from the player's own events: opening until the file is
  // loaded or ends in an error (or the load is refused); a player that cannot tell says loaded.
  virtual FileLoad file_load() { return FileLoad::loaded; }
  // False once the core has shut down (every later command fails).
  virtual bool alive() { return true; }
};

}  // namespace korvessa::gui::live
