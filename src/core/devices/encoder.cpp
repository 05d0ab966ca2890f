#include "core/devices/encoder.h"

#include <cmath>
#include <limits>

namespace korvessa::onvif {

QString EncoderConfig::label() const {
  return QStringLiteral("%1 %2x%3 @%4fps %5 kbps").arg(encoding).arg(width).arg(height).arg(fps).arg(bitrate);
}

std::optional<bool> EncoderConfig::vbr() const {
  if (!element) return std::nullopt;
  const xml::Element* rc = element->find("tt:RateControl", namespaces());
  if (!rc) return std::nullopt;
  const auto cbr = rc->attribute(QStringLiteral("ConstantBitRate"));
  if (!cbr) return std::nullopt;
  return cbr->toLower() == QLatin1String("false");
}

std::optional<QString> find_media2(const Client& client) {
  std::unique_ptr<xml::Element> reply;
  try {
    reply = client.call(client.device_url(), QStringLiteral("<tds:GetServices><tds:IncludeCapability>false"
                                                            "</tds:IncludeCapability></tds:GetServices>"));
  } catch (const OnvifError&) {
    return std::nullopt;  // an older camera: no Media2
  }
  const xml::Namespaces nss = namespaces();
  const QString media2 = ns_uri(QStringLiteral("tr2"));
  for (const xml::Element* service : reply->find_all(".//tds:Service", nss))
    if (service->find_text("tds:Namespace", nss) == media2) return service->find_text("tds:XAddr", nss);
  return std::nullopt;
}

QString media1_url(const Client& client) {
  const auto reply = client.call(
      client.device_url(), QStringLiteral("<tds:GetCapabilities><tds:Category>Media</tds:Category></tds:GetCapabilities>"));
  const QString url = reply->find_text(".//tt:Media/tt:XAddr", namespaces()).value_or(QString());
  return url.isEmpty() ? client.device_url() : url;
}

EncoderClient::EncoderClient(QString host, int port, QString user, QString password, double timeout_seconds)
    : Client(std::move(host), port, std::move(user), std::move(password), timeout_seconds) {
  sync_time();
  media2_url_ = find_media2(*this);
  if (!media2()) media1_url_ = onvif::media1_url(*this);
}

std::pair<QString, QString> osd_url(const EncoderClient& client) {
  if (client.media2()) return {*client.media2_url(), QStringLiteral("tr2")};
  const auto& known = client.media1_url();
  return {known && !known->isEmpty() ? *known : media1_url(client), QStringLiteral("trt")};
}

int int_value(const xml::Element* el, int fallback) {
  if (!el || el->text.isEmpty()) return fallback;
  bool ok = false;
  const double v = el->text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v) || std::fabs(v) >= double(std::numeric_limits<int>::max())) return fallback;
  return static_cast<int>(std::trunc(v));
}

void set_text(xml::Element& root, std::string_view path, const QString& value) {
  if (xml::Element* el = root.find(path, namespaces())) el->text = value;
}

}  // namespace korvessa::onvif
