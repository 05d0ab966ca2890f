#pragma once

#include <optional>
#include <set>

// Steering a PTZ camera from held keys: each key stands for one direction on one axis, the keys
// held together add up to one velocity, and only a change of that velocity sends a command. No
// widget and no camera here; the GUI maps its key codes to SteerKey and sends what this decides.
namespace korvessa::ptz {

enum class SteerKey { left, right, up, down, zoom_in, zoom_out };

// Pan +1 turns right, tilt +1 up, zoom +1 in; each in -1..1.
struct Velocity {
  double pan = 0, tilt = 0, zoom = 0;
  bool still() const { return pan == 0 && tilt == 0 && zoom == 0; }
  bool operator==(const Velocity&) const = default;
};

// The unit velocity of one key.
Velocity key_velocity(SteerKey key);
// The keys' velocities added per axis and each sum clamped to -1..1 (opposite keys cancel).
Velocity combine(const std::set<SteerKey>& held);
// A velocity at the panel's speed setting (1..10, tenths of full speed).
Velocity at_speed(const Velocity& v, int speed);

// What a change of the held keys asks the camera to do.
struct SteerCommand {
  enum class Kind { none, move, stop };
  Kind kind = Kind::none;
  Velocity velocity;
  bool operator==(const SteerCommand&) const = default;
};

// The keys held and the velocity last sent. A movement ends only when its last key is released
// or release_all() is called, so a camera is never left moving by a lost release.
class KeySteer {
 public:
  bool holding() const { return !held_.empty(); }
  bool holds(SteerKey key) const { return held_.count(key) != 0; }
  // A velocity has been sent and no stop after it.
  bool moving() const { return last_.has_value() && !last_->still(); }

  SteerCommand press(SteerKey key);
  // A key not held changes nothing.
  SteerCommand release(SteerKey key);
  // Every key let go at once (the window lost the keyboard).
  SteerCommand release_all();

 private:
  SteerCommand send();

  std::set<SteerKey> held_;
  std::optional<Velocity> last_;  // none while no movement is under way
};

}  // namespace korvessa::ptz
