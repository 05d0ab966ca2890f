// The PullPoint exchange: create, pull, renew and unsubscribe in the event service's own envelope.
#include "core/events/pullpoint.h"

#include <QRegularExpression>
#include <QUuid>

#include "core/devices/http.h"
#include "core/devices/onvif.h"
#include "core/events/event_store.h"

namespace korvessa::events {

namespace {

const QString SOAP_NS = QStringLiteral("http://www.w3.org/2003/05/soap-envelope");
const QString ADDRESSING_NS = QStringLiteral("http://www.w3.org/2005/08/addressing");
const QString WSNT_NS = QStringLiteral("http://docs.oasis-open.org/wsn/b-2");
const QString DEVICE_NS = QStringLiteral("http://www.onvif.org/ver10/device/wsdl");
const QString SUBSCRIPTION_MANAGER = QStringLiteral("http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/");

const QString CREATE_ACTION = EVENTS_NS + QStringLiteral("/EventPortType/CreatePullPointSubscriptionRequest");
const QString PULL_ACTION = EVENTS_NS + QStringLiteral("/PullPointSubscription/PullMessagesRequest");
const QString RENEW_ACTION = SUBSCRIPTION_MANAGER + QStringLiteral("RenewRequest");
const QString UNSUBSCRIBE_ACTION = SUBSCRIPTION_MANAGER + QStringLiteral("UnsubscribeRequest");

const QString CAPABILITIES_BODY =
    QStringLiteral("<tds:GetCapabilities><tds:Category>Events</tds:Category></tds:GetCapabilities>");
const QString CREATE_BODY = QStringLiteral(
    "<tev:CreatePullPointSubscription><tev:InitialTerminationTime>PT600S</tev:InitialTerminationTime>"
    "</tev:CreatePullPointSubscription>");
const QString PULL_BODY = QStringLiteral(
    "<tev:PullMessages><tev:Timeout>PT5S</tev:Timeout><tev:MessageLimit>50</tev:MessageLimit></tev:PullMessages>");
const QString RENEW_BODY =
    QStringLiteral("<wsnt:Renew><wsnt:TerminationTime>PT600S</wsnt:TerminationTime></wsnt:Renew>");
const QString UNSUBSCRIBE_BODY = QStringLiteral("<wsnt:Unsubscribe/>");

const QString ACCOUNT_REFUSED = QStringLiteral("sai tài khoản/mật khẩu");
const QString NO_EVENTS = QStringLiteral("camera không hỗ trợ sự kiện ONVIF");
const QString NOT_SUBSCRIBED = QStringLiteral("không đăng ký được sự kiện");
const QString UNREADABLE_PULL = QStringLiteral("camera trả sự kiện không đọc được");

// Depth-first, document order, `el` itself first.
const xml::Element* first_where(const xml::Element& el, const auto& pred) {
  if (pred(el)) return &el;
  for (const auto& child : el.children)
    if (const xml::Element* found = first_where(*child, pred)) return found;
  return nullptr;
}

const xml::Element* child_named(const xml::Element& el, const QString& local) {
  for (const auto& child : el.children)
    if (child->local == local) return child.get();
  return nullptr;
}

QString decode_references(QString text) {
  text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
      .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
      .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
      .replace(QStringLiteral("&apos;"), QStringLiteral("'"))
      .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  return text;
}

}  // namespace

std::optional<QString> events_address(const xml::Element& reply) {
  const xml::Element* events = first_where(reply, [](const xml::Element& e) {
    const xml::Element* x = e.local == QLatin1String("Events") ? child_named(e, QStringLiteral("XAddr")) : nullptr;
    return x && !x->text.trimmed().isEmpty();
  });
  if (events) return child_named(*events, QStringLiteral("XAddr"))->text.trimmed();
  // Cameras that answer with a bare list of addresses: the first one.
  const xml::Element* any = first_where(reply, [](const xml::Element& e) {
    return e.local.endsWith(QLatin1String("XAddr")) && !e.text.trimmed().isEmpty();
  });
  if (any) return any->text.trimmed();
  return std::nullopt;
}

std::optional<QString> subscription_address(const std::string& reply) {
  try {
    const auto root = xml::parse(reply);
    const xml::Element* body =
        first_where(*root, [](const xml::Element& e) { return e.local == QLatin1String("Body"); });
    const xml::Element* ref = body ? first_where(*body, [](const xml::Element& e) {
      return e.local == QLatin1String("SubscriptionReference");
    })
                                   : nullptr;
    const xml::Element* address = ref ? child_named(*ref, QStringLiteral("Address")) : nullptr;
    if (!address || address->text.trimmed().isEmpty()) return std::nullopt;
    return address->text.trimmed();
  } catch (const xml::ParseError&) {
  }
  // A reply that is not well-formed XML: the first address element of its body, as text.
  const QString text = QString::fromUtf8(reply);
  const qsizetype body = text.indexOf(QRegularExpression(QStringLiteral("<(?:\\w+:)?Body[\\s>]")));
  if (body < 0) return std::nullopt;
  static const QRegularExpression address(QStringLiteral("Address>\\s*([^<\\s]+)\\s*<"));
  const auto m = address.match(text, body);
  if (!m.hasMatch()) return std::nullopt;
  return decode_references(m.captured(1));
}

std::optional<std::vector<bool>> motion_states(const QString& reply, std::size_t* messages) {
  std::unique_ptr<xml::Element> root;
  try {
    root = xml::parse(reply.toStdString());
  } catch (const xml::ParseError&) {
    return std::nullopt;  // not a notification list at all
  }
  if (!root->find_local(QStringLiteral("PullMessagesResponse"))) return std::nullopt;
  std::vector<bool> states;
  const auto all = root->find_all_local(QStringLiteral("NotificationMessage"));
  if (messages) *messages = all.size();
  for (const xml::Element* msg : all) {
    const xml::Element* topic_el = msg->find_local(QStringLiteral("Topic"));
    const QString topic = topic_el ? topic_el->all_text().trimmed() : QString();
    const QString last = topic.mid(topic.lastIndexOf(QLatin1Char('/')) + 1);
    const bool motion = topic.contains(QLatin1String("MotionAlarm")) ||
                        topic.contains(QLatin1String("CellMotionDetector")) || last.contains(QLatin1String("Motion"));
    if (!motion) continue;
    for (const xml::Element* item : msg->find_all_local(QStringLiteral("SimpleItem"))) {
      const QString name = item->attribute(QStringLiteral("Name")).value_or(QString());
      if (name != QLatin1String("State") && name != QLatin1String("IsMotion")) continue;
      states.push_back(item->attribute(QStringLiteral("Value")).value_or(QString()).trimmed().toLower() ==
                       QLatin1String("true"));
      break;  // one state per message
    }
  }
  return states;
}

PullPoint::PullPoint(std::shared_ptr<const config::Camera> cam, std::stop_token stop, PullTimeouts timeouts)
    : cam_(std::move(cam)), stop_(std::move(stop)), timeouts_(timeouts) {}

PullPoint::~PullPoint() = default;

QString PullPoint::envelope(const QString& url, const QString& action, const QString& body) const {
  return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"%1\" xmlns:a=\"%2\" "
                        "xmlns:tev=\"%3\" xmlns:wsnt=\"%4\" xmlns:tds=\"%5\"><s:Header>")
             .arg(SOAP_NS, ADDRESSING_NS, EVENTS_NS, WSNT_NS, DEVICE_NS) +
         // The account goes only to the camera's own host, whatever address its replies name.
         (client_ && !client_->user().isEmpty() && client_->own_address(client_->reach(url)) ? client_->security()
                                                                                            : QString()) +
         QStringLiteral("<a:Action s:mustUnderstand=\"1\">") + action + QStringLiteral("</a:Action>") +
         QStringLiteral("<a:MessageID>urn:uuid:") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
         QStringLiteral("</a:MessageID><a:To s:mustUnderstand=\"1\">") + xml::escape(url) +
         QStringLiteral("</a:To></s:Header><s:Body>") + body + QStringLiteral("</s:Body></s:Envelope>");
}

