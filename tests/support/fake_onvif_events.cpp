/*
 * Plays the event side of an ONVIF camera over HTTP, building SOAP replies as plain strings. Each
 * request enters through handle(), which takes the mutex and lets locked_handle() pick the reply
 * from the operation name, the path and the switches a test has set. The clock is answered before
 * the account check, and the other operations after it. A client creates a subscription at the
 * event service, then pulls, renews and unsubscribes at the address that reply names. Once a pull
 * is answered, handle() runs the test's hook and any idle wait with the mutex released.
 */
#include "support/fake_onvif_events.h"

#include "support/fake_onvif.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <chrono>
#include <cmath>
#include <thread>

namespace korvessa::testing {

namespace {

const char* EVENTS_PATH = "/onvif/event_service";
// Compared with the whole request path, query included, so a client that drops the query or leaves
// the ampersand escaped does not reach the subscription.
const char* SUBSCRIPTION_PATH = "/onvif/subscription?id=7&key=x";

std::string envelope(const std::string& body, const std::string& header = {}) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:wsa5=\"http://www.w3.org/2005/08/addressing\" xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
         "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" "
         "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" xmlns:tns1=\"http://www.onvif.org/ver10/topics\">"
         "<env:Header>" + header + "</env:Header><env:Body>" + body + "</env:Body></env:Envelope>";
}

// A fault in its envelope, or the Fault element alone as some devices send it; without a subcode,
// the Receiver code alone.
std::string fault(const std::string& subcode, bool alone = false, const std::string& reason = "refused") {
  // An unsupported operation or an empty subcode counts as the device's failure (Receiver); any
  // other subcode, such as ter:NotAuthorized, blames the request (Sender).
  const std::string code = subcode == "ter:ActionNotSupported" || subcode.empty() ? "env:Receiver" : "env:Sender";
  // Without the envelope nothing else declares the env prefix, so the lone element has to do so
  // itself to stay well-formed.
  const std::string ns = alone ? " xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"" : "";
  const std::string sub =
      subcode.empty() ? "" : "<env:Subcode><env:Value>" + subcode + "</env:Value></env:Subcode>";
  const std::string f = "<env:Fault" + ns + "><env:Code><env:Value>" + code + "</env:Value>" + sub +
                        "</env:Code><env:Reason><env:Text xml:lang=\"en\">" + reason +
                        "</env:Text></env:Reason></env:Fault>";
  return alone ? f : envelope(f);
}

// Returns the first capture group of the first match, or an empty string when nothing matches, so
// a missing value and an empty one look the same.
std::string capture(const std::string& text, const char* pattern) {
  const auto m = QRegularExpression(QString::fromLatin1(pattern)).match(QString::fromStdString(text));
  return m.hasMatch() ? m.captured(1).toStdString() : std::string();
}

std::string message(bool on) {
  return "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet\">"
         "tns1:RuleEngine/CellMotionDetector/Motion</wsnt:Topic><wsnt:Message><tt:Message UtcTime=\"2026-10-08T09:15:02Z\" "
         "PropertyOperation=\"Changed\"><tt:Source><tt:SimpleItem Name=\"VideoSourceConfigurationToken\" Value=\"vs\"/>"
         "</tt:Source><tt:Data><tt:SimpleItem Name=\"IsMotion\" Value=\"" + std::string(on ? "true" : "false") +
         "\"/></tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>";
}

}  // namespace

// server_ is declared last in the class, so the fields its handler reads are built before it and
// destroyed after it. Keep that order when adding fields.
FakeOnvifEvents::FakeOnvifEvents() : server_([this](const HttpRequest& r) { return handle(r); }) {}

void FakeOnvifEvents::script(std::vector<bool> states) {
  std::lock_guard lock(mutex);
  pulls.push_back(std::move(states));
}

