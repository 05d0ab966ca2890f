#pragma once

#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <utility>
#include <vector>

#include "core/devices/http.h"
#include "core/devices/xml.h"

// The ONVIF client: SOAP 1.2 over plain HTTP with a WS-Security UsernameToken digest whose
// Created time follows the camera's own clock. One object per camera; every call blocks the
// calling thread for its HTTP exchange (callers run it off the GUI thread). Not shared between
// threads; separate clients may run at once.
//
// Two process-wide memories, each behind its lock, are shared by every client of a device:
//  - the device's clock offset as last measured or set in this process, so a clock set made
//    through one client (the camera-time dialog) reaches the connections already open to that
//    camera (the PTZ panels', an encoder dialog's) before their next request;
//  - the operations that have worked on the device with an account, by which a bare 400/500 is
//    read as an operation the device lacks or checked once, and whether the device asks for
//    HTTP Digest.
namespace korvessa::onvif {

// Why a call failed, for decisions; the message is for people.
enum class ErrorKind {
  credentials,  // the camera refused the account (401, a fault whose code says so, or a bare
                // 400/500 to an operation that worked with it when a request that worked is then
                // refused so)
  fault,        // a SOAP fault about anything else (its subcode names the cause)
  http,         // another HTTP status, or a bare one (no readable fault) whatever the account did
                // before: to an operation that never worked with an account that works on the
                // device, unsupported; otherwise the operation's own failure
  network,      // no connection, time-out, reset
  malformed,    // a success status whose body is not XML we can read (an undeclared prefix, say),
                // or one larger than the cap
  other,        // anything the callers build themselves (no stream, a refused set)
};

// What a fault (kind fault) says by its codes; for a fault whose codes name no cause (only the
// SOAP level's Sender/Receiver, Client/Server, or none), by its reason.
enum class FaultCause {
  none,         // no fault
  unsupported,  // the operation or service is not there (ActionNotSupported, "Action not supported")
  argument,     // a value sent was refused (InvalidArgVal, InvalidArgs…)
  unnamed,      // codes that name no cause, and a reason that names none we know
  other,        // a cause of its own (OutofMemory, a vendor's code…)
};

// One Vietnamese message. The credentials message, and no other of this client, contains
// "mật khẩu". The libraries' own text (curl's, the XML parser's) and a fault's codes and reason as
// the device wrote them, when there are any, are kept apart as `detail`: for the log, never shown.
class OnvifError : public std::runtime_error {
 public:
  explicit OnvifError(const QString& message, ErrorKind kind = ErrorKind::other)
      : std::runtime_error(message.toStdString()), kind_(kind) {}
  ErrorKind kind() const { return kind_; }
  QString message() const { return QString::fromUtf8(what()); }
  // The HTTP status of an error reply (kinds credentials, fault, http); 0 without one.
  long status() const { return status_; }
  const std::string& detail() const { return detail_; }
  // Why a call of kind network got no reply.
  http::Failure failure() const { return failure_; }
  // What a fault says (kind fault); none otherwise.
  FaultCause cause() const { return cause_; }

  OnvifError&& with_status(long status) && {
    status_ = status;
    return std::move(*this);
  }
  OnvifError&& with_detail(std::string detail, http::Failure failure = http::Failure::connect) && {
    detail_ = std::move(detail);
    failure_ = failure;
    return std::move(*this);
  }
  OnvifError&& with_cause(FaultCause cause) && {
    cause_ = cause;
    return std::move(*this);
  }

 private:
  ErrorKind kind_;
  long status_ = 0;
  std::string detail_;
  http::Failure failure_ = http::Failure::connect;
  FaultCause cause_ = FaultCause::none;
};

inline const QString CREDENTIALS_TEXT = QStringLiteral("Sai tài khoản/mật khẩu hoặc camera từ chối ONVIF.");
// A bare 400 or 500 from a camera that has taken the account before: it refuses the request itself.
QString unsupported_text(long status);

// The namespace table: prefix -> namespace, in insertion order (s, tds, trt, tt, tr2; modules
// that load later add theirs with add_namespace). Readers get a copy.
// The host names this PC: a loopback address (127.0.0.0/8, ::1), "localhost", or the
// unspecified 0.0.0.0 or [::], which a connection reaches as this PC.
bool this_pc_host(const QString& host);

xml::Namespaces namespaces();
void add_namespace(const QString& prefix, const QString& uri);
QString ns_uri(const QString& prefix);

class Client {
 public:
  Client(QString host, int port, QString user, QString password, double timeout_seconds = 6);
  virtual ~Client() = default;

