/*
 * Runs ffprobe once on a stream address and turns its exit state, error text or JSON output into a
 * ProbeResult. Input is checked before any process starts; the outcome is then sorted in a fixed
 * order: program not found, launch failure, time-out, bad exit, and JSON only after a clean exit.
 * Expected failures come back as a result carrying a message, while a too short time-out, a launch
 * failure and output that is not a JSON object throw.
 */
#include "core/media/probe.h"

#include "core/base/mask.h"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/jsonio.h"
#include "core/base/numfmt.h"
#include "core/base/process.h"
#include "core/media/stream_errors.h"
#include "core/media/streams.h"

namespace korvessa::probe {

namespace {

const QString NO_ADDRESS = QStringLiteral("Chưa đủ thông tin để tạo địa chỉ luồng.");
const QString BAD_ADDRESS = QStringLiteral("Địa chỉ luồng không hợp lệ.");
const QString NO_FFPROBE = QStringLiteral("Chưa cài ffmpeg (sudo apt install ffmpeg).");
const QString TIMED_OUT = QStringLiteral("Hết thời gian chờ – kiểm tra IP, cổng và mạng.");
const QString AUTH = QStringLiteral(
    "Sai tài khoản hoặc mật khẩu (401). Nhập sai nhiều lần camera sẽ tạm khóa khoảng 30 phút.");
const QString NOT_FOUND = QStringLiteral("Sai đường dẫn luồng (404) – thử chọn hãng khác hoặc ONVIF.");
const QString NO_VIDEO = QStringLiteral("Kết nối được nhưng không có hình.");
const QString UNKNOWN = QStringLiteral("lỗi không rõ");

ProbeResult failure(const QString& message) {
  ProbeResult r;
  r.message = message;
  return r;
}

bool is_rtsp(const QString& url) { return url.startsWith(QStringLiteral("rtsp://")); }

// The socket time-out handed to ffprobe for RTSP: 2 s inside the whole test's time-out, so ffprobe
// gives up by itself first.
double socket_timeout_seconds(int timeout_seconds) { return timeout_seconds - 2; }

// `url` already in the form tools take (tool_address).
std::vector<std::string> arguments(const QString& url, int timeout_seconds) {
  // "-v error" limits the log to errors, so tool_error can take the last line of the error output
  // as the cause.
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-print_format", "json",
                                   "-show_streams"};
  if (is_rtsp(url)) {
    // ffprobe takes this value in microseconds: a test of 10 s passes 8 s, written as 8000000. The
    // integer cast keeps std::to_string from adding decimals.
    const auto socket_timeout_us = static_cast<long long>(socket_timeout_seconds(timeout_seconds) * 1e6);
    argv.insert(argv.end(), {"-rtsp_transport", "tcp", "-timeout", std::to_string(socket_timeout_us)});
  }
  argv.insert(argv.end(), {"-i", url.toStdString()});
  return argv;
}

// The message for a tool that ended badly: decided on its last error line, masked first so that a
// password inside an address cannot choose the outcome, and on reply statuses only (a 401 in a
// path or a port is no refused account). `silent` means the tool gave up after its socket
// time-out: a camera that took the connection and never answered, which ffprobe reports as
// invalid data. A refused connection names the port of `url`'s scheme.
ProbeResult tool_error(const std::string& err, bool silent, const QString& url) {
  const QString text = QString::fromUtf8(err.data(), static_cast<qsizetype>(err.size())).trimmed();
  // Without a newline lastIndexOf gives -1, so mid(0) takes the whole text. Trimming beforehand
  // keeps a final newline from leaving an empty line here.
  QString line = text.isEmpty() ? UNKNOWN : text.mid(text.lastIndexOf(u'\n') + 1);
  line = secret::mask(line);
  const QString lower = line.toLower();
  ProbeResult r;
  // The specific causes come before `silent`, so a refused login that arrives late is still
  // reported as one.
  if (streams::is_auth_failure(line)) r.message = AUTH;
  else if (streams::is_not_found(line)) r.message = NOT_FOUND;
  else if (lower.contains(u"refused")) r.message = streams::failure_text(streams::StreamFailure::refused, url);
  else if (silent || lower.contains(u"timed out")) r.message = TIMED_OUT;
  else r.message = line;
  r.auth_failed = r.message == AUTH;
  return r;
}

// The pointer leads into `streams` and lasts only as long as that JSON value; null when no entry
// matches.
const jsonio::Json* first_of_type(const jsonio::Json& streams, const char* type) {
  for (const auto& s : streams) {
    if (!s.is_object()) continue;
    auto t = s.find("codec_type");
    if (t != s.end() && t->is_string() && t->get<std::string>() == type) return &s;
  }
  return nullptr;
}

QString rate_of(const jsonio::Json& obj, const char* key) {
  QString r = jsonio::text(obj, key);
  return r.isEmpty() ? QStringLiteral("0/0") : r;
}

ProbeResult describe_streams(const std::string& out) {
  const QString trimmed = QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size())).trimmed();
  // Blank output is read as an empty object, so it ends as NO_VIDEO below.
  const jsonio::Json root = jsonio::parse(trimmed.isEmpty() ? std::string("{}") : out, "ffprobe");
  if (!root.is_object()) throw jsonio::JsonFileError("ffprobe: output is not a JSON object");
  static const jsonio::Json none = jsonio::Json::array();
  auto it = root.find("streams");
  // Both branches are const lvalues, so this refers to the array inside `root` without a copy.
  const jsonio::Json& streams = it != root.end() && it->is_array() ? *it : none;

  const jsonio::Json* video = first_of_type(streams, "video");
  if (!video) return failure(NO_VIDEO);
  ProbeResult r;
  r.ok = true;
  r.message = QStringLiteral("OK");
  r.codec = jsonio::text(*video, "codec_name");
  r.width = jsonio::integer(*video, "width");
  r.height = jsonio::integer(*video, "height");
  r.fps = fps_of(rate_of(*video, "avg_frame_rate"));
  // An average rate that is absent or "0/0" comes out as 0, which makes the other rate field the
  // fallback.
  if (r.fps == 0.0) r.fps = fps_of(rate_of(*video, "r_frame_rate"));
  if (const jsonio::Json* audio = first_of_type(streams, "audio")) r.audio = jsonio::text(*audio, "codec_name");
  return r;
}

}  // namespace

