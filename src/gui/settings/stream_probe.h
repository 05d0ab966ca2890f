#pragma once

#include <QString>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/media/recordings.h"
#include "core/storage/storage.h"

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

// The newest (by the start in its name; of equal starts the first met) main-stream file of camera
// `number` among `files` that is larger than MIN_FILE_BYTES.
std::optional<recordings::FileInfo> newest_main(const std::vector<recordings::FileInfo>& files, int number);

// Probes one recording file. Never throws; every failure gives ("—", "—").
std::pair<QString, QString> probe_file(const QString& path, const QString& program = QStringLiteral("ffprobe"));

// Probes the newest main-stream file of camera `number` under `root` (newest_main over a walk of
// the root). Never throws; every failure gives ("—", "—").
std::pair<QString, QString> probe(int number, const QString& root,
                                  const QString& program = QStringLiteral("ffprobe"));

// The settings dialog's retention estimate, for a worker: the storage report of `draft` and the
// probe of every camera it counts that is not in `known`. One walk of each location serves the
// report and every probe (a probe looks for its file in the listing of the camera's location),
// so the archive is read once per opening however many cameras there are.
struct EstimateRun {
  storage::StorageReport report;
  std::map<int, std::pair<QString, QString>> probes;  // cameras probed in this run
};
EstimateRun estimate(const config::Config& draft, const std::optional<storage::CameraStates>& states,
                     const std::set<int>& known, const QString& program = QStringLiteral("ffprobe"),
                     const storage::Lister& list = {});

}  // namespace korvessa::gui::stream_probe
