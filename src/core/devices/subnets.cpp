/*
 * Turns address text into host-order integers, so that belonging to a network is one mask and one
 * compare. The system's interface list supplies the networks; a question about two addresses picks
 * the narrowest network around the first, then tests the second against it. Failure shows as
 * nullopt, false or an empty list.
 */
#include "core/devices/subnets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace korvessa::subnets {

std::optional<quint32> ipv4(const QString& text) {
  if (text.isEmpty() || text.size() > 15) return std::nullopt;
  in_addr addr{};
  if (::inet_pton(AF_INET, text.toLatin1().constData(), &addr) != 1) return std::nullopt;
  const quint32 v = ntohl(addr.s_addr);
  if (ipv4_text(v) != text) return std::nullopt;  // "010.0.0.1" and friends
  return v;
}

QString ipv4_text(quint32 address) {
  return QStringLiteral("%1.%2.%3.%4")
      .arg(QString::number(address >> 24), QString::number((address >> 16) & 255), QString::number((address >> 8) & 255),
           QString::number(address & 255));
}

std::optional<Subnet> parse(const QString& cidr) {
  const qsizetype slash = cidr.indexOf(QLatin1Char('/'));
  if (slash < 0) return std::nullopt;
  const auto address = ipv4(cidr.left(slash));
  bool ok = false;
  const int bits = cidr.mid(slash + 1).toInt(&ok);
  if (!address || !ok || bits < 0 || bits > 32) return std::nullopt;
  const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
  return Subnet{*address & mask, mask};
}

Subnets local() {
  Subnets out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // getifaddrs() may list an interface without an address, so the null test must precede the
    // family.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask || !(a->ifa_flags & IFF_UP)) continue;
    const quint32 address = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    const quint32 mask = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
    const Subnet s{address & mask, mask};
    // Two addresses on one network, say by cable and wireless, give one entry.
    if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  }
  ::freeifaddrs(list);
  return out;
}

std::optional<Subnet> holding(const Subnets& list, quint32 address) {
  std::optional<Subnet> best;
  for (const Subnet& s : list)
    if (s.contains(address) && (!best || s.mask > best->mask)) best = s;
  return best;
}

bool same_subnet(const Subnets& list, const QString& a, const QString& b) {
  const auto x = ipv4(a), y = ipv4(b);
  if (!x || !y) return false;
  const auto s = holding(list, *x);
  return s && s->contains(*y);
}

}  // namespace korvessa::subnets
