#include "core/devices/onvif.h"
#include "core/devices/onvif_memory.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "core/base/outside_text.h"
#include "core/devices/http.h"
#include "core/devices/resolver.h"

namespace korvessa::onvif {

namespace {

const QString SOAP_NS = QStringLiteral("http://www.w3.org/2003/05/soap-envelope");
const QString WSSE_NS =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd");
const QString WSU_NS =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd");
const QString DIGEST_TYPE = QStringLiteral(
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest");
const QString BASE64_TYPE = QStringLiteral(
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary");

struct Table {
  std::mutex mutex;
  xml::Namespaces entries;
  Table() {
    entries = {{QStringLiteral("s"), SOAP_NS},
               {QStringLiteral("tds"), QStringLiteral("http://www.onvif.org/ver10/device/wsdl")},
               {QStringLiteral("trt"), QStringLiteral("http://www.onvif.org/ver10/media/wsdl")},
               {QStringLiteral("tt"), QStringLiteral("http://www.onvif.org/ver10/schema")},
               {QStringLiteral("tr2"), QStringLiteral("http://www.onvif.org/ver20/media/wsdl")}};
    for (const auto& [p, uri] : entries) xml::register_prefix(p, uri);
  }
};

Table& table() {
  static Table t;
  return t;
}

// What has worked on a device, by account ("device address, user, password digest") and
// operation. An account's entry never stays empty.
struct Proven {
  std::mutex mutex;
  std::map<QString, std::set<QString>> worked;
  // By account, then operation: the body of a device-service request that needs the account,
  // changes nothing, and has worked (the checks of a bare refusal).
  std::map<QString, std::map<QString, QString>> check;
  std::set<QString> digest;  // device addresses that asked for HTTP Digest and took it
};

Proven& proven() {
  static Proven p;
  return p;
}

// The devices' clock offsets by device address, as last measured or set in this process.
struct Clocks {
  std::mutex mutex;
  std::map<QString, std::chrono::microseconds> by_device;
};

Clocks& clocks() {
  static Clocks c;
  return c;
}

// A literal IPv4 or IPv6 address as its bytes; empty for a name.
QByteArray literal_address(QString host) {
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
  const QByteArray text = host.toLatin1();
  in_addr v4{};
  if (inet_pton(AF_INET, text.constData(), &v4) == 1) return QByteArray(reinterpret_cast<const char*>(&v4), sizeof v4);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.constData(), &v6) == 1) return QByteArray(reinterpret_cast<const char*>(&v6), sizeof v6);
  return {};
}

// 10/8, 172.16/12, 192.168/16 and link-local 169.254/16: addresses only a LAN leads to.
bool private_ipv4(const QByteArray& address) {
  if (address.size() != 4) return false;
  const auto a = static_cast<unsigned char>(address[0]), b = static_cast<unsigned char>(address[1]);
  return a == 10 || (a == 172 && (b & 0xf0) == 16) || (a == 192 && b == 168) || (a == 169 && b == 254);
}

QString plain_host(QString h) {
  if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
  if (h.endsWith(QLatin1Char('.'))) h.chop(1);
  return h.toLower();
}

// 127.0.0.0/8, ::1 and 127/8 mapped into IPv6; and the unspecified 0.0.0.0 and ::, which a
// connection reaches as this PC.
bool loopback_address(const QByteArray& address) {
  if (address == QByteArray(4, '\0') || address == QByteArray(16, '\0')) return true;
  if (address.size() == 4) return static_cast<unsigned char>(address[0]) == 127;
  if (address.size() != 16) return false;
  static const QByteArray one = QByteArray(15, '\0') + '\1';
  static const QByteArray mapped = QByteArray(10, '\0') + QByteArray(2, '\xff');
  return address == one || (address.startsWith(mapped) && static_cast<unsigned char>(address[12]) == 127);
}

// A host written as a loopback address or named "localhost".
bool loopback_host(const QString& host) {
  const QString h = plain_host(host);
  if (h == QLatin1String("localhost") || h.endsWith(QLatin1String(".localhost"))) return true;
  return loopback_address(literal_address(h));
}

int field(const xml::Element* parent, const char* name, const xml::Namespaces& nss, bool& ok) {
  const auto text = parent ? parent->find_text(name, nss) : std::nullopt;
  bool good = false;
  const int v = text ? text->trimmed().toInt(&good) : 0;
  ok = ok && good;
  return v;
}

}  // namespace

xml::Namespaces namespaces() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  xml::Namespaces copy = t.entries;
  // Cameras write their own prefixes, some of them undeclared: replies are read by local name.
  copy.by_local_name = true;
  return copy;
}

