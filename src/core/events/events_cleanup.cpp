// Pruning of the per-day event and coverage files and thumbnail folders.
#include "core/events/events.h"

namespace korvessa::events {

void cleanup(int keep_days) {
  // The event store writes no day files yet, so there is nothing to prune; the pruning joins
  // the store when it does.
  (void)keep_days;
}

}  // namespace korvessa::events
