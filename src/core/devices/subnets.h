#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

// The IPv4 networks this PC sits on, and literal IPv4 addresses. A LAN peer may say anything
// about itself; an address it names is believed only when it is a plain dotted address on one of
// these networks (no host names, no look-alike spellings, nothing routed elsewhere).
namespace korvessa::subnets {

struct Subnet {
  quint32 network = 0;  // host order
  quint32 mask = 0;
  bool contains(quint32 address) const { return (address & mask) == network; }
  bool operator==(const Subnet&) const = default;
};
using Subnets = std::vector<Subnet>;

// "a.b.c.d" written as inet_ntop writes it (no leading zeros, no shortened or other forms), in
// host order; nullopt for anything else.
std::optional<quint32> ipv4(const QString& text);
QString ipv4_text(quint32 address);
// "10.9.0.0/24" and the like (for tests and logs).
std::optional<Subnet> parse(const QString& cidr);

// The networks of this PC's IPv4 interface addresses that are up (loopback included).
Subnets local();
// The network of `list` that holds `address`; the narrowest when several do.
std::optional<Subnet> holding(const Subnets& list, quint32 address);
// Both addresses are literal IPv4 addresses on one network of `list`.
bool same_subnet(const Subnets& list, const QString& a, const QString& b);

}  // namespace korvessa::subnets
