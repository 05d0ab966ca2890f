#pragma once

#include <QString>
#include <vector>

#include "core/devices/encoder.h"

// Advice for one stream's encoder settings, without a widget: the bitrate ceiling that is sharp
// enough at a resolution, the disk space a day that a ceiling implies, the space-saving preset,
// and whether the values shown differ from what the camera reported.
namespace korvessa::onvif {

// The share of its ceiling a variable-bitrate stream is reckoned to use on average.
inline constexpr double VBR_AVG = 0.7;

// kbps: the ceiling for a surveillance picture of this size; H.265 only for "H265" exactly.
int recommended_bitrate(int width, int height, const QString& encoding);
// Bytes a day of one stream at this ceiling (kbps), reckoned at VBR_AVG of it with VBR.
double bytes_per_day(int bitrate_kbps, bool vbr);

// The sizes offered for `codec`: those of the options, else the configuration's own size.
std::vector<Resolution> resolutions_for(const EncoderOptions& opts, const QString& codec, const EncoderConfig& cfg);
// The index of `kept` in `sizes`; 0 when it is not there.
int resolution_index(const std::vector<Resolution>& sizes, const Resolution& kept);

// The space-saving values from those shown: H.265 when offered (keeping the size when H.265 offers
// it, else its first size), 15 fps or the most the camera allows, the recommended ceiling, a key
// frame every 4 s, and VBR when the camera has a rate-control mode (`shown.vbr` set). Each value
// is clamped into the options' range as the form's fields would clamp it.
EncoderSettings saving_preset(const EncoderSettings& shown, const EncoderOptions& opts, const EncoderConfig& cfg);
// Any of the seven values differs from the configuration (VBR only where the camera reports it).
bool settings_changed(const EncoderConfig& cfg, const EncoderSettings& shown);

// "H265 2560x1440 @15fps 3072 kbps".
QString settings_label(const EncoderSettings& v);
// "{'encoding': 'H265', 'width': 1280, ..., 'vbr': True}" for the log.
QString settings_record(const EncoderSettings& v);

}  // namespace korvessa::onvif