// Call with the mutex held: the check remembers nonces in nonces_, so checking the same envelope a
// second time fails.
bool FakeOnvifEvents::authorised(const std::string& env) {
  return username_token_ok(env, user, password, nonces_, clock_offset_seconds);
}

// Works in two phases: the reply and all changes of state are made under the lock, then the hook
// and the wait run without it, before the reply is returned.
HttpReply FakeOnvifEvents::handle(const HttpRequest& req) {
  bool pulled = false;
  bool idle = false;
  HttpReply reply = [&] {
    std::lock_guard lock(mutex);
    if (silent) return HttpReply::silence();
    // Read before locked_handle() takes a batch off the queue; afterwards, the pull that used the
    // last batch would look idle too. A scripted empty batch is not idle, so it is answered
    // without the wait.
    idle = pulls.empty() && !repeats_state;
    return locked_handle(req, pulled);
  }();
  if (pulled) {
    std::function<void()> hook;
    int hold_ms = 0;
    {
      // The hook is copied under the lock but called outside it, because std::mutex is not
      // recursive and a hook that calls script() would deadlock.
      std::lock_guard lock(mutex);
      hook = on_pull;
      hold_ms = idle ? idle_hold_ms : 0;
    }
    if (hook) hook();
    // An idle camera holds a pull until something happens or its time-out passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
  }
  return reply;
}

