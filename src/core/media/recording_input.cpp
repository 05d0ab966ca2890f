/*
 * Turns a recording's path into ffmpeg arguments or concat-list text, with one extension test
 * choosing the demuxer for both.
 */
#include "core/media/recording_input.h"

#include "core/base/fileio.h"

namespace korvessa::media {

std::string recording_format(const QString& path) {
  // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole path.
  const QString name = path.mid(path.lastIndexOf(u'/') + 1);
  return name.endsWith(QStringLiteral(".mp4"), Qt::CaseInsensitive) ? "mp4" : "matroska";
}

std::vector<std::string> recording_input(const QString& path) {
  return {"-f", recording_format(path), "-protocol_whitelist", "file", "-i", "file:" + fileio::path_bytes(path)};
}

std::string concat_entry(const QString& path) {
  std::string quoted;
  for (char c : "file:" + fileio::path_bytes(path)) {
    // Nothing can be escaped inside single quotes, so the quote closes the string, adds an escaped
    // quote and reopens it: a'b becomes a'\''b.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  // A recording's own format, and nothing else, may be opened for it.
  return "file '" + quoted + "'\noption format_whitelist " + recording_format(path) + "\n";
}

std::vector<std::string> recording_list_input(const QString& list) {
  return {"-f", "concat", "-safe", "0", "-protocol_whitelist", "file", "-i", "file:" + fileio::path_bytes(list)};
}

}  // namespace korvessa::media
