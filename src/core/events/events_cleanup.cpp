// Pruning of the per-day event and coverage files and thumbnail folders.
#include "core/events/events.h"

namespace korvessa::events {

void cleanup(int) {}

}  // namespace korvessa::events
