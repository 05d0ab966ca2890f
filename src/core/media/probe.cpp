#include "core/media/probe.h"

#include "core/base/mask.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/jsonio.h"
#include "core/base/numfmt.h"
#include "core/base/process.h"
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
const QString REFUSED =
    QStringLiteral("Camera từ chối kết nối – kiểm tra cổng RTSP và đã bật RTSP chưa.");
const QString NO_VIDEO = QStringLiteral("Kết nối được nhưng không có hình.");
const QString UNKNOWN = QStringLiteral("lỗi không rõ");

ProbeResult failure(const QString& message) {
  ProbeResult r;
  r.message = message;
  return r;
}

std::vector<std::string> arguments(const QString& url, int timeout_seconds) {
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-print_format", "json",
                                   "-show_streams"};
  if (url.startsWith(QStringLiteral("rtsp://"))) {
    const long long socket_timeout_us = (timeout_seconds - 2) * 1000000LL;
    argv.insert(argv.end(), {"-rtsp_transport", "tcp", "-timeout", std::to_string(socket_timeout_us)});
  }
  argv.insert(argv.end(), {"-i", url.toStdString()});
  return argv;
}

// The message for a tool that ended badly: decided on its last error line, masked first so that a
// password inside an address cannot choose the outcome.
ProbeResult tool_error(const std::string& err) {
  const QString text = QString::fromUtf8(err.data(), static_cast<qsizetype>(err.size())).trimmed();
  QString line = text.isEmpty() ? UNKNOWN : text.mid(text.lastIndexOf(u'\n') + 1);
  line = secret::mask(line);
  ProbeResult r;
  if (line.contains(u"401") || line.contains(u"Unauthorized")) r.message = AUTH;
  else if (line.contains(u"404") || line.contains(u"Not Found")) r.message = NOT_FOUND;
  else if (line.toLower().contains(u"refused")) r.message = REFUSED;
  else r.message = line;
  r.auth_failed = r.message.contains(u"(401)");
  return r;
}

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
  const jsonio::Json root = jsonio::parse(trimmed.isEmpty() ? std::string("{}") : out, "ffprobe");
  if (!root.is_object()) throw jsonio::JsonFileError("ffprobe: output is not a JSON object");
  static const jsonio::Json none = jsonio::Json::array();
  auto it = root.find("streams");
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
  if (r.fps == 0.0) r.fps = fps_of(rate_of(*video, "r_frame_rate"));
  if (const jsonio::Json* audio = first_of_type(streams, "audio")) r.audio = jsonio::text(*audio, "codec_name");
  return r;
}

}  // namespace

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
  if (timeout_seconds <= 2) throw std::invalid_argument("probe: the time-out must be more than 2 s");
  if (url.isEmpty()) return failure(NO_ADDRESS);
  if (!streams::is_stream_address(url)) return failure(BAD_ADDRESS);

  const process::RunResult run = process::run(arguments(url, timeout_seconds), timeout_seconds);
  if (run.not_found) return failure(NO_FFPROBE);
  if (run.status.kind == process::ExitKind::launch_failed) {
    throw process::SpawnError("ffprobe: " + std::system_category().message(run.launch_error),
                              run.launch_error, false);
  }
  if (run.timed_out()) return failure(TIMED_OUT);
  if (!run.status.success()) return tool_error(run.err);
  return describe_streams(run.out);
}

}  // namespace korvessa::probe
