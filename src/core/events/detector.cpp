#include "core/events/detector.h"

#include <algorithm>

namespace korvessa::events {

Thresholds thresholds(double sensitivity) {
  // Cut toward zero before clamping, so 6.9 is 6 and anything below 1 (or not a number) is 1.
  const double cut = sensitivity >= 1 ? std::min(sensitivity, 10.0) : 1.0;
  const int s = static_cast<int>(cut);
  return Thresholds{40 - 3 * s, (11 - s) * 0.004};
}

MotionDetector::MotionDetector(double sensitivity) : limits_(thresholds(sensitivity)) {}

void MotionDetector::learn_afresh(std::span<const std::uint8_t> frame) {
  bg_.assign(frame.begin(), frame.end());
}

bool MotionDetector::feed(std::span<const std::uint8_t> frame) {
  if (frame.size() != FRAME) return false;
  if (bg_.empty()) {
    learn_afresh(frame);
    return false;
  }
  const double pixel = limits_.pixel;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < FRAME; ++i) {
    const double b = bg_[i];
    const double d = double(frame[i]) - b;
    if (d > pixel || d < -pixel) ++changed;
    // Every pixel learns, changed or not: something that stops moving becomes background.
    bg_[i] = b + d * LEARN;
  }
  const double ratio = double(changed) / double(FRAME);
  if (ratio >= LIGHT_CHANGE) {
    learn_afresh(frame);
    hits_ = 0;
    return false;
  }
  hits_ = ratio >= limits_.area ? hits_ + 1 : 0;
  return hits_ >= 2;
}

}  // namespace korvessa::events
