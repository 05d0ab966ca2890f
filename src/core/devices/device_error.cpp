#include "core/devices/device_error.h"

#include "core/devices/http.h"
#include "core/devices/isapi.h"
#include "core/devices/onvif.h"
#include "core/devices/xml.h"

namespace korvessa::devices {

namespace {

const QString CHECK_NETWORK = QStringLiteral("kiểm tra địa chỉ IP, cổng và mạng.");
const QString NO_CONNECTION = QStringLiteral("Không kết nối được – ") + CHECK_NETWORK;
const QString MALFORMED = QStringLiteral("Camera trả lời không đúng định dạng XML.");

}  // namespace

std::string log_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const onvif::OnvifError& e) {
    return e.detail().empty() ? std::string(e.what()) : std::string(e.what()) + " (" + e.detail() + ")";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "lỗi không rõ";
  }
}

QString network_text(http::Failure failure) {
  switch (failure) {
    case http::Failure::timeout: return QStringLiteral("camera không trả lời (quá thời gian chờ)");
    case http::Failure::too_large: return QStringLiteral("camera trả lời quá dài");
    case http::Failure::unresolved:
      return QStringLiteral("không tìm thấy tên camera trên mạng (DNS) – kiểm tra tên hoặc dùng địa chỉ IP");
    case http::Failure::connect: break;
  }
  return QStringLiteral("không kết nối được – ") + CHECK_NETWORK.chopped(1);
}

QString error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const http::NetworkError& e) {
    // curl's own English text is for the log only.
    if (e.failure() == http::Failure::connect) return NO_CONNECTION;
    const QString text = network_text(e.failure());
    return text.left(1).toUpper() + text.mid(1) + QLatin1Char('.');
  } catch (const onvif::OnvifError& e) {
    if (e.kind() == onvif::ErrorKind::network && e.failure() == http::Failure::connect)
      return QStringLiteral("Không kết nối được ONVIF của camera – ") + CHECK_NETWORK;
    return e.message().isEmpty() ? QStringLiteral("lỗi không rõ") : e.message();
  } catch (const isapi::IsapiError& e) {
    if (e.kind() == isapi::ErrorKind::network) return NO_CONNECTION;
    return e.message().isEmpty() ? QStringLiteral("lỗi không rõ") : e.message();
  } catch (const xml::ParseError&) {
    // expat's English (or the depth limit) is for the log only.
    return MALFORMED;
  } catch (const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    return text.isEmpty() ? QStringLiteral("lỗi không rõ") : text;
  } catch (...) {
    return QStringLiteral("lỗi không rõ");
  }
}

}  // namespace korvessa::devices
