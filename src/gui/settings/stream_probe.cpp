#include "gui/settings/stream_probe.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "core/base/fileio.h"
#include "core/base/process.h"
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

std::pair<QString, QString> probe(int number, const QString& root, const QString& program) {
  try {
    std::optional<recordings::FileInfo> newest;
    recordings::walk_files(root, [&](const recordings::FileInfo& f) {
      if (f.camera == number && f.tier == Tier::main && f.size > MIN_FILE_BYTES &&
          (!newest || f.start > newest->start))
        newest = f;
      return recordings::Walk::go_on;
    });
    if (!newest) return {DASH, DASH};
    const auto result = process::run(
        {program.toStdString(), "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=width,height,codec_name", "-of", "json", fileio::path_bytes(newest->path)},
        TIMEOUT_SECONDS);
    return parse(result.out);
  } catch (...) {
    return {DASH, DASH};
  }
}

}  // namespace korvessa::gui::stream_probe
