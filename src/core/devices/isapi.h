#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <vector>

#include "core/devices/xml.h"

// The Hikvision ISAPI client: device information, the date-time overlay of a channel, and the
// camera clock. Blocking; one object per camera, used from one thread at a time. Each request
// goes first without credentials; a 401 is answered with Digest when the camera offers it and
// with Basic only when it offers nothing else (logged once per camera address).
namespace korvessa::isapi {

// `credentials`: the account was sent and refused (401, or a bare 400/500 to it);
// `unsupported_login`: the camera asks for a login this client cannot give (its challenge was
// never answered), which says nothing about the password.
enum class ErrorKind { credentials, unsupported_login, not_found, http, network, refused, no_overlay };

// One Vietnamese message; the credentials message holds "mật khẩu" and "401".
class IsapiError : public std::runtime_error {
 public:
  IsapiError(const QString& message, ErrorKind kind)
      : std::runtime_error(message.toStdString()), kind_(kind) {}
  ErrorKind kind() const { return kind_; }
  QString message() const { return QString::fromUtf8(what()); }

 private:
  ErrorKind kind_;
};

inline const QString NAMESPACE = QStringLiteral("http://www.hikvision.com/ver20/XMLSchema");

// Removes the first default-namespace declaration (with the blank before it).
QString strip_ns(const QString& text);

struct TimeReading {
  QString mode, local_time, zone;
};

class Isapi {
 public:
  Isapi(const QString& host, QString user, QString password, int port = 80, double timeout_seconds = 8);
  // Replies larger than this end the request: ISAPI documents are some KB.
  static constexpr size_t MAX_REPLY_BYTES = size_t(4) << 20;

  const QString& base() const { return base_; }
  // One request; the body of a 2xx reply. Throws IsapiError.
  QString request(const QString& path, const char* method = "GET", const std::optional<QString>& body = {}) const;
  std::unique_ptr<xml::Element> get(const QString& path) const;
  // Sends `el` and judges the camera's status reply.
  void put(const QString& path, const xml::Element& el) const;

  // model, firmwareVersion, deviceName, serialNumber (empty when absent), in that order.
  std::vector<std::pair<QString, QString>> device_info() const;
  std::unique_ptr<xml::Element> datetime_overlay(int channel = 1) const;
  bool datetime_overlay_enabled(int channel = 1) const;
  void set_datetime_overlay(bool enabled, int channel = 1) const;
  TimeReading get_time() const;
  // Sets the clock to the PC's local time and zone; returns "dd/mm/YYYY HH:MM:SS (zone)".
  QString sync_time() const;

  // The zone text of an offset east of UTC in minutes, in the camera's reversed-sign form.
  static QString zone_text(int offset_minutes);
  // Every later request ends soon after `stop` is set, with http::Cancelled (never an IsapiError).
  void set_stop(std::stop_token stop) { stop_ = std::move(stop); }

 private:
  QString base_;
  QString user_;
  QString password_;
  double timeout_seconds_;
  std::stop_token stop_;
};

namespace detail {
// Tests only: forgets which cameras were named as taking Basic only, so the next one is logged
// again (in the log of the test's own data folder).
void reset_basic_notes();
}  // namespace detail

}  // namespace korvessa::isapi
