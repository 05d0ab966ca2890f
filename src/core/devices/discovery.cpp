#include "core/devices/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <map>

#include "core/base/errors.h"
#include "core/base/fd.h"
#include "core/devices/xml.h"

namespace korvessa::discovery {

namespace {

constexpr qsizetype MAX_SCOPE_CHARS = 200;

QString percent_decode(const QString& s) { return QString::fromUtf8(QByteArray::fromPercentEncoding(s.toUtf8())); }

std::vector<long long> address_key(const QString& host) {
  std::vector<long long> key;
  for (const QString& part : host.split(QLatin1Char('.'))) {
    bool ok = !part.isEmpty();
    for (const QChar c : part) ok = ok && c.isDigit() && c.unicode() < 128;
    if (ok) key.push_back(part.toLongLong());
  }
  return key;
}

}  // namespace

QString probe_message(const QString& uuid) {
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"\n"
             " xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\"\n"
             " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"\n"
             " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\">\n"
             "<e:Header><w:MessageID>uuid:%1</w:MessageID>\n"
             "<w:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>\n"
             "<w:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action></e:Header>\n"
             "<e:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe></e:Body></e:Envelope>")
      .arg(uuid);
}

namespace {

// 127.0.0.0/8 written as a dotted address, or the name localhost.
bool loopback_host(const QString& host) {
  const QString h = host.toLower();
  if (h == QLatin1String("localhost") || h == QLatin1String("localhost.")) return true;
  const auto v4 = subnets::ipv4(h);
  return v4 && (*v4 >> 24) == 127;
}

// The scope value after `prefix`, percent-decoded and cut to a sane length.
QString scope_value(const QStringList& scopes, const QString& prefix) {
  for (const QString& scope : scopes)
    if (scope.startsWith(prefix)) return percent_decode(scope.mid(prefix.size())).left(MAX_SCOPE_CHARS);
  return {};
}

}  // namespace

std::optional<Device> accept_answer(std::string_view text, const QString& probe_uuid, const QString& source,
                                    const subnets::Subnets& local, Accept accept) {
  const bool strict = accept == Accept::strict;
  const auto from = subnets::ipv4(source);
  if (!from || (strict && !subnets::holding(local, *from))) return std::nullopt;
  std::unique_ptr<xml::Element> root;
  try {
    root = xml::parse(text);
  } catch (const xml::ParseError&) {
    return std::nullopt;
  }
  // Any prefix and namespace version: devices differ; what counts is the identifier itself.
  const xml::Element* relates = root->find_local(QStringLiteral("RelatesTo"));
  if (!relates || relates->all_text().trimmed() != QStringLiteral("uuid:") + probe_uuid) return std::nullopt;
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  for (const xml::Element* match : root->find_all_local(QStringLiteral("ProbeMatch"))) {
    const xml::Element* xaddrs = match->find_local(QStringLiteral("XAddrs"));
    if (!xaddrs) continue;
    std::optional<Device> chosen;
    int chosen_rank = 3;  // lower is better
    for (const QString& piece : xaddrs->all_text().split(blanks, Qt::SkipEmptyParts)) {
      const QUrl url(piece, QUrl::StrictMode);
      const QString scheme = url.scheme().toLower();
      if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) continue;
      if (url.host().isEmpty() || !url.userInfo().isEmpty() || piece.contains(QLatin1Char('['))) continue;
      // The host exactly as the source address is written: no other host, name, user part or
      // another spelling of an address.
      const QStringView authority = QStringView(piece).mid(url.scheme().size() + 3);
      const QStringView after = authority.mid(source.size());
      const bool from_named = authority.startsWith(source) &&
                              (after.isEmpty() || after.front() == QLatin1Char(':') || after.front() == QLatin1Char('/'));
      if (strict && !from_named) continue;
      // A loopback address named by another host is that host's own (this PC's loopback is no
      // camera): the answering address stands in for it, the port kept.
      const bool loopback = !from_named && loopback_host(url.host()) && !loopback_host(source);
      // Listing: the address the answer came from is preferred among those it names, a loopback
      // one comes last.
      const int rank = from_named ? 0 : loopback ? 2 : 1;
      if (rank >= chosen_rank) continue;
      Device d;
      d.host = from_named || loopback ? source : url.host().toLower();
      d.port = url.port(0) > 0 ? url.port() : (scheme == QLatin1String("https") ? 443 : 80);
      d.xaddr = piece;
      d.source = source;
      chosen = d;
      chosen_rank = rank;
      if (from_named) break;
    }
    if (!chosen) continue;
    const xml::Element* scopes_el = match->find_local(QStringLiteral("Scopes"));
    const QStringList scopes = scopes_el ? scopes_el->all_text().split(blanks, Qt::SkipEmptyParts) : QStringList();
    chosen->name = scope_value(scopes, QStringLiteral("onvif://www.onvif.org/name/"));
    chosen->hardware = scope_value(scopes, QStringLiteral("onvif://www.onvif.org/hardware/"));
    return chosen;
  }
  return std::nullopt;
}

std::vector<Device> discover_at(const QString& ipv4, int port, double timeout_seconds, Accept accept) {
  UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) errors::throw_errno("socket");
  const int ttl = 2;
  if (::setsockopt(sock.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
    errors::throw_errno("IP_MULTICAST_TTL");
  const timeval wait{0, 500000};
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) errors::throw_errno("SO_RCVTIMEO");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(quint16(port));
  ::inet_pton(AF_INET, ipv4.toLatin1().constData(), &to.sin_addr);
  const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const QByteArray msg = probe_message(uuid).toUtf8();
  const subnets::Subnets local = subnets::local();
  for (int i = 0; i < 2; ++i)
    if (::sendto(sock.get(), msg.constData(), size_t(msg.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
      errors::throw_errno("sendto");

  std::vector<Device> found;
  std::map<QString, size_t> index;
  QElapsedTimer timer;
  timer.start();
  std::vector<char> buf(MAX_ANSWER_BYTES);
  while (timer.elapsed() < timeout_seconds * 1000) {
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = ::recvfrom(sock.get(), buf.data(), buf.size(), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      errors::throw_errno("recv");
    }
    if (size_t(n) > buf.size() || from.sin_family != AF_INET) continue;  // cut short, or not IPv4
    const auto answer = accept_answer(std::string_view(buf.data(), size_t(n)), uuid,
                                      subnets::ipv4_text(ntohl(from.sin_addr.s_addr)), local, accept);
    if (!answer) continue;
    // One entry per device: a host and port (a recorder and a camera may share an address).
    const Device& d = *answer;
    const QString key = d.host + QLatin1Char(':') + QString::number(d.port);
    if (auto it = index.find(key); it != index.end()) found[it->second] = d;
    else {
      index[key] = found.size();
      found.push_back(d);
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Device& a, const Device& b) {
    return std::make_pair(address_key(a.host), a.port) < std::make_pair(address_key(b.host), b.port);
  });
  return found;
}

std::vector<Device> discover(double timeout_seconds, Accept accept) {
  return discover_at(QStringLiteral("239.255.255.250"), 3702, timeout_seconds, accept);
}

}  // namespace korvessa::discovery
