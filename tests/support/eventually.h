#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace korvessa::testing {

// Polls `done` every `poll_ms` until it holds or `seconds` of real time have passed; returns
// whether it held. For waits on other threads and processes, without an event loop.
inline bool eventually(const std::function<bool()>& done, double seconds, int poll_ms = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
  return done();
}

}  // namespace korvessa::testing
