#pragma once

#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/base/log.h"

// The edge of an operation that must not let an exception out: a Qt slot, a timer callback, a
// thread body, one duty of the service loop. The failure is logged, masked like every record, as
// an ERROR "<what>" carrying the exception's description; the caller decides what to show.
namespace korvessa {

// Runs fn(); true when it returned, false when it threw. Never throws.
template <class Fn>
bool guarded(std::string_view what, Fn&& fn, const log::Logger& logger) noexcept {
  try {
    std::forward<Fn>(fn)();
    return true;
  } catch (...) {
    logger.record(log::Level::error, "%s", {log::to_arg(what)}, std::current_exception());
    return false;
  }
}

// Runs fn() and returns its result; nullopt when it threw (logged as above). Never throws.
template <class Fn, class R = std::invoke_result_t<Fn>>
std::optional<R> guarded_value(std::string_view what, Fn&& fn, const log::Logger& logger) noexcept {
  try {
    return std::optional<R>(std::forward<Fn>(fn)());
  } catch (...) {
    logger.record(log::Level::error, "%s", {log::to_arg(what)}, std::current_exception());
    return std::nullopt;
  }
}

}  // namespace korvessa
