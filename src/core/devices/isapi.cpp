#include "core/devices/isapi.h"

#include <QDateTime>
#include <QRegularExpression>
#include <cmath>
#include <mutex>
#include <set>

#include "core/base/log.h"
#include "core/base/outside_text.h"
#include "core/devices/http.h"

namespace korvessa::isapi {

namespace {

// The cameras already named for taking Basic only.
struct BasicNotes {
  std::mutex m;
  std::set<QString> told;
};

BasicNotes& basic_notes() {
  static BasicNotes notes;
  return notes;
}

// Basic sends the password readable by anyone on the LAN: say so once per camera.
void note_basic(const QString& base) {
  BasicNotes& notes = basic_notes();
  std::lock_guard lock(notes.m);
  if (notes.told.insert(base).second)
    log::get_logger("korvessa.devices").warning("%s: camera chỉ nhận xác thực Basic (mật khẩu gửi không mã hoá)", base);
}

// A refusal without a word of why: no ISAPI status document in the body.
bool bare(const std::string& body) {
  try {
    const auto root = xml::parse(body);
    return root->local != QLatin1String("ResponseStatus") && !root->find(".//statusCode") &&
           !root->find("statusCode");
  } catch (const xml::ParseError&) {
    return true;
  }
}

}  // namespace

void detail::reset_basic_notes() {
  BasicNotes& notes = basic_notes();
  std::lock_guard lock(notes.m);
  notes.told.clear();
}

QString strip_ns(const QString& text) {
  static const QRegularExpression decl(QStringLiteral("\\sxmlns=\"[^\"]+\""));
  const auto m = decl.match(text);
  if (!m.hasMatch()) return text;
  QString out = text;
  out.remove(m.capturedStart(), m.capturedLength());
  return out;
}

Isapi::Isapi(const QString& host, QString user, QString password, int port, double timeout_seconds)
    : base_(QStringLiteral("http://") + host + (port == 80 ? QString() : QStringLiteral(":%1").arg(port))),
      user_(std::move(user)),
      password_(std::move(password)),
      timeout_seconds_(timeout_seconds) {}

QString Isapi::request(const QString& path, const char* method, const std::optional<QString>& body) const {
  http::Request req;
  req.method = method;
  req.url = (base_ + path).toStdString();
  req.timeout_seconds = timeout_seconds_;
  req.max_body_bytes = MAX_REPLY_BYTES;
  req.auth = http::Auth::digest_first;
  req.user = user_.toStdString();
  req.password = password_.toStdString();
  req.stop = stop_;
  if (body) {
    req.has_body = true;
    req.body = body->toStdString();
    if (!body->isEmpty()) req.headers = {{"Content-Type", "application/xml"}};
  }
  http::Response reply;
  try {
    reply = http::perform(req);
  } catch (const http::NetworkError& e) {
    throw IsapiError(QStringLiteral("Không kết nối được: ") + outside::text(e.what()), ErrorKind::network);
  }
  if (reply.used_basic) note_basic(base_);
  if (reply.status >= 200 && reply.status <= 299) return QString::fromUtf8(reply.body);
  if (reply.status == 401 && !reply.sent_credentials)
    throw IsapiError(QStringLiteral("Camera đòi kiểu đăng nhập không hỗ trợ (401)"), ErrorKind::unsupported_login);
  // Some cameras answer a wrong password with a bare 400 or 500 instead of a 401.
  if (reply.status == 401 || ((reply.status == 400 || reply.status == 500) && reply.sent_credentials && bare(reply.body)))
    throw IsapiError(QStringLiteral("Sai tài khoản hoặc mật khẩu (401)"), ErrorKind::credentials);
  if (reply.status == 404) throw IsapiError(QStringLiteral("Camera không có ISAPI (404)"), ErrorKind::not_found);
  throw IsapiError(QStringLiteral("Lỗi HTTP %1").arg(reply.status), ErrorKind::http);
}

std::unique_ptr<xml::Element> Isapi::get(const QString& path) const {
  return xml::parse(strip_ns(request(path)).toStdString());
}

void Isapi::put(const QString& path, const xml::Element& el) const {
  const QString reply = request(path, "PUT", QString::fromStdString(xml::serialize(el)));
  // The status element may come with a prefix: look for it by its local name.
  static const QRegularExpression status(QStringLiteral("<(?:[\\w.-]+:)?statusCode>(\\d+)</(?:[\\w.-]+:)?statusCode>"));
  const auto m = status.match(reply);
  if (!m.hasMatch() || m.captured(1) == QLatin1String("1") || m.captured(1) == QLatin1String("7")) return;
  static const QRegularExpression sub(
      QStringLiteral("<(?:[\\w.-]+:)?subStatusCode>([^<]+)</(?:[\\w.-]+:)?subStatusCode>"));
  const auto s = sub.match(reply);
  throw IsapiError(QStringLiteral("Camera từ chối: ") + outside::text(s.hasMatch() ? s.captured(1) : reply, 120),
                   ErrorKind::refused);
}

std::vector<std::pair<QString, QString>> Isapi::device_info() const {
  const auto root = get(QStringLiteral("/ISAPI/System/deviceInfo"));
  std::vector<std::pair<QString, QString>> out;
  for (const char* key : {"model", "firmwareVersion", "deviceName", "serialNumber"})
    out.emplace_back(QString::fromLatin1(key), root->find_text(key).value_or(QString()));
  return out;
}

std::unique_ptr<xml::Element> Isapi::datetime_overlay(int channel) const {
  auto root = get(QStringLiteral("/ISAPI/System/Video/inputs/channels/%1/overlays").arg(channel));
  for (auto& c : root->children)
    if (c->ns.isEmpty() && c->local == QLatin1String("DateTimeOverlay")) return std::move(c);
  throw IsapiError(QStringLiteral("Camera không có mục ngày giờ trên hình"), ErrorKind::no_overlay);
}

bool Isapi::datetime_overlay_enabled(int channel) const {
  return datetime_overlay(channel)->find_text("enabled").value_or(QString()).toLower() == QLatin1String("true");
}

void Isapi::set_datetime_overlay(bool enabled, int channel) const {
  auto el = datetime_overlay(channel);
  xml::Element* flag = el->find("enabled");
  if (!flag) throw IsapiError(QStringLiteral("Camera không có mục bật/tắt ngày giờ trên hình"), ErrorKind::no_overlay);
  flag->text = enabled ? QStringLiteral("true") : QStringLiteral("false");
  el->tail.clear();
  el->set_attribute(QStringLiteral("version"), QStringLiteral("2.0"));
  el->set_attribute(QStringLiteral("xmlns"), NAMESPACE);
  put(QStringLiteral("/ISAPI/System/Video/inputs/channels/%1/overlays/dateTimeOverlay").arg(channel), *el);
}

TimeReading Isapi::get_time() const {
  const auto root = get(QStringLiteral("/ISAPI/System/time"));
  return {root->find_text("timeMode").value_or(QString()), root->find_text("localTime").value_or(QString()),
          root->find_text("timeZone").value_or(QString())};
}

QString Isapi::zone_text(int offset_minutes) {
  const int a = std::abs(offset_minutes);
  return QStringLiteral("CST%1%2:%3:00")
      .arg(offset_minutes >= 0 ? QStringLiteral("-") : QStringLiteral("+"))
      .arg(a / 60)
      .arg(a % 60, 2, 10, QLatin1Char('0'));
}

QString Isapi::sync_time() const {
  const QDateTime now = QDateTime::currentDateTime();
  const int minutes = static_cast<int>(std::floor(now.offsetFromUtc() / 60.0));
  const QString zone = zone_text(minutes);
  xml::Element doc(QString(), QStringLiteral("Time"));
  doc.set_attribute(QStringLiteral("version"), QStringLiteral("2.0"));
  doc.set_attribute(QStringLiteral("xmlns"), NAMESPACE);
  doc.append(QStringLiteral("timeMode"), QStringLiteral("manual"));
  doc.append(QStringLiteral("localTime"), now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
  doc.append(QStringLiteral("timeZone"), zone);
  put(QStringLiteral("/ISAPI/System/time"), doc);
  return now.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) + QStringLiteral(" (") + zone + QLatin1Char(')');
}

}  // namespace korvessa::isapi
