#include "core/media/stream_errors.h"

#include <QRegularExpression>

namespace korvessa::streams {

bool has_reply_status(const QString& masked_line, int code) {
  static const QRegularExpression status(QStringLiteral(
      R"((?:failed:|returned|[Ee]rror|HTTP(?:/1\.[01])?|RTSP/1\.0)\s+(\d{3})(?=$|[\s:),.]))"));
  for (auto it = status.globalMatch(masked_line); it.hasNext();) {
    if (it.next().captured(1).toInt() == code) return true;
  }
  return false;
}

bool is_auth_failure(const QString& masked_line) {
  return masked_line.contains(QStringLiteral("Unauthorized")) || has_reply_status(masked_line, 401);
}

bool is_not_found(const QString& masked_line) {
  return masked_line.contains(QStringLiteral("Not Found")) || has_reply_status(masked_line, 404);
}

QString quiet_exit_reason(int exit_code) {
  if (exit_code == 0) return QStringLiteral("Camera đã đóng kết nối – sẽ kết nối lại.");
  return QStringLiteral("Tiến trình ghi dừng bất ngờ (mã %1) – sẽ chạy lại.").arg(exit_code);
}

}  // namespace korvessa::streams
