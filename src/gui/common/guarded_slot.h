#pragma once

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

}  // namespace korvessa::gui