bool this_pc_host(const QString& host) { return loopback_host(host); }

QString unsupported_text(long status) {
  return QStringLiteral("Camera không hỗ trợ yêu cầu này (HTTP %1).").arg(status);
}

struct Client::Resolved {
  std::mutex mutex;
  bool known = false;  // an answer came (addresses, or none for that name)
  std::vector<QByteArray> addresses;
};

void add_namespace(const QString& prefix, const QString& uri) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  for (const auto& [p, u] : t.entries)
    if (p == prefix) return;
  t.entries.emplace_back(prefix, uri);
}

QString ns_uri(const QString& prefix) {
  for (const auto& [p, u] : namespaces())
    if (p == prefix) return u;
  return {};
}

Client::Client(QString host, int port, QString user, QString password, double timeout_seconds)
    : host_(host),
      device_url_(QStringLiteral("http://%1:%2/onvif/device_service").arg(host, QString::number(port))),
      user_(std::move(user)),
      password_(std::move(password)),
      timeout_seconds_(timeout_seconds),
      resolved_(std::make_shared<Resolved>()) {}

std::vector<QByteArray> Client::own_addresses() const {
  const QByteArray literal = literal_address(host_);
  if (!literal.isEmpty()) return {literal};
  {
    std::lock_guard lock(resolved_->mutex);
    if (resolved_->known) return resolved_->addresses;
  }
  // A name not answered within the resolver's deadline (or before a stop) leaves the name itself
  // as the camera's only mark this time and is asked again next time.
  const resolver::Answer a = resolver::lookup(plain_host(host_), resolver::Family::any, resolver::LOOKUP_SECONDS, stop_);
  if (a.outcome == resolver::Outcome::failed) return {};
  std::lock_guard lock(resolved_->mutex);
  resolved_->known = true;
  resolved_->addresses = a.addresses;
  return resolved_->addresses;
}

