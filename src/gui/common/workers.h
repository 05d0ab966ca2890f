#pragma once

#include <QObject>
#include <QPointer>
#include <QRunnable>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Slow work of the GUI (camera calls, probes, disk and storage checks) off the GUI thread.
namespace korvessa::gui {

namespace detail {

// The task's signal object. It belongs to the thread that called run_async, so the pool thread's
// emission of `done` is queued to that thread. Shared by the task (which emits) and the pending
// entry (which receives); the last of the two to let go schedules its deletion with deleteLater,
// so it is never deleted while the pool thread is still inside the emission.
class TaskSignals final : public QObject {
  Q_OBJECT
 signals:
  void done();
};

// One piece of work for the global thread pool. Not auto-deleted: the pending set owns it until
// its delivery (the pool reads autoDelete before run, and run touches no member after emitting).
class Task final : public QRunnable {
 public:
  Task(std::function<void()> work, std::shared_ptr<TaskSignals> emitter)
      : work_(std::move(work)), emitter_(std::move(emitter)) {}
  // Pool thread: the work (which catches everything itself), then `done` exactly once.
  void run() override;

 private:
  std::function<void()> work_;
  std::shared_ptr<TaskSignals> emitter_;
};

// Runs `work` on Qt's global thread pool and `deliver` on the calling thread's event loop
// afterwards, unless `receiver` has been destroyed by then (then `deliver` is only destroyed, on
// the calling thread). `work` must not throw; an exception escaping `deliver` is logged.
void start_task(QObject* receiver, std::function<void()> work, std::function<void()> deliver);

}  // namespace detail

// Runs `fn` (no arguments) on Qt's global thread pool and calls `on_done` on the calling thread
// (the GUI thread, which runs the event loop) once `fn` has finished, never from inside run_async:
//   fn returns R:    on_done(std::optional<R> result, std::exception_ptr error)
//   fn returns void: on_done(std::exception_ptr error)
// On success `error` is null; when fn throws, `result` is empty and `error` holds the exception.
// `receiver` names who wants the result: when it has been destroyed by the time of delivery,
// on_done is not called (it and all it captures are released on the GUI thread instead), so a
// window or dialog closed early never receives a late result. There is no handle, no
// cancellation of the work itself and no time-out: callers give their work its own limit. `fn`
// must not touch widgets; it gets its inputs by value (a Config::clone, never the window's own
// object). An exception escaping `on_done` is logged and goes no further.
template <class Fn, class Done>
void run_async(QObject* receiver, Fn fn, Done on_done) {
  using R = std::invoke_result_t<Fn&>;
  if constexpr (std::is_void_v<R>) {
    auto error = std::make_shared<std::exception_ptr>();
    detail::start_task(
        receiver,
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
        receiver,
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

// Tasks started and not yet delivered or dropped (for tests and shutdown diagnostics). GUI thread
// only.
int pending_tasks();

}  // namespace korvessa::gui
