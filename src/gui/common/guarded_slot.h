#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "core/base/guarded.h"
#include "core/base/log.h"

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

}  // namespace korvessa::gui
