// The ONVIF client's exchange: one POST (HTTP Digest when the device asks for it), the reading
// of error replies (a fault by its codes, a bare error of an operation that worked checked once)
// and the clock's second try.
#include <QRegularExpression>
#include <algorithm>
#include <optional>
#include <string_view>

#include "core/base/outside_text.h"
#include "core/devices/device_error.h"
#include "core/devices/http.h"
#include "core/devices/onvif.h"
#include "core/devices/onvif_memory.h"

namespace korvessa::onvif {

namespace {

// The local part of a qualified name ("ter:NotAuthorized" -> "NotAuthorized").
QString local_part(const QString& name) {
  const QString t = name.trimmed();
  return t.mid(t.lastIndexOf(QLatin1Char(':')) + 1);
}

// The first child of `el` with this local name (devices write their own prefixes, some undeclared).
const xml::Element* child(const xml::Element& el, QLatin1String local) {
  for (const auto& c : el.children)
    if (c->local == local) return c.get();
  return nullptr;
}

// The codes and subcodes of a fault, outermost first: the Value of its Code and of each Subcode
// nested in it (SOAP 1.2), or its faultcode (SOAP 1.1). Nothing else of the fault or the body
// counts: a reason or a detail may quote any word.
QStringList fault_codes(const xml::Element& fault) {
  QStringList out;
  for (const xml::Element* code = child(fault, QLatin1String("Code")); code;
       code = child(*code, QLatin1String("Subcode")))
    if (const xml::Element* v = child(*code, QLatin1String("Value"))) out << local_part(v->text);
  if (const xml::Element* v = child(fault, QLatin1String("faultcode"))) out << local_part(v->text);
  return out;
}

// The fault's reason, as the device wrote it (SOAP 1.2 Reason, SOAP 1.1 faultstring).
QString reason_text(const xml::Element& fault) {
  const xml::Element* reason = child(fault, QLatin1String("Reason"));
  if (!reason) reason = child(fault, QLatin1String("faultstring"));
  return reason ? reason->all_text().trimmed() : QString();
}

// The codes by which devices say that the account or its token was refused: ONVIF's own, and
// those of WS-Security (a digest that fails, a token that is malformed or out of date).
bool account_code(const QString& code) {
  static const QStringList codes = {QStringLiteral("NotAuthorized"),     QStringLiteral("FailedAuthentication"),
                                    QStringLiteral("InvalidSecurity"),   QStringLiteral("InvalidSecurityToken"),
                                    QStringLiteral("FailedCheck"),       QStringLiteral("SecurityTokenUnavailable"),
                                    QStringLiteral("MessageExpired")};
  return codes.contains(code);
}

// The fault says the account was refused. An OperationProhibited is about the account only when
// it says so (some devices answer a wrong password "operation prohibited: not authorized");
// any other code names another cause (a bad argument, an action the device lacks).
bool refuses_account(const xml::Element& fault) {
  const QStringList codes = fault_codes(fault);
  if (std::any_of(codes.begin(), codes.end(), account_code)) return true;
  if (!codes.contains(QStringLiteral("OperationProhibited"))) return false;
  const QString text = reason_text(fault);
  return text.contains(QLatin1String("authoriz"), Qt::CaseInsensitive) ||
         text.contains(QLatin1String("authentic"), Qt::CaseInsensitive);
}

// The SOAP level's own codes, which say only which side failed.
bool generic_code(const QString& code) {
  static const QStringList codes = {QStringLiteral("Sender"), QStringLiteral("Receiver"), QStringLiteral("Client"),
                                    QStringLiteral("Server")};
  return codes.contains(code);
}

FaultCause cause_of(const xml::Element& fault) {
  const QStringList codes = fault_codes(fault);
  FaultCause cause = FaultCause::unnamed;
  for (const QString& code : codes) {
    if (generic_code(code)) continue;
    // ONVIF's ActionNotSupported and ServiceNotSupported, WS-Addressing's ActionNotSupported,
    // and the words vendors use for an operation or service they lack.
    if (code.contains(QLatin1String("NotSupported")) || code == QLatin1String("NoSuchService") ||
        code == QLatin1String("NotImplemented") || code == QLatin1String("UnknownAction"))
      return FaultCause::unsupported;
    if (code.startsWith(QLatin1String("InvalidArg"))) cause = FaultCause::argument;
    else if (cause == FaultCause::unnamed) cause = FaultCause::other;
  }
  if (cause != FaultCause::unnamed) return cause;
  // Codes that name no cause: the reason may ("Action not supported", "Method not implemented").
  static const QRegularExpression missing(
      QStringLiteral(R"(\b(?:not\s+supported|unsupported|not\s+implemented|no\s+such\s+(?:service|operation|action)|)"
                     R"(unknown\s+(?:action|operation|method))\b)"),
      QRegularExpression::CaseInsensitiveOption);
  return missing.match(reason_text(fault)).hasMatch() ? FaultCause::unsupported : FaultCause::unnamed;
}

// The operator reads a Vietnamese sentence for the fault's cause; the device's own codes and
// reason (mostly English) go to the log as the detail.
OnvifError fault_error(const xml::Element& fault) {
  const FaultCause cause = cause_of(fault);
  QString text;
  switch (cause) {
    case FaultCause::unsupported: text = QStringLiteral("Camera không hỗ trợ yêu cầu này."); break;
    case FaultCause::argument: text = QStringLiteral("Camera không nhận giá trị đã gửi."); break;
    default: text = QStringLiteral("Camera báo lỗi khi xử lý yêu cầu."); break;
  }
  const QString reason = reason_text(fault);
  const QString detail = fault_codes(fault).join(QLatin1Char('/')) + QStringLiteral(": ") +
                         (reason.isEmpty() ? QStringLiteral("(no reason)") : reason);
  return OnvifError(text, ErrorKind::fault).with_detail(outside::text(detail).toStdString()).with_cause(cause);
}

// The fault of a reply: the Fault in its envelope's Body, or the whole reply when a device sends
// the fault alone. An element of that name deeper in a reply is the reply's content.
const xml::Element* fault_of(const xml::Element& root) {
  if (root.local == QLatin1String("Fault")) return &root;
  if (root.local != QLatin1String("Envelope")) return nullptr;
  const xml::Element* body = child(root, QLatin1String("Body"));
  return body ? child(*body, QLatin1String("Fault")) : nullptr;
}

// An error reply's body as XML, blanks before its declaration allowed (devices write them);
// null for a body that is not XML.
std::unique_ptr<xml::Element> parse_error_body(const std::string& body) {
  const size_t start = body.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return nullptr;
  try {
    return xml::parse(std::string_view(body).substr(start));
  } catch (const xml::ParseError&) {
    return nullptr;
  }
}

// Device-service requests that only read, and that a device answers only with the account.
bool check_candidate(const QString& operation) {
  static const QStringList reads = {QStringLiteral("GetDeviceInformation"), QStringLiteral("GetCapabilities"),
                                    QStringLiteral("GetServices")};
  const QString device = QStringLiteral("http://www.onvif.org/ver10/device/wsdl/");
  return operation.startsWith(device) && reads.contains(operation.mid(device.size()));
}

}  // namespace

OnvifError Client::error_reply(long status, const std::string& body, const QString& operation,
                               bool with_account) const {
  const auto refused = [&] {
    if (with_account) forget_account();
    return OnvifError(CREDENTIALS_TEXT, ErrorKind::credentials).with_status(status);
  };
  const auto plain = [&] { return OnvifError(QStringLiteral("Lỗi HTTP %1").arg(status), ErrorKind::http).with_status(status); };
  if (status == 401) return refused();
  const auto root = parse_error_body(body);
  if (const xml::Element* fault = root ? fault_of(*root) : nullptr) {
    if (refuses_account(*fault)) return refused();
    // Cameras answer most refusals with 400 or 500 and a fault that says why.
    if ((status >= 200 && status <= 299) || status == 400 || status == 500) return fault_error(*fault).with_status(status);
    return plain();
  }
  // A bare error status (no fault that can be read, whatever the body holds) says nothing about
  // the account: it is the operation's own failure, before and after the account has worked.
  // Where the account works but has never done this operation, it is the operation the camera
  // does not take; where it did this operation before, a request that worked is asked once more,
  // and only that request's refusal of the account (401, a fault about the account) tells a
  // password changed on the camera.
  if ((status == 400 || status == 500) && with_account && account_proven()) {
    if (!operation_proven(operation))
      return OnvifError(unsupported_text(status), ErrorKind::http).with_status(status);
    if (!checking_ && refused_on_check(operation)) return refused();
  }
  return plain();
}

bool Client::refused_on_check(const QString& operation) const {
  const std::optional<QString> body = check_body(account_key(), operation);
  if (!body) return false;  // nothing known to work that could be asked: nothing says it was refused
  checking_ = true;
  struct Reset {
    const Client& c;
    ~Reset() { c.checking_ = false; }
  } reset{*this};
  try {
    exchange(device_url_, *body, operation_of(*body), true);
    return false;
  } catch (const OnvifError& e) {
    // Out of reach, garbled or failing the same way: nothing says the account was refused.
    return e.kind() == ErrorKind::credentials;
  }
}

std::string Client::post_once(const Post& request) const {
  const bool digest = request.auth && digest_known();
  for (int attempt = 0;; ++attempt) {
    http::Request req;
    req.method = "POST";
    req.url = request.url.toStdString();
    req.body = request.envelope().toStdString();
    req.has_body = true;
    req.headers = {{"Content-Type", request.content_type.toStdString()}};
    req.timeout_seconds = request.timeout_seconds;
    req.max_body_bytes = request.max_body_bytes;
    if (request.stoppable) req.stop = stop_;
    else req.deadline_seconds = 2 * request.timeout_seconds;
    const bool with_digest = digest || attempt > 0;
    if (with_digest) {
      // Never Basic: the account goes only as a digest.
      req.auth = http::Auth::digest_only;
      req.user = user_.toStdString();
      req.password = password_.toStdString();
    }
    http::Response reply;
    try {
      reply = http::perform(req);  // http::Cancelled passes on unchanged
    } catch (const http::NetworkError& e) {
      if (e.failure() == http::Failure::too_large)
        throw OnvifError(QStringLiteral("Camera trả lời quá dài."), ErrorKind::malformed).with_detail(e.what(), e.failure());
      const QString why = e.failure() == http::Failure::connect ? QStringLiteral("kiểm tra địa chỉ IP, cổng và mạng")
                                                                 : devices::network_text(e.failure());
      throw OnvifError(QStringLiteral("Không kết nối được ONVIF: ") + why + QLatin1Char('.'), ErrorKind::network)
          .with_detail(e.what(), e.failure());
    }
    // A device that accepts only HTTP Digest (as ONVIF lets devices do) challenges the request:
    // it is sent once more, with Digest and the same account.
    if (reply.status == 401 && reply.digest_challenge && request.auth && !with_digest) continue;
    if (reply.status >= 200 && reply.status <= 299) {
      if (with_digest && !digest) note_digest(device_url_);
      return std::move(reply.body);
    }
    throw error_reply(reply.status, reply.body, request.operation, request.auth);
  }
}

template <typename F>
auto Client::with_clock_retry(bool auth, F attempt) const -> decltype(attempt()) {
  const bool had_worked = auth && account_proven();
  try {
    return attempt();
  } catch (const OnvifError& e) {
    if (e.kind() != ErrorKind::credentials || !had_worked || !clock_moved()) throw;
  }
  return attempt();
}

std::string Client::post(const Post& request) const {
  std::string body = with_clock_retry(request.auth, [&] {
    std::string reply = post_once(request);
    // A fault sent with a success status says why the request failed, in the camera's words.
    if (reply.find("Fault") != std::string::npos) {
      OnvifError fault = error_reply(200, reply, request.operation, request.auth);
      if (fault.kind() != ErrorKind::http) throw fault;
    }
    return reply;
  });
  if (request.auth) note_worked(request.operation);
  return body;
}

std::unique_ptr<xml::Element> Client::exchange(const QString& url, const QString& body, const QString& operation,
                                               bool auth) const {
  Post req;
  req.url = url;
  req.envelope = [&] { return envelope(body, auth); };
  req.content_type = content_type(body);
  req.operation = operation;
  req.auth = auth;
  req.timeout_seconds = timeout_seconds_;
  const std::string reply = post_once(req);
  std::unique_ptr<xml::Element> root;
  try {
    root = xml::parse(reply);
  } catch (const xml::ParseError& e) {
    // The parser's own text (expat's, the depth limit) is for the log.
    throw OnvifError(QStringLiteral("Camera trả lời không đúng định dạng XML."), ErrorKind::malformed)
        .with_detail(e.what());
  }
  if (fault_of(*root)) throw error_reply(200, reply, operation, auth);
  if (auth) {
    note_worked(operation);
    if (url == device_url_ && check_candidate(operation)) remember_check(account_key(), operation, body);
  }
  return root;
}

bool Client::clock_moved() const {
  const std::chrono::microseconds before = offset();
  try {
    sync_time();
  } catch (const OnvifError&) {
    return false;
  }
  const auto moved = offset() - before;
  return moved >= std::chrono::seconds(1) || moved <= -std::chrono::seconds(1);
}

std::unique_ptr<xml::Element> Client::call(const QString& service_url, const QString& body, bool auth) const {
  const QString url = reach(service_url);
  auth = auth && !user_.isEmpty() && own_address(url);
  const QString operation = operation_of(body);
  return with_clock_retry(auth, [&] { return exchange(url, body, operation, auth); });
}

}  // namespace korvessa::onvif
