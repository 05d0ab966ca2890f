#include "core/devices/camtime.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/outside_text.h"
#include "core/devices/device_error.h"
#include "core/devices/http.h"
#include "core/devices/isapi.h"
#include "core/devices/onvif.h"

namespace korvessa::camtime {

namespace {

const QString HIKVISION = QStringLiteral("hikvision");

double now_seconds() { return QDateTime::currentMSecsSinceEpoch() / 1000.0; }

// The camera's web port: ONVIF and ISAPI share it.
isapi::Isapi isapi_client(const config::Camera& cam, std::stop_token stop) {
  isapi::Isapi client(cam.host, cam.username, cam.password(), cam.onvif_port);
  client.set_stop(std::move(stop));
  return client;
}

onvif::Client onvif_client(const config::Camera& cam, std::stop_token stop) {
  onvif::Client client(cam.host, cam.onvif_port, cam.username, cam.password(), 6);
  client.set_stop(std::move(stop));
  return client;
}

int field(const xml::Element* parent, const char* name, const xml::Namespaces& nss) {
  const auto text = parent ? parent->find_text(name, nss) : std::nullopt;
  bool ok = false;
  const int v = text ? text->trimmed().toInt(&ok) : 0;
  if (!ok) throw std::runtime_error(std::string("camera trả giờ không hợp lệ (") + name + ")");
  return v;
}

std::optional<bool> zone_ok(std::optional<int> zone) {
  if (!zone) return std::nullopt;
  return *zone == pc_offset_minutes();
}

CamTime read_onvif(const config::Camera& cam, const std::stop_token& stop) {
  const onvif::Client client = onvif_client(cam, stop);
  const QString request = QStringLiteral("<tds:GetSystemDateAndTime/>");
  double t0 = now_seconds();
  std::unique_ptr<xml::Element> reply;
  try {
    reply = client.call(client.device_url(), request, false);
  } catch (const onvif::OnvifError& e) {
    // Devices that guard even their clock, whatever their refusal looks like (a 401, a fault, a
    // bare 400): ask again with the account.
    const bool answered = e.kind() != onvif::ErrorKind::network && e.kind() != onvif::ErrorKind::malformed;
    if (!answered || cam.username.isEmpty()) throw;
    t0 = now_seconds();
    reply = client.call(client.device_url(), request, true);
  }
  const double t1 = now_seconds();
  const xml::Namespaces nss = onvif::namespaces();
  CamTime out;
  const xml::Element* utc = reply->find(".//tt:UTCDateTime", nss);
  if (!utc) {
    out.error = QStringLiteral("camera không trả giờ UTC");
    out.failure = CamTime::Failure::other;
    return out;
  }
  const xml::Element* date = utc->find("tt:Date", nss);
  const xml::Element* time = utc->find("tt:Time", nss);
  const QDate d(field(date, "tt:Year", nss), field(date, "tt:Month", nss), field(date, "tt:Day", nss));
  const QTime t(field(time, "tt:Hour", nss), field(time, "tt:Minute", nss), field(time, "tt:Second", nss));
  if (!d.isValid() || !t.isValid()) throw std::runtime_error("camera trả ngày giờ không hợp lệ");
  const double camera = QDateTime(d, t, Qt::UTC).toSecsSinceEpoch();
  out.zone = reply->find_text(".//tt:TimeZone/tt:TZ", nss).value_or(QString());
  out.mode = reply->find_text(".//tt:DateTimeType", nss).value_or(QString());
  out.offset = camera - (t0 + t1) / 2;
  out.zone_ok = zone_ok(parse_tz(out.zone));
  return out;
}

CamTime read_hik(const config::Camera& cam, const std::stop_token& stop) {
  const isapi::TimeReading r = isapi_client(cam, stop).get_time();
  return from_isapi(r.mode, r.local_time, r.zone, now_seconds());
}

// The operator is shown the Vietnamese sentence for the failure; the library's own text (often
// curl's English) goes to the log.
CamTime failed(const config::Camera& cam, const std::exception_ptr& error, CamTime::Failure why) {
  log::get_logger("korvessa.devices")
      .warning("%s: không đọc được giờ camera: %s", cam.code(), devices::log_text(error));
  CamTime out;
  out.error = outside::text(devices::error_text(error), 120);
  out.failure = why;
  return out;
}

}  // namespace

CamTime from_isapi(const QString& mode, const QString& local_time, const QString& zone_text, double pc_seconds) {
  // A daylight-saving rule after "DST" does not change the zone's standard offset.
  const qsizetype dst = zone_text.indexOf(QStringLiteral("DST"));
  const std::optional<int> zone = parse_tz(dst >= 0 ? zone_text.left(dst) : zone_text);
  // The first 19 characters: a zone suffix after the seconds is cut off.
  const QDateTime local = QDateTime::fromString(local_time.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  CamTime out;
  if (zone && local.isValid()) {
    const QDateTime as_utc(local.date(), local.time(), Qt::UTC);
    out.offset = double(as_utc.toSecsSinceEpoch()) - *zone * 60.0 - pc_seconds;
  }
  out.zone = zone_text;
  out.zone_ok = zone_ok(zone);
  out.mode = mode;
  return out;
}

bool CamTime::needs_sync() const {
  if (!error.isEmpty()) return false;
  return (offset && std::fabs(*offset) >= DRIFT_SYNC) || zone_ok == false;
}

namespace {

// "+2 giờ 59 phút 59 giây", "-5 giây", "0 giây": whole seconds (half to even, as printf
// rounds), a sign only when the camera is ahead or behind, zero parts after the first left out.
QString offset_text(double seconds) {
  const double whole = std::nearbyint(seconds);
  if (whole == 0) return QStringLiteral("0 giây");
  long long rest = static_cast<long long>(std::fabs(whole));
  const long long hours = rest / 3600, minutes = rest / 60 % 60, secs = rest % 60;
  QStringList parts;
  if (hours) parts << QString::number(hours) + QStringLiteral(" giờ");
  if (minutes) parts << QString::number(minutes) + QStringLiteral(" phút");
  if (secs) parts << QString::number(secs) + QStringLiteral(" giây");
  return (whole > 0 ? QStringLiteral("+") : QStringLiteral("-")) + parts.join(' ');
}

// The camera's word for how it keeps time, in the operator's words where it is one we know.
QString mode_text(const QString& mode) {
  const QString m = mode.trimmed().toLower();
  if (m == QLatin1String("manual")) return QStringLiteral("thủ công");
  if (m == QLatin1String("ntp")) return QStringLiteral("tự đồng bộ qua mạng (NTP)");
  if (m == QLatin1String("satellite")) return QStringLiteral("theo vệ tinh");
  return outside::text(mode, 60);
}

}  // namespace

QString CamTime::text() const {
  if (!error.isEmpty()) return QStringLiteral("không đọc được giờ (") + error + QStringLiteral(")");
  QStringList parts;
  if (offset && std::isfinite(*offset) && std::fabs(*offset) < 1e12)
    parts << QStringLiteral("lệch ") + offset_text(*offset);
  else
    parts << QStringLiteral("lệch ?");
  if (!zone.isEmpty())
    parts << QStringLiteral("múi giờ ") + outside::text(zone, 60) + (zone_ok == false ? QStringLiteral(" – KHÁC máy tính") : QString());
  if (!mode.isEmpty()) parts << QStringLiteral("chế độ ") + mode_text(mode);
  return parts.join(QStringLiteral(", "));
}

int pc_offset_minutes() {
  return static_cast<int>(std::lround(QDateTime::currentDateTime().offsetFromUtc() / 60.0));
}

std::optional<int> parse_tz(const QString& tz) {
  const QString t = tz.trimmed();
  static const QRegularExpression gmt(QStringLiteral("^(GMT|UTC)([+-])(\\d{2}):(\\d{2})$"));
  static const QRegularExpression posix(
      QStringLiteral("^[A-Za-z]{3,}([+-]?)(\\d{1,2})(?::(\\d{2}))?(?::\\d{2})?(?:[A-Za-z]{3,}.*)?$"),
      QRegularExpression::DotMatchesEverythingOption);
  if (const auto m = gmt.match(t); m.hasMatch()) {
    const int v = m.captured(3).toInt() * 60 + m.captured(4).toInt();
    return m.captured(2) == QLatin1String("+") ? v : -v;
  }
  if (const auto m = posix.match(t); m.hasMatch()) {
    const int v = m.captured(2).toInt() * 60 + (m.captured(3).isEmpty() ? 0 : m.captured(3).toInt());
    return m.captured(1) == QLatin1String("-") ? v : -v;
  }
  return std::nullopt;
}

QString format_tz(int minutes, const QString& like) {
  const int a = std::abs(minutes);
  static const QRegularExpression gmt(QStringLiteral("^(GMT|UTC)[+-]\\d{2}:\\d{2}$"));
  if (gmt.match(like).hasMatch())
    return like.left(3) + (minutes >= 0 ? QLatin1Char('+') : QLatin1Char('-')) +
           QStringLiteral("%1:%2").arg(a / 60, 2, 10, QLatin1Char('0')).arg(a % 60, 2, 10, QLatin1Char('0'));
  static const QRegularExpression name(QStringLiteral("^[A-Za-z]{3,}"));
  const auto m = name.match(like);
  return (m.hasMatch() ? m.captured(0) : QStringLiteral("UTC")) + (minutes >= 0 ? QLatin1Char('-') : QLatin1Char('+')) +
         QStringLiteral("%1:%2:00").arg(a / 60).arg(a % 60, 2, 10, QLatin1Char('0'));
}

bool supported(const config::Camera& cam) { return !cam.host.isEmpty() && cam.conn_kind() != config::ConnKind::agentdvr; }

CamTime read(const config::Camera& cam, std::stop_token stop) {
  try {
    return cam.brand == HIKVISION ? read_hik(cam, stop) : read_onvif(cam, stop);
  } catch (const http::Cancelled&) {
    CamTime out;
    out.error = QStringLiteral("đã dừng");
    out.failure = CamTime::Failure::cancelled;
    return out;
  } catch (const onvif::OnvifError& e) {
    return failed(cam, std::current_exception(),
                  e.kind() == onvif::ErrorKind::credentials ? CamTime::Failure::account_refused : CamTime::Failure::other);
  } catch (const isapi::IsapiError& e) {
    return failed(cam, std::current_exception(),
                  e.kind() == isapi::ErrorKind::credentials ? CamTime::Failure::account_refused : CamTime::Failure::other);
  } catch (const std::exception&) {
    return failed(cam, std::current_exception(), CamTime::Failure::other);
  }
}

QString sync(const config::Camera& cam, const std::optional<CamTime>& current, std::stop_token stop) {
  if (cam.brand == HIKVISION) {
    const QString done = isapi_client(cam, stop).sync_time();
    // Its ONVIF connections (the PTZ panel's) now stamp their requests with the PC's time.
    onvif_client(cam, stop).set_offset(std::chrono::microseconds(0));
    return done;
  }
  const QString camera_zone = current ? current->zone : read_onvif(cam, stop).zone;
  const int pc = pc_offset_minutes();
  const QString zone = !camera_zone.isEmpty() && parse_tz(camera_zone) == pc ? camera_zone : format_tz(pc, camera_zone);
  onvif::Client client = onvif_client(cam, stop);
  client.sync_time();
  const QDateTime utc = QDateTime::currentDateTimeUtc();
  const QDate d = utc.date();
  const QTime t = utc.time();
  const QString body =
      QStringLiteral("<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType>"
                     "<tds:DaylightSavings>false</tds:DaylightSavings><tds:TimeZone><tt:TZ>%1</tt:TZ></tds:TimeZone>"
                     "<tds:UTCDateTime><tt:Date><tt:Year>%2</tt:Year><tt:Month>%3</tt:Month><tt:Day>%4</tt:Day>"
                     "</tt:Date><tt:Time><tt:Hour>%5</tt:Hour><tt:Minute>%6</tt:Minute><tt:Second>%7</tt:Second>"
                     "</tt:Time></tds:UTCDateTime></tds:SetSystemDateAndTime>")
          // One pass over the pattern: a zone text holding "%2" stays as the camera wrote it.
          .arg(xml::escape(zone), QString::number(d.year()), QString::number(d.month()), QString::number(d.day()),
               QString::number(t.hour()), QString::number(t.minute()), QString::number(t.second()));
  try {
    client.call(client.device_url(), body);
  } catch (const onvif::OnvifError& e) {
    throw onvif::OnvifError(QStringLiteral("camera từ chối đặt giờ: ") + e.message(), e.kind())
        .with_status(e.status())
        .with_detail(e.detail(), e.failure())
        .with_cause(e.cause());
  }
  // The camera now runs at the whole second it was given: every connection open to it in this
  // process (a PTZ panel's, an encoder dialog's) stamps its next request in that clock, rather
  // than in the one measured before the set, which the camera would refuse as a wrong account.
  client.set_offset(std::chrono::milliseconds(utc.msecsTo(QDateTime(d, QTime(t.hour(), t.minute(), t.second()), Qt::UTC))));
  return QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) + QStringLiteral(" (múi giờ ") +
         outside::text(zone, 60) + QLatin1Char(')');
}

}  // namespace korvessa::camtime
