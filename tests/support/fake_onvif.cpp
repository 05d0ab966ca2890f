/*
 * Plays an ONVIF device: SOAP requests are answered from XML snippets that a test sets up and that
 * the Set, Create and Delete operations change. handle is the way in: under the mutex it records
 * the request, applies the fault mode, checks the account and calls answer. That serves the device
 * operations and passes others to answer_media and answer_ptz, which return nullopt for what is
 * not theirs. Exceptions on the way become HTTP error replies. The free functions that read
 * envelopes and check tokens need no FakeOnvif.
 */
#include "support/fake_onvif.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

#include "core/devices/xml.h"

namespace korvessa::testing {

namespace {

// Declares tt, tds, trt and ter for all replies. The tr2 and tptz prefixes are missing here, so
// answer_media and answer_ptz declare them on their response elements.
std::string envelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
         "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:ter=\"http://www.onvif.org/ver10/error\">\n"
         "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The reason is wrapped in line breaks and spaces, so a client has to trim it before showing or
// comparing it.
std::string fault(const std::string& subcode, const std::string& reason) {
  return envelope("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>"
                  "<SOAP-ENV:Subcode><SOAP-ENV:Value>" + subcode + "</SOAP-ENV:Value></SOAP-ENV:Subcode>"
                  "</SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">\n  " + reason +
                  "\n</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>");
}

// Gives the first group of the first match; no match and an empty group both come back as an empty
// string.
std::string capture(const std::string& text, const char* pattern) {
  const auto m = QRegularExpression(QString::fromLatin1(pattern)).match(QString::fromStdString(text));
  return m.hasMatch() ? m.captured(1).toStdString() : std::string();
}

// The device refuses the request itself (as refused_ops and bare_refusals say).
struct Refusal {};

const std::string TT = "http://www.onvif.org/ver10/schema";
const std::string TRT = "http://www.onvif.org/ver10/media/wsdl";
const std::string TR2 = "http://www.onvif.org/ver20/media/wsdl";
const std::string TPTZ = "http://www.onvif.org/ver20/ptz/wsdl";
const xml::Namespaces NSS = {{"tt", QString::fromStdString(TT)},
                             {"trt", QString::fromStdString(TRT)},
                             {"tr2", QString::fromStdString(TR2)},
                             {"tptz", QString::fromStdString(TPTZ)}};

// An element written with the device's prefixes, parsed on its own.
std::unique_ptr<xml::Element> element_of(const std::string& text) {
  // The wrapper declares the prefixes that the stored snippets use without declaring them. Only
  // the first child is handed out, and an empty text makes at(0) throw.
  auto wrapper = xml::parse("<w xmlns:tt=\"" + TT + "\" xmlns:trt=\"" + TRT + "\" xmlns:tr2=\"" + TR2 +
                            "\" xmlns:tptz=\"" + TPTZ + "\">" + text + "</w>");
  return std::move(wrapper->children.at(0));
}

// A camera that counts the GOP in time: a configuration sent with a new frame rate gets the old
// GOP's length in seconds at that rate (Media2 keeps it as an attribute, Media1 as an element).
void keep_gop_seconds(const xml::Element& old, xml::Element& sent) {
  const auto fps_of = [](const xml::Element& e) {
    const xml::Element* f = e.find_local("FrameRateLimit");
    // 0 stands for a missing or unreadable frame rate; the check below then leaves the GOP alone.
    return f ? f->text.trimmed().toInt() : 0;
  };
  const int old_fps = fps_of(old), new_fps = fps_of(sent);
  if (old_fps <= 0 || new_fps <= 0 || old_fps == new_fps) return;
  const xml::Element* old_gov_element = old.find_local("GovLength");
  const int old_gov = old.attribute("GovLength") ? old.attribute("GovLength")->toInt()
                      : old_gov_element          ? old_gov_element->text.trimmed().toInt()
                                                 : 0;
  // Adding half of old_fps rounds to the nearest whole number: a GOP of 50 at 30 fps, sent with 25
  // fps, becomes (1250 + 15) / 30 = 42, where plain division would give 41.
  const QString gov = QString::number((old_gov * new_fps + old_fps / 2) / old_fps);
  // The length goes back in the form the client sent. A configuration with neither form stays
  // without one.
  if (sent.attribute("GovLength")) sent.set_attribute("GovLength", gov);
  else if (auto* e = const_cast<xml::Element*>(sent.find_local("GovLength"))) e->text = gov;
}

// The element as text under another name (the wire names a stored OSD "OSDs", a received
// Configuration "Configurations").
std::string renamed(const xml::Element& el, const std::string& ns, const char* local, const char* prefix) {
  // Renames a clone, so the caller's element keeps its name. Just the outer element changes; its
  // children stay as they are.
  auto copy = el.clone();
  copy->ns = QString::fromStdString(ns);
  copy->local = QString::fromLatin1(local);
  copy->prefix = QString::fromLatin1(prefix);
  return xml::serialize(*copy);
}

std::string token_of(const xml::Element& el) {
  return el.attribute("token").value_or(QString()).toStdString();
}

// The operation element of a request (the first child of the SOAP body); null for a request that
// is not well-formed.
std::unique_ptr<xml::Element> operation_of(const std::string& env) {
  std::unique_ptr<xml::Element> root;
  try {
    root = xml::parse(env);
  } catch (const xml::ParseError&) {
    return nullptr;
  }
  // Null also results when the envelope has no SOAP 1.2 Body or an empty one.
  const xml::Element* body = root->find("s:Body", {{"s", "http://www.w3.org/2003/05/soap-envelope"}});
  // Cloned because the tree that holds the element is destroyed with root on return.
  return body && !body->children.empty() ? body->children.front()->clone() : nullptr;
}

}  // namespace

FakeOnvif::FakeOnvif(const std::string& ipv4) : server_([this](const HttpRequest& r) { return handle(r); }, ipv4) {}

namespace {

const QString SOAP_NS = QStringLiteral("http://www.w3.org/2003/05/soap-envelope");
const QString WSSE_NS =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd");
const QString WSU_NS =
    QStringLiteral("http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd");

std::unique_ptr<xml::Element> parsed(const std::string& text) {
  try {
    return xml::parse(text);
  } catch (const xml::ParseError&) {
    return nullptr;
  }
}

}  // namespace

// Gives the local name without its namespace, so a Media1 and a Media2 call of the same name look
// alike here; answer_media tells them apart. Empty when the text is not a SOAP 1.2 envelope or its
// body has no element.
std::string soap_operation(const std::string& env) {
  const auto root = parsed(env);
  if (!root || root->ns != SOAP_NS || root->local != QLatin1String("Envelope")) return {};
  const xml::Element* body = root->find("s:Body", {{"s", SOAP_NS}});
  return body && !body->children.empty() ? body->children.front()->local.toStdString() : std::string();
}

std::string soap_body_text(const std::string& env) {
  // Works on the text and not on a parsed tree, so the body keeps the client's own spelling and
  // can be cut out of a request that is not well-formed. Any prefix or none is taken, and the
  // greedy middle runs to the last closing Body tag.
  return capture(env, "<(?:[\\w.-]+:)?Body(?:\\s[^>]*)?>([\\s\\S]*)</(?:[\\w.-]+:)?Body\\s*>");
}

// Checks a WS-Security UsernameToken with a password digest. The caller owns seen and passes the
// same set each time, since that is how a repeated nonce is noticed.
bool username_token_ok(const std::string& env, const std::string& user, const std::string& password,
                       std::set<std::string>& seen, double clock_offset_seconds, bool check_time) {
  const auto root = parsed(env);
  if (!root) return false;
  const xml::Namespaces nss = {{"wsse", WSSE_NS}, {"wsu", WSU_NS}};
  const xml::Element* token = root->find(".//wsse:UsernameToken", nss);
  if (!token) return false;
  const xml::Element* pass = token->find("wsse:Password", nss);
  const QString type = pass ? pass->attribute("Type").value_or(QString()) : QString();
  const std::string name = token->find_text("wsse:Username", nss).value_or(QString()).trimmed().toStdString();
  // A plain-text password or a missing one leaves digest empty and is refused below. pass is not
  // null when it is read, because without it type is empty and the suffix test fails.
  const std::string digest = type.endsWith(QLatin1String("#PasswordDigest")) ? pass->text.trimmed().toStdString() : "";
  const std::string nonce = token->find_text("wsse:Nonce", nss).value_or(QString()).trimmed().toStdString();
  const std::string created = token->find_text("wsu:Created", nss).value_or(QString()).trimmed().toStdString();
  // insert is the last operand, so a nonce is stored only once the other checks here hold. It
  // comes before the digest comparison, so a try with a wrong password uses up its nonce as well.
  if (name != user || digest.empty() || nonce.empty() || !seen.insert(nonce).second) return false;
  QCryptographicHash sha(QCryptographicHash::Sha1);
  // The nonce goes into the hash as decoded bytes, the created time and password as plain text;
  // hashing the Base64 text would give another digest.
  sha.addData(QByteArray::fromBase64(QByteArray::fromStdString(nonce)));
  sha.addData(QByteArray::fromStdString(created));
  sha.addData(QByteArray::fromStdString(password));
  if (sha.result().toBase64().toStdString() != digest) return false;
  if (!check_time) return true;
  const QDateTime at = QDateTime::fromString(QString::fromStdString(created), Qt::ISODateWithMs);
  // The device's clock is the host's plus the offset, and the token must lie less than 5 seconds
  // from it on either side. With an offset of 3600, a token stamped with plain host time is an
  // hour off and fails.
  const double device_now = QDateTime::currentMSecsSinceEpoch() / 1000.0 + clock_offset_seconds;
  return at.isValid() && std::fabs(at.toMSecsSinceEpoch() / 1000.0 - device_now) < 5;
}

// Uses the device's one set of nonces, so a client needs a fresh token for each request. The
// caller holds the mutex.
bool FakeOnvif::authorised(const std::string& env) {
  return username_token_ok(env, user, password, nonces, clock_offset_seconds);
}

std::string FakeOnvif::answer(const std::string& op, const std::string& env) {
  if (op == "GetSystemDateAndTime") {
    // The cast drops a fraction of a second from the offset, which the token check does count.
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(qint64(clock_offset_seconds));
    const QDate d = now.date();
    const QTime t = now.time();
    // The hour is written with spaces around it, so a client must cope with padded numbers.
    return envelope("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>Manual"
                    "</tt:DateTimeType><tt:DaylightSavings>false</tt:DaylightSavings><tt:TimeZone><tt:TZ>" + tz +
                    "</tt:TZ></tt:TimeZone><tt:UTCDateTime><tt:Date><tt:Year>" + std::to_string(d.year()) +
                    "</tt:Year><tt:Month>" + std::to_string(d.month()) + "</tt:Month><tt:Day>" +
                    std::to_string(d.day()) + "</tt:Day></tt:Date><tt:Time><tt:Hour> " + std::to_string(t.hour()) +
                    " </tt:Hour><tt:Minute>" + std::to_string(t.minute()) + "</tt:Minute><tt:Second>" +
                    std::to_string(t.second()) + "</tt:Second></tt:Time></tt:UTCDateTime></tds:SystemDateAndTime>"
                    "</tds:GetSystemDateAndTimeResponse>");
  }
  if (op == "SetSystemDateAndTime") {
    const auto request = operation_of(env);
    if (!request) return fault("ter:InvalidArgVal", "Not XML");
    tz = request->find_text(".//tt:TZ", NSS).value_or(QString()).toStdString();
    const auto num = [&](const char* tag) {
      // A missing field turns into empty text, on which stoi throws; handle answers that with a
      // 500.
      return std::stoi(request->find_text(".//tt:" + std::string(tag), NSS).value_or(QString()).trimmed().toStdString());
    };
    const QDateTime set(QDate(num("Year"), num("Month"), num("Day")), QTime(num("Hour"), num("Minute"), num("Second")),
                        Qt::UTC);
    // No clock is stored, just its distance from the host's: a time set one hour ahead gives 3600,
    // and both later clock replies and token checks then use it.
    clock_offset_seconds = double(QDateTime::currentDateTimeUtc().secsTo(set));
    return envelope("<tds:SetSystemDateAndTimeResponse/>");
  }
  // A non-empty service_base takes the place of the server's own address in the announced URLs.
  const std::string services = service_base.empty() ? base() : service_base;
  if (op == "GetCapabilities") {
    // When this is off, a client can learn the media address from GetServices alone, which lists
    // it regardless.
    const std::string media =
        media_in_capabilities ? "<tt:Media><tt:XAddr>" + services + "/onvif/media</tt:XAddr></tt:Media>" : "";
    const std::string ptz = ptz_xaddr ? "<tt:PTZ><tt:XAddr>" + *ptz_xaddr + "</tt:XAddr></tt:PTZ>" : "";
    return envelope("<tds:GetCapabilitiesResponse><tds:Capabilities>" + media + ptz +
                    "</tds:Capabilities></tds:GetCapabilitiesResponse>");
  }
  if (op == "GetServices") {
    std::string list = "<tds:Service><tds:Namespace>http://www.onvif.org/ver10/media/wsdl</tds:Namespace><tds:XAddr>" +
                       services + "/onvif/media</tds:XAddr></tds:Service>";
    if (media2_xaddr)
      list += "<tds:Service><tds:Namespace>http://www.onvif.org/ver20/media/wsdl</tds:Namespace><tds:XAddr>" +
              *media2_xaddr + "</tds:XAddr></tds:Service>";
    return envelope("<tds:GetServicesResponse>" + list + "</tds:GetServicesResponse>");
  }
  if (op == "GetProfiles") {
    std::string out;
    // Only the token is escaped. The name, like uri_xml and profiles_xml, goes in as raw XML, so a
    // test has to escape it where needed.
    for (const auto& p : profiles)
      out += "<trt:Profiles fixed=\"true\" token=\"" +
             QString::fromStdString(p.token).toHtmlEscaped().toStdString() + "\">" +
             (p.name.empty() ? "" : "<tt:Name>" + p.name + "</tt:Name>") + "</trt:Profiles>";
    return envelope("<trt:GetProfilesResponse>" + out + profiles_xml + "</trt:GetProfilesResponse>");
  }
  if (op == "GetStreamUri") {
    const auto request = operation_of(env);
    // ProfileToken is looked up in the Media1 namespace, so a Media2 request yields an empty
    // token.
    const std::string token =
        request ? request->find_text("trt:ProfileToken", NSS).value_or(QString()).trimmed().toStdString() : "";
    for (const auto& p : profiles)
      if (p.token == token)
        return envelope("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>" + p.uri_xml +
                        "</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>");
    return fault("ter:InvalidArgVal", "No such profile");
  }
  // Each of the two checks the namespace of the operation first, so at most one of them answers.
  if (auto media = answer_media(op, env)) return *media;
  if (auto ptz = answer_ptz(op, env)) return *ptz;
  return fault("ter:ActionNotSupported", "Not supported");
}

// Serves Media1 and Media2 with the same code: the namespace of the request picks the prefix, the
// encoder list and the options. An unknown operation gives nullopt, which answer turns into a
// fault.
std::optional<std::string> FakeOnvif::answer_media(const std::string& op, const std::string& env) {
  const auto request = operation_of(env);
  if (!request) return std::nullopt;
  const bool v2 = request->ns.toStdString() == TR2;
  if (!v2 && request->ns.toStdString() != TRT) return std::nullopt;
  const std::string p = v2 ? "tr2" : "trt";
  const std::string decl = " xmlns:" + p + "=\"" + (v2 ? TR2 : TRT) + "\"";
  const auto reply = [&](const std::string& content) {
    return envelope("<" + p + ":" + op + "Response" + decl + ">" + content + "</" + p + ":" + op + "Response>");
  };
  // Each version has its own encoder list, so a change made through one does not show in the
  // other. The OSDs further down are one list for both.
  std::vector<std::string>& encoders = v2 ? encoders2 : encoders1;
  if (op == "GetVideoEncoderConfigurations") {
    std::string out;
    for (const auto& e : encoders)
      out += singular_lists ? renamed(*element_of(e), v2 ? TR2 : TRT, "Configuration", p.c_str())
                            : xml::serialize(*element_of(e));
    return reply(out);
  }
  if (op == "GetVideoEncoderConfigurationOptions") return reply(v2 ? encoder_options2 : encoder_options1);
  if (op == "SetVideoEncoderConfiguration") {
    const xml::Element* sent = request->find(p + ":Configuration", NSS);
    if (!sent) return fault("ter:InvalidArgVal", "No configuration");
    for (auto& e : encoders)
      if (token_of(*element_of(e)) == token_of(*sent)) {
        // Reports success but changes nothing; a client finds out only by reading the
        // configuration back.
        if (keeps_encoders) return reply("");
        if (bitrate_step > 0)
          if (auto* limit = const_cast<xml::Element*>(sent->find_local("BitrateLimit"))) {
            // Rounds to the nearest multiple of the step: with a step of 64, 1000 becomes (1000 +
            // 32) / 64 = 16 steps, so 1024.
            const long kbps = limit->text.trimmed().toLong();
            limit->text = QString::number((kbps + bitrate_step / 2) / bitrate_step * bitrate_step);
          }
        // Has to run before e is overwritten, because it needs the old frame rate and GOP.
        if (gop_in_seconds) keep_gop_seconds(*element_of(e), const_cast<xml::Element&>(*sent));
        // The sent element replaces the stored one whole, so what the client leaves out is gone
        // from later replies.
        e = renamed(*sent, v2 ? TR2 : TRT, "Configurations", p.c_str());
        return reply("");
      }
    return fault("ter:InvalidArgVal", "No such configuration");
  }
  if (op == "GetOSDs") {
    std::string out;
    for (const auto& o : osds) out += renamed(*element_of(o), v2 ? TR2 : TRT, "OSDs", p.c_str());
    return reply(out);
  }
  if (op == "DeleteOSD") {
    const std::string token = request->find_text(p + ":OSDToken", NSS).value_or(QString()).toStdString();
    // Returning straight after erase matters, since erase invalidates the iterator.
    for (auto it = osds.begin(); it != osds.end(); ++it)
      if (token_of(*element_of(*it)) == token) {
        osds.erase(it);
        return reply("");
      }
    return fault("ter:InvalidArgVal", "No such OSD");
  }
  if (op == "CreateOSD") {
    xml::Element* sent = request->find(p + ":OSD", NSS);
    if (!sent) return fault("ter:InvalidArgVal", "No OSD");
    const std::string position = sent->find_text("tt:Position/tt:Type", NSS).value_or(QString()).toStdString();
    // Comes before the counter is raised, so a refused OSD uses up no number.
    if (refused_positions.count(position)) return fault("ter:InvalidArgVal", "Position " + position + " not supported");
    // DeleteOSD does not lower the counter, so the token of a deleted OSD is not handed out again.
    const std::string token = "OSD_NEW_" + std::to_string(++created_osds);
    sent->set_attribute("token", QString::fromStdString(token));
    // Stored as tt:OSD whichever version sent it; GetOSDs renames it to suit the one who asks.
    osds.push_back(renamed(*sent, TT, "OSD", "tt"));
    return reply("<" + p + ":OSDToken>" + token + "</" + p + ":OSDToken>");
  }
  if (op == "GetVideoSourceConfigurations") return reply(video_sources);
  return std::nullopt;
}

std::optional<std::string> FakeOnvif::answer_ptz(const std::string& op, const std::string& env) {
  const auto request = operation_of(env);
  if (!request || request->ns.toStdString() != TPTZ) return std::nullopt;
  const auto reply = [&](const std::string& content) {
    const std::string text =
        envelope("<tptz:" + op + "Response xmlns:tptz=\"" + TPTZ + "\">" + content + "</tptz:" + op + "Response>");
    if (undeclared_ptz_prefix.empty()) return text;
    // As some cameras write it: their own prefix for the PTZ namespace, declared nowhere.
    QString own = QString::fromStdString(text);
    own.remove(QRegularExpression(" xmlns:tptz=\"[^\"]*\""));
    // This changes each "tptz:" in the text, the content included. The declaration has no colon
    // after tptz, so it needed its own removal above.
    own.replace("tptz:", QString::fromStdString(undeclared_ptz_prefix + ":"));
    return own.toStdString();
  };
  // The same move without a Timeout succeeds. Thrown because this function can return only body
  // text, while a refusal also needs an HTTP status, which handle supplies.
  if (op == "ContinuousMove" && refuses_move_timeout && request->find("tptz:Timeout", NSS))
    throw Refusal();
  // Nothing about the camera's position is kept; a test sees these calls in the recorded requests.
  if (op == "ContinuousMove" || op == "Stop" || op == "GotoPreset") return reply("");
  if (op == "GetPresets") {
    std::string out;
    for (const auto& preset : presets) out += xml::serialize(*element_of(preset));
    return reply(out);
  }
  if (op == "SetPreset") {
    const QString name = request->find_text("tptz:PresetName", NSS).value_or(QString());
    std::string token = request->find_text("tptz:PresetToken", NSS).value_or(QString()).toStdString();
    // With two presets stored, a request without a token gets Preset_3.
    if (token.empty()) token = "Preset_" + std::to_string(presets.size() + 1);
    auto preset = std::make_unique<xml::Element>(QString::fromStdString(TPTZ), "Preset", "tptz");
    preset->set_attribute("token", QString::fromStdString(token));
    preset->append(std::make_unique<xml::Element>(QString::fromStdString(TT), "Name", "tt")).text = name;
    // A known token replaces its preset in place, which keeps the order of GetPresets; an unknown
    // one is added at the end, even when the client chose it.
    auto same = std::find_if(presets.begin(), presets.end(),
                             [&](const std::string& p) { return token_of(*element_of(p)) == token; });
    if (same != presets.end()) *same = xml::serialize(*preset);
    else presets.push_back(xml::serialize(*preset));
    return reply("<tptz:PresetToken>" + xml::escape(QString::fromStdString(token)).toStdString() + "</tptz:PresetToken>");
  }
  return std::nullopt;
}

HttpReply FakeOnvif::handle(const HttpRequest& req) {
  // Held for the whole request, so requests are answered one at a time and a test holding it sees
  // no half-made change.
  std::lock_guard lock(mutex);
  const std::string action = capture(req.header("content-type"), "action=\"([^\"]*)\"");
  const std::string op = soap_operation(req.body);
  // The three lists grow together and before any refusal, so one index means the same request in
  // each, and refused requests count too.
  actions.push_back(action);
  paths.push_back(req.path);
  bodies.push_back(soap_body_text(req.body));
  HttpReply reply;
  reply.chunked = chunked;
  reply.headers = {{"Content-Type", "application/soap+xml; charset=utf-8"}};
  // A mode other than normal decides the answer before the operation or the account is looked at.
  // The replies built in braces do not take over the chunked setting; those that fill in reply do.
  switch (mode) {
    case OnvifMode::fault_200: reply.body = fault("ter:InvalidArgVal", "Bad value"); return reply;
    case OnvifMode::fault_400_other: return {400, fault("ter:InvalidArgVal", "Bad value"), reply.headers};
    case OnvifMode::fault_500_auth: return {500, fault("ter:NotAuthorized", "Sender not authorized"), reply.headers};
    case OnvifMode::status_401: return {401, "", {{"WWW-Authenticate", "Digest realm=\"x\", nonce=\"1\""}}};
    case OnvifMode::status_403: return {403, ""};
    case OnvifMode::status_500_no_fault: return {500, "<html>Internal error</html>"};
    case OnvifMode::silence: reply.silent = true; return reply;
    case OnvifMode::malformed: reply.body = "<SOAP-ENV:Envelope><unclosed>"; return reply;
    case OnvifMode::garbled:
      reply.body = "<env:Envelope><env:Body><tds:Reply/></env:Body>";
      return reply;
    case OnvifMode::normal: break;
  }
  // Reading the clock is open unless clock_needs_account is set, and even then the token's time is
  // not checked, because a client cannot know the offset before this answer.
  if (op == "GetSystemDateAndTime" && clock_needs_account &&
      !username_token_ok(req.body, user, password, nonces, clock_offset_seconds, false)) {
    if (clock_refusal == 400) return {400, ""};
    if (clock_refusal == 500) return {500, fault("ter:NotAuthorized", "Sender not Authorized"), reply.headers};
    return {401, "", {{"WWW-Authenticate", "Digest realm=\"x\", nonce=\"1\""}}};
  }
  // With digest_only the HTTP header alone counts and a token in the envelope is not looked at.
  // The first request without credentials raises challenged as well.
  if (op != "GetSystemDateAndTime" && digest_only) {
    if (!digest_ok(req, user, password)) {
      ++challenged;
      return digest_challenge();
    }
  } else if (op != "GetSystemDateAndTime" && !authorised(req.body)) {
    ++refused;
    return {400, fault("ter:NotAuthorized", "Sender not Authorized"), reply.headers};
  }
  // Checked after the account, so with bad credentials the client sees the authorisation error and
  // not this bare 500.
  if (bare_500_ops.count(op)) return {500, ""};
  // Built up front because two paths return it: an operation named in refused_ops and a Refusal
  // thrown inside answer.
  const HttpReply refusal = bare_refusals ? HttpReply{400, ""}
                                          : HttpReply{500, fault("ter:ActionNotSupported", op + " refused"), reply.headers};
  if (refused_ops.count(op)) return refusal;
  try {
    reply.body = answer(op, req.body);
  } catch (const Refusal&) {
    return refusal;
  } catch (const std::exception& e) {  // a test's device data that is not XML: no crash of the server thread
    return {500, fault("ter:Action", std::string("fake device: ") + e.what()), reply.headers};
  }
  return reply;
}

// Index i counts from the first request received, and at throws if there were fewer. The recorded
// text lacks declarations made on the envelope; element_of supplies tt, trt, tr2 and tptz again.
std::unique_ptr<xml::Element> FakeOnvif::body_element(std::size_t i) {
  std::lock_guard lock(mutex);
  return element_of(bodies.at(i));
}

}  // namespace korvessa::testing
