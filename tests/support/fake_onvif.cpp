#include "support/fake_onvif.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

namespace korvessa::testing {

namespace {

std::string envelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
         "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:ter=\"http://www.onvif.org/ver10/error\">\n"
         "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string fault(const std::string& subcode, const std::string& reason) {
  return envelope("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>"
                  "<SOAP-ENV:Subcode><SOAP-ENV:Value>" + subcode + "</SOAP-ENV:Value></SOAP-ENV:Subcode>"
                  "</SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">\n  " + reason +
                  "\n</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>");
}

std::string capture(const std::string& text, const char* pattern) {
  const auto m = QRegularExpression(QString::fromLatin1(pattern)).match(QString::fromStdString(text));
  return m.hasMatch() ? m.captured(1).toStdString() : std::string();
}

std::string unescape(std::string s) {
  QString q = QString::fromStdString(s);
  q.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&gt;"), QStringLiteral(">"));
  q.replace(QStringLiteral("&quot;"), QStringLiteral("\"")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  return q.toStdString();
}

}  // namespace

FakeOnvif::FakeOnvif() : server_([this](const HttpRequest& r) { return handle(r); }) {}

bool FakeOnvif::authorised(const std::string& env) {
  const std::string name = unescape(capture(env, "<Username>([^<]*)</Username>"));
  const std::string digest = capture(env, "<Password Type=\"[^\"]*#PasswordDigest\">([^<]*)</Password>");
  const std::string nonce = capture(env, "<Nonce EncodingType=\"[^\"]*\">([^<]*)</Nonce>");
  const std::string created = capture(env, "<Created xmlns=\"[^\"]*utility-1.0.xsd\">([^<]*)</Created>");
  if (name != user || digest.empty() || nonce.empty() || !nonces.insert(nonce).second) return false;
  QCryptographicHash sha(QCryptographicHash::Sha1);
  sha.addData(QByteArray::fromBase64(QByteArray::fromStdString(nonce)));
  sha.addData(QByteArray::fromStdString(created));
  sha.addData(QByteArray::fromStdString(password));
  if (sha.result().toBase64().toStdString() != digest) return false;
  const QDateTime at = QDateTime::fromString(QString::fromStdString(created), Qt::ISODateWithMs);
  const double device_now = QDateTime::currentMSecsSinceEpoch() / 1000.0 + clock_offset_seconds;
  return at.isValid() && std::fabs(at.toMSecsSinceEpoch() / 1000.0 - device_now) < 5;
}

std::string FakeOnvif::answer(const std::string& op, const std::string& env) {
  if (op == "GetSystemDateAndTime") {
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(qint64(clock_offset_seconds));
    const QDate d = now.date();
    const QTime t = now.time();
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
    tz = unescape(capture(env, "<tt:TZ>([^<]*)</tt:TZ>"));
    const auto num = [&](const char* tag) {
      return std::stoi(capture(env, (std::string("<tt:") + tag + ">(\\d+)</tt:" + tag + ">").c_str()));
    };
    const QDateTime set(QDate(num("Year"), num("Month"), num("Day")), QTime(num("Hour"), num("Minute"), num("Second")),
                        Qt::UTC);
    clock_offset_seconds = double(QDateTime::currentDateTimeUtc().secsTo(set));
    return envelope("<tds:SetSystemDateAndTimeResponse/>");
  }
  if (op == "GetCapabilities")
    return envelope("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media><tt:XAddr>" + base() +
                    "/onvif/media</tt:XAddr></tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>");
  if (op == "GetServices") {
    std::string list = "<tds:Service><tds:Namespace>http://www.onvif.org/ver10/media/wsdl</tds:Namespace><tds:XAddr>" +
                       base() + "/onvif/media</tds:XAddr></tds:Service>";
    if (media2_xaddr)
      list += "<tds:Service><tds:Namespace>http://www.onvif.org/ver20/media/wsdl</tds:Namespace><tds:XAddr>" +
              *media2_xaddr + "</tds:XAddr></tds:Service>";
    return envelope("<tds:GetServicesResponse>" + list + "</tds:GetServicesResponse>");
  }
  if (op == "GetProfiles") {
    std::string out;
    for (const auto& p : profiles)
      out += "<trt:Profiles fixed=\"true\" token=\"" +
             QString::fromStdString(p.token).toHtmlEscaped().toStdString() + "\">" +
             (p.name.empty() ? "" : "<tt:Name>" + p.name + "</tt:Name>") + "</trt:Profiles>";
    return envelope("<trt:GetProfilesResponse>" + out + "</trt:GetProfilesResponse>");
  }
  if (op == "GetStreamUri") {
    const std::string token = unescape(capture(env, "<trt:ProfileToken>([^<]*)</trt:ProfileToken>"));
    for (const auto& p : profiles)
      if (p.token == token)
        return envelope("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>" + p.uri_xml +
                        "</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>");
    return fault("ter:InvalidArgVal", "No such profile");
  }
  return fault("ter:ActionNotSupported", "Not supported");
}

HttpReply FakeOnvif::handle(const HttpRequest& req) {
  std::lock_guard lock(mutex);
  const std::string action = capture(req.header("content-type"), "action=\"([^\"]*)\"");
  const std::string op = capture(req.body, "<s:Body><\\w+:(\\w+)");
  actions.push_back(action);
  bodies.push_back(capture(req.body, "<s:Body>(.*)</s:Body>"));
  HttpReply reply;
  reply.chunked = chunked;
  reply.headers = {{"Content-Type", "application/soap+xml; charset=utf-8"}};
  switch (mode) {
    case OnvifMode::fault_200: reply.body = fault("ter:InvalidArgVal", "Bad value"); return reply;
    case OnvifMode::fault_400_other: return {400, fault("ter:InvalidArgVal", "Bad value"), reply.headers};
    case OnvifMode::fault_500_auth: return {500, fault("ter:NotAuthorized", "Sender not authorized"), reply.headers};
    case OnvifMode::status_401: return {401, "", {{"WWW-Authenticate", "Digest realm=\"x\", nonce=\"1\""}}};
    case OnvifMode::status_403: return {403, ""};
    case OnvifMode::status_500_no_fault: return {500, "<html>Internal error</html>"};
    case OnvifMode::silence: reply.silent = true; return reply;
    case OnvifMode::malformed: reply.body = "<SOAP-ENV:Envelope><unclosed>"; return reply;
    case OnvifMode::normal: break;
  }
  if (op != "GetSystemDateAndTime" && !authorised(req.body)) {
    ++refused;
    return {400, fault("ter:NotAuthorized", "Sender not Authorized"), reply.headers};
  }
  reply.body = answer(op, req.body);
  return reply;
}

}  // namespace korvessa::testing
