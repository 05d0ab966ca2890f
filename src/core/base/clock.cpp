/*
 * Reads the machine's clocks through one shared, stateless object that callers reach as a Clock
 * reference.
 */
#include "core/base/clock.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace korvessa {

namespace {

class SystemClock final : public Clock {
 public:
  QDateTime now() const override { return QDateTime::currentDateTime(); }
  double time() const override {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Whole seconds plus the nanoseconds as a fraction: 5 s and 250000000 ns give 5.25.
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
  }
  double monotonic() const override {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
  }
  void sleep(double seconds) override {
    // Zero, negative and NaN waits return at once.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace korvessa
