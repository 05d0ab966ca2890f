// Readings by which supervision watches a job: ffmpeg's error lines, its progress report and the
// size of the newest segment file. None of them ever waits for the process.
#include <QRegularExpression>

#include "core/base/mask.h"
#include "core/media/recordings.h"
#include "core/media/stream_errors.h"
#include "core/media/streams.h"
#include "recorder/jobs.h"
#include "recorder/rlog.h"

namespace korvessa::recorder {

namespace {

// A whole decimal number with an optional sign and white space around it.
std::optional<std::int64_t> parse_int(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

}  // namespace

void Jobs::read_errors(Job& job) {
  if (job.proc.empty() || !job.proc.pipe_open(process::Pipe::err)) return;
  std::string bytes;
  job.proc.read_available(process::Pipe::err, bytes);
  if (bytes.empty()) return;
  static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
  const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  for (const QString& raw : text.split(breaks)) {
    const QString line = raw.trimmed();
    if (line.isEmpty()) continue;
    const QString masked = secret::mask(line);
    rlog().warning("%s ffmpeg: %s", job.name(), masked);
    const streams::StreamFailure cause = streams::failure_of(masked);
    // ffmpeg follows a name it could not resolve with a line of its own ("Input/output error")
    // about the input it therefore could not open: the name stays the reason.
    const bool name_told = job.error_from_this_run && job.failure == streams::StreamFailure::unresolved;
    if (!name_told && (cause != streams::StreamFailure::other || !job.error_from_this_run ||
                       job.failure == streams::StreamFailure::other)) {
      job.failure = cause;
      job.last_error = streams::failure_text(cause, job.url);
    }
    job.error_from_this_run = true;
  }
}

std::int64_t Jobs::read_progress(Job& job) {
  if (job.proc.empty() || !job.proc.pipe_open(process::Pipe::out)) return job.out_time;
  std::string bytes;
  job.proc.read_available(process::Pipe::out, bytes);
  if (bytes.empty()) return job.out_time;
  // Kept as bytes until a line is complete, so a UTF-8 sequence cut between two reads survives.
  job.progress_buf += bytes;
  std::size_t begin = 0;
  for (std::size_t nl = job.progress_buf.find('\n'); nl != std::string::npos;
       nl = job.progress_buf.find('\n', begin)) {
    std::string_view line(job.progress_buf.data() + begin, nl - begin);
    begin = nl + 1;
    static constexpr std::string_view key = "out_time_us=";
    if (line.substr(0, key.size()) != key) continue;
    if (auto v = parse_int(line.substr(key.size())); v && *v > job.out_time) job.out_time = *v;
  }
  job.progress_buf.erase(0, begin);
  return job.out_time;
}

std::int64_t Jobs::current_file_size(Job& job) const {
  const int number = job.camera->number;
  return job.newest.size(recordings::day_dir(job.root, number, clock_.now().date(), job.tier), number);
}

}  // namespace korvessa::recorder
