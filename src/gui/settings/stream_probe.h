#pragma once

#include <QString>
#include <string>
#include <utility>

// Resolution and codec of a camera's newest main-stream recording, read with ffprobe. Runs a child
// process and walks the location's recordings: call it off the GUI thread.
namespace korvessa::gui::stream_probe {

inline constexpr double TIMEOUT_SECONDS = 5.0;
inline constexpr long long MIN_FILE_BYTES = 1000000;  // smaller files are still being started

// ("1920x1080", "H.264") from ffprobe's JSON answer; ("—", "—") when it is not JSON, has no
// stream or the first stream lacks width or height. A missing codec gives an empty codec.
std::pair<QString, QString> parse(const std::string& json_text);

// The codec name as shown: upper case, "HEVC" as "H.265", "H264" as "H.264".
QString codec_label(const QString& codec_name);

// Probes the newest (by the start in its name) main-stream file of camera `number` under `root`
// that is larger than MIN_FILE_BYTES. Never throws; every failure gives ("—", "—").
std::pair<QString, QString> probe(int number, const QString& root,
                                  const QString& program = QStringLiteral("ffprobe"));

}  // namespace korvessa::gui::stream_probe
