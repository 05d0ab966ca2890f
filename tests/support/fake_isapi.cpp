/*
 * Answers ISAPI calls from the fields of FakeIsapi and passes other paths on to an ONVIF port on
 * loopback. A request under /ISAPI/ is recorded, checked by valid and answered under one lock, so
 * a test can change the fields between requests. A PUT is kept in last_put, and one for a video
 * input also sets the overlay switch that later GETs report.
 */
#include "support/fake_isapi.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QString>

#include "core/devices/http.h"

namespace korvessa::testing {

namespace {

const std::string NS = "http://www.hikvision.com/ver20/XMLSchema";

std::string md5(const std::string& s) {
  return QCryptographicHash::hash(QByteArray::fromStdString(s), QCryptographicHash::Md5).toHex().toStdString();
}

// The quotes are optional, so qop=auth and qop="auth" read alike; a missing parameter gives an
// empty string.
std::string param(const std::string& h, const char* name) {
  const auto m = QRegularExpression(QStringLiteral("%1=\"?([^\",]*)\"?").arg(name)).match(QString::fromStdString(h));
  return m.captured(1).toStdString();
}

}  // namespace

// server is the last member, so its threads start after the other fields exist and are joined
// before those go.
FakeIsapi::FakeIsapi() : server([this](const HttpRequest& r) { return handle(r); }) {}

bool FakeIsapi::valid(const HttpRequest& r) {
  const std::string h = r.header("authorization");
  if (basic_only) return h == "Basic " + QByteArray::fromStdString(user + ":" + password).toBase64().toStdString();
  if (h.rfind("Digest ", 0) != 0) return false;
  // The realm must stay the "cam" of the challenge in handle, or no client's response would match.
  const std::string ha1 = md5(user + ":cam:" + password), ha2 = md5(r.method + ":" + param(h, "uri"));
  const std::string want =
      md5(ha1 + ":" + param(h, "nonce") + ":" + param(h, "nc") + ":" + param(h, "cnonce") + ":" + param(h, "qop") + ":" + ha2);
  return param(h, "username") == user && param(h, "response") == want;
}

HttpReply FakeIsapi::handle(const HttpRequest& r) {
  if (r.path.rfind("/ISAPI/", 0) != 0) {
    int port = 0;
    {
      // The lock is released before the forwarded request, so a slow answer does not hold up other
      // requests or the test.
      std::lock_guard lock(mutex);
      if (onvif_on) port = onvif_port;
    }
    if (!port) return {404, ""};
    http::Request req;
    req.method = r.method;
    req.url = "http://127.0.0.1:" + std::to_string(port) + r.path;
    req.body = r.body;
    req.has_body = true;
    // The SOAP action travels as a parameter of the content type, so the header has to go along.
    req.headers = {{"Content-Type", r.header("content-type")}};
    req.timeout_seconds = 5;
    const http::Response got = http::perform(req);
    return {int(got.status), got.body, {{"Content-Type", "application/soap+xml; charset=utf-8"}}};
  }
  std::lock_guard lock(mutex);
  // Recorded before the check, so refused attempts are listed too; one without credentials adds an
  // empty string.
  authorizations.push_back(r.header("authorization"));
  requests.push_back(r.method + " " + r.path);
  if (!valid(r)) {
    const std::string challenge =
        basic_only ? "Basic realm=\"cam\"" : "Digest realm=\"cam\", qop=\"auth\", nonce=\"4e6f6e6365\"";
    return {401, "", {{"WWW-Authenticate", challenge}}};
  }
  const std::string ok = "<ResponseStatus xmlns=\"" + NS + "\"><statusCode>1</statusCode></ResponseStatus>";
  if (r.path == "/ISAPI/System/deviceInfo")
    return {200, "<DeviceInfo version=\"2.0\" xmlns=\"" + NS + "\"><deviceName>cam</deviceName><model>" + model +
                     "</model><serialNumber>SN1</serialNumber></DeviceInfo>"};
  if (r.path.rfind("/ISAPI/System/Video/inputs/channels/", 0) == 0) {
    if (r.method == "PUT") {
      last_put = r.body;
      overlay_on = r.body.find("<enabled>true</enabled>") != std::string::npos;
      return {200, ok};
    }
    std::string body = "<VideoOverlay version=\"2.0\" xmlns=\"" + NS + "\"><normalizedScreenSize/>";
    if (has_overlay)
      body += std::string("<DateTimeOverlay><enabled>") + (overlay_on ? "true" : "false") +
              "</enabled><positionX>0</positionX><dateStyle>YYYY-MM-DD</dateStyle></DateTimeOverlay>";
    return {200, body + "</VideoOverlay>"};
  }
  // The remaining ISAPI paths act as the clock. A PUT is stored but leaves time_xml as it was, so
  // the next GET still returns the old time.
  if (r.method == "PUT") {
    last_put = r.body;
    return {200, ok};
  }
  return {200, time_xml};
}

}  // namespace korvessa::testing
