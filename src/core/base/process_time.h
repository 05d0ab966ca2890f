#pragma once

#include <algorithm>
#include <chrono>

// Deadlines of the process helpers (internal to core/base/process*.cpp).
namespace korvessa::process::detail {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll(2), rounded up, never negative.
inline int ms_until(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return static_cast<int>(std::clamp<long long>(left.count() + 1, 0, 1'000'000'000));
}

inline SteadyClock::time_point deadline_after(double seconds) {
  return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                  std::chrono::duration<double>(std::max(0.0, seconds)));
}

}  // namespace korvessa::process::detail
