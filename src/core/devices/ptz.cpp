#include "core/devices/ptz.h"

#include <QCryptographicHash>

#include "core/base/numfmt.h"
#include "core/model/crypto.h"

namespace korvessa::onvif {

namespace {

// The PTZ service's prefix joins the shared table once, before the first PTZ request is built.
void add_ptz_namespace() {
  static const bool added = [] {
    const QString uri = QStringLiteral("http://www.onvif.org/ver20/ptz/wsdl");
    add_namespace(QStringLiteral("tptz"), uri);
    xml::register_prefix(QStringLiteral("tptz"), uri);
    return true;
  }();
  (void)added;
}

QString profile_token(const QString& profile) {
  return QStringLiteral("<tptz:ProfileToken>") + xml::escape(profile) + QStringLiteral("</tptz:ProfileToken>");
}

QString velocity(double v) { return numfmt::qfixed(v, 2); }

}  // namespace

PtzClient::PtzClient(QString host, int port, QString user, QString password, double timeout_seconds)
    : Client(std::move(host), port, std::move(user), std::move(password), timeout_seconds) {
  add_ptz_namespace();
}

std::unique_ptr<PtzClient> PtzClient::connect(const QString& host, int port, const QString& user,
                                              const QString& password) {
  auto client = std::make_unique<PtzClient>(host, port, user, password);
  client->sync_time();
  const xml::Namespaces nss = namespaces();
  const auto caps = client->call(
      client->device_url(), QStringLiteral("<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>"));
  client->ptz_url_ = caps->find_text(".//tt:PTZ/tt:XAddr", nss).value_or(QString());
  QString media = caps->find_text(".//tt:Media/tt:XAddr", nss).value_or(QString());
  if (media.isEmpty()) media = client->device_url();
  if (client->ptz_url_.isEmpty()) return nullptr;

  const auto profiles = client->call(media, QStringLiteral("<trt:GetProfiles/>"));
  // The first profile with a PTZ configuration decides, even when it has no token.
  for (const xml::Element* p : profiles->find_all(".//trt:Profiles", nss)) {
    const xml::Element* conf = p->find("tt:PTZConfiguration", nss);
    if (!conf) continue;
    client->profile_ = p->attribute(QStringLiteral("token")).value_or(QString());
    client->has_zoom_ = conf->find("tt:DefaultContinuousZoomVelocitySpace", nss) != nullptr;
    break;
  }
  if (client->profile_.isEmpty()) return nullptr;
  return client;
}

void PtzClient::move(double pan, double tilt, double zoom) {
  QString v = QStringLiteral("<tt:PanTilt x=\"%1\" y=\"%2\"/>").arg(velocity(pan), velocity(tilt));
  if (zoom != 0.0) v += QStringLiteral("<tt:Zoom x=\"%1\"/>").arg(velocity(zoom));
  const QString head =
      QStringLiteral("<tptz:ContinuousMove>") + profile_token(profile_) + QStringLiteral("<tptz:Velocity>") + v +
      QStringLiteral("</tptz:Velocity>");
  const QString tail = QStringLiteral("</tptz:ContinuousMove>");
  if (takes_timeout_) {
    try {
      call(ptz_url_, head + QStringLiteral("<tptz:Timeout>PT%1S</tptz:Timeout>").arg(MOVE_TIMEOUT_SECONDS) + tail);
      return;
    } catch (const OnvifError& e) {
      // Only a refusal of the request itself says the time-out may be the trouble.
      if (e.kind() != ErrorKind::fault && e.kind() != ErrorKind::http) throw;
    }
    takes_timeout_ = false;
  }
  call(ptz_url_, head + tail);
}

void PtzClient::stop() const {
  call(ptz_url_, QStringLiteral("<tptz:Stop>") + profile_token(profile_) +
                     QStringLiteral("<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom></tptz:Stop>"));
}

std::vector<Preset> PtzClient::presets() {
  std::unique_ptr<xml::Element> reply;
  try {
    reply = call(ptz_url_, QStringLiteral("<tptz:GetPresets>") + profile_token(profile_) +
                               QStringLiteral("</tptz:GetPresets>"));
  } catch (const OnvifError& e) {
    // A garbled reply or a lost connection is this one call's failure; the next listing tries
    // again. Only the camera's refusal hides the preset controls.
    if (e.kind() == ErrorKind::malformed || e.kind() == ErrorKind::network) throw;
    has_presets_ = false;
    return {};
  }
  const xml::Namespaces nss = namespaces();
  std::vector<Preset> out;
  for (const xml::Element* p : reply->find_all(".//tptz:Preset", nss)) {
    const QString token = p->attribute(QStringLiteral("token")).value_or(QString());
    const QString name = p->find_text("tt:Name", nss).value_or(QString());
    out.push_back({token, name.isEmpty() ? token : name});
  }
  return out;
}

void PtzClient::goto_preset(const QString& token) const {
  call(ptz_url_, QStringLiteral("<tptz:GotoPreset>") + profile_token(profile_) + QStringLiteral("<tptz:PresetToken>") +
                     xml::escape(token) + QStringLiteral("</tptz:PresetToken></tptz:GotoPreset>"));
}

QString PtzClient::set_preset(const QString& name, const QString& token) const {
  QString body = QStringLiteral("<tptz:SetPreset>") + profile_token(profile_) + QStringLiteral("<tptz:PresetName>") +
                 xml::escape(name) + QStringLiteral("</tptz:PresetName>");
  if (!token.isEmpty())
    body += QStringLiteral("<tptz:PresetToken>") + xml::escape(token) + QStringLiteral("</tptz:PresetToken>");
  body += QStringLiteral("</tptz:SetPreset>");
  const auto reply = call(ptz_url_, body);
  return reply->find_text(".//tptz:PresetToken", namespaces()).value_or(QString());
}

PtzTarget ptz_target(const config::Camera& cam) {
  // A password that cannot be decrypted is told apart by its stored token; no connection is
  // made with it (the caller gets the error from password() when it connects).
  QByteArray secret;
  try {
    secret = cam.password().toUtf8();
  } catch (const crypto::CryptoError&) {
    secret = "token:" + cam.password_enc.toUtf8();
  }
  return {cam.number, cam.host, cam.onvif_port, cam.username,
          QCryptographicHash::hash(secret, QCryptographicHash::Sha256)};
}

}  // namespace korvessa::onvif
