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

namespace korvessa::discovery {

namespace {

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

bool parse_answer(const QString& text, Device& out) {
  static const QRegularExpression xaddrs(QStringLiteral("XAddrs>([^<]+)<"));
  static const QRegularExpression scopes(QStringLiteral("Scopes>([^<]+)<"));
  static const QRegularExpression name(QStringLiteral("onvif://www\\.onvif\\.org/name/(\\S+)"));
  static const QRegularExpression hardware(QStringLiteral("onvif://www\\.onvif\\.org/hardware/(\\S+)"));
  const auto m = xaddrs.match(text);
  if (!m.hasMatch()) return false;
  QString chosen;
  for (const QString& piece : m.captured(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
    if (piece.contains(QStringLiteral("://")) && !piece.contains(QLatin1Char('['))) {
      chosen = piece;
      break;
    }
  if (chosen.isEmpty()) return false;
  const QUrl url(chosen);
  if (!url.isValid()) return false;  // a port that is not a number: not a usable address
  out = Device{};
  out.host = url.host().toLower();
  out.port = url.port(0) > 0 ? url.port() : 80;
  out.xaddr = chosen;
  const QString scope = scopes.match(text).captured(1);
  if (const auto n = name.match(scope); n.hasMatch()) out.name = percent_decode(n.captured(1));
  if (const auto h = hardware.match(scope); h.hasMatch()) out.hardware = percent_decode(h.captured(1));
  return true;
}

std::vector<Device> discover_at(const QString& ipv4, int port, double timeout_seconds) {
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
  const QByteArray msg = probe_message(QUuid::createUuid().toString(QUuid::WithoutBraces)).toUtf8();
  for (int i = 0; i < 2; ++i)
    if (::sendto(sock.get(), msg.constData(), size_t(msg.size()), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
      errors::throw_errno("sendto");

  std::vector<Device> found;
  std::map<QString, size_t> index;
  QElapsedTimer timer;
  timer.start();
  std::vector<char> buf(65535);
  while (timer.elapsed() < timeout_seconds * 1000) {
    const ssize_t n = ::recv(sock.get(), buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      errors::throw_errno("recv");
    }
    Device d;
    // Bytes that are not UTF-8 are dropped rather than read as something else.
    if (!parse_answer(QString::fromUtf8(buf.data(), n).remove(QChar::ReplacementCharacter), d)) continue;
    if (auto it = index.find(d.host); it != index.end()) found[it->second] = d;
    else {
      index[d.host] = found.size();
      found.push_back(d);
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Device& a, const Device& b) { return address_key(a.host) < address_key(b.host); });
  return found;
}

std::vector<Device> discover(double timeout_seconds) {
  return discover_at(QStringLiteral("239.255.255.250"), 3702, timeout_seconds);
}

}  // namespace korvessa::discovery
