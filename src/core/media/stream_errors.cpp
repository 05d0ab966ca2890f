/*
 * Turns one output line of ffmpeg or ffprobe into a StreamFailure, and that cause into a
 * Vietnamese sentence, by looking for fixed phrases and reply statuses. failure_of tests the
 * causes in a fixed order and the first match wins, so a line that fits two causes gets the
 * earlier one. failure_text and quiet_exit_reason produce the sentences, and is_failure_text
 * recognises them again by rebuilding and comparing, so their wording has to stay in step. Apart
 * from constants and one compiled pattern, no state is kept between calls.
 */
#include "core/media/stream_errors.h"

#include <QRegularExpression>
#include <initializer_list>

#include "core/media/streams.h"

namespace korvessa::streams {

namespace {

// Shared by failure_text and quiet_exit_reason, so a closed connection reads the same whether an
// error line or exit status 0 reported it.
const QString CLOSED = QStringLiteral("Camera đã đóng kết nối – sẽ kết nối lại.");
// The exit code follows this text directly, so is_failure_text can compare only the start of such
// a reason.
const QString STOPPED_PREFIX = QStringLiteral("Tiến trình ghi dừng bất ngờ (mã ");

bool any_of(const QString& line, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (line.contains(QLatin1String(w), Qt::CaseInsensitive)) return true;
  return false;
}

// A line about the output side: the segment files, not the camera.
bool about_writing(const QString& line) {
  // Separates the two meanings of an I/O error: "Error writing trailer: Input/output error"
  // concerns the disk, the same words without one of these phrases concern the camera.
  return any_of(line, {"writing trailer", "write_frame", "write header", "open segment", "ending segment",
                       "closing file", "opening output"});
}

}  // namespace

bool has_reply_status(const QString& masked_line, int code) {
  // The lookahead rejects longer numbers: in "failed: 4010" the three digits match 401, but the 0
  // after them is neither a blank, the listed punctuation nor the end of the line.
  static const QRegularExpression status(QStringLiteral(
      R"((?:failed:|returned|[Ee]rror|HTTP(?:/1\.[01])?|RTSP/1\.0)\s+(\d{3})(?=$|[\s:),.]))"));
  // A line can hold more than one status, so a first match with another code does not end the
  // search.
  for (auto it = status.globalMatch(masked_line); it.hasNext();) {
    if (it.next().captured(1).toInt() == code) return true;
  }
  return false;
}

bool is_auth_failure(const QString& masked_line) {
  // The word is matched with its capital letter, unlike the phrases given to any_of.
  return masked_line.contains(QStringLiteral("Unauthorized")) || has_reply_status(masked_line, 401);
}

bool is_not_found(const QString& masked_line) {
  return masked_line.contains(QStringLiteral("Not Found")) || has_reply_status(masked_line, 404);
}

StreamFailure failure_of(const QString& line) {
  using F = StreamFailure;
  if (is_auth_failure(line)) return F::account_refused;
  if (is_not_found(line)) return F::no_such_stream;
  // ffmpeg asks for the media over TCP; a camera that offers UDP alone answers the SETUP with
  // 461, and ffmpeg ends with "Protocol not supported".
  if (has_reply_status(line, 461) || any_of(line, {"Unsupported transport", "Protocol not supported"}))
    return F::udp_only;
  // The disk's errors are named by the system's own words, whichever side reports them.
  if (any_of(line, {"Read-only file system"})) return F::read_only_disk;
  if (any_of(line, {"No space left on device", "Disk quota exceeded"})) return F::disk_full;
  // The system uses the same words for both sides, so the rest of the line decides between disk
  // and camera.
  if (any_of(line, {"Input/output error"})) return about_writing(line) ? F::write_failed : F::read_failed;
  if (any_of(line, {"Connection refused"})) return F::refused;
  if (any_of(line, {"Failed to resolve", "Name or service not known", "Temporary failure in name resolution",
                    "No address associated with hostname"}))
    return F::unresolved;
  if (any_of(line, {"No route to host", "Network is unreachable", "Host is unreachable"})) return F::unreachable;
  // "timed out" only: the address ffmpeg names may carry a "?timeout=" of its own.
  if (any_of(line, {"timed out"})) return F::timed_out;
  if (any_of(line, {"Connection reset by peer", "End of file", "Broken pipe"})) return F::closed;
  if (any_of(line, {"Invalid data found when processing input"})) return F::bad_answer;
  return F::other;
}

QString failure_text(StreamFailure failure, const QString& url) {
  using F = StreamFailure;
  // The switch has no default label, so a compiler that warns about unhandled enumerators can
  // point out a new cause without a text. The value other leaves the switch for the general
  // sentence below.
  switch (failure) {
    case F::account_refused:
      return QStringLiteral("Sai tài khoản hoặc mật khẩu (401) – sẽ thử lại sau 10 phút.");
    case F::no_such_stream:
      return QStringLiteral("Sai đường dẫn luồng (404) – thử chọn hãng khác hoặc ONVIF.");
    case F::refused: {
      // The address matters for this cause alone. An address without a known scheme gets the RTSP
      // sentence.
      const QString scheme = stream_scheme(url);
      if (scheme == u"http" || scheme == u"https")
        return QStringLiteral("Camera từ chối kết nối – kiểm tra cổng HTTP của camera.");
      return QStringLiteral("Camera từ chối kết nối – kiểm tra cổng RTSP và đã bật RTSP chưa.");
    }
    case F::timed_out:
      return QStringLiteral("Hết thời gian chờ – kiểm tra IP, cổng và mạng.");
    case F::unreachable:
      return QStringLiteral("Không thấy camera trên mạng – kiểm tra địa chỉ IP và dây mạng.");
    case F::unresolved:
      return QStringLiteral("Không tìm thấy tên camera trên mạng (DNS) – kiểm tra tên hoặc dùng IP.");
    case F::bad_answer:
      return QStringLiteral("Camera trả lời nhưng không gửi luồng hình – kiểm tra cổng, đường dẫn.");
    case F::udp_only:
      return QStringLiteral("Camera chỉ gửi luồng qua UDP – hãy bật RTSP qua TCP trên camera.");
    case F::closed:
      return CLOSED;
    case F::read_failed:
      return QStringLiteral("Lỗi nhận luồng từ camera – sẽ kết nối lại.");
    case F::write_failed:
      return QStringLiteral("Lỗi ghi ổ lưu trữ – kiểm tra ổ đĩa.");
    case F::read_only_disk:
      return QStringLiteral("Ổ lưu trữ chỉ cho đọc, không ghi được – kiểm tra ổ đĩa.");
    case F::disk_full:
      return QStringLiteral("Ổ lưu trữ đã đầy – không ghi được.");
    case F::other:
      break;
  }
  return QStringLiteral("Luồng camera bị lỗi (chi tiết trong nhật ký) – sẽ kết nối lại.");
}

QString quiet_exit_reason(int exit_code) {
  if (exit_code == 0) return CLOSED;
  // A process ended by signal 9, passed as -9, reads "(mã -9)".
  return STOPPED_PREFIX + QString::number(exit_code) + QStringLiteral(") – sẽ chạy lại.");
}

bool is_failure_text(const QString& reason) {
  using F = StreamFailure;
  if (reason.startsWith(STOPPED_PREFIX)) return true;
  // A new StreamFailure has to be added to this list too, or its sentence is taken for a tool's
  // own line. Two addresses are tried because a refused connection has one sentence for RTSP and
  // another for HTTP.
  for (F f : {F::other, F::account_refused, F::no_such_stream, F::refused, F::timed_out, F::unreachable,
              F::unresolved, F::bad_answer, F::udp_only, F::closed, F::read_failed, F::write_failed, F::read_only_disk,
              F::disk_full})
    for (const char* url : {"rtsp://h/", "http://h/"})
      if (reason == failure_text(f, QString::fromLatin1(url))) return true;
  return false;
}

}  // namespace korvessa::streams
