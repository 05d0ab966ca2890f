#include "core/devices/ipfinder.h"

namespace korvessa::ipfinder {

Learned learn(const Cameras&) { return {}; }
Located locate(const Cameras&) { return {}; }

}  // namespace korvessa::ipfinder
