#include "core/devices/encoder_reading.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace korvessa::onvif {

namespace {

IsapiReading read_isapi(const config::Camera& cam) {
  // ISAPI answers on the camera's web port, which is its ONVIF port as well.
  const isapi::Isapi client(cam.host, cam.username, cam.password(), cam.onvif_port);
  IsapiReading out;
  for (const auto& [key, value] : client.device_info())
    if (key == QLatin1String("model")) out.model = value;
  out.overlay = client.datetime_overlay_enabled(1);
  out.time = client.get_time();
  return out;
}

}  // namespace

EncoderReading read_encoder_camera(const config::Camera& cam) {
  std::shared_ptr<EncoderClient> client;
  std::vector<EncoderConfig> configs;
  try {
    client = std::make_shared<EncoderClient>(cam.host, cam.onvif_port, cam.username, cam.password());
    configs = client->encoders();
  } catch (...) {
    const std::exception_ptr onvif_error = std::current_exception();
    try {
      return read_isapi(cam);
    } catch (const isapi::IsapiError&) {
      std::rethrow_exception(onvif_error);
    }
  }
  OnvifReading out;
  out.client = client;
  try {
    out.osds = get_osds(*client);
  } catch (...) {
    out.osds.reset();
  }
  for (std::size_t i = 0; i < configs.size() && i < 2; ++i) out.streams.emplace_back(configs[i], client->options(configs[i]));
  out.clock = camtime::read(cam);
  return out;
}

EncoderSettings settings_of(const EncoderConfig& cfg) {
  EncoderSettings s;
  s.encoding = cfg.encoding;
  s.width = cfg.width;
  s.height = cfg.height;
  s.fps = cfg.fps;
  s.bitrate = cfg.bitrate;
  s.gov = cfg.gov;
  s.vbr = cfg.vbr();
  return s;
}

std::vector<ValueChange> changed_values(const EncoderSettings& before, const EncoderSettings& after) {
  std::vector<ValueChange> out;
  if (before.encoding != after.encoding) out.push_back({ValueChange::Value::codec, QStringLiteral("chuẩn nén"), before.encoding, after.encoding});
  if (before.width != after.width || before.height != after.height)
    out.push_back({ValueChange::Value::size, QStringLiteral("độ phân giải"), QStringLiteral("%1x%2").arg(before.width).arg(before.height),
                   QStringLiteral("%1x%2").arg(after.width).arg(after.height)});
  if (before.fps != after.fps)
    out.push_back({ValueChange::Value::fps, QStringLiteral("khung hình/giây"), QString::number(before.fps), QString::number(after.fps)});
  if (before.bitrate != after.bitrate)
    out.push_back({ValueChange::Value::bitrate, QStringLiteral("bitrate"), QStringLiteral("%1 kbps").arg(before.bitrate),
                   QStringLiteral("%1 kbps").arg(after.bitrate)});
  if (before.gov != after.gov)
    out.push_back({ValueChange::Value::gop, QStringLiteral("GOP"), QString::number(before.gov), QString::number(after.gov)});
  if (before.vbr && after.vbr && *before.vbr != *after.vbr) {
    const auto mode = [](bool vbr) { return vbr ? QStringLiteral("VBR") : QStringLiteral("CBR"); };
    out.push_back({ValueChange::Value::rate_control, QStringLiteral("kiểu bitrate"), mode(*before.vbr), mode(*after.vbr)});
  }
  return out;
}

ReadBack judge_read_back(int before, int sent, int read, Range range) {
  if (read == sent) return ReadBack::taken;
  // An upside-down range (a camera's own mistake) allows nothing to be called rounded.
  if (read == before || range.first > range.second || read < range.first || read > range.second)
    return ReadBack::kept;
  if (read == std::clamp(sent, range.first, range.second)) return ReadBack::rounded;
  const long long off = std::llabs(static_cast<long long>(read) - sent);
  return off <= std::max(1LL, std::llabs(static_cast<long long>(sent)) / 8) ? ReadBack::rounded : ReadBack::kept;
}

ReadBack judge_gop_read_back(const EncoderSettings& before, const EncoderSettings& sent,
                             const EncoderSettings& read, Range range) {
  const ReadBack judged = judge_read_back(before.gov, sent.gov, read.gov, range);
  if (judged != ReadBack::kept || before.fps <= 0 || read.fps <= 0 || read.fps == before.fps || before.gov <= 0)
    return judged;
  // Cameras that count the key-frame distance in time recompute it for a new frame rate.
  const long long kept_seconds = std::llround(double(before.gov) * read.fps / before.fps);
  return std::llabs(kept_seconds - read.gov) <= 1 ? ReadBack::with_frame_rate : ReadBack::kept;
}

}  // namespace korvessa::onvif
