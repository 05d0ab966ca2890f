#pragma once

#include <utility>

#include "core/base/guarded.h"
#include "core/base/log.h"

namespace korvessa::recorder {

// The service's logger ("korvessa.recorder").
log::Logger& rlog();

// Runs one duty at an edge of the service (a step of a pass, a thread body); a failure is logged
// with `what` and the caller goes on. Returns whether the duty completed.
template <class F>
bool guarded(const char* what, F&& duty) {
  return korvessa::guarded(what, std::forward<F>(duty), rlog());
}

}  // namespace korvessa::recorder
