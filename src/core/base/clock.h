#pragma once

#include <QDateTime>

// Time comes through this seam so tests can move it. Wall-clock time is local and naive (file and
// folder names use the PC's local time); heartbeats and time-outs use the monotonic clock.
namespace korvessa {

class Clock {
 public:
  virtual ~Clock() = default;
  // Local wall-clock time (Qt::LocalTime).
  virtual QDateTime now() const = 0;
  // Wall-clock seconds since the Unix epoch.
  virtual double time() const = 0;
  // Monotonic seconds from an arbitrary origin.
  virtual double monotonic() const = 0;
  // Waits; a simulated clock moves its time instead.
  virtual void sleep(double seconds) = 0;
};

// The real clocks of the machine. Thread-safe; lives for the whole process.
Clock& system_clock();

}  // namespace korvessa
