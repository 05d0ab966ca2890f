#include "core/devices/encoder_reading.h"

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

}  // namespace korvessa::onvif