QString Client::account_key() const {
  return device_url_ + QLatin1Char('\n') + user_ + QLatin1Char('\n') +
         QString::fromLatin1(QCryptographicHash::hash(password_.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool Client::account_proven() const {
  Proven& p = proven();
  std::lock_guard lock(p.mutex);
  return p.worked.count(account_key()) > 0;
}

bool Client::operation_proven(const QString& operation) const {
  Proven& p = proven();
  std::lock_guard lock(p.mutex);
  const auto it = p.worked.find(account_key());
  return it != p.worked.end() && it->second.count(operation) > 0;
}

void Client::note_worked(const QString& operation) const {
  Proven& p = proven();
  std::lock_guard lock(p.mutex);
  p.worked[account_key()].insert(operation);
}

void Client::forget_account() const {
  Proven& p = proven();
  std::lock_guard lock(p.mutex);
  p.worked.erase(account_key());
  p.check.erase(account_key());
}

bool Client::digest_known() const {
  Proven& p = proven();
  std::lock_guard lock(p.mutex);
  return p.digest.count(device_url_) > 0;
}

void note_digest(const QString& device_url) {
  Proven& p = proven();
  std::lock_guard lock(p.mutex);
  p.digest.insert(device_url);
}

void remember_check(const QString& account, const QString& operation, const QString& body) {
  Proven& p = proven();
  std::lock_guard lock(p.mutex);
  p.check[account][operation] = body;
}

std::optional<QString> check_body(const QString& account, const QString& operation) {
  Proven& p = proven();
  std::lock_guard lock(p.mutex);
  std::optional<QString> body;
  // Another request than the one refused, where the memory holds one.
  if (const auto it = p.check.find(account); it != p.check.end())
    for (const auto& [op, text] : it->second)
      if (!body || op != operation) body = text;
  return body;
}

std::chrono::microseconds Client::offset() const {
  Clocks& c = clocks();
  std::lock_guard lock(c.mutex);
  const auto it = c.by_device.find(device_url_);
  return it == c.by_device.end() ? std::chrono::microseconds(0) : it->second;
}

void Client::set_offset(std::chrono::microseconds offset) const {
  Clocks& c = clocks();
  std::lock_guard lock(c.mutex);
  c.by_device[device_url_] = offset;
}

QString Client::security() const {
  if (user_.isEmpty()) return {};
  QByteArray nonce(16, '\0');
  for (qsizetype got = 0; got < nonce.size();) {
    const ssize_t n = getrandom(nonce.data() + got, size_t(nonce.size() - got), 0);
    if (n > 0) got += n;
  }
  const QDateTime created_at =
      QDateTime::currentDateTimeUtc().addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(offset()).count());
  const QString created = created_at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral(".000Z");
  QCryptographicHash sha(QCryptographicHash::Sha1);
  sha.addData(nonce);
  sha.addData(created.toUtf8());
  sha.addData(password_.toUtf8());
  const QString digest = QString::fromLatin1(sha.result().toBase64());
  return QStringLiteral("<Security s:mustUnderstand=\"1\" xmlns=\"%1\"><UsernameToken><Username>%2</Username>"
                        "<Password Type=\"%3\">%4</Password><Nonce EncodingType=\"%5\">%6</Nonce>"
                        "<Created xmlns=\"%7\">%8</Created></UsernameToken></Security>")
      .arg(WSSE_NS, xml::escape(user_), DIGEST_TYPE, digest, BASE64_TYPE, QString::fromLatin1(nonce.toBase64()),
           WSU_NS, created);
}

QString Client::content_type(const QString& body) {
  QString type = QStringLiteral("application/soap+xml; charset=utf-8");
  static const QRegularExpression first(QStringLiteral("^\\s*<(\\w+):(\\w+)"));
  const auto m = first.match(body);
  if (m.hasMatch()) {
    const QString uri = ns_uri(m.captured(1));
    if (!uri.isEmpty()) type += QStringLiteral("; action=\"%1/%2\"").arg(uri, m.captured(2));
  }
  return type;
}

QString Client::operation_of(const QString& body) {
  static const QRegularExpression first(QStringLiteral("^\\s*<(?:([\\w.-]+):)?([\\w.-]+)"));
  const auto m = first.match(body);
  if (!m.hasMatch()) return body.trimmed().left(80);
  const QString uri = m.captured(1).isEmpty() ? QString() : ns_uri(m.captured(1));
  if (!uri.isEmpty()) return uri + QLatin1Char('/') + m.captured(2);
  return m.captured(1).isEmpty() ? m.captured(2) : m.captured(1) + QLatin1Char(':') + m.captured(2);
}

QString Client::envelope(const QString& body, bool auth) const {
  xml::Namespaces nss = namespaces();
  QStringList decls;
  for (const auto& [p, uri] : nss) decls << QStringLiteral("xmlns:%1=\"%2\"").arg(p, uri);
  return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope ") + decls.join(QLatin1Char(' ')) +
         QStringLiteral("><s:Header>") + (auth ? security() : QString()) + QStringLiteral("</s:Header><s:Body>") +
         body + QStringLiteral("</s:Body></s:Envelope>");
}

bool Client::own_address(const QString& url) const {
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  const QString host = plain_host(parsed.host());
  if (host == plain_host(host_)) return true;
  // Only a literal address is compared with the camera's: a name the reply gives is not looked up.
  const QByteArray literal = literal_address(host);
  if (literal.isEmpty()) return false;
  const auto& own = own_addresses();
  return std::find(own.begin(), own.end(), literal) != own.end();
}

bool Client::on_loopback() const {
  if (loopback_host(host_)) return true;
  const auto& own = own_addresses();
  return !own.empty() && std::all_of(own.begin(), own.end(), loopback_address);
}

bool Client::means_itself(const QUrl& service) const {
  if (plain_host(host_).isEmpty()) return false;  // no configured host to lead there
  const auto& own = own_addresses();
  // A device that names itself by a loopback address means itself; asked as written, the request
  // (and the account with it) would go to this PC.
  const bool loopback = loopback_host(service.host()) && !on_loopback();
  // A camera on a private network names its neighbours as they are: those stay other hosts.
  const bool outside = private_ipv4(literal_address(service.host())) && !own.empty() &&
                       std::none_of(own.begin(), own.end(), private_ipv4);
  return loopback || outside;
}

QString Client::reach_stream(const QString& url) const {
  if (own_address(url)) return url;
  QUrl stream(url, QUrl::StrictMode);
  // Only the loopback rule: a stream a forwarded camera names on its LAN keeps its address (which
  // port the router forwards for it is unknown), and is on another host for the account.
  if (!stream.isValid() || stream.host().isEmpty() || plain_host(host_).isEmpty() ||
      !loopback_host(stream.host()) || on_loopback())
    return url;
  // The stream's own port stays: the configured port is the ONVIF service's.
  stream.setHost(QUrl(device_url_).host());
  return stream.toString(QUrl::FullyEncoded);
}

QString Client::reach(const QString& url) const {
  if (own_address(url)) return url;
  const QUrl service(url, QUrl::StrictMode);
  if (!service.isValid() || !means_itself(service)) return url;
  QUrl via(device_url_);
  via.setPath(service.path(QUrl::FullyEncoded), QUrl::StrictMode);
  via.setQuery(service.query(QUrl::FullyEncoded), QUrl::StrictMode);
  return via.toString(QUrl::FullyEncoded);
}

void Client::sync_time() const {
  const QString body = QStringLiteral("<tds:GetSystemDateAndTime/>");
  std::unique_ptr<xml::Element> reply;
  try {
    try {
      reply = call(device_url_, body, false);
    } catch (const OnvifError& e) {
      if (e.kind() == ErrorKind::malformed || e.kind() == ErrorKind::network || user_.isEmpty()) throw;
      // Without its clock every later call of a device whose clock is off reads as a wrong
      // password. One exchange, without the clock's own second try (which would read it again).
      reply = exchange(device_url_, body, operation_of(body), true);
    }
  } catch (const OnvifError& e) {
    if (e.kind() == ErrorKind::malformed || e.kind() == ErrorKind::network) throw;
    return;
  }
  const xml::Namespaces nss = namespaces();
  const xml::Element* utc = reply->find(".//tt:UTCDateTime", nss);
  if (!utc) return;
  const xml::Element* date = utc->find("tt:Date", nss);
  const xml::Element* time = utc->find("tt:Time", nss);
  bool ok = date && time;
  const int y = field(date, "tt:Year", nss, ok), mo = field(date, "tt:Month", nss, ok), d = field(date, "tt:Day", nss, ok);
  const int h = field(time, "tt:Hour", nss, ok), mi = field(time, "tt:Minute", nss, ok),
            s = field(time, "tt:Second", nss, ok);
  const QDate qd(y, mo, d);
  const QTime qt(h, mi, s);
  if (!ok || !qd.isValid() || !qt.isValid()) return;
  const QDateTime camera(qd, qt, Qt::UTC);
  const QDateTime pc = QDateTime::currentDateTimeUtc();
  set_offset(std::chrono::milliseconds(pc.msecsTo(camera)));
}

std::vector<std::pair<QString, QString>> Client::stream_uris() {
  sync_time();
  const xml::Namespaces nss = namespaces();
  const auto caps = call(device_url_, QStringLiteral("<tds:GetCapabilities><tds:Category>Media</tds:Category>"
                                                     "</tds:GetCapabilities>"));
  QString media = caps->find_text(".//tt:Media/tt:XAddr", nss).value_or(QString());
  if (media.isEmpty()) media = device_url_;
  const auto profiles = call(media, QStringLiteral("<trt:GetProfiles/>"));
  std::vector<std::pair<QString, QString>> out;
  for (const xml::Element* p : profiles->find_all(".//trt:Profiles", nss)) {
    const QString token = p->attribute(QStringLiteral("token")).value_or(QString());
    QString name = p->find_text("tt:Name", nss).value_or(QString());
    if (name.isEmpty()) name = token;
    const auto reply = call(media, QStringLiteral("<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream>"
                                                  "<tt:Transport><tt:Protocol>RTSP</tt:Protocol></tt:Transport>"
                                                  "</trt:StreamSetup><trt:ProfileToken>") +
                                       xml::escape(token) + QStringLiteral("</trt:ProfileToken></trt:GetStreamUri>"));
    QString uri = reply->find_text(".//tt:Uri", nss).value_or(QString());
    if (uri.isEmpty()) continue;
    // A stream the camera names on loopback is its own, as its services are: the recorder would
    // otherwise hand the camera's account to whatever listens on this PC.
    out.emplace_back(name, reach_stream(uri.replace(QStringLiteral("&amp;"), QStringLiteral("&"))));
  }
  if (out.empty()) throw OnvifError(QStringLiteral("Camera không trả về luồng video nào."));
  return out;
}

}  // namespace korvessa::onvif
