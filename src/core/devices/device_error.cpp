#include "core/devices/device_error.h"

#include "core/devices/xml.h"

namespace korvessa::devices {

QString error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const xml::ParseError& e) {
    return QStringLiteral("Camera trả lời không đúng định dạng XML (") + QString::fromUtf8(e.what()).left(120) +
           QLatin1Char(')');
  } catch (const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    return text.isEmpty() ? QStringLiteral("lỗi không rõ") : text;
  } catch (...) {
    return QStringLiteral("lỗi không rõ");
  }
}

}  // namespace korvessa::devices
