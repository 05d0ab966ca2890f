#include "gui/cameras/camera_form.h"

#include <QUrl>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/mask.h"
#include "core/base/outside_text.h"
#include "core/devices/device_error.h"
#include "core/devices/onvif.h"
#include "core/media/streams.h"

namespace korvessa::gui::camera_form {

using config::ConnKind;
using jsonio::Json;

KindView kind_view(ConnKind kind, bool new_camera) {
  KindView v;
  v.channel_label = QStringLiteral("Kênh:");
  switch (kind) {
    case ConnKind::rtsp:
      v.port = v.channel = v.credentials = true;
      break;
    case ConnKind::onvif:
      v.onvif_port = v.onvif_fetch = v.credentials = v.addresses = v.addresses_read_only = true;
      break;
    case ConnKind::nvr:
      v.port = v.channel = v.credentials = true;
      v.channel_count = new_camera;
      break;
    case ConnKind::agentdvr:
      v.port = v.agent = true;
      v.channel_label = QStringLiteral("Camera:");
      break;
    case ConnKind::custom:
      v.host_enabled = false;
      v.credentials = v.addresses = true;
      break;
  }
  return v;
}

bool is_template_kind(ConnKind kind) { return kind == ConnKind::rtsp || kind == ConnKind::nvr; }

const Json& brand_entry(const QString& key) {
  static const Json empty = Json::object();
  const Json& table = streams::brands();
  const Json* e = jsonio::member(table, key.toStdString().c_str());
  return e && e->is_object() ? *e : empty;
}

int brand_port(const Json& entry) { return jsonio::integer(entry, "port", 554); }

QString brand_username(const Json& entry) {
  return jsonio::text(entry, "username", QStringLiteral("admin"));
}

bool has_template(const Json& entry) { return !jsonio::text(entry, "main").isEmpty(); }

QString failure_text(const std::exception_ptr& error, const QString& context) {
  log::get_logger("korvessa.gui").warning("%s: %s", context, devices::log_text(error));
  return secret::mask(devices::error_text(error));
}

QString preview_text(const QString& url, const QString& password) {
  if (url.isEmpty()) return QStringLiteral("—");
  QString shown = secret::mask(url);
  if (password.size() >= secret::MIN_SECRET_CHARS) {
    const QString stars = QStringLiteral("***");
    shown.replace(password, stars);
    shown.replace(streams::encode_credential(password), stars, Qt::CaseInsensitive);
  }
  return shown;
}

QStringList preview_notes(ConnKind kind, const Json& entry) {
  QStringList notes;
  if (is_template_kind(kind)) {
    const QString note = jsonio::text(entry, "note");
    if (!note.isEmpty()) notes << note;
    if (!has_template(entry))
      notes << QStringLiteral("Hãng này chưa có mẫu URL – hãy chọn kiểu kết nối ONVIF hoặc URL tùy chỉnh.");
  }
  if (kind == ConnKind::custom)
    notes << QStringLiteral("Tài khoản/mật khẩu ở trên sẽ tự chèn vào URL nếu URL chưa có.");
  if (kind == ConnKind::agentdvr)
    notes << QStringLiteral("Hình được Agent DVR chuyển mã lại – tốn CPU hơn kết nối trực tiếp.");
  return notes;
}

SavePlan save_plan(const config::Config& config, int start, int count, std::optional<int> own) {
  SavePlan plan;
  for (int i = 0; i < count; ++i) {
    const int n = start + i;
    plan.numbers.push_back(n);
    if (n != own && config.camera(n)) plan.taken.push_back(n);
  }
  return plan;
}

QString overwrite_question(const std::vector<int>& taken) {
  QStringList names;
  for (int n : taken) names << config::Camera(n).code();
  return names.join(QStringLiteral(", ")) + QStringLiteral(" đã có. Ghi đè?");
}

QString run_name(const QString& base, int channel) {
  return base.isEmpty() ? QStringLiteral("Kênh %1").arg(channel)
                        : QStringLiteral("%1 K%2").arg(base).arg(channel);
}

namespace {

// Host names compare without letter case; an IPv6 literal without its brackets.
QString plain_host(QString host) {
  host = host.trimmed().toLower();
  if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
  return host;
}

}  // namespace

QString stream_address_problem(const QString& main_url, const QString& sub_url) {
  const QString main = main_url.trimmed(), sub = sub_url.trimmed();
  if (streams::is_stream_address(main) && (sub.isEmpty() || streams::is_stream_address(sub))) return {};
  return QStringLiteral("Địa chỉ luồng phải bắt đầu bằng rtsp://, rtsps://, http:// hoặc https://.");
}

FetchedStreams check_stream_uris(const std::vector<std::pair<QString, QString>>& uris,
                                 const QString& camera_host, const std::function<bool(const QString& url)>& own_url) {
  FetchedStreams out;
  std::vector<std::pair<QString, QString>> kept;
  for (const auto& [name, address] : uris) {
    const QString scheme = streams::stream_scheme(address.trimmed());
    if (scheme == QLatin1String("rtsp") || scheme == QLatin1String("rtsps")) {
      kept.emplace_back(name, address.trimmed());
    } else {
      out.warnings << secret::mask(QStringLiteral("Bỏ qua luồng %1: địa chỉ không phải RTSP (%2).")
                                       .arg(outside::text(name, 60), outside::text(address.trimmed(), 120)));
    }
  }
  if (kept.empty())
    throw onvif::OnvifError(QStringLiteral("Camera không trả về địa chỉ luồng RTSP nào."));
  for (const auto& [name, address] : kept) out.names << outside::text(name, 60);
  out.main_url = kept[0].second;
  if (kept.size() > 1) out.sub_url = kept[1].second;
  const QString own = plain_host(camera_host);
  for (size_t i = 0; i < kept.size() && i < 2; ++i) {
    const QString host = plain_host(QUrl(kept[i].second).host());
    if (own_url ? own_url(kept[i].second) : host == own) continue;
    const QString shown = host.isEmpty() ? QStringLiteral("?") : outside::text(host, 120);
    // A loopback or unspecified address is this PC, whatever the camera meant by it.
    const QString text = onvif::this_pc_host(host)
                             ? QStringLiteral("Luồng %1 trỏ tới chính máy tính này (%2), không phải camera %3 – hãy kiểm tra lại.")
                             : QStringLiteral("Luồng %1 trỏ tới máy khác (%2), không phải %3 – hãy kiểm tra lại.");
    out.warnings << secret::mask(text.arg(outside::text(kept[i].first, 60), shown, own));
  }
  return out;
}

QString guess_brand(const discovery::Device& device) {
  const QString h = device.hardware.toUpper();
  if (device.port == 8899) return QStringLiteral("vantech");
  if (h.startsWith(QLatin1String("IPC-")) && (h.contains('_') || h.mid(4).contains('-')))
    return QStringLiteral("imou");
  if (h.startsWith(QLatin1String("DS-"))) return QStringLiteral("hikvision");
  return QStringLiteral("other");
}

QString device_address_text(const discovery::Device& device) {
  return device.port == 80 ? device.host : device.host + ':' + QString::number(device.port);
}

QString device_model_text(const discovery::Device& device) {
  const QString model = device.hardware.isEmpty() ? device.name : device.hardware;
  return outside::text(model.section('_', 0, 0), 60);  // announced by anyone on the LAN
}

QString guessed_brand_label(const discovery::Device& device) {
  const QString key = guess_brand(device);
  return jsonio::text(brand_entry(key), "label", key);
}

config::Camera bulk_camera(const discovery::Device& device, int number, const QString& kind,
                           const QString& username, const QString& password) {
  config::Camera cam(number);
  const QString host = device.host;
  cam.name = host.mid(host.lastIndexOf('.') + 1);
  cam.brand = guess_brand(device);
  cam.device_id = device.hardware;
  cam.host = host;
  cam.username = username.trimmed();
  cam.onvif_port = device.port;
  const Json& entry = brand_entry(cam.brand);
  cam.port = brand_port(entry);
  cam.set_password(password);
  cam.conn = kind == config::CONN_ONVIF || has_template(entry) ? kind : config::CONN_ONVIF;
  return cam;
}

}  // namespace korvessa::gui::camera_form
