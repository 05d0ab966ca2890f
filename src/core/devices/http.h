#pragma once

#include <QString>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The one HTTP client of the program, on libcurl: blocking, one connection per request, usable
// from any thread (each call owns its handle). Every request:
//  - bounds the connection attempt and every wait for data by `timeout_seconds` (curl's
//    low-speed limit: less than one byte in that many seconds ends the transfer);
//  - reads chunked and plain bodies alike;
//  - never follows a redirect (a 3xx comes back as the reply) and never uses a proxy from the
//    environment (cameras sit on the LAN; a desktop proxy setting must not swallow them).
namespace korvessa::http {

// The exchange failed without an HTTP status: refused, unreachable, name not resolved, time-out,
// reset. what() is curl's own description.
class NetworkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How to answer a 401 challenge with `user` and `password`.
enum class Auth {
  none,           // send no credentials
  digest_first,   // Digest when the server offers it; Basic only when it offers nothing else
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::string body;       // sent when `has_body` (it may be empty)
  bool has_body = false;
  std::vector<std::pair<std::string, std::string>> headers;  // "Name", "value"
  double timeout_seconds = 6;
  Auth auth = Auth::none;
  std::string user;
  std::string password;  // never logged
};

struct Response {
  long status = 0;
  std::string body;
  bool used_basic = false;  // the server offered only Basic and was answered with it
};

// Performs one request. Throws NetworkError; any HTTP status is a normal reply.
Response perform(const Request& request);

}  // namespace korvessa::http