onvif::Client& PullPoint::client() const {
  // Before the first subscription (a request made on its own): a client of the camera as
  // configured, whose account goes only to the camera's own host.
  if (!client_) {
    const config::Camera& cam = *cam_;
    client_ = std::make_unique<onvif::Client>(cam.host, cam.onvif_port, cam.username, cam.password(), CLIENT_TIMEOUT);
    client_->set_stop(stop_);
  }
  return *client_;
}

QString PullPoint::soap(const QString& url, const QString& action, const QString& body, double timeout,
                        bool stoppable) const {
  const onvif::Client& c = client();
  onvif::Client::Post req;
  req.url = c.reach(url);
  req.auth = !c.user().isEmpty() && c.own_address(req.url);
  req.envelope = [&] { return envelope(url, action, body); };
  req.content_type = QStringLiteral("application/soap+xml; charset=utf-8; action=\"") + action + QLatin1Char('"');
  req.operation = action;
  req.timeout_seconds = timeout;
  req.max_body_bytes = MAX_REPLY_BYTES;
  req.stoppable = stoppable;
  try {
    // The status and the fault's own codes decide, read as the client reads its replies.
    return QString::fromUtf8(c.post(req));  // http::Cancelled passes on unchanged
  } catch (const onvif::OnvifError& e) {
    if (e.kind() == onvif::ErrorKind::credentials) throw AuthError(ACCOUNT_REFUSED.toStdString());
    if (e.kind() == onvif::ErrorKind::http) throw EventServiceError("HTTP " + std::to_string(e.status()));
    throw;  // a fault (told by its cause), a failed exchange: the client's own message
  }
}

