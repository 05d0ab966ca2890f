#pragma once

#include <QString>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

// The one HTTP client of the program, on libcurl: blocking, one connection per request, usable
// from any thread (each call owns its handle). Every request:
//  - bounds the connection attempt and every wait for data by `timeout_seconds` (curl's
//    low-speed limit: less than one byte in that many seconds ends the transfer);
//  - ends when the whole exchange passes its overall deadline, however steadily bytes trickle in;
//  - reads chunked and plain bodies alike, up to `max_body_bytes` (a larger body ends the call);
//  - ends within about a second once its `stop` token is set (the caller's stop), with Cancelled;
//  - never follows a redirect (a 3xx comes back as the reply) and never uses a proxy from the
//    environment (cameras sit on the LAN; a desktop proxy setting must not swallow them).
namespace korvessa::http {

// What kept an exchange from a reply, for the Vietnamese text an operator is shown.
enum class Failure {
  connect,     // refused, unreachable, reset
  unresolved,  // the host's name has no address, or the name service did not answer in time
  timeout,    // no byte within the time-out, or the overall deadline passed
  too_large,  // the reply body passed `max_body_bytes`
};

// The exchange failed without an HTTP status. what() is curl's own description (English, for
// the log only).
class NetworkError : public std::runtime_error {
 public:
  explicit NetworkError(const std::string& what, Failure failure = Failure::connect)
      : std::runtime_error(what), failure_(failure) {}
  Failure failure() const { return failure_; }

 private:
  Failure failure_;
};

// The caller's stop token was set while the call was under way (or before it began): the exchange
// was given up. Neither a network failure nor a reply: it says nothing about the camera.
class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("request cancelled by stop") {}
};

// How to answer a 401 challenge with `user` and `password`.
enum class Auth {
  none,           // send no credentials
  digest_first,   // Digest when the server offers it; Basic only when it offers nothing else
  digest_only,    // Digest when the server asks for it; never Basic (the password never travels)
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::string body;       // sent when `has_body` (it may be empty)
  bool has_body = false;
  std::vector<std::pair<std::string, std::string>> headers;  // "Name", "value"
  double timeout_seconds = 6;   // connecting, and any wait for the next byte
  double deadline_seconds = 30;  // the whole exchange; never less than twice timeout_seconds
  size_t max_body_bytes = size_t(4) << 20;  // SOAP and ISAPI replies are some KB
  Auth auth = Auth::none;
  std::string user;
  std::string password;  // never logged
  // Set by the caller's stop: the call ends with Cancelled (looked at by the transfer's progress
  // callback, which libcurl calls at least once a second, also while connecting or waiting).
  std::stop_token stop;
};

struct Response {
  long status = 0;
  std::string body;
  bool used_basic = false;  // the server offered only Basic and was answered with it
  // With Auth::digest_first: the server's challenge was answered with the account. A final 401
  // without it means the challenge offered nothing this client can answer (an unknown Digest
  // algorithm, NTLM or Negotiate only, a malformed challenge), not that the account was wrong.
  bool sent_credentials = false;
  // The final reply is a 401 whose WWW-Authenticate offers HTTP Digest.
  bool digest_challenge = false;
};

// Performs one request. Throws NetworkError or Cancelled; any HTTP status is a normal reply.
Response perform(const Request& request);

}  // namespace korvessa::http
