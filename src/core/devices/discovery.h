#pragma once

#include <QString>
#include <optional>
#include <string_view>
#include <vector>

#include "core/devices/subnets.h"

// WS-Discovery: finds the ONVIF devices on the LAN with a Probe for NetworkVideoTransmitter sent
// twice to 239.255.255.250:3702, and collects the unicast answers for `timeout_seconds`. Blocks
// for that long; any thread; concurrent calls do not see each other's answers.
//
// Anyone on the LAN can send an answer. Every answer counts only when it answers our Probe (its
// RelatesTo is our MessageID). The service's own moves (re-finding a camera, whose account then
// goes to the address found) take more: the answer names as its device address an http(s)
// address whose host is the literal IPv4 address the answer came from, and that address lies on
// a network of this PC. The operator's LAN scan lists every answer to our Probe, also from one
// router hop away and from devices that answer from another address than they name: the
// operator chooses what to add. A loopback address (127.0.0.0/8, localhost) that a device on
// another address names is never listed as such: it is that device's own, so the address the
// answer came from is listed with its port. Devices are told apart by host and port.
namespace korvessa::discovery {

enum class Accept {
  strict,   // from a network of this PC, from the address the answer names
  listing,  // any answer to our Probe that names an http(s) device address
};

struct Device {
  QString host;      // the host of the chosen device-service address (strict, or a loopback
                     // address named from another host: the dotted IPv4 address the answer came from)
  int port = 80;
  QString xaddr;     // the chosen device-service address as announced
  QString name;      // ONVIF name scope, percent-decoded
  QString hardware;  // ONVIF hardware scope, percent-decoded
  QString source;    // the dotted IPv4 address the answer came from
};

// One per host and port, sorted by the numbers of the host's dotted parts (host names first),
// then by port. Throws std::system_error
// for socket failures (no route to the group included).
std::vector<Device> discover(double timeout_seconds = 3.0, Accept accept = Accept::strict);
// The same against one IPv4 address and port (tests send the Probe to a loopback responder).
std::vector<Device> discover_at(const QString& ipv4, int port, double timeout_seconds,
                                Accept accept = Accept::strict);

// The largest answer read; real ones are a few KB.
inline constexpr size_t MAX_ANSWER_BYTES = 64 * 1024;

// One answer, sent from `source` (dotted IPv4), read into a Device when it passes the rule
// `accept` for a Probe whose MessageID was "uuid:<probe_uuid>" and a PC on `local`; nullopt
// otherwise (also for text that is not XML, or nested too deep).
std::optional<Device> accept_answer(std::string_view text, const QString& probe_uuid, const QString& source,
                                    const subnets::Subnets& local, Accept accept = Accept::strict);
// The Probe message with `uuid` as its message identifier.
QString probe_message(const QString& uuid);

}  // namespace korvessa::discovery