// Needs the mutex held by the caller. Sets `pulled` only for a pull that gets a 200; the order of
// the checks below decides which switch wins.
HttpReply FakeOnvifEvents::locked_handle(const HttpRequest& req, bool& pulled) {
  const std::vector<std::pair<std::string, std::string>> type{{"Content-Type", "application/soap+xml; charset=utf-8"}};
  const std::string op = soap_operation(req.body);
  if (op == "GetSystemDateAndTime") {
    // The offset is cut to whole seconds: 7200 turns 09:15:02 into 11:15:02, while 0.9 adds
    // nothing.
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(qint64(clock_offset_seconds));
    return {200, envelope("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:UTCDateTime><tt:Date><tt:Year>" +
                          std::to_string(now.date().year()) + "</tt:Year><tt:Month>" + std::to_string(now.date().month()) +
                          "</tt:Month><tt:Day>" + std::to_string(now.date().day()) + "</tt:Day></tt:Date><tt:Time><tt:Hour>" +
                          std::to_string(now.time().hour()) + "</tt:Hour><tt:Minute>" + std::to_string(now.time().minute()) +
                          "</tt:Minute><tt:Second>" + std::to_string(now.time().second()) +
                          "</tt:Second></tt:Time></tt:UTCDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>"),
            type};
  }
  // Every path but the device service counts here, so requests to the subscription address are
  // recorded as well.
  const bool event_service = req.path != "/onvif/device_service";
  if (event_service) {
    actions.push_back(capture(req.header("content-type"), "action=\"([^\"]*)\""));
    paths.push_back(req.path);
    // Comes before the account check, so such a request uses up no nonce and does not raise
    // `refused`.
    if (event_status)
      return {event_status,
              event_status == 401 || event_status_bare ? "" : fault("ter:InvalidArgVal", faults_alone, fault_reason),
              type};
  }
  if (digest_only) {
    if (!digest_ok(req, user, password)) return digest_challenge();
  } else if (!authorised(req.body)) {
    ++refused;
    return {400, bare_refusals ? "" : fault("ter:NotAuthorized", faults_alone), type};
  }
  if (op == "GetCapabilities" && !capabilities_fault.empty())
    return {500, fault(capabilities_fault, faults_alone, fault_reason), type};
  if (op == "GetCapabilities") {
    // The analytics address comes first: only the events address may be taken.
    const std::string events = has_events ? "<tt:Events><tt:XAddr>" + base() + EVENTS_PATH +
                                                "</tt:XAddr><tt:WSSubscriptionPolicySupport>false"
                                                "</tt:WSSubscriptionPolicySupport></tt:Events>"
                                          : "";
    return {200, envelope("<tds:GetCapabilitiesResponse><tds:Capabilities>" +
                          (has_events ? "<tt:Analytics><tt:XAddr>" + base() + "/onvif/analytics</tt:XAddr></tt:Analytics>"
                                      : std::string()) +
                          events + "</tds:Capabilities></tds:GetCapabilitiesResponse>"),
            type};
  }
  // Tested before the path and before the counter, so a scripted failure applies at any address
  // and leaves `subscriptions` unchanged.
  if (op == "CreatePullPointSubscription" && create_status)
    return {create_status, fault(create_fault_code, faults_alone, fault_reason), type};
  if (op == "CreatePullPointSubscription" && req.path == EVENTS_PATH) {
    ++subscriptions;
    // The reply's header carries an address of its own, which is not the subscription's.
    const std::string header = "<wsa5:ReplyTo><wsa5:Address>" + base() + "/onvif/not-here</wsa5:Address></wsa5:ReplyTo>";
    // The address is padded with blanks and its ampersand is escaped, so a client must trim and
    // unescape it to arrive at SUBSCRIPTION_PATH.
    return {200, envelope("<tev:CreatePullPointSubscriptionResponse><tev:SubscriptionReference><wsa5:Address> " +
                          base() + "/onvif/subscription?id=7&amp;key=x </wsa5:Address></tev:SubscriptionReference>"
                          "<wsnt:CurrentTime>2026-10-08T09:15:00Z</wsnt:CurrentTime><wsnt:TerminationTime>"
                          "2026-10-08T09:25:00Z</wsnt:TerminationTime></tev:CreatePullPointSubscriptionResponse>",
                          header),
            type};
  }
  // From here on only the subscription address is served; a create request sent to a wrong path
  // also ends here.
  if (req.path != SUBSCRIPTION_PATH) return {400, fault("ter:InvalidArgVal"), type};
  // Leaves `pulled` false and the queue and pull count untouched, so no hook runs and the scripted
  // batch waits for the next successful pull.
  if (op == "PullMessages" && bare_500_pulls > 0) {
    --bare_500_pulls;
    return {500, ""};
  }
  if (op == "PullMessages") {
    pulled = true;
    // The count goes up first, so numbering starts at 1. A raw reply takes no batch: with batches
    // A and B and a raw reply for pull 2, pulls 1 to 3 give A, the raw body, B.
    if (auto raw = raw_pulls.find(++pulls_answered); raw != raw_pulls.end()) return {200, raw->second, type};
    std::string messages;
    if (!pulls.empty()) {
      for (bool on : pulls.front()) messages += message(on);
      pulls.pop_front();
    }
    if (repeats_state)
      messages += "<wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/tev/topicExpression/"
                  "ConcreteSet\">tns1:Device/Trigger/DigitalInput</wsnt:Topic><wsnt:Message><tt:Message "
                  "UtcTime=\"2026-10-08T09:15:02Z\" PropertyOperation=\"Initialized\"><tt:Data><tt:SimpleItem "
                  "Name=\"LogicalState\" Value=\"false\"/></tt:Data></tt:Message></wsnt:Message>"
                  "</wsnt:NotificationMessage>";
    return {200, envelope("<tev:PullMessagesResponse><tev:CurrentTime>2026-10-08T09:15:00Z</tev:CurrentTime>"
                          "<tev:TerminationTime>2026-10-08T09:25:00Z</tev:TerminationTime>" + messages +
                          "</tev:PullMessagesResponse>"),
            type};
  }
  if (op == "Renew") {
    ++renewals;
    return {200, envelope("<wsnt:RenewResponse/>"), type};
  }
  if (op == "Unsubscribe") {
    ++unsubscribes;
    return {200, envelope("<wsnt:UnsubscribeResponse/>"), type};
  }
  return {400, fault("ter:ActionNotSupported"), type};
}

}  // namespace korvessa::testing
