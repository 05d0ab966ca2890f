#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "core/devices/xml.h"
#include "core/model/config.h"

namespace korvessa::onvif {
class Client;
}

// The wire side of the ONVIF event watcher: a PullPoint subscription on the camera's event
// service, in a SOAP 1.2 envelope of its own with WS-Addressing headers and the ONVIF client's
// WS-Security header. One object per watcher, used on its thread only.
namespace korvessa::events {

inline const QString EVENTS_NS = QStringLiteral("http://www.onvif.org/ver10/events/wsdl");

// The camera offers no event service, or refuses to make a subscription (the operation or the
// service is not there): a camera in automatic mode then changes to software detection. `detail`:
// the device's own words, for the log.
class NoEventService : public std::runtime_error {
 public:
  explicit NoEventService(const std::string& message, std::string detail = {})
      : std::runtime_error(message), detail_(std::move(detail)) {}
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

// The camera refused a request that carried an account which has not worked on it in this
// process (a bare 400, a fault that names no cause): whatever the refusal looks like it may be the
// account, so the watcher asks again only after the refused account's wait. The message tells
// what happened ("Lỗi HTTP 400"); `detail`, the device's own words, is for the log.
class AccountNotWorking : public std::runtime_error {
 public:
  explicit AccountNotWorking(const std::string& message, std::string detail = {})
      : std::runtime_error(message), detail_(std::move(detail)) {}
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

// Any other failure of the exchange that carries a message for the operator ("HTTP 500", ...).
class EventServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr double SOAP_TIMEOUT = 10;         // an event-service request
inline constexpr double PULL_TIMEOUT = 20;         // a pull (the camera holds it up to 5 s)
inline constexpr double ANSWER_TIMEOUT = 8;        // whether a device answers after a pull timed out
inline constexpr double PULL_HOLD = 5;             // the time-out each pull asks for (PT5S)
// The unsubscribe is the last step of a stop, which must not wait on a slow camera: a camera that
// answers at all answers it at once, and one that does not lets the subscription lapse.
inline constexpr double UNSUBSCRIBE_TIMEOUT = 1;  // connecting and each wait; 2 s in all
inline constexpr double CLIENT_TIMEOUT = 8;        // the device-service requests of a subscription
inline constexpr size_t MAX_REPLY_BYTES = size_t(4) << 20;  // a pull of 50 messages is some KB

// The waits of a pull and of the check that follows one left unanswered (tests shorten them).
struct PullTimeouts {
  double pull = PULL_TIMEOUT;
  double answer = ANSWER_TIMEOUT;
};

class PullPoint {
 public:
  explicit PullPoint(std::shared_ptr<const config::Camera> cam, std::stop_token stop = {},
                     PullTimeouts timeouts = {});
  ~PullPoint();

  // Ends the subscription held before, if any (unsubscribe()), then makes a new client (the
  // camera's account read afresh), learns the camera's clock, finds the events address and
  // creates a subscription. Throws AuthError (a refused account, the same text as soap()'s),
  // AccountNotWorking (any other refusal of the account's first requests while it has not worked
  // here), NoEventService (no events address; a create refused as an operation or service the
  // camera lacks), EventServiceError, onvif::OnvifError, http::Cancelled.
  void subscribe();
  // One pull: the motion states of the reply, in order (and, when asked, how many messages of
  // any topic it held). A reply that cannot be read is a failed pull (EventServiceError), never
  // an empty one: the stretch it stands for was not watched. A pull left unanswered within its
  // time-out by a device that still answers (its device service, within the answer time-out,
  // with anything at all) was held past that time-out: an empty pull. One whose device answers
  // nothing fails as the exchange did.
  std::vector<bool> pull(std::size_t* messages = nullptr);
  // Asks for another 600 s.
  void renew();
  // Ends the subscription when there is one, within 2 s whatever the camera does (it is
  // sent after the stop, so the stop token does not cut it); never fails.
  void unsubscribe() noexcept;
  // Forgets the subscription without ending it (the camera lets it lapse): after a refused
  // account, which an unsubscribe would carry again.
  void abandon() { sub_addr_.clear(); }
  const QString& address() const { return sub_addr_; }

  // One exchange with the event service through the client's post() (HTTP Digest when the camera
  // asks for it, error replies read by the client's error_reply(): a 401 or a fault by its codes
  // only, a bare 400/500 the request's own failure, checked once with one that needs the account
  // when the request worked before); the reply body. Throws AuthError (a refused account, always
  // "sai tài khoản/mật khẩu"), EventServiceError ("HTTP <n>"),
  // onvif::OnvifError (a fault, also on a success status: its cause() and a Vietnamese sentence
  // for it, the device's words as the detail; a failed
  // exchange, kind network, curl's text as its detail), http::Cancelled. A refused account that
  // had worked here reads the camera's clock again and, when it moved, is asked once more.
  // `url` is reached as the client's reach() says.
  // `stoppable` false: the stop token does not end it (the unsubscribe), and the whole exchange
  // is held to twice `timeout`.
  QString soap(const QString& url, const QString& action, const QString& body, double timeout = SOAP_TIMEOUT,
               bool stoppable = true) const;
  // The envelope of one request (security header from the current client, or none).
  QString envelope(const QString& url, const QString& action, const QString& body) const;

 private:
  // The device service answers a request without the account within the answer time-out.
  bool device_answers() const;
  std::shared_ptr<const config::Camera> cam_;
  std::stop_token stop_;
  PullTimeouts timeouts_;
  // The client of the current subscription (made by the first request when there is none yet).
  onvif::Client& client() const;
  mutable std::unique_ptr<onvif::Client> client_;
  QString sub_addr_;
};

// The events address of a capabilities reply: tt:Events/tt:XAddr when present, else the first
// non-empty element whose local name ends with "XAddr"; none when there is none.
std::optional<QString> events_address(const xml::Element& reply);
// The subscription manager's address of a create reply, taken from the body's
// SubscriptionReference (never from a header); none when there is none.
std::optional<QString> subscription_address(const std::string& reply);
// The motion states of a pull reply, in order: one per motion notification that carries a
// SimpleItem named State or IsMotion (attributes in any order, either quote, any prefix);
// nullopt for a reply that cannot be read (not XML, nested too deep, or no PullMessagesResponse).
std::optional<std::vector<bool>> motion_states(const QString& reply, std::size_t* messages = nullptr);

}  // namespace korvessa::events
