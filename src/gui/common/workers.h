#pragma once

#include <QObject>
#include <QPointer>
#include <QRunnable>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "gui/common/guarded_slot.h"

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

// A cancellable run's progress reports. Lives on the thread that started the run, so reports
// emitted on the pool thread arrive queued there, in order and before the run's completion.
class ProgressSignals final : public QObject {
  Q_OBJECT
 signals:
  void progress(double percent, const QString& text);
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

std::shared_ptr<ProgressSignals> make_progress_signals();

}  // namespace detail

// What a cancellable run's work shares with the GUI thread: the cancel flag, the way to
// interrupt the work (an exporter's cancel, a child's kill) and the progress reports.
class TaskControl {
 public:
  explicit TaskControl(std::shared_ptr<detail::ProgressSignals> progress)
      : progress_(std::move(progress)) {}

  // Any thread.
  bool cancelled() const {
    std::lock_guard g(mu_);
    return cancelled_;
  }
  // Any thread: marks the run cancelled and calls the interrupt the work set, if any (outside
  // the lock, so the interrupt may take its own).
  void cancel();
  // Work: what cancel() calls to interrupt what runs now (empty: nothing). When the run was
  // cancelled already, `fn` is called at once.
  void set_interrupt(std::function<void()> fn);
  // Work: hands a report to the run's on_progress on the thread that started it.
  void report(double percent, const QString& text) { emit progress_->progress(percent, text); }

 private:
  mutable std::mutex mu_;
  bool cancelled_ = false;
  std::function<void()> interrupt_;
  std::shared_ptr<detail::ProgressSignals> progress_;
};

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

// run_async for long work that reports progress and can be cancelled: `fn(TaskControl&)` runs on
// the pool, `on_progress(percent, text)` gets its reports on the calling thread (each before the
// completion), `on_done` is called as run_async's. While `receiver` is destroyed, neither is
// called. The returned control cancels the run (the work decides how soon it stops, through
// cancelled() and its interrupt).
template <class Fn, class Progress, class Done>
std::shared_ptr<TaskControl> run_cancellable(QObject* receiver, Fn fn, Progress on_progress, Done on_done) {
  auto signals_ = detail::make_progress_signals();
  QObject::connect(signals_.get(), &detail::ProgressSignals::progress, receiver,
                   [on_progress = std::move(on_progress)](double percent, const QString& text) mutable {
                     guarded("run progress", [&] { on_progress(percent, text); });
                   });
  auto control = std::make_shared<TaskControl>(signals_);
  run_async(receiver, [fn = std::move(fn), control]() mutable { return fn(*control); }, std::move(on_done));
  return control;
}

// Waits up to `ms` milliseconds for every task of the pool to end (true when none runs). The
// application's end calls it after its windows have gone, so long work can tidy up first.
bool wait_for_background_work(int ms);

// Tasks started and not yet delivered or dropped (for tests and shutdown diagnostics). GUI thread
// only.
int pending_tasks();

}  // namespace korvessa::gui
