#pragma once

#include <QString>
#include <map>
#include <memory>
#include <vector>

#include "core/model/config.h"

// Re-finding cameras whose address changed: the two searches the recording service runs.
// Stand-in: both return empty maps.
namespace korvessa::ipfinder {

using Cameras = std::vector<std::shared_ptr<const config::Camera>>;
// camera number -> {"device_id" | "mac": new value}
using Learned = std::map<int, std::map<QString, QString>>;
// camera number -> new address
using Located = std::map<int, QString>;

// For cameras that answer at their configured address: the fingerprint values found that differ
// from the stored ones. Failures reach the caller.
Learned learn(const Cameras& cameras);
// For cameras with a host and a device id or MAC: those found at another address. Failures reach
// the caller.
Located locate(const Cameras& cameras);

}  // namespace korvessa::ipfinder
