#pragma once

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/devices/subnets.h"
#include "core/model/config.h"

// Re-finding cameras whose address changed, by two fingerprints learned while they work: the
// hardware text of their WS-Discovery answer (`device_id`) and their MAC in the neighbour table.
// Blocking (seconds: discovery, a ping sweep, `ip neigh`); no state; the caller applies results.
//
// A move hands the camera's account to the new address, and anyone on the LAN can announce a
// hardware text, so a camera moves only when it is failing, only to a literal IPv4 address on
// the PC's network that holds its present address, and, when a MAC is stored for it, only where
// the neighbour table shows that MAC.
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

// `cameras` are cameras that work at their configured address. A camera without device id takes
// the MAC found at its address (its hardware may have been swapped); one with a device id only
// when the device at the address announces that id.
Learned learn(const Cameras& cameras, const std::optional<Table>& ids = {}, const std::optional<Table>& arp = {});
// `cameras`: every configured camera (their addresses are in use); only those numbered in
// `failing` may move.
Located locate(const Cameras& cameras, const std::set<int>& failing);
// locate with its tables and the PC's networks given (after the sweep); for tests and for
// `locate` itself.
Located locate_in(const Cameras& cameras, const std::set<int>& failing, const Table& ids, const Table& arp,
                  const subnets::Subnets& local);

}  // namespace korvessa::ipfinder
