#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "support/fake_http.h"

// A Hikvision camera's ISAPI on loopback: it checks the Digest response (RFC 2617, qop auth, MD5)
// or takes Basic only, and keeps its date-time overlay switch and clock as a camera does.
namespace korvessa::testing {

struct FakeIsapi {
  FakeIsapi();

  int port() const { return server.port(); }

  std::mutex mutex;  // guards everything below
  bool basic_only = false;
  std::string user = "admin", password = "12345abc";
  std::string model = "DS-2CD2143G2-I";
  bool has_overlay = true;    // the channel lists a DateTimeOverlay
  bool overlay_on = true;     // its enabled switch
  std::vector<std::string> authorizations;
  std::vector<std::string> requests;  // "METHOD path", in order
  std::string last_put;
  // Requests outside /ISAPI/ go on to this port (a fake ONVIF device on the same web port, as on
  // the real camera) while `onvif_on`; else they get a 404, as a camera with ONVIF switched off.
  int onvif_port = 0;
  bool onvif_on = false;
  std::string time_xml =
      "<?xml version=\"1.0\"?><Time version=\"2.0\" xmlns=\"http://www.hikvision.com/ver20/XMLSchema\">"
      "<timeMode>manual</timeMode><localTime>2024-05-01T10:20:30+07:00</localTime>"
      "<timeZone>CST-7:00:00DST01:00:00,M3.5.0/02:00:00,M10.5.0/03:00:00</timeZone></Time>";
  FakeHttpServer server;

 private:
  bool valid(const HttpRequest& r);
  HttpReply handle(const HttpRequest& r);
};

}  // namespace korvessa::testing