// "30000/1001" gives about 29.97; "25", having no slash, gives 0, the value for an unknown rate.
double fps_of(const QString& rate) {
  const QStringList parts = rate.split(u'/');
  if (parts.size() != 2) return 0.0;
  bool ok = false;
  double num = parts[0].toDouble(&ok);
  if (!ok) num = 0.0;
  double den = parts[1].toDouble(&ok);
  if (!ok || den == 0.0) return 0.0;
  const double fps = num / den;
  return std::isfinite(fps) ? fps : 0.0;
}

QString ProbeResult::summary() const {
  if (!ok) return message;
  QString line = codec.toUpper() + u' ' + QString::number(width) + u'x' + QString::number(height);
  if (fps != 0.0) line += QStringLiteral(" @ %1 fps").arg(numfmt::round_half_even(fps));
  if (!audio.isEmpty()) line += QStringLiteral(", âm thanh ") + audio.toUpper();
  return line;
}

ProbeResult probe(const QString& url, int timeout_seconds) {
  // At 2 s or less the socket time-out would be zero or negative.
  if (timeout_seconds <= 2) throw std::invalid_argument("probe: the time-out must be more than 2 s");
  if (url.isEmpty()) return failure(NO_ADDRESS);
  if (!streams::is_stream_address(url)) return failure(BAD_ADDRESS);

  const QString address = streams::tool_address(url);
  // A steady clock keeps system time changes out of `took`, which decides `silent` below.
  const auto began = std::chrono::steady_clock::now();
  const process::RunResult run = process::run(arguments(address, timeout_seconds), timeout_seconds);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  if (run.not_found) return failure(NO_FFPROBE);
  if (run.status.kind == process::ExitKind::launch_failed) {
    throw process::SpawnError("ffprobe: " + std::system_category().message(run.launch_error),
                              run.launch_error, false);
  }
  if (run.timed_out()) return failure(TIMED_OUT);
  // With a 10 s time-out, an RTSP run failing after 8.1 s counts as silent, one failing after 3 s
  // does not.
  if (!run.status.success())
    return tool_error(run.err, is_rtsp(address) && took.count() >= socket_timeout_seconds(timeout_seconds), address);
  return describe_streams(run.out);
}

}  // namespace korvessa::probe
