#include "core/devices/encoder.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace korvessa::onvif {

namespace {

const QString NO_CONFIGURATIONS = QStringLiteral("Camera không trả về cấu hình mã hóa.");

[[noreturn]] void not_a_number(const QString& text) {
  throw std::invalid_argument(QStringLiteral("Camera trả về giá trị không phải số: %1").arg(text).toStdString());
}

// A whole decimal number as the camera writes it in an attribute ("50", " 50 ").
int whole_number(const QString& text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok, 10);
  if (!ok) not_a_number(text);
  return v;
}

// A decimal number truncated toward zero ("12.5" -> 12).
int truncated_number(const QString& text) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v) || std::fabs(v) >= double(std::numeric_limits<int>::max())) not_a_number(text);
  return static_cast<int>(std::trunc(v));
}

QStringList items(const std::optional<QString>& attribute) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  return attribute.value_or(QString()).split(blanks, Qt::SkipEmptyParts);
}

std::vector<Resolution> resolutions_of(const xml::Element* options, const xml::Namespaces& nss) {
  std::vector<Resolution> out;
  if (!options) return out;
  for (const xml::Element* r : options->find_all("tt:ResolutionsAvailable", nss))
    out.emplace_back(int_value(r->find("tt:Width", nss), 0), int_value(r->find("tt:Height", nss), 0));
  return out;
}

Range range_of(const xml::Element* el, Range fallback, const xml::Namespaces& nss) {
  if (!el) return fallback;
  return {int_value(el->find("tt:Min", nss), fallback.first), int_value(el->find("tt:Max", nss), fallback.second)};
}

