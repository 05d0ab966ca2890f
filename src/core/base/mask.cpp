#include "core/base/mask.h"

#include <QRegularExpression>

namespace korvessa::secret {

namespace {

// The password runs to the LAST '@' before the next '/': ffmpeg takes a raw '@' inside a
// password ("Abc@123") as part of it, so stopping at the first '@' would leave the rest readable.
// Over-masking text that follows an address is the safe side of the trade. The user name may be
// empty: cameras without user names are reached as "rtsp://:password@host/".
const QRegularExpression& account_pattern() {
  static const QRegularExpression re(QStringLiteral("(://[^:/@]*):[^/]*@"));
  return re;
}

const QRegularExpression& password_pattern() {
  static const QRegularExpression re(QStringLiteral("(password=)[^&]*"));
  return re;
}

}  // namespace

QString mask(const QString& text) {
  QString out = text;
  out.replace(account_pattern(), QStringLiteral("\\1:***@"));
  out.replace(password_pattern(), QStringLiteral("\\1***"));
  return out;
}

std::string mask(const std::string& text) {
  return mask(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))).toStdString();
}

}  // namespace korvessa::secret
