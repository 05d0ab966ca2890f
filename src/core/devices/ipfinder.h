#pragma once

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/model/config.h"

// Re-finding cameras whose address changed, by two fingerprints learned while they work: the
// hardware text of their WS-Discovery answer (`device_id`) and their MAC in the neighbour table.
// Blocking (seconds: discovery, a ping sweep, `ip neigh`); no state; the caller applies results.
namespace korvessa::ipfinder {

using Cameras = std::vector<std::shared_ptr<const config::Camera>>;
// camera number -> {"device_id" | "mac": new value}
using Learned = std::map<int, std::map<QString, QString>>;
// camera number -> new address
using Located = std::map<int, QString>;
// Keeps the order of insertion where the contract needs it.
using Table = std::vector<std::pair<QString, QString>>;

// `ip neigh`: address -> MAC (lower case); FAILED and INCOMPLETE lines skipped; later lines win.
Table arp_table();
Table parse_neighbours(const std::string& output);
// Pings .1 to .254 of the /24 of `any_ip`, all at once, when a local interface address lies in
// that network; otherwise nothing.
void ping_sweep(const QString& any_ip);
// The IPv4 /24 network of `ip` ("192.168.1.") when `ip` is a dotted IPv4 address.
std::optional<QString> network24(const QString& ip);
// Hardware text -> host from WS-Discovery; a text seen at more than one address is dropped.
Table discover_ids();

Learned learn(const Cameras& cameras, const std::optional<Table>& ids = {}, const std::optional<Table>& arp = {});
Located locate(const Cameras& cameras);
// locate with its tables given (after the sweep); for tests and for `locate` itself.
Located locate_in(const Cameras& cameras, const Table& ids, const Table& arp);

}  // namespace korvessa::ipfinder
