#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "core/devices/camtime.h"
#include "core/devices/encoder.h"
#include "core/devices/isapi.h"
#include "core/devices/osd.h"
#include "core/model/config.h"

// One reading of a camera for the encoder dialog: its encoders (the first two, with their
// choices), its on-screen displays and its clock over ONVIF, or, when ONVIF fails, its date-time
// overlay and clock over Hikvision's ISAPI. Blocks on the network: callers run it off the GUI
// thread, on a copy of the camera record.
namespace korvessa::onvif {

struct OnvifReading {
  std::shared_ptr<const EncoderClient> client;
  std::vector<std::pair<EncoderConfig, EncoderOptions>> streams;  // at most two, the main first
  std::optional<std::vector<OsdElement>> osds;                    // nullopt: the list was not read
  camtime::CamTime clock;
};

struct IsapiReading {
  QString model;
  bool overlay = false;  // the date-time overlay is on
  isapi::TimeReading time;
};

using EncoderReading = std::variant<OnvifReading, IsapiReading>;

// ONVIF first. When the ONVIF client or its encoder list fails, ISAPI is tried; an ISAPI refusal
// then gives way to the ONVIF error, which tells the operator why ONVIF failed. A failure to read
// the options fails the reading; an unreadable OSD list only leaves it out.
EncoderReading read_encoder_camera(const config::Camera& cam);

}  // namespace korvessa::onvif
