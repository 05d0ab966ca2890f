#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/devices/xml.h"
#include "support/fake_http.h"

// A fake ONVIF device on loopback that answers as cameras do: its clock runs `clock_offset_seconds`
// ahead of the PC's, it checks every WS-Security digest (against its own clock, within 5 s) and
// refuses a nonce it has seen before, with a 400 and a NotAuthorized fault, as real devices do.
// Requests are read as XML, so any client's wire shapes are understood. GetSystemDateAndTime needs
// no account (whatever header it carries). Misbehaviours are switched with `mode`.
namespace korvessa::testing {

// A request read as devices read it: as XML, whatever its prefixes, attribute order or blanks.
// The local name of the operation (the first element in the SOAP body); empty for a request that
// is not a SOAP envelope.
std::string soap_operation(const std::string& envelope);
// The text inside the SOAP body element, as sent.
std::string soap_body_text(const std::string& envelope);

// Checks a WS-Security UsernameToken with a password digest as a camera does: the user, a nonce
// not seen before (remembered in `seen`), the SHA-1 digest of nonce, creation time and password,
// and, when `check_time`, a creation time within 5 s of the device's clock (now +
// `clock_offset_seconds`).
bool username_token_ok(const std::string& envelope, const std::string& user, const std::string& password,
                       std::set<std::string>& seen, double clock_offset_seconds,
                       bool check_time = true);

enum class OnvifMode {
  normal,
  fault_200,       // a fault with a reason on a success status
  fault_400_other, // a 400 whose fault is about something else than the account
  fault_500_auth,  // a 500 whose fault subcode says the account was refused
  status_401,
  status_403,
  status_500_no_fault,  // a 500 with a body that is not a fault
  silence,
  malformed,       // a success status whose body is not XML
  garbled,         // a success status whose body uses a prefix it never declares and is cut off
};

struct OnvifProfile {
  std::string token;
  std::string name;      // empty: the profile has no tt:Name
  std::string uri_xml;   // the tt:Uri text as written in the reply (escaped already)
};

class FakeOnvif {
 public:
  explicit FakeOnvif(const std::string& ipv4 = "127.0.0.1");

  int port() const { return server_.port(); }
  std::string base() const { return server_.base(); }

  std::mutex mutex;  // guards everything below
  std::string user = "admin";
  std::string password = "p&ss\"w<rd";
  double clock_offset_seconds = 3 * 3600;
  std::string tz = "GMT+07:00";
  OnvifMode mode = OnvifMode::normal;
  // GetSystemDateAndTime without a valid account (its digest; its creation time is not looked at,
  // since the client cannot know the clock yet) is refused with `clock_refusal`: 401 (a Digest
  // challenge), 400 (bare) or 500 (a NotAuthorized fault).
  bool clock_needs_account = false;
  int clock_refusal = 401;
  bool chunked = false;
  std::vector<OnvifProfile> profiles;
  std::optional<std::string> media2_xaddr;  // GetServices lists Media2 at this address (may be empty)
  std::vector<std::string> actions;  // the SOAP action of every request, in order
  std::vector<std::string> bodies;   // the body element of every request
  std::set<std::string> nonces;
  int refused = 0;                   // requests refused for their security header
  // Takes the account only as HTTP Digest, as ONVIF lets devices do: a request without it gets
  // a Digest challenge, and the WS-Security header is not read.
  bool digest_only = false;
  int challenged = 0;                // Digest challenges sent
  std::set<std::string> bare_500_ops;  // operations answered with a bare 500 (no fault), as some devices fail

  // Encoder, OSD and PTZ services, which keep what they are told as a camera does. Elements are
  // written as the device writes them: the prefixes tt, trt, tr2 and tptz need no declaration,
  // any other (a vendor's) is declared in the text.
  std::vector<std::string> encoders2;  // Media2 tr2:Configurations; a Set replaces the one of its token
  std::vector<std::string> encoders1;  // Media1 trt:Configurations
  std::string encoder_options2;        // content of the Media2 options reply (tr2:Options ...)
  std::string encoder_options1;        // content of the Media1 options reply (trt:Options ...)
  std::vector<std::string> osds;       // OSD elements of any tag with a token; GetOSDs names them OSDs
  std::string video_sources;           // content of the GetVideoSourceConfigurations reply
  std::set<std::string> refused_positions;  // a CreateOSD at this tt:Position/tt:Type gets a fault
  std::set<std::string> refused_ops;        // operations answered with a fault
  bool keeps_encoders = false;              // SetVideoEncoderConfiguration answers done and changes nothing
  int bitrate_step = 0;                     // ... stores the bitrate at the nearest multiple of this
  bool gop_in_seconds = false;              // ... and, for a new frame rate, keeps the old GOP's seconds
  bool media_in_capabilities = true;        // GetCapabilities names the media address
  std::optional<std::string> ptz_xaddr;     // GetCapabilities names a PTZ address
  std::string profiles_xml;                 // more trt:Profiles after those of `profiles`
  std::vector<std::string> presets;         // tptz:Preset elements; SetPreset adds or renames
  bool refuses_move_timeout = false;        // a ContinuousMove with a tptz:Timeout gets a fault
  bool bare_refusals = false;               // ... those refusals, and refused_ops, come as a bare 400
  std::string service_base;                 // the base of the service addresses it names; empty: base()
  std::string undeclared_ptz_prefix;        // PTZ replies write this prefix for tptz without declaring it
  bool singular_lists = false;              // listings name each item in the singular ("Configuration")
  std::vector<std::string> paths;           // the path of every request, in order
  int created_osds = 0;                     // OSDs created so far (their tokens count on)

  // The body element of request `i`, parsed (the client's prefixes tt, trt, tr2, tptz); throws
  // xml::ParseError for a body that is not well-formed.
  std::unique_ptr<xml::Element> body_element(std::size_t i);

 private:
  HttpReply handle(const HttpRequest& req);
  bool authorised(const std::string& envelope);
  std::string answer(const std::string& op, const std::string& envelope);
  std::optional<std::string> answer_media(const std::string& op, const std::string& envelope);
  std::optional<std::string> answer_ptz(const std::string& op, const std::string& envelope);

  FakeHttpServer server_;
};

}  // namespace korvessa::testing
