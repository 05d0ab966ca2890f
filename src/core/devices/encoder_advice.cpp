#include "core/devices/encoder_advice.h"

#include <algorithm>

namespace korvessa::onvif {

namespace {

int clamp_into(int value, const Range& range) { return std::max(range.first, std::min(value, range.second)); }

}  // namespace

int recommended_bitrate(int width, int height, const QString& encoding) {
  const double mp = double(width) * double(height) / 1'000'000.0;
  const bool h265 = encoding == QLatin1String("H265");
  struct Row {
    double from;
    int h265, other;
  };
  // H.265 needs about half the bitrate; at the smallest sizes its saving is smaller.
  static constexpr Row rows[] = {{7, 3072, 6144}, {3.5, 2048, 4096}, {1.8, 1280, 2560}, {0.9, 768, 1536}};
  for (const Row& r : rows)
    if (mp >= r.from) return h265 ? r.h265 : r.other;
  return h265 ? 256 : 384;
}

double bytes_per_day(int bitrate_kbps, bool vbr) {
  const double average = bitrate_kbps * (vbr ? VBR_AVG : 1.0);
  return average * 1000.0 / 8.0 * 86400.0;
}

std::vector<Resolution> resolutions_for(const EncoderOptions& opts, const QString& codec, const EncoderConfig& cfg) {
  const auto it = opts.resolutions.find(codec);
  if (it == opts.resolutions.end() || it->second.empty()) return {{cfg.width, cfg.height}};
  return it->second;
}

int resolution_index(const std::vector<Resolution>& sizes, const Resolution& kept) {
  const auto it = std::find(sizes.begin(), sizes.end(), kept);
  return it == sizes.end() ? 0 : int(it - sizes.begin());
}

EncoderSettings saving_preset(const EncoderSettings& shown, const EncoderOptions& opts, const EncoderConfig& cfg) {
  EncoderSettings out = shown;
  const QString h265 = QStringLiteral("H265");
  if (opts.encodings.contains(h265) && shown.encoding != h265) {
    out.encoding = h265;
    const auto sizes = resolutions_for(opts, h265, cfg);
    const Resolution size = sizes[std::size_t(resolution_index(sizes, {shown.width, shown.height}))];
    out.width = size.first;
    out.height = size.second;
  }
  const int fps = std::min(15, opts.fps_range.second);
  out.fps = clamp_into(fps, opts.fps_range);
  out.bitrate = clamp_into(recommended_bitrate(out.width, out.height, out.encoding), opts.bitrate_range);
  out.gov = clamp_into(4 * fps, opts.gov_range);
  if (shown.vbr) out.vbr = true;
  return out;
}

bool settings_changed(const EncoderConfig& cfg, const EncoderSettings& shown) {
  const std::optional<bool> vbr = cfg.vbr() ? shown.vbr : std::nullopt;
  return shown.encoding != cfg.encoding || shown.width != cfg.width || shown.height != cfg.height ||
         shown.fps != cfg.fps || shown.bitrate != cfg.bitrate || shown.gov != cfg.gov || vbr != cfg.vbr();
}

QString settings_label(const EncoderSettings& v) {
  return QStringLiteral("%1 %2x%3 @%4fps %5 kbps").arg(v.encoding).arg(v.width).arg(v.height).arg(v.fps).arg(v.bitrate);
}

QString settings_record(const EncoderSettings& v) {
  const QString vbr = !v.vbr ? QStringLiteral("None") : *v.vbr ? QStringLiteral("True") : QStringLiteral("False");
  return QStringLiteral("{'encoding': '%1', 'width': %2, 'height': %3, 'fps': %4, 'bitrate': %5, 'gov': %6, 'vbr': %7}")
      .arg(v.encoding)
      .arg(v.width)
      .arg(v.height)
      .arg(v.fps)
      .arg(v.bitrate)
      .arg(v.gov)
      .arg(vbr);
}

}  // namespace korvessa::onvif