void PullPoint::subscribe() {
  // A new subscription follows the end of the old one: a camera keeps each for its whole term.
  // At a stop the watcher's own last step ends it.
  if (!stop_.stop_requested()) unsubscribe();
  const config::Camera& cam = *cam_;
  client_ = std::make_unique<onvif::Client>(cam.host, cam.onvif_port, cam.username, cam.password(), CLIENT_TIMEOUT);
  client_->set_stop(stop_);
  // Whatever a device answers an account that has never worked here may be its refusal: a
  // device that answers a wrong account with a bare 400 would otherwise count a failed login at
  // every back-off. Only the account's first requests can meet it: once one has worked, the
  // account is proven for the rest.
  const auto account_not_working = [&](const onvif::OnvifError& e) {
    const bool refusal = e.kind() == onvif::ErrorKind::http ||
                         (e.kind() == onvif::ErrorKind::fault && e.cause() == onvif::FaultCause::unnamed);
    return refusal && !client_->user().isEmpty() && !client_->account_proven();
  };
  std::unique_ptr<xml::Element> caps;
  try {
    client_->sync_time();
    caps = client_->call(client_->device_url(), CAPABILITIES_BODY);
  } catch (const onvif::OnvifError& e) {
    // One text for a refused account, whichever request the camera refused.
    if (e.kind() == onvif::ErrorKind::credentials) throw AuthError(ACCOUNT_REFUSED.toStdString());
    if (account_not_working(e)) throw AccountNotWorking(e.what(), e.detail());
    throw;
  }
  const auto xaddr = events_address(*caps);
  if (!xaddr) throw NoEventService(NO_EVENTS.toStdString());
  QString reply;
  try {
    reply = soap(*xaddr, CREATE_ACTION, CREATE_BODY);
  } catch (const onvif::OnvifError& e) {
    // A camera that lacks the operation or the service says so with a fault, on a success status
    // or an error one: it has no events to follow.
    if (e.kind() == onvif::ErrorKind::fault && e.cause() == onvif::FaultCause::unsupported)
      throw NoEventService(NO_EVENTS.toStdString(), e.detail());
    if (account_not_working(e)) throw AccountNotWorking(e.what(), e.detail());
    throw;
  }
  const auto address = subscription_address(reply.toStdString());
  if (!address) throw NoEventService(NOT_SUBSCRIBED.toStdString());
  sub_addr_ = *address;
}

bool PullPoint::device_answers() const {
  const onvif::Client& c = client();
  const QString body = QStringLiteral("<tds:GetSystemDateAndTime/>");
  onvif::Client::Post req;
  req.url = c.device_url();
  req.auth = false;
  req.envelope = [&] { return c.envelope(body, false); };
  req.content_type = onvif::Client::content_type(body);
  req.operation = onvif::Client::operation_of(body);
  req.timeout_seconds = timeouts_.answer;
  try {
    c.post(req);  // http::Cancelled passes on
    return true;
  } catch (const onvif::OnvifError& e) {
    return e.kind() != onvif::ErrorKind::network;  // a refusal is an answer too
  }
}

std::vector<bool> PullPoint::pull(std::size_t* messages) {
  QString reply;
  try {
    reply = soap(sub_addr_, PULL_ACTION, PULL_BODY, timeouts_.pull);
  } catch (const onvif::OnvifError& e) {
    if (e.kind() != onvif::ErrorKind::network || e.failure() != http::Failure::timeout || !device_answers()) throw;
    // The camera held the pull past its time-out and is there: nothing happened meanwhile.
    if (messages) *messages = 0;
    return {};
  }
  auto states = motion_states(reply, messages);
  if (!states) throw EventServiceError(UNREADABLE_PULL.toStdString());
  return std::move(*states);
}

void PullPoint::renew() { soap(sub_addr_, RENEW_ACTION, RENEW_BODY); }

void PullPoint::unsubscribe() noexcept {
  if (sub_addr_.isEmpty()) return;
  try {
    soap(sub_addr_, UNSUBSCRIBE_ACTION, UNSUBSCRIBE_BODY, UNSUBSCRIBE_TIMEOUT, false);
  } catch (...) {
  }
  sub_addr_.clear();
}

}  // namespace korvessa::events