// The fields both media versions read alike.
EncoderConfig common_fields(const std::shared_ptr<const xml::Element>& el, const xml::Namespaces& nss) {
  EncoderConfig cfg;
  cfg.token = el->attribute(QStringLiteral("token")).value_or(QString());
  cfg.name = el->find_text("tt:Name", nss).value_or(QString());
  cfg.encoding = el->find_text("tt:Encoding", nss).value_or(QString()).toUpper();
  cfg.width = int_value(el->find("tt:Resolution/tt:Width", nss), 0);
  cfg.height = int_value(el->find("tt:Resolution/tt:Height", nss), 0);
  cfg.element = el;
  return cfg;
}

}  // namespace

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
  } catch (const OnvifError& e) {
    // A camera out of reach is not an older camera: the next request would wait for it again.
    if (e.kind() == ErrorKind::network) throw;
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

std::vector<EncoderConfig> EncoderClient::encoders() const {
  const xml::Namespaces nss = namespaces();
  const bool v2 = media2();
  const std::shared_ptr<const xml::Element> reply =
      v2 ? call(*media2_url_, QStringLiteral("<tr2:GetVideoEncoderConfigurations/>"))
         : call(*media1_url_, QStringLiteral("<trt:GetVideoEncoderConfigurations/>"));
  std::vector<EncoderConfig> out;
  for (const xml::Element* found : plural_or_singular(*reply, v2 ? ".//tr2:Configurations" : ".//trt:Configurations")) {
    // The record keeps the camera's element; it shares the reply tree, which nothing edits.
    EncoderConfig cfg = common_fields(std::shared_ptr<const xml::Element>(reply, found), nss);
    cfg.media2 = v2;
    if (v2) {
      const xml::Element* rc = found->find("tt:RateControl", nss);
      cfg.fps = rc ? int_value(rc->find("tt:FrameRateLimit", nss), 0) : 0;
      cfg.bitrate = rc ? int_value(rc->find("tt:BitrateLimit", nss), 0) : 0;
      const QString gov = found->attribute(QStringLiteral("GovLength")).value_or(QString());
      cfg.gov = gov.isEmpty() ? 0 : whole_number(gov);
    } else {
      cfg.fps = int_value(found->find("tt:RateControl/tt:FrameRateLimit", nss), 0);
      cfg.bitrate = int_value(found->find("tt:RateControl/tt:BitrateLimit", nss), 0);
      cfg.gov = int_value(found->find("tt:H264/tt:GovLength", nss), 0);
    }
    out.push_back(std::move(cfg));
  }
  if (out.empty()) throw OnvifError(NO_CONFIGURATIONS);
  return out;
}

EncoderOptions EncoderClient::options(const EncoderConfig& cfg) const {
  const xml::Namespaces nss = namespaces();
  const QString token = xml::escape(cfg.token);
  EncoderOptions out;
  if (media2()) {
    const auto reply = call(*media2_url_, QStringLiteral("<tr2:GetVideoEncoderConfigurationOptions><tr2:ConfigurationToken>") +
                                              token + QStringLiteral("</tr2:ConfigurationToken>"
                                                                     "</tr2:GetVideoEncoderConfigurationOptions>"));
    // Several option sets: each range comes from the last set that gives one.
    for (const xml::Element* set : reply->find_all(".//tr2:Options", nss)) {
      const QString codec = set->find_text("tt:Encoding", nss).value_or(QString()).toUpper();
      if (codec.isEmpty() || codec == QLatin1String("JPEG")) continue;
      out.encodings << codec;
      out.resolutions[codec] = resolutions_of(set, nss);
      std::vector<int> rates;
      for (const QString& item : items(set->attribute(QStringLiteral("FrameRatesSupported"))))
        rates.push_back(truncated_number(item));
      if (!rates.empty()) out.fps_range = {*std::ranges::min_element(rates), *std::ranges::max_element(rates)};
      if (const xml::Element* br = set->find("tt:BitrateRange", nss)) out.bitrate_range = range_of(br, {32, 16384}, nss);
      const QStringList gov = items(set->attribute(QStringLiteral("GovLengthRange")));
      std::vector<int> bounds;
      for (const QString& item : gov) bounds.push_back(whole_number(item));
      if (bounds.size() == 2) out.gov_range = {bounds[0], bounds[1]};
    }
    if (out.encodings.isEmpty()) out.encodings << cfg.encoding;
    if (out.resolutions.empty()) out.resolutions[cfg.encoding] = {{cfg.width, cfg.height}};
    return out;
  }
  const auto reply = call(media1_url_.value_or(device_url()),
                          QStringLiteral("<trt:GetVideoEncoderConfigurationOptions><trt:ConfigurationToken>") + token +
                              QStringLiteral("</trt:ConfigurationToken></trt:GetVideoEncoderConfigurationOptions>"));
  // Media1 configurations keep their codec; the H.264 options bound the picture and the rates.
  const xml::Element* h264 = reply->find(".//tt:H264", nss);
  std::vector<Resolution> sizes = resolutions_of(h264, nss);
  if (sizes.empty()) sizes = {{cfg.width, cfg.height}};
  out.encodings << cfg.encoding;
  out.resolutions[cfg.encoding] = std::move(sizes);
  out.fps_range = range_of(h264 ? h264->find("tt:FrameRateRange", nss) : nullptr, {1, 30}, nss);
  out.gov_range = range_of(h264 ? h264->find("tt:GovLengthRange", nss) : nullptr, {1, 400}, nss);
  return out;
}

void EncoderClient::apply(const EncoderConfig& cfg, const EncoderSettings& values) const {
  if (!cfg.element) throw std::invalid_argument("encoder configuration without its element");
  const xml::Namespaces nss = namespaces();
  const std::unique_ptr<xml::Element> copy = cfg.element->clone();
  if (cfg.media2) {
    set_text(*copy, "tt:Encoding", values.encoding);
    copy->set_attribute(QStringLiteral("GovLength"), QString::number(values.gov));
    // A profile of the old codec (High, Baseline...) may not exist for the new one.
    if (values.encoding != cfg.encoding && copy->attribute(QStringLiteral("Profile")))
      copy->set_attribute(QStringLiteral("Profile"), QStringLiteral("Main"));
  } else {
    set_text(*copy, "tt:H264/tt:GovLength", QString::number(values.gov));
  }
  set_text(*copy, "tt:Resolution/tt:Width", QString::number(values.width));
  set_text(*copy, "tt:Resolution/tt:Height", QString::number(values.height));
  set_text(*copy, "tt:RateControl/tt:FrameRateLimit", QString::number(values.fps));
  set_text(*copy, "tt:RateControl/tt:BitrateLimit", QString::number(values.bitrate));
  if (values.vbr) {
    xml::Element* rc = copy->find("tt:RateControl", nss);
    if (rc && rc->attribute(QStringLiteral("ConstantBitRate")))
      rc->set_attribute(QStringLiteral("ConstantBitRate"), *values.vbr ? QStringLiteral("false") : QStringLiteral("true"));
  }
  const QString prefix = cfg.media2 ? QStringLiteral("tr2") : QStringLiteral("trt");
  copy->ns = ns_uri(prefix);
  copy->local = QStringLiteral("Configuration");
  copy->prefix = prefix;
  const QString element = QString::fromStdString(xml::serialize(*copy));
  if (cfg.media2) {
    if (!media2()) throw std::invalid_argument("a Media2 configuration on a Media1 client");
    call(*media2_url_, QStringLiteral("<tr2:SetVideoEncoderConfiguration>") + element +
                           QStringLiteral("</tr2:SetVideoEncoderConfiguration>"));
  } else {
    call(media1_url_ ? *media1_url_ : onvif::media1_url(*this),
         QStringLiteral("<trt:SetVideoEncoderConfiguration>") + element +
             QStringLiteral("<trt:ForcePersistence>true</trt:ForcePersistence></trt:SetVideoEncoderConfiguration>"));
  }
}

std::pair<QString, QString> osd_url(const EncoderClient& client) {
  if (client.media2()) return {*client.media2_url(), QStringLiteral("tr2")};
  const auto& known = client.media1_url();
  return {known && !known->isEmpty() ? *known : media1_url(client), QStringLiteral("trt")};
}

std::vector<const xml::Element*> plural_or_singular(const xml::Element& reply, std::string_view plural) {
  std::vector<const xml::Element*> found = reply.find_all(plural, namespaces());
  if (found.empty() && plural.ends_with('s')) found = reply.find_all(plural.substr(0, plural.size() - 1), namespaces());
  return found;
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
