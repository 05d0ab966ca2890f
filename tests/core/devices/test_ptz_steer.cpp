#include <gtest/gtest.h>

#include <vector>

#include "core/devices/ptz_steer.h"

namespace korvessa {
namespace {

using namespace ptz;
using Kind = SteerCommand::Kind;

SteerCommand mv(double pan, double tilt, double zoom) { return {Kind::move, {pan, tilt, zoom}}; }
const SteerCommand STOP{Kind::stop, {}};
const SteerCommand NONE{};

TEST(PtzSteer, HeldKeysCombineIntoOneCommandPerChange) {
  struct Step {
    bool press;
    SteerKey key;
    SteerCommand want;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a diagonal built and taken apart",
       {{true, SteerKey::left, mv(-1, 0, 0)},
        {true, SteerKey::up, mv(-1, 1, 0)},
        {false, SteerKey::up, mv(-1, 0, 0)},
        {false, SteerKey::left, STOP}}},
      {"tilt with zoom is one move", {{true, SteerKey::up, mv(0, 1, 0)}, {true, SteerKey::zoom_in, mv(0, 1, 1)}}},
      {"opposite keys cancel into a stop",
       {{true, SteerKey::left, mv(-1, 0, 0)},
        {true, SteerKey::right, {Kind::stop, {0, 0, 0}}},
        {false, SteerKey::left, mv(1, 0, 0)},
        {false, SteerKey::right, STOP}}},
      {"a key pressed twice sends once", {{true, SteerKey::down, mv(0, -1, 0)}, {true, SteerKey::down, NONE}}},
      {"a release of a key not held", {{false, SteerKey::left, NONE}, {true, SteerKey::zoom_out, mv(0, 0, -1)},
                                        {false, SteerKey::left, NONE}, {false, SteerKey::zoom_out, STOP}}},
  };
  for (const Case& c : cases) {
    KeySteer steer;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(s.press ? steer.press(s.key) : steer.release(s.key), s.want) << c.what << ", step " << i;
    }
  }
}

TEST(PtzSteer, LettingGoOfEverythingStopsOnlyAMovementUnderWay) {
  KeySteer steer;
  EXPECT_EQ(steer.release_all(), NONE);
  steer.press(SteerKey::left);
  steer.press(SteerKey::up);
  EXPECT_TRUE(steer.moving());
  EXPECT_EQ(steer.release_all(), STOP);
  EXPECT_FALSE(steer.holding());
  EXPECT_FALSE(steer.moving());
  EXPECT_EQ(steer.release(SteerKey::left), NONE);
}

TEST(PtzSteer, SpeedScalesEveryAxisInTenths) {
  const std::pair<int, Velocity> cases[] = {{5, {-0.5, 0, 0}}, {1, {0.1, 0.1, 0}}, {10, {0, 0, 1}}, {7, {-0.7, 0.7, 0}}};
  const Velocity unit[] = {{-1, 0, 0}, {1, 1, 0}, {0, 0, 1}, {-1, 1, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    const Velocity got = at_speed(unit[i], cases[i].first);
    EXPECT_DOUBLE_EQ(got.pan, cases[i].second.pan);
    EXPECT_DOUBLE_EQ(got.tilt, cases[i].second.tilt);
    EXPECT_DOUBLE_EQ(got.zoom, cases[i].second.zoom);
  }
}

}  // namespace
}  // namespace korvessa
