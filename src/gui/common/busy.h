#pragma once

#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "gui/common/workers.h"

// Work that a flow must wait for but that may take long (a password prompt of pkexec, a disk
// mount, systemctl): it runs on the worker pool while the GUI thread keeps its event loop
// turning, so timers (the watchdog's heartbeat) keep firing and windows repaint. A modal busy
// box with `text` blocks the operator's input meanwhile. GUI thread only.
namespace korvessa::gui {

namespace detail {
// Shows the modal busy box over `parent` and turns `loop` until it quits.
void run_busy_loop(QWidget* parent, const QString& text, QEventLoop& loop, const bool& done);
}  // namespace detail

// Runs `fn` off the GUI thread and returns its result (or rethrows its exception) once it is
// done. `fn` must not touch widgets or objects the GUI thread changes meanwhile.
template <class Fn>
auto wait_off_thread(QWidget* parent, const QString& text, Fn fn) -> std::invoke_result_t<Fn&> {
  using R = std::invoke_result_t<Fn&>;
  QEventLoop loop;
  QObject guard;
  std::exception_ptr error;
  bool done = false;
  if constexpr (std::is_void_v<R>) {
    run_async(&guard, std::move(fn), [&](std::exception_ptr e) {
      error = e;
      done = true;
      loop.quit();
    });
    detail::run_busy_loop(parent, text, loop, done);
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<R> result;
    run_async(&guard, std::move(fn), [&](std::optional<R> r, std::exception_ptr e) {
      result = std::move(r);
      error = e;
      done = true;
      loop.quit();
    });
    detail::run_busy_loop(parent, text, loop, done);
    if (error) std::rethrow_exception(error);
    return std::move(*result);
  }
}

}  // namespace korvessa::gui
