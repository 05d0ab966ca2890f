#pragma once

#include <QString>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/devices/xml.h"

// The ONVIF client: SOAP 1.2 over plain HTTP with a WS-Security UsernameToken digest whose
// Created time follows the camera's own clock. One object per camera; every call blocks the
// calling thread for its HTTP exchange (callers run it off the GUI thread). Not shared between
// threads; separate clients may run at once.
namespace korvessa::onvif {

// Why a call failed, for decisions; the message is for people.
enum class ErrorKind {
  credentials,  // the camera refused the account (401, or a fault that says so)
  fault,        // a SOAP fault about anything else
  http,         // another HTTP status
  network,      // no connection, time-out, reset
  other,        // anything the callers build themselves (no stream, a refused set)
};

// One Vietnamese message. The credentials message, and no other of this client unless a camera's
// own fault text does, contains "mật khẩu".
class OnvifError : public std::runtime_error {
 public:
  explicit OnvifError(const QString& message, ErrorKind kind = ErrorKind::other)
      : std::runtime_error(message.toStdString()), kind_(kind) {}
  ErrorKind kind() const { return kind_; }
  QString message() const { return QString::fromUtf8(what()); }

 private:
  ErrorKind kind_;
};

inline const QString CREDENTIALS_TEXT = QStringLiteral("Sai tài khoản/mật khẩu hoặc camera từ chối ONVIF.");

// The namespace table: prefix -> namespace, in insertion order (s, tds, trt, tt, tr2; modules
// that load later add theirs with add_namespace). Readers get a copy.
xml::Namespaces namespaces();
void add_namespace(const QString& prefix, const QString& uri);
QString ns_uri(const QString& prefix);

class Client {
 public:
  Client(QString host, int port, QString user, QString password, double timeout_seconds = 6);
  virtual ~Client() = default;

  const QString& device_url() const { return device_url_; }
  const QString& user() const { return user_; }
  std::chrono::microseconds offset() const { return offset_; }

  // The WS-Security header for the next request; empty for an empty user.
  QString security() const;
  // The Content-Type of a request with `body`.
  static QString content_type(const QString& body);
  // The whole envelope around `body`.
  QString envelope(const QString& body, bool auth) const;
  // Sends one operation and returns the parsed reply's root. Throws OnvifError, xml::ParseError.
  // The account goes only to this camera's own host: an address the camera names elsewhere
  // (a media or events service on another host) is asked without it.
  std::unique_ptr<xml::Element> call(const QString& url, const QString& body, bool auth = true) const;
  // `url` is on the host this client was made for (names compared without case).
  bool own_address(const QString& url) const;
  // Reads the camera's clock without authentication and sets offset(); failures keep it, except
  // a reply that is not XML.
  void sync_time();
  // (profile name, stream address) per profile that has one; never empty. Throws OnvifError.
  std::vector<std::pair<QString, QString>> stream_uris();

 protected:
  QString host_;
  QString device_url_;
  QString user_;
  QString password_;
  double timeout_seconds_;
  std::chrono::microseconds offset_{0};
};

}  // namespace korvessa::onvif
