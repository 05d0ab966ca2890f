// The software motion detector on synthetic grey frames: thresholds, hits, changes of light and
// the learning background.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/events/detector.h"

namespace korvessa::events {
namespace {

using Frame = std::vector<std::uint8_t>;

// A flat grey frame with `count` pixels from `from` on set to `value`.
Frame frame(int base, int from = 0, int count = 0, int value = 0) {
  Frame f(FRAME, std::uint8_t(base));
  for (int i = from; i < from + count; ++i) f[i] = std::uint8_t(value);
  return f;
}

TEST(MotionDetector, ThresholdsFollowTheSensitivityAndAreClamped) {
  struct Case {
    double sensitivity;
    int pixel;
    double area;
    int fewest_changed;  // of the 5184 pixels, to make a hit
  } cases[] = {
      {1, 37, 0.04, 208},   {2, 34, 0.036, 187}, {3, 31, 0.032, 166}, {4, 28, 0.028, 146},
      {5, 25, 0.024, 125},  {6, 22, 0.02, 104},  {7, 19, 0.016, 83},  {8, 16, 0.012, 63},
      {9, 13, 0.008, 42},   {10, 10, 0.004, 21}, {0, 37, 0.04, 208},  {-5, 37, 0.04, 208},
      {11, 10, 0.004, 21},  {99, 10, 0.004, 21}, {6.9, 22, 0.02, 104}, {0.5, 37, 0.04, 208},
      {std::numeric_limits<double>::quiet_NaN(), 37, 0.04, 208},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sensitivity);
    const Thresholds t = thresholds(c.sensitivity);
    EXPECT_EQ(t.pixel, c.pixel);
    EXPECT_NEAR(t.area, c.area, 1e-12);
    // The hit boundary as the detector meets it: c.fewest_changed pixels make a hit, one fewer not.
    for (int changed : {c.fewest_changed - 1, c.fewest_changed}) {
      MotionDetector d(c.sensitivity);
      d.feed(frame(100));
      d.feed(frame(100, 0, changed, 200));
      EXPECT_EQ(d.hits(), changed == c.fewest_changed ? 1 : 0) << changed << " changed pixels";
    }
  }
}

// One frame of a sequence and what the detector answers to it.
struct Step {
  Frame frame;
  bool motion;
  int hits;
};

TEST(MotionDetector, SequencesOfFrames) {
  const Frame bg = frame(100);
  const Frame hit = frame(100, 0, 104, 160);  // the fewest changed pixels at sensitivity 6
  const Frame near_hit = frame(100, 0, 103, 160);
  const Frame light = frame(100, 0, 2592, 200);  // half the frame: a change of light
  // Motion against the background the change of light left behind.
  const Frame after_light_hit = frame(100, 0, 2592, 200);
  Frame lit_and_moving = after_light_hit;
  for (int i = 4000; i < 4200; ++i) lit_and_moving[i] = 20;
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"the first frame only teaches", {{hit, false, 0}, {hit, false, 0}}},
      {"a frame equal to the background", {{bg, false, 0}, {bg, false, 0}, {bg, false, 0}}},
      {"two hits make motion", {{bg, false, 0}, {hit, false, 1}, {hit, true, 2}}},
      {"103 changed pixels are no hit", {{bg, false, 0}, {near_hit, false, 0}, {near_hit, false, 0}}},
      {"hit, hit, hit, miss, hit",
       {{bg, false, 0}, {hit, false, 1}, {hit, true, 2}, {hit, true, 3}, {bg, false, 0}, {hit, false, 1}}},
      {"a change of light in the middle of motion",
       {{bg, false, 0},
        {hit, false, 1},
        {hit, true, 2},
        {light, false, 0},
        {lit_and_moving, false, 1},
        {lit_and_moving, true, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MotionDetector d;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(d.feed(c.steps[i].frame), c.steps[i].motion);
      EXPECT_EQ(d.hits(), c.steps[i].hits);
    }
  }
}

TEST(MotionDetector, PixelDeviationMustExceedTheThreshold) {
  // 200 changed pixels would be a hit at sensitivity 6 (pixel threshold 22).
  struct Case {
    int deviation;
    int hits;
  } cases[] = {{22, 0}, {-22, 0}, {23, 1}, {-23, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deviation);
    MotionDetector d;
    d.feed(frame(100));
    EXPECT_FALSE(d.feed(frame(100, 0, 200, 100 + c.deviation)));
    EXPECT_EQ(d.hits(), c.hits);
  }
}

TEST(MotionDetector, HalfTheFrameIsAChangeOfLightAndOnePixelLessIsAHitAtEverySensitivity) {
  for (int s = 1; s <= 10; ++s) {
    SCOPED_TRACE(s);
    MotionDetector light(s);
    light.feed(frame(100));
    light.feed(frame(100, 0, 10, 200));  // a hit at no sensitivity, moving the background a bit
    const Frame half = frame(100, 0, 2592, 200);
    EXPECT_FALSE(light.feed(half));
    EXPECT_EQ(light.hits(), 0);
    // The background is that frame itself, not an average drawn toward it.
    EXPECT_EQ(light.background(), std::vector<double>(half.begin(), half.end()));

    MotionDetector hit(s);
    hit.feed(frame(100));
    EXPECT_FALSE(hit.feed(frame(100, 0, 2591, 200)));
    EXPECT_EQ(hit.hits(), 1);
    EXPECT_TRUE(hit.feed(frame(100, 0, 2591, 200)));
  }
}

TEST(MotionDetector, SomethingThatStopsMovingBecomesBackgroundAfterTenSeconds) {
  // 200 pixels jump by 100 grey levels and stay: changed on 30 frames (10 s at 3 fps), then not.
  MotionDetector d;
  d.feed(frame(100));
  const Frame moved = frame(100, 0, 200, 200);
  for (int k = 1; k <= 30; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(d.feed(moved), k >= 2);
    EXPECT_EQ(d.hits(), k);
  }
  EXPECT_FALSE(d.feed(moved));
  EXPECT_EQ(d.hits(), 0);
  // The background learns 5 % of each frame: unchanged pixels stayed, the moved ones came close.
  EXPECT_DOUBLE_EQ(d.background()[FRAME - 1], 100);
  EXPECT_NEAR(d.background()[0], 200 - 100 * std::pow(0.95, 31), 1e-9);
}

TEST(MotionDetector, AFrameOfAnotherLengthChangesNothing) {
  MotionDetector d;
  EXPECT_FALSE(d.feed(Frame(FRAME - 1, 7)));
  EXPECT_TRUE(d.background().empty());
  d.feed(frame(100));
  d.feed(frame(100, 0, 300, 200));
  EXPECT_FALSE(d.feed(Frame(FRAME + 1, 200)));
  EXPECT_EQ(d.hits(), 1);
  EXPECT_TRUE(d.feed(frame(100, 0, 300, 200)));
}

}  // namespace
}  // namespace korvessa::events
