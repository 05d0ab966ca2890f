#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "core/base/guarded.h"
#include "core/base/log.h"
#include "gui/common/prompt.h"

class QWidget;

namespace korvessa::gui {

// The edge of a slot, a timer callback or a menu action: runs `fn` and logs (masked, as every log
// record is) whatever it throws under `what`, so no exception reaches Qt's event loop.
template <class Fn>
void guarded(const char* what, Fn&& fn) {
  korvessa::guarded(what, std::forward<Fn>(fn), log::get_logger("korvessa.gui"));
}

// A callable to hand to connect, singleShot or addAction in place of `fn`: it runs `fn` behind
// guarded(what, ...). `fn` takes the signal's arguments, or none (then they are dropped). `what`
// must outlive the connection (a string literal).
template <class Fn>
auto guarded_slot(const char* what, Fn fn) {
  return [what, fn = std::move(fn)](auto&&... args) mutable {
    guarded(what, [&] {
      if constexpr (std::is_invocable_v<Fn&, decltype(args)...>)
        std::invoke(fn, std::forward<decltype(args)>(args)...);
      else
        fn();
    });
  };
}

// The same for a member function of `obj` taking no arguments.
template <class Obj, class Base>
auto guarded_slot(const char* what, Obj* obj, void (Base::*member)()) {
  return guarded_slot(what, [obj, member] { (obj->*member)(); });
}

// Like guarded, and the failure is shown too: a warning titled `title` whose text is the
// exception's own (or a general one for a non-standard exception). True when `fn` returned.
template <class Fn>
bool guarded_shown(const char* what, Prompter& prompter, QWidget* parent, const QString& title,
                   Fn&& fn) {
  std::exception_ptr error;
  const bool ok = korvessa::guarded(
      what,
      [&] {
        try {
          std::forward<Fn>(fn)();
        } catch (...) {
          error = std::current_exception();
          throw;
        }
      },
      log::get_logger("korvessa.gui"));
  if (ok) return true;
  QString text = QStringLiteral("Lỗi không xác định.");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
  }
  korvessa::guarded(what, [&] { prompter.warning(parent, title, text); },
                    log::get_logger("korvessa.gui"));
  return false;
}

}  // namespace korvessa::gui
