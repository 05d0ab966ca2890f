#include "gui/settings/stream_probe.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "core/base/process.h"
#include "core/media/recording_input.h"
#include "core/media/recordings.h"

namespace korvessa::gui::stream_probe {

namespace {
const QString DASH = QStringLiteral("—");
}

QString codec_label(const QString& codec_name) {
  return codec_name.toUpper()
      .replace(QStringLiteral("HEVC"), QStringLiteral("H.265"))
      .replace(QStringLiteral("H264"), QStringLiteral("H.264"));
}

std::pair<QString, QString> parse(const std::string& json_text) {
  // The answer of a local tool about a local file, but the file came from a camera: parse with
  // no exceptions and take only plain numbers and text.
  const auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {DASH, DASH};
  const auto streams = doc.find("streams");
  if (streams == doc.end() || !streams->is_array() || streams->empty()) return {DASH, DASH};
  const auto& s = streams->front();
  if (!s.is_object()) return {DASH, DASH};
  const auto w = s.find("width"), h = s.find("height");
  if (w == s.end() || h == s.end() || !w->is_number_integer() || !h->is_number_integer())
    return {DASH, DASH};
  QString codec;
  const auto c = s.find("codec_name");
  if (c != s.end() && c->is_string()) codec = codec_label(QString::fromStdString(c->get<std::string>()));
  return {QStringLiteral("%1x%2").arg(w->get<long long>()).arg(h->get<long long>()), codec};
}

namespace {
bool newer_main(const recordings::FileInfo& f, int number, const std::optional<recordings::FileInfo>& newest) {
  return f.camera == number && f.tier == Tier::main && f.size > MIN_FILE_BYTES && (!newest || f.start > newest->start);
}
}  // namespace

std::optional<recordings::FileInfo> newest_main(const std::vector<recordings::FileInfo>& files, int number) {
  std::optional<recordings::FileInfo> newest;
  for (const auto& f : files)
    if (newer_main(f, number, newest)) newest = f;
  return newest;
}

std::pair<QString, QString> probe_file(const QString& path, const QString& program) {
  try {
    std::vector<std::string> argv{program.toStdString(), "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream=width,height,codec_name", "-of", "json"};
    const auto input = media::recording_input(path);
    argv.insert(argv.end(), input.begin(), input.end());
    const auto result = process::run(argv, TIMEOUT_SECONDS);
    return parse(result.out);
  } catch (...) {
    return {DASH, DASH};
  }
}

std::pair<QString, QString> probe(int number, const QString& root, const QString& program) {
  try {
    std::optional<recordings::FileInfo> newest;
    recordings::walk_files(root, [&](const recordings::FileInfo& f) {
      if (newer_main(f, number, newest)) newest = f;
      return recordings::Walk::go_on;
    });
    if (!newest) return {DASH, DASH};
    return probe_file(newest->path, program);
  } catch (...) {
    return {DASH, DASH};
  }
}

EstimateRun estimate(const config::Config& draft, const std::optional<storage::CameraStates>& states,
                     const std::set<int>& known, const QString& program, const storage::Lister& list) {
  const storage::Listing listing = storage::list_locations(draft.settings, list);
  EstimateRun run;
  run.report = storage::report(draft, listing, states);
  // The newest main file of each camera per location, found in one pass over each listing.
  // The report's locations are the listing's, in the same order.
  std::vector<std::map<int, recordings::FileInfo>> newest(listing.locations.size());
  for (std::size_t i = 0; i < listing.locations.size(); ++i) {
    auto& best = newest[i];
    for (const auto& f : listing.files[i]) {
      if (f.tier != Tier::main || f.size <= MIN_FILE_BYTES) continue;
      const auto it = best.find(f.camera);
      if (it == best.end()) best.emplace(f.camera, f);
      else if (f.start > it->second.start) it->second = f;
    }
  }
  for (std::size_t i = 0; i < run.report.locations.size() && i < newest.size(); ++i)
    for (const auto& [n, daily] : run.report.locations[i].cam_daily) {
      if (known.count(n) || run.probes.count(n)) continue;
      const auto& best = newest[i];
      const auto it = best.find(n);
      run.probes[n] = it == best.end() ? std::pair{DASH, DASH} : probe_file(it->second.path, program);
    }
  return run;
}

}  // namespace korvessa::gui::stream_probe
