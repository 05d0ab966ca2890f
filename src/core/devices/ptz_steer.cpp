#include "core/devices/ptz_steer.h"

#include <algorithm>

namespace korvessa::ptz {

Velocity key_velocity(SteerKey key) {
  switch (key) {
    case SteerKey::left: return {-1, 0, 0};
    case SteerKey::right: return {1, 0, 0};
    case SteerKey::up: return {0, 1, 0};
    case SteerKey::down: return {0, -1, 0};
    case SteerKey::zoom_in: return {0, 0, 1};
    case SteerKey::zoom_out: return {0, 0, -1};
  }
  return {};
}

Velocity combine(const std::set<SteerKey>& held) {
  Velocity sum;
  for (const SteerKey key : held) {
    const Velocity v = key_velocity(key);
    sum.pan += v.pan;
    sum.tilt += v.tilt;
    sum.zoom += v.zoom;
  }
  const auto clamp = [](double x) { return std::clamp(x, -1.0, 1.0); };
  return {clamp(sum.pan), clamp(sum.tilt), clamp(sum.zoom)};
}

Velocity at_speed(const Velocity& v, int speed) {
  const double k = speed / 10.0;
  return {v.pan * k, v.tilt * k, v.zoom * k};
}

SteerCommand KeySteer::press(SteerKey key) {
  held_.insert(key);
  return send();
}

SteerCommand KeySteer::release(SteerKey key) {
  if (!held_.erase(key)) return {};
  return send();
}

SteerCommand KeySteer::release_all() {
  held_.clear();
  return send();
}

SteerCommand KeySteer::send() {
  if (held_.empty()) {
    const bool was = last_.has_value();
    last_.reset();
    return was ? SteerCommand{SteerCommand::Kind::stop, {}} : SteerCommand{};
  }
  const Velocity v = combine(held_);
  if (last_ && *last_ == v) return {};
  last_ = v;
  if (v.still()) return {SteerCommand::Kind::stop, v};
  return {SteerCommand::Kind::move, v};
}

}  // namespace korvessa::ptz