  const QString& device_url() const { return device_url_; }
  const QString& user() const { return user_; }
  // Camera clock minus PC clock, as last measured or set for this device in this process (zero
  // before any); every client of the device shares it.
  std::chrono::microseconds offset() const;
  // Records the device's offset for every client of it (after its clock was set, say).
  void set_offset(std::chrono::microseconds offset) const;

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
  // The reply's error is read by error_reply(). A refused account that had worked on the device
  // may be a camera clock that moved (set elsewhere, or stepped by its time server): the clock is
  // read again once, and when it moved the request is sent once more.
  std::unique_ptr<xml::Element> call(const QString& url, const QString& body, bool auth = true) const;
  // What an error reply (a status outside 200..299, or a fault) to `operation` means, sent with
  // the account when `with_account`:
  //  - 401, or a fault whose code names the account or its token (NotAuthorized,
  //    FailedAuthentication, InvalidSecurity…, an OperationProhibited about authorisation): a
  //    refused account;
  //  - a fault whose code names another cause (InvalidArgVal, ActionNotSupported…): that cause
  //    (kind fault, cause(); a Vietnamese sentence for it, the device's codes and reason as the
  //    detail), never a refused account;
  //  - a bare 400/500 (no fault that can be read: none, or a body that is not XML) is never a
  //    refused account by itself: "Lỗi HTTP n" (kind http), also before the account has worked;
  //    the camera does not support the operation (kind http) when the account works there but
  //    has never done this operation; when the operation has worked with it, the device is asked
  //    once more with a request that needs the account and has worked on it (what the memory
  //    holds: its device information, capabilities or services): only a refusal of the account
  //    there (401, a fault about the account) is a refused account; anything else, a bare error
  //    too, leaves the failure the operation's own and the memory as it is;
  //  - anything else: "Lỗi HTTP n".
  // A fault is read by its codes alone: the Code and Subcode Value elements of the envelope's
  // Fault (and a SOAP 1.1 faultcode), never a word elsewhere in the body. A refused account
  // forgets what worked with it on the device.
  OnvifError error_reply(long status, const std::string& body, const QString& operation, bool with_account) const;
  // One POST to `url` (reached already; the account decided by `auth`), for callers that build
  // their own envelopes (the event subscription): `envelope` makes the text of each attempt (a
  // fresh nonce each). A 401 whose challenge offers HTTP Digest is sent once more with Digest and
  // this account (never Basic), and a device that took it is asked with Digest from then on. A
  // refused account that had worked reads the clock again, as call() does. Returns the body of a
  // success status; throws OnvifError (error_reply; kind network with the library's text as
  // detail) or http::Cancelled.
  struct Post {
    QString url;
    std::function<QString()> envelope;
    QString content_type;
    QString operation;
    bool auth = true;
    double timeout_seconds = 6;
    size_t max_body_bytes = size_t(4) << 20;
    bool stoppable = true;  // false: the stop does not cut it, and the exchange is held to 2 × timeout
  };
  std::string post(const Post& request) const;
  // The operation a request body names: the SOAP action of its first element, or that element's
  // name when its prefix is not one of ours.
  static QString operation_of(const QString& body);
  // `url` is on this camera's own host: the configured name (without case) or one of the
  // addresses it resolves to (looked up once per client, on first use, through the resolver:
  // at most its deadline, cut by the stop).
  bool own_address(const QString& url) const;
  // Where a service address the camera names is asked, its path and query kept:
  //  - a loopback address (127.0.0.0/8, ::1, "localhost") named by a camera that is not itself
  //    on loopback is the camera's own (a device that names itself so), never this PC's: it is
  //    reached through the configured host and port;
  //  - a camera reached by a name or address outside the private networks (a forwarded port,
  //    dynamic DNS) names its services by its LAN address, which only the configured host and
  //    port lead to: such an address on a private network that is not the camera's own is
  //    reached there.
  // The unspecified addresses 0.0.0.0 and [::] count as loopback (a connection to them reaches
  // this PC). Any other address is returned unchanged.
  QString reach(const QString& url) const;
  // The loopback rule of reach() for a stream address (rtsp://…) the camera names: only its host
  // becomes the configured host; scheme, account, port, path and query stay as named. A LAN
  // address named by a camera reached from outside stays as it is (its forwarded port is unknown).
  QString reach_stream(const QString& url) const;
  // An authenticated request to this device (its address and this account) has succeeded, in
  // this process, since the account was last refused.
  bool account_proven() const;
  // `operation` (operation_of, or a SOAP action) has succeeded on this device with this account
  // since the account was last refused.
  bool operation_proven(const QString& operation) const;
  void note_worked(const QString& operation) const;
  // The device asked for HTTP Digest and took it, in this process.
  bool digest_known() const;
  // Forgets everything that worked with this account on this device (the account was refused).
  void forget_account() const;
  // Reads the camera's clock without authentication and sets offset(); a device that refuses
  // that (some guard even their clock) is asked once more with the account. A refused or
  // unreadable clock request keeps the offset; a reply that is not XML (kind malformed) and a
  // failed exchange (kind network: the camera is out of reach, so the next call would wait for it
  // again) are thrown.
  void sync_time() const;
  // Reads the clock again after a refused account that had worked here; true when the offset
  // moved by a second or more, so that one more attempt is worth its risk (a changed password
  // would otherwise count two failed logins towards the camera's lock-out). Never throws.
  bool clock_moved() const;
  // (profile name, stream address) per profile that has one, each address reached as
  // reach_stream() says; never empty. Throws OnvifError.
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
  std::stop_token stop_;

 private:
  struct Resolved;
  // The addresses of the configured host, shared by copies of this client.
  std::shared_ptr<Resolved> resolved_;
  std::vector<QByteArray> own_addresses() const;
  QString account_key() const;
  // The configured host is a loopback address or name, or resolves only to such.
  bool on_loopback() const;
  // A service or stream address on another host that stands for the camera itself (reach()).
  bool means_itself(const QUrl& url) const;
  // One exchange of call(), its url already reached and its account decided.
  std::unique_ptr<xml::Element> exchange(const QString& url, const QString& body, const QString& operation,
                                         bool auth) const;
  // One POST of post() or exchange(), Digest included, without the clock's second attempt.
  std::string post_once(const Post& request) const;
  // Runs `attempt`; a refused account that had worked here, when the clock moved, once more.
  template <typename F>
  auto with_clock_retry(bool auth, F attempt) const -> decltype(attempt());
  // A bare refusal of an operation that worked: whether a request that needs the account and has
  // worked on the device is refused as an account is (false when the memory holds none).
  bool refused_on_check(const QString& operation) const;
  // While the check runs, its own bare refusal is read without a second check.
  mutable bool checking_ = false;
};

}  // namespace korvessa::onvif
