#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

// The player as the live tile, the playback tile and the digital zoom see it: commands, option
// changes, the three properties that tell whether a picture is live and the three of file playback.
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

// The end of a player's core, which runs on a thread of its own after the player object has gone:
// the window the player drew into must live on until it is finished.
class PlayerEnd {
 public:
  void finish() {
    std::lock_guard<std::mutex> g(mu_);
    done_ = true;
    cv_.notify_all();
  }
  bool finished() {
    std::lock_guard<std::mutex> g(mu_);
    return done_;
  }
  // Waits at most `ms` (a tile's own end only); true when finished.
  bool wait(int ms) {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return done_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

class Player {
 public:
  virtual ~Player() = default;
  // One command as an argument vector (never a string the player parses), queued without waiting
  // for it to run. Throws PlayerError when it cannot even be queued (a core that has shut down).
  virtual void command(const QStringList& args) = 0;
  // The player's answer to one command: nothing when it succeeded, else the error's text.
  using Reply = std::function<void(std::optional<std::string> error)>;
  // command(), and `done` later with the player's answer, exactly once and on the GUI thread:
  // also when the core shuts down or is ended before it answers (an error then). `done` may run
  // after its caller has gone, so it guards itself (a weak token). Throws PlayerError as
  // command() does, and then `done` never runs.
  virtual void command_with_reply(const QStringList& args, Reply done) = 0;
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
  // `demuxer-cache-time`: the time in the file of the latest packet read from it (nothing while
  // unknown). It runs ahead of `time_pos` while the player reads; through a pause recorded in the
  // file it stands ahead of the picture shown, waiting for that picture's time to come.
  virtual std::optional<double> demuxer_time() { return std::nullopt; }
  // Where the player last found the loaded file damaged (its demuxer met bytes that are no
  // recording and skipped them to the next readable part): the latest packet read then, in seconds
  // into the file; nothing when it found none. The skip shows as a jump of the timestamps, as a
  // pause recorded in the file does, but what it jumps over is lost footage.
  virtual std::optional<double> damaged_at() { return std::nullopt; }
  // The fate of the latest `loadfile`, from the player's own events: opening until the file is
  // loaded or ends in an error (or the load is refused); a player that cannot tell says loaded.
  virtual FileLoad file_load() { return FileLoad::loaded; }
  // False once the core has shut down or could not be made (every later command fails).
  virtual bool alive() { return true; }
  // `fn` on the GUI thread as soon as the latest load has its first picture (its video parameters
  // and playback time known, no longer idle), once a load, from the player's own events. It may
  // run after its caller has gone, so it guards itself (a weak token). A player that cannot tell
  // never calls it.
  virtual void on_picture(std::function<void()> fn) { (void)fn; }
  // Destroying the player only asks its core to end; this tells when it has. Nothing: it ended
  // with the object.
  virtual std::shared_ptr<PlayerEnd> end_handle() { return nullptr; }
};

}  // namespace korvessa::gui::live
