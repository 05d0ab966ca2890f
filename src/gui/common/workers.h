#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Slow work of the GUI (camera calls, probes, disk and storage checks) off the GUI thread.
namespace korvessa::gui {

namespace detail {
// Runs `work` on Qt's global thread pool, then `deliver` on the thread that called this (which
// must run a Qt event loop), through a queued call. `work` must not throw; `deliver` runs once.
void start_task(std::function<void()> work, std::function<void()> deliver);
}  // namespace detail

// Runs `fn` (no arguments) on Qt's global thread pool and calls `on_done` on the calling thread's
// event loop once it has finished, never from inside run_async itself:
//   fn returns R:    on_done(std::optional<R> result, std::exception_ptr error)
//   fn returns void: on_done(std::exception_ptr error)
// On success `error` is null; when fn throws, `result` is empty and `error` holds the exception.
// There is no handle, no cancellation and no time-out: the task keeps `on_done` (and all it
// captures) alive until it has been delivered, even when its requester has gone. `fn` must not
// touch widgets; it gets its inputs by value (a Config::clone, never the window's own object).
// An exception escaping `on_done` is not caught here.
template <class Fn, class Done>
void run_async(Fn fn, Done on_done) {
  using R = std::invoke_result_t<Fn&>;
  if constexpr (std::is_void_v<R>) {
    auto error = std::make_shared<std::exception_ptr>();
    detail::start_task(
        [fn = std::move(fn), error]() mutable {
          try {
            fn();
          } catch (...) {
            *error = std::current_exception();
          }
        },
        [on_done = std::move(on_done), error]() mutable { on_done(*error); });
  } else {
    struct Outcome {
      std::optional<R> result;
      std::exception_ptr error;
    };
    auto out = std::make_shared<Outcome>();
    detail::start_task(
        [fn = std::move(fn), out]() mutable {
          try {
            out->result.emplace(fn());
          } catch (...) {
            out->error = std::current_exception();
          }
        },
        [on_done = std::move(on_done), out]() mutable {
          on_done(std::move(out->result), out->error);
        });
  }
}

// Tasks started and not yet delivered (for tests and shutdown diagnostics). GUI thread only.
int pending_tasks();

}  // namespace korvessa::gui
