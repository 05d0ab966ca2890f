#pragma once

#include <QString>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/media/hwdec.h"
#include "gui/live/player.h"

namespace korvessa {
class Clock;
}

// libmpv players drawing into native child windows, for the live tiles and the playback tile.
namespace korvessa::gui::live {

enum class PlayerMode { live, file };

// libmpv option names and their texts, in the order they are set.
using OptionList = std::vector<std::pair<QString, QString>>;

// The options of a player: the common table, the hardware-decoding choice (underscores spelled
// as hyphens), then the table of the mode. `wid` 0 leaves out the window (tests with vo=null).
//
// Without any DRM render node (`gpu_present` false: a virtual machine, a virtual X server) the
// video output is "x11" alone instead of "gpu,x11": the GPU output would fail there anyway, and
// its failing OpenGL set-up in one player's thread while other players draw through Xlib aborts
// the whole process (libX11 1.8 "sequence lost").
OptionList player_options(unsigned long long wid, PlayerMode mode, const hwdec::Choice& choice,
                          bool gpu_present = true);

// Sorts one player's libmpv error messages into the events log and thins out the hardware-decoding
// errors a stream throws while it opens. Runs on the player's event thread only.
class MpvLog {
 public:
  explicit MpvLog(QString code, const Clock& clock);

  struct Line {
    log::Level level;
    std::string text;
  };
  // The line to write for one message, or nothing; updates the counters.
  std::optional<Line> decide(const std::string& level, const std::string& prefix,
                             const std::string& text);
  // decide(), then writes the line to korvessa.live.
  void operator()(const std::string& level, const std::string& prefix, const std::string& text);

 private:
  QString code_;
  const Clock& clock_;
  double born_;
  int hw_count_ = 0;
  double hw_logged_ = 0.0;
};

// A libmpv player drawing into window `wid`, logging under `code`, returned at once: its core is
// made and initialised on the player's own thread (which then runs its events), and requests
// made before that are sent, in order, once it is. A core that cannot be made (an option refused,
// no initialisation) is logged and the player is dead from then on: alive() false, its load
// failed, every later command refused. A profile this libmpv does not know is skipped with one
// warning per process. GUI thread only; destroying the player asks its core to end without waiting
// for it: the window must live on until the player's end_handle() says it has finished.
std::unique_ptr<Player> create_player(unsigned long long wid, const QString& code,
                                      PlayerMode mode = PlayerMode::live);

namespace detail {
// Tests only: the video output of every later player ("null" draws nothing and needs no window);
// empty restores the normal one.
void set_video_output(const QString& vo);
}  // namespace detail

}  // namespace korvessa::gui::live
