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

// The values `cfg` holds, in the form the dialog sends them (vbr as the camera reports its mode).
EncoderSettings settings_of(const EncoderConfig& cfg);

// One value that differs between two sets of settings, named and written for the operator
// ("GOP", "50").
struct ValueChange {
  enum class Value { codec, size, fps, bitrate, gop, rate_control };
  Value what;
  QString name;
  QString before;
  QString after;
};

// Every value of `after` that `before` does not hold, in the order codec, size, frame rate,
// bitrate, GOP, rate control; the rate control only when both say which it is. Used for the
// confirmation (reported -> chosen) and for the check after a write (sent -> read back).
std::vector<ValueChange> changed_values(const EncoderSettings& before, const EncoderSettings& after);

// How a camera took one number of a write, judged from its re-read: as sent, on its own step,
// moved along with the frame rate (a GOP kept at the same length in seconds), or not at all.
enum class ReadBack { taken, rounded, with_frame_rate, kept };
// `before` the value the camera held, `sent` the one written, `read` the one read back after,
// `range` what its options allow. A camera keeps only values on its own step (a bitrate in
// multiples of 64 kbps, a GOP in whole seconds of frames) and answers a write with the nearest
// one: a read-back that left the old value for one within the range that is the sent value
// held to the range, or near it (within an eighth of it, at least 1), was rounded. The old value,
// one outside the range or one far from what was sent was kept.
ReadBack judge_read_back(int before, int sent, int read, Range range);
// The GOP of a write, judged as above, except that a camera which changed the frame rate and
// answered with the old GOP's length in seconds at the frame rate it now holds (within a frame)
// moved it with the frame rate: `before`, `sent` and `read` are the whole settings.
ReadBack judge_gop_read_back(const EncoderSettings& before, const EncoderSettings& sent,
                             const EncoderSettings& read, Range range);

}  // namespace korvessa::onvif
