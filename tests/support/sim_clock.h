#pragma once

#include <QDateTime>
#include <mutex>

#include "core/base/clock.h"

namespace korvessa::testing {

// A clock whose time only moves when told to (or when code under test sleeps on it).
class SimClock final : public Clock {
 public:
  explicit SimClock(QDateTime start = QDateTime(QDate(2025, 3, 14), QTime(8, 0, 0)))
      : start_(start) {}
  QDateTime now() const override {
    std::lock_guard<std::mutex> g(mu_);
    return start_.addMSecs(static_cast<qint64>(offset_ * 1000.0));
  }
  double time() const override {
    std::lock_guard<std::mutex> g(mu_);
    return start_.toMSecsSinceEpoch() / 1000.0 + offset_;
  }
  double monotonic() const override {
    std::lock_guard<std::mutex> g(mu_);
    return 1000.0 + offset_;
  }
  void sleep(double seconds) override { advance(seconds); }
  void advance(double seconds) {
    std::lock_guard<std::mutex> g(mu_);
    if (seconds > 0) offset_ += seconds;
  }
  void set_now(const QDateTime& t) {
    std::lock_guard<std::mutex> g(mu_);
    start_ = t;
    offset_ = 0;
  }

 private:
  mutable std::mutex mu_;
  QDateTime start_;
  double offset_ = 0;
};

}  // namespace korvessa::testing
