#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/local_time.h"
#include "core/media/recordings.h"
#include "core/model/config.h"

namespace korvessa {
class Clock;
}
namespace korvessa::gui::live {
class Player;
}

// One camera's recordings of one day played as one continuous recording: a moment of the day
// becomes a file and an offset into it, a finished file hands over to the next by itself, and
// the moment shown is reported back. No widget here: the playback tile is the host that owns
// the player, its native surface and the texts shown. GUI thread only.
//
// A file the player cannot open (damaged, or deleted since the day was listed), or one that
// neither opens nor fails within OPEN_LIMIT_S, is not played: the tile says so and plays
// nothing, as in a gap of its recordings, so the screen goes on with the other tiles; the file
// counts as a gap for FAILED_RETRY_S before it is tried again. So does a file that opened and
// then stops while it should play (not paused, not at the day's end, not opening or seeking), as
// a file damaged in its middle does, where libmpv neither ends nor fails but shows one frame for
// as long as one waits. A picture that stands still is not enough: a camera whose picture stops
// while its session stays open (its sound may go on) leaves a pause in the file's timestamps, of
// any length up to the service's stall limit and beyond, and the player then holds the next
// picture read and waits for its time. So the file counts as stopped only when its position
// stands for STALL_S (longer at slow speeds) while the player has stopped reading it too: the
// latest packet read neither moves nor lies beyond the picture shown, or what it holds beyond lies
// past damage the player skipped or past the recording's end. What went wrong is said: a damaged
// file, one no longer there, a file that ends before its recording's end (cut short: said on the
// picture, and playback goes on). A
// player that refuses a command or whose core has shut down is replaced; no error of the player
// reaches the caller.
namespace korvessa::gui::playback {

using wall::LocalTime;

// What the day player needs of its tile.
class DayHost {
 public:
  virtual ~DayHost() = default;
  // The tile's native video window exists and is exposed on screen.
  virtual bool surface_ready() = 0;
  // The id of the tile's native video window as it is now.
  virtual unsigned long long window_id() = 0;
  // The player, or null (never made, or released).
  virtual live::Player* player() = 0;
  // The id of the window the player was made for.
  virtual unsigned long long player_window() = 0;
  // A player for the current window: the existing one, or a new one (ending one made for another
  // window).
  virtual live::Player& ensure_player() = 0;
  // Ends a player that failed (its core shut down, or it refused a load); the next load makes a
  // new one.
  virtual void drop_player() = 0;
  // Shows a status text in place of the video.
  virtual void show_status(const QString& text) = 0;
  // Shows the video surface.
  virtual void show_surface() = 0;
  // After every load: the aspect rule and the digital zoom go to the player again.
  virtual void after_load(live::Player& player) = 0;
  // The camera changed object: the digital zoom returns to none at the next load.
  virtual void reset_zoom() = 0;
  // The overlay line follows the moment shown.
  virtual void update_overlay() = 0;
  // A line on the picture for a few seconds, while playback goes on (a file cut short).
  virtual void tell(const QString& text) = 0;
  // Whether the file at `path` is still there, looked at off the GUI thread (a stat on an
  // unplugged or hung disk can take long): `answer` follows later on the GUI thread, never from
  // inside this call, and not at all once the host is gone.
  virtual void ask_file_exists(const QString& path, std::function<void(bool exists)> answer) = 0;
};

// How long a load may stay without an answer from the player before the file counts as one
// that cannot be opened, and how long such a file then counts as a gap (seconds).
inline constexpr double OPEN_LIMIT_S = 8.0;
inline constexpr double FAILED_RETRY_S = 60.0;
// How long a playing file's position may stand still before the file counts as one that cannot
// be played (seconds at 1x; at slower speeds as many recorded seconds, so a camera's few frames a
// second shown at 1/8x are not taken for a stall).
inline constexpr double STALL_S = 6.0;
double stall_limit_s(double speed);
// Beyond how many seconds past the picture shown a packet read means the player waits for the
// time of a later picture (it reads about one second ahead while it plays).
inline constexpr double READ_AHEAD_S = 3.0;
// A file whose end comes this much before its recording's end was cut short (seconds).
inline constexpr double CUT_SHORT_S = 5.0;

// Why a recording could not be played. `unknown`: the player failed the file and whether it is
// still there could not be told within OPEN_LIMIT_S (its disk does not answer).
enum class Trouble { damaged, missing, refused, unknown };
// The cause as the operator reads it ("tệp hỏng", "tệp không còn"; empty for a player's refusal
// and an unknown cause).
QString trouble_text(Trouble trouble);

class DayPlayer {
 public:
  DayPlayer(DayHost& host, const Clock& clock);

