#include "core/devices/ipfinder.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <QRegularExpression>
#include <QStringList>
#include <set>
#include <stdexcept>

#include "core/base/process.h"
#include "core/devices/discovery.h"

namespace korvessa::ipfinder {

namespace {

std::optional<QString> lookup(const Table& t, const QString& key) {
  std::optional<QString> out;
  for (const auto& [k, v] : t)
    if (k == key) out = v;  // the later entry wins
  return out;
}

void put(Table& t, const QString& key, const QString& value) {
  for (auto& [k, v] : t)
    if (k == key) {
      v = value;
      return;
    }
  t.emplace_back(key, value);
}

bool local_address_in(const QString& net) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    found = network24(QString::fromLatin1(text)) == net;
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace

Table parse_neighbours(const std::string& output) {
  static const QRegularExpression mac_re(QStringLiteral("^(\\S+) dev \\S+ lladdr ([0-9a-f:]{17})"),
                                         QRegularExpression::CaseInsensitiveOption);
  Table out;
  for (const QString& raw : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    const auto m = mac_re.match(line);
    if (!m.hasMatch() || line.contains(QStringLiteral("FAILED")) || line.contains(QStringLiteral("INCOMPLETE")))
      continue;
    put(out, m.captured(1), m.captured(2).toLower());
  }
  return out;
}

Table arp_table() {
  process::Options opts;
  opts.stderr_mode = process::Output::discard;
  const process::RunResult r = process::run({"ip", "neigh"}, 10, opts);
  if (r.status.kind == process::ExitKind::launch_failed)
    throw process::SpawnError("ip neigh: không chạy được", r.launch_error, r.not_found);
  if (r.timed_out()) throw std::runtime_error("ip neigh: quá thời gian");
  // A cut table would pass for the whole one and move a camera off an address it still holds.
  if (r.status.kind == process::ExitKind::too_much_output) throw std::runtime_error("ip neigh: bảng bị cắt");
  return parse_neighbours(r.out);
}

std::optional<QString> network24(const QString& ip) {
  in_addr addr{};
  if (::inet_pton(AF_INET, ip.toLatin1().constData(), &addr) != 1) return std::nullopt;
  const quint32 v = ntohl(addr.s_addr);
  return QStringLiteral("%1.%2.%3.").arg(v >> 24).arg((v >> 16) & 255).arg((v >> 8) & 255);
}

void ping_sweep(const QString& any_ip) {
  // IPv6 and host names: nothing to sweep. A network no interface of ours lies in would only
  // send pings through the default route to strangers.
  const auto net = network24(any_ip);
  if (!net || !local_address_in(*net)) return;
  process::Options opts;
  opts.stdout_mode = process::Output::discard;
  opts.stderr_mode = process::Output::discard;
  std::vector<process::Child> children;
  children.reserve(254);
  for (int host = 1; host <= 254; ++host)
    children.push_back(process::Child::spawn(
        {"ping", "-c", "1", "-W", "1", "-q", (*net + QString::number(host)).toStdString()}, opts));
  for (auto& c : children)
    if (!c.wait_for(5)) c.kill();
}

Table discover_ids() {
  Table out;
  std::set<QString> ambiguous;
  for (const auto& d : discovery::discover(3.0)) {
    if (d.hardware.isEmpty() || ambiguous.contains(d.hardware)) continue;
    if (const auto seen = lookup(out, d.hardware); seen && *seen != d.host) {
      // Two devices announce one hardware text (a model without serial): it names neither.
      ambiguous.insert(d.hardware);
      std::erase_if(out, [&](const auto& e) { return e.first == d.hardware; });
      continue;
    }
    put(out, d.hardware, d.host);
  }
  return out;
}

Learned learn(const Cameras& cameras, const std::optional<Table>& ids_given, const std::optional<Table>& arp_given) {
  const Table ids = ids_given ? *ids_given : discover_ids();
  const Table arp = arp_given ? *arp_given : arp_table();
  Table by_address;
  for (const auto& [id, host] : ids) put(by_address, host, id);
  Learned out;
  for (const auto& cam : cameras) {
    if (cam->host.isEmpty()) continue;
    std::map<QString, QString> fields;
    const auto id = lookup(by_address, cam->host);
    if (id && !id->isEmpty() && *id != cam->device_id) fields[QStringLiteral("device_id")] = *id;
    const auto mac = lookup(arp, cam->host);
    if (mac && !mac->isEmpty() && *mac != cam->mac) {
      // The camera works at this address, so the device there is the camera: without a device
      // id its MAC is the one fingerprint and must follow a swapped unit, or a later search would
      // take the old unit for it. With a device id, the device at the address must announce it.
      const bool proven = cam->device_id.isEmpty() || id == cam->device_id;
      if (cam->mac.isEmpty() || proven) fields[QStringLiteral("mac")] = *mac;
    }
    if (!fields.empty()) out[cam->number] = fields;
  }
  return out;
}

Located locate_in(const Cameras& cameras, const std::set<int>& failing, const Table& ids, const Table& arp,
                  const subnets::Subnets& local) {
  Table by_mac;
  for (const auto& [address, mac] : arp) put(by_mac, mac, address);
  std::set<QString> in_use;
  for (const auto& cam : cameras) in_use.insert(cam->host);
  Located out;
  for (const auto& cam : cameras) {
    if (!failing.contains(cam->number)) continue;  // a working camera stays where it works
    if (cam->host.isEmpty() || (cam->device_id.isEmpty() && cam->mac.isEmpty())) continue;
    std::optional<QString> by_id = cam->device_id.isEmpty() ? std::nullopt : lookup(ids, cam->device_id);
    if (by_id && by_id->isEmpty()) by_id.reset();
    std::optional<QString> candidate;
    if (!cam->mac.isEmpty()) {
      // A stored MAC decides: the device-id address counts only where that MAC answers.
      candidate = lookup(by_mac, cam->mac);
      if (!candidate && by_id && lookup(arp, *by_id) == cam->mac) candidate = by_id;
    } else if (by_id) {
      candidate = by_id;
    }
    if (!candidate || *candidate == cam->host) continue;
    if (!subnets::same_subnet(local, cam->host, *candidate)) continue;
    // Never onto an address another configured camera holds: two cameras that swapped addresses
    // both stay put rather than one of them taking the other's stream.
    if (!in_use.contains(*candidate)) out[cam->number] = *candidate;
  }
  return out;
}

Located locate(const Cameras& cameras, const std::set<int>& failing) {
  const Cameras targets = [&] {
    Cameras t;
    for (const auto& c : cameras)
      if (failing.contains(c->number) && !c->host.isEmpty() && (!c->device_id.isEmpty() || !c->mac.isEmpty()))
        t.push_back(c);
    return t;
  }();
  if (targets.empty()) return {};
  const Table ids = discover_ids();
  ping_sweep(targets.front()->host);
  return locate_in(cameras, failing, ids, arp_table(), subnets::local());
}

}  // namespace korvessa::ipfinder
