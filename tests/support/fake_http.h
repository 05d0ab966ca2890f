#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 for fake devices: one thread accepts, one thread per
// connection answers one request and closes (or keeps silent until the server ends). The
// handler runs on those threads; it must guard what it shares.
namespace korvessa::testing {

struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct HttpReply {
  HttpReply(int status_ = 200, std::string body_ = {}, std::vector<std::pair<std::string, std::string>> headers_ = {},
            bool chunked_ = false)
      : status(status_), body(std::move(body_)), headers(std::move(headers_)), chunked(chunked_) {}
  // Reads the request and never answers.
  static HttpReply silence() {
    HttpReply r;
    r.silent = true;
    return r;
  }

  // Writes the whole reply itself on the connection (status line and headers included), e.g. an
  // endless or trickling body; it should return once `stop` is set or a send fails.
  using Writer = std::function<void(int fd, const std::atomic<bool>& stop)>;
  static HttpReply raw(Writer writer) {
    HttpReply r;
    r.writer = std::move(writer);
    return r;
  }

  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool chunked = false;  // send the body in several chunks
  bool silent = false;   // accept, read the request and never answer
  Writer writer;
};

// Sends all of `data`; false when the peer has gone.
bool send_all(int fd, const std::string& data);

// HTTP Digest as a device checks it (MD5, qop "auth", the nonce of digest_challenge): true when
// the request carries a valid Authorization for `user`/`password`.
bool digest_ok(const HttpRequest& request, const std::string& user, const std::string& password);
// The 401 of a device that takes only HTTP Digest.
HttpReply digest_challenge();

class FakeHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;
  // Listens on `ipv4` (loopback; a test inside its private network may name one of its own
  // addresses there).
  explicit FakeHttpServer(Handler handler, std::string ipv4 = "127.0.0.1");
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://" + address_ + ":" + std::to_string(port_); }

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  std::string address_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace korvessa::testing