  // A camera (or none) and its playable segments of the day, sorted by start; loads nothing.
  void set_source(std::shared_ptr<const config::Camera> camera,
                  std::vector<recordings::Segment> segments);
  bool has_data() const { return !segments_.empty(); }
  // The same camera's day listed again (today's recordings grow): what plays goes on, the file
  // played takes its new end, and a tile that had none is ready to play.
  void update_segments(std::vector<recordings::Segment> segments);
  // Plays from t; the moment actually played, or none. Not exact: a gap is jumped to the next
  // recording. Exact: nothing recorded at t is reported (status text) and nothing plays.
  std::optional<LocalTime> seek(LocalTime t, bool exact = false);
  // The start of the first recording after t that may be played: the one after a recording at t
  // (which did not play there), skipping files that could not be opened lately; none when none.
  std::optional<LocalTime> next_start_after(LocalTime t);
  // Why the recording at t could not be played lately; none when there is none at t or it plays.
  std::optional<Trouble> trouble_at(LocalTime t);
  // The segment that holds footage at t: none in a gap, and none past the end of a file found to
  // end early.
  std::optional<recordings::Segment> recording_at(LocalTime t) const;
  // The status shown is a note on one file (one that could not be played), which holds only
  // while the moment shown lies in that file.
  bool notes_a_file() const { return note_of_.has_value(); }
  // The picture stands in a pause recorded in the file: its position has stood since the tick
  // before while the player holds a later picture of the file and waits for its time.
  bool in_recorded_pause() const { return progress_ && progress_->pause; }
  void set_paused(bool paused);
  void set_speed(double speed);
  void frame_step(bool back = false);
  // The recorded moment shown. While a file opens it is the moment being opened, so a caller
  // that compares tiles never takes a loading tile for a lost one (the opening is bounded: see
  // above).
  std::optional<LocalTime> current_time();
  // Called every 250 ms while a segment is current: finishes a load that waited for the surface,
  // hands a finished file over to the next and returns the moment played.
  std::optional<LocalTime> tick();
  // Runs a load that waits for the surface once the surface is on screen; the tile calls it when
  // its window is exposed, so a new picture does not wait for the next tick.
  void finish_pending();

  const std::shared_ptr<const config::Camera>& camera() const { return camera_; }
  const std::vector<recordings::Segment>& segments() const { return segments_; }
  const std::optional<recordings::Segment>& current() const { return current_; }
  bool paused() const { return paused_; }
  double speed() const { return speed_; }
  bool pending() const { return pending_.has_value(); }

 private:
  void load(const recordings::Segment& seg, double offset);
  // loadfile and the player-wide settings; false when the player refused them.
  bool send_load(const recordings::Segment& seg, double offset);
  void stop_player();
  // Shows a status text; `file`: the file it is a note on.
  void say(const QString& text, std::optional<QString> file = std::nullopt);
  std::optional<LocalTime> hand_over(std::optional<LocalTime> now, bool eof);
  // The current file cannot be played: remembered, said, and nothing plays. `stopped`: it played
  // up to `at` and stopped there (else it did not open).
  void give_up(Trouble trouble, const QString& why, LocalTime at, bool stopped = false);
  // The player failed the current file: whether it is damaged or no longer there is asked of the
  // host, and the file is given up when the answer comes (see judging_).
  void judge_failure(LocalTime at);
  // The answer for load `load`: dropped when the player has left that load since.
  void failure_judged(std::uint64_t load, bool exists);
  // The file ended at `ended`: said when that is well before its recording's end.
  void check_cut_short(std::optional<LocalTime> ended);
  bool unplayable(const recordings::Segment& seg);
  // The first segment after `seg` that may be played.
  std::optional<recordings::Segment> next_playable(const recordings::Segment& seg);
  // Runs one write to the player; a refusal is logged and the player kept (the tick replaces a
  // core that has shut down).
  template <class F>
  void try_player(const char* what, F&& write);

  DayHost& host_;
  const Clock& clock_;
  std::shared_ptr<const config::Camera> camera_;
  std::vector<recordings::Segment> segments_;
  std::optional<recordings::Segment> current_;
  double speed_ = 1.0;
  bool paused_ = true;
  std::optional<std::pair<recordings::Segment, double>> pending_;
  // The load under way: its offset and monotonic start, until the player reports a position
  // that belongs to it (a position of the file it replaces is not taken for it).
  struct Opening {
    double offset = 0;
    double since = 0;
  };
  std::optional<Opening> opening_;
  // Counts every load sent and every stop, so an answer that comes late knows its load.
  std::uint64_t load_id_ = 0;
  // A file the player failed, while the host looks whether it is still there: its load, the
  // moment it was opened at and since when (monotonic) the answer is awaited. Until it comes
  // the file counts as opening (nothing is said yet, current_time stays the moment opened), and
  // that is bounded too: after OPEN_LIMIT_S without an answer it is given up with no cause.
  struct Judging {
    std::uint64_t load = 0;
    LocalTime at;
    double since = 0;
  };
  std::optional<Judging> judging_;
  // The last moment the player showed (a core that shut down shows none).
  std::optional<LocalTime> last_shown_;
  // The position last seen to move while the file plays, and since when (monotonic); reset by
  // every load, pause, speed change and frame step, so only an uninterrupted stand-still counts.
  // With it the latest packet read and since when that stands.
  struct Progress {
    double pos = 0;
    double since = 0;
    std::optional<double> read;
    double read_since = 0;
    bool pause = false;  // standing in a recorded pause (see in_recorded_pause)
  };
  std::optional<Progress> progress_;
  // True when the playing file has stopped: its position stands and the player reads no more of
  // it (`read`: the latest packet read; `damaged`: where the player found the file damaged).
  bool stalled(std::optional<double> pos, std::optional<double> read, std::optional<double> damaged,
               bool eof);
  // Files that could not be played, with the monotonic time they failed and why.
  struct Failed {
    QString path;
    double since = 0;
    Trouble trouble = Trouble::damaged;
    bool stopped = false;  // it played, then stopped (else it did not open)
  };
  // What the tile says of the file `f` at moment t.
  QString failed_text(const Failed& f, LocalTime t) const;
  std::vector<Failed> failed_;
  // The current load's early end has been said.
  bool end_told_ = false;
  // Files that ended before their recording's end, and where (a gap follows up to the end).
  std::vector<std::pair<QString, LocalTime>> ended_early_;
  // The file the status shown is a note on, if it is one.
  std::optional<QString> note_of_;
};

// The moment `seconds` after t.
LocalTime plus_seconds(LocalTime t, double seconds);

// "Không mở được bản ghi lúc HH:MM:SS", with the cause when it is the file's.
QString cannot_open_text(LocalTime at, Trouble trouble);

}  // namespace korvessa::gui::playback
