#include "core/devices/onvif.h"

#include <sys/random.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>
#include <mutex>

#include "core/base/outside_text.h"
#include "core/devices/http.h"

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

// Fault subcodes by which cameras say that the account or its token was refused.
bool refuses_account(const xml::Element& fault, const xml::Namespaces& nss) {
  for (const xml::Element* v : fault.find_all(".//s:Value", nss)) {
    const QString code = v->text.trimmed();
    const QString local = code.mid(code.lastIndexOf(QLatin1Char(':')) + 1);
    if (local == QLatin1String("NotAuthorized") || local == QLatin1String("FailedAuthentication") ||
        local == QLatin1String("InvalidSecurity"))
      return true;
  }
  return false;
}

OnvifError fault_error(const xml::Element& fault, const xml::Namespaces& nss) {
  if (refuses_account(fault, nss)) return OnvifError(CREDENTIALS_TEXT, ErrorKind::credentials);
  const xml::Element* reason = fault.find(".//s:Reason", nss);
  const QString text = reason ? reason->all_text().trimmed() : QString();
  return OnvifError(QStringLiteral("Camera báo lỗi: ") + (text.isEmpty() ? QStringLiteral("không rõ") : outside::text(text)),
                    ErrorKind::fault);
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
  return t.entries;
}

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
      timeout_seconds_(timeout_seconds) {}

QString Client::security() const {
  if (user_.isEmpty()) return {};
  QByteArray nonce(16, '\0');
  for (qsizetype got = 0; got < nonce.size();) {
    const ssize_t n = getrandom(nonce.data() + got, size_t(nonce.size() - got), 0);
    if (n > 0) got += n;
  }
  const QDateTime created_at =
      QDateTime::currentDateTimeUtc().addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(offset_).count());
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

QString Client::envelope(const QString& body, bool auth) const {
  xml::Namespaces nss = namespaces();
  QStringList decls;
  for (const auto& [p, uri] : nss) decls << QStringLiteral("xmlns:%1=\"%2\"").arg(p, uri);
  return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope ") + decls.join(QLatin1Char(' ')) +
         QStringLiteral("><s:Header>") + (auth ? security() : QString()) + QStringLiteral("</s:Header><s:Body>") +
         body + QStringLiteral("</s:Body></s:Envelope>");
}

bool Client::own_address(const QString& url) const {
  const auto plain = [](QString h) {
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
    if (h.endsWith(QLatin1Char('.'))) h.chop(1);
    return h.toLower();
  };
  const QUrl parsed(url, QUrl::StrictMode);
  return parsed.isValid() && !parsed.host().isEmpty() && plain(parsed.host()) == plain(host_);
}

std::unique_ptr<xml::Element> Client::call(const QString& url, const QString& body, bool auth) const {
  auth = auth && own_address(url);
  http::Request req;
  req.method = "POST";
  req.url = url.toStdString();
  req.body = envelope(body, auth).toStdString();
  req.has_body = true;
  req.headers = {{"Content-Type", content_type(body).toStdString()}};
  req.timeout_seconds = timeout_seconds_;
  http::Response reply;
  try {
    reply = http::perform(req);
  } catch (const http::NetworkError& e) {
    throw OnvifError(QStringLiteral("Không kết nối được ONVIF: ") + outside::text(e.what()), ErrorKind::network);
  }
  const xml::Namespaces nss = namespaces();
  if (reply.status >= 200 && reply.status <= 299) {
    auto root = xml::parse(reply.body);
    if (const xml::Element* fault = root->find(".//s:Fault", nss)) throw fault_error(*fault, nss);
    return root;
  }
  if (reply.status == 401) throw OnvifError(CREDENTIALS_TEXT, ErrorKind::credentials);
  if (reply.status == 400 || reply.status == 500) {
    // Cameras answer most refusals with 400 or 500 and a fault that says why: only a fault about
    // the account is a wrong password.
    try {
      const auto root = xml::parse(reply.body);
      if (const xml::Element* fault = root->find(".//s:Fault", nss)) throw fault_error(*fault, nss);
    } catch (const xml::ParseError&) {
    }
    // A bare refusal of a request that carried the account: some cameras answer a wrong
    // password this way, and it must count as one so that callers back off.
    if (auth && !user_.isEmpty()) throw OnvifError(CREDENTIALS_TEXT, ErrorKind::credentials);
  }
  throw OnvifError(QStringLiteral("Lỗi HTTP %1").arg(reply.status), ErrorKind::http);
}

void Client::sync_time() {
  std::unique_ptr<xml::Element> reply;
  try {
    reply = call(device_url_, QStringLiteral("<tds:GetSystemDateAndTime/>"), false);
  } catch (const OnvifError&) {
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
  offset_ = std::chrono::milliseconds(pc.msecsTo(camera));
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
    out.emplace_back(name, uri.replace(QStringLiteral("&amp;"), QStringLiteral("&")));
  }
  if (out.empty()) throw OnvifError(QStringLiteral("Camera không trả về luồng video nào."));
  return out;
}

}  // namespace korvessa::onvif
