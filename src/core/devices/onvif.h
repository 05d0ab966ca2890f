#pragma once

#include <QString>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <stop_token>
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
  credentials,  // the camera refused the account (401, a fault that says so, or a bare 400/500
                // before the account ever worked on it)
  fault,        // a SOAP fault about anything else
  http,         // another HTTP status (a bare 400/500 once the account has worked: unsupported)
  network,      // no connection, time-out, reset
  malformed,    // a success status whose body is not XML we can read (an undeclared prefix, say)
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
// A bare 400 or 500 from a camera that has taken the account before: it refuses the request itself.
QString unsupported_text(long status);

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
  // Sends one operation and returns the parsed reply's root. Throws OnvifError (a reply that does
  // not parse as XML is one too, of kind malformed: to the operator it is a camera's failing).
  // `url` goes through reach() first. The account goes only to this camera's own host: an address
  // the camera names elsewhere (a media or events service on another host) is asked without it.
  // A bare 400/500 to a request with the account counts as a refused account only until the
  // account has worked on this device (account_proven()); afterwards the camera does not support
  // the request (kind http).
  std::unique_ptr<xml::Element> call(const QString& url, const QString& body, bool auth = true) const;
  // `url` is on this camera's own host: the configured name (without case) or one of the
  // addresses it resolves to (looked up once per client, on first use; this blocks like a call).
  bool own_address(const QString& url) const;
  // Where a service address the camera names is asked. A camera reached by a name or address
  // outside the private networks (a forwarded port, dynamic DNS) names its services by its LAN
  // address, which only the configured host and port lead to: such an address on a private
  // network that is not the camera's own is reached there, its path and query kept. Any other
  // address is returned unchanged.
  QString reach(const QString& url) const;
  // An authenticated request to this device (its address and this account) has succeeded, in
  // this process, since the account was last refused.
  bool account_proven() const;
  void set_account_proven(bool proven) const;
  // Reads the camera's clock without authentication and sets offset(). A refused or unreadable
  // clock request keeps the offset; a reply that is not XML (kind malformed) and a failed
  // exchange (kind network: the camera is out of reach, so the next call would wait for it again)
  // are thrown.
  void sync_time();
  // (profile name, stream address) per profile that has one; never empty. Throws OnvifError.
  std::vector<std::pair<QString, QString>> stream_uris();
  // Every later call of this client ends soon after `stop` is set, with http::Cancelled (which
  // no call turns into an OnvifError: a stop says nothing about the camera).
  void set_stop(std::stop_token stop) { stop_ = std::move(stop); }

 protected:
  QString host_;
  QString device_url_;
  QString user_;
  QString password_;
  double timeout_seconds_;
  std::chrono::microseconds offset_{0};
  std::stop_token stop_;

 private:
  struct Resolved;
  // The addresses of the configured host, shared by copies of this client.
  std::shared_ptr<Resolved> resolved_;
  const std::vector<QByteArray>& own_addresses() const;
  QString account_key() const;
};

}  // namespace korvessa::onvif
