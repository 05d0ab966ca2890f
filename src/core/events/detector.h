#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Software motion detection on small grey frames: every frame is compared with a slowly learned
// average background; a pixel that deviates by more than the pixel threshold counts as changed,
// and a frame whose changed share reaches the area threshold is a hit. Two hits in a row are
// motion. Half the frame changing at once is a change of light (a lamp, a day/night switch): the
// background is learned afresh from that frame and it counts as no motion.
namespace korvessa::events {

// The analysis frame: width and height in pixels, frames a second (the decoder's rate).
inline constexpr int W = 96;
inline constexpr int H = 54;
inline constexpr int FPS = 3;
// Bytes of one frame: one 8-bit grey level per pixel, row by row (ffmpeg's `gray` at 96x54).
inline constexpr std::size_t FRAME = std::size_t(W) * H;
// Changed share of a frame at or above which it counts as a change of light.
inline constexpr double LIGHT_CHANGE = 0.5;
// Weight of the newest frame in the running background average.
inline constexpr double LEARN = 0.05;

struct Thresholds {
  int pixel = 0;    // grey levels a pixel must deviate by, strictly more, to count as changed
  double area = 0;  // changed share of the frame at or above which the frame is a hit
  bool operator==(const Thresholds&) const = default;
};

// The thresholds of a sensitivity from 1 (only large motion) to 10 (very sensitive); a fraction
// is cut off toward zero and the result clamped to 1..10.
Thresholds thresholds(double sensitivity);

// One per decoding run; used from one thread.
class MotionDetector {
 public:
  explicit MotionDetector(double sensitivity = 6);

  // Compares one frame with the background and learns from it; true means motion in this frame.
  // The first frame only teaches the background. A frame of any other length than FRAME
  // is no motion and leaves the detector as it was (a cut-off frame says nothing about the
  // picture).
  bool feed(std::span<const std::uint8_t> frame);

  const Thresholds& limits() const { return limits_; }
  // Consecutive hit frames up to and including the last frame compared.
  int hits() const { return hits_; }
  // The learned background (empty before the first frame).
  const std::vector<double>& background() const { return bg_; }

 private:
  void learn_afresh(std::span<const std::uint8_t> frame);

  Thresholds limits_;
  std::vector<double> bg_;
  int hits_ = 0;
};

}  // namespace korvessa::events
