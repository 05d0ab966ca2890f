#include "core/devices/device_error.h"

#include "core/devices/http.h"
#include "core/devices/isapi.h"
#include "core/devices/onvif.h"
#include "core/devices/xml.h"

namespace korvessa::devices {

namespace {

const QString CHECK_NETWORK = QStringLiteral("kiểm tra địa chỉ IP, cổng và mạng.");
const QString NO_CONNECTION = QStringLiteral("Không kết nối được – ") + CHECK_NETWORK;

}  // namespace

QString error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const http::NetworkError&) {
    // curl's own English text is for the log only.
    return NO_CONNECTION;
  } catch (const onvif::OnvifError& e) {
    if (e.kind() == onvif::ErrorKind::network) return QStringLiteral("Không kết nối được ONVIF của camera – ") + CHECK_NETWORK;
    return e.message().isEmpty() ? QStringLiteral("lỗi không rõ") : e.message();
  } catch (const isapi::IsapiError& e) {
    if (e.kind() == isapi::ErrorKind::network) return NO_CONNECTION;
    return e.message().isEmpty() ? QStringLiteral("lỗi không rõ") : e.message();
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
