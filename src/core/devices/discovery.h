#pragma once

#include <QString>
#include <vector>

// WS-Discovery: finds the ONVIF devices on the LAN with a Probe for NetworkVideoTransmitter sent
// twice to 239.255.255.250:3702, and collects the unicast answers for `timeout_seconds`. Blocks
// for that long; any thread; concurrent calls do not see each other's answers.
namespace korvessa::discovery {

struct Device {
  QString host;      // lower case; empty when the address has none
  int port = 80;
  QString xaddr;     // the chosen device-service address as announced
  QString name;      // ONVIF name scope, percent-decoded
  QString hardware;  // ONVIF hardware scope, percent-decoded
};

// Sorted by the numbers of the host's dotted parts (host names first). Throws std::system_error
// for socket failures (no route to the group included).
std::vector<Device> discover(double timeout_seconds = 3.0);
// The same against one IPv4 address and port (tests send the Probe to a loopback responder).
std::vector<Device> discover_at(const QString& ipv4, int port, double timeout_seconds);

// One answer read into a Device; false when it carries no usable address.
bool parse_answer(const QString& text, Device& out);
// The Probe message with `uuid` as its message identifier.
QString probe_message(const QString& uuid);

}  // namespace korvessa::discovery
