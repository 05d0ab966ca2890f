/*
 * Runs a small HTTP/1.1 server on POSIX sockets, one request per connection. The constructor binds
 * a port picked by the kernel and starts the accept thread; accept_loop gives each connection a
 * thread in serve, which parses the request, calls the handler and writes out its HttpReply. Waits
 * for input go through wait_readable, which keeps looking at the stop flag, so the destructor can
 * set it and join the threads. digest_challenge and digest_ok share one fixed realm and nonce.
 */
#include "support/fake_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace korvessa::testing {

namespace {

const char* DIGEST_REALM = "onvif-device";
const char* DIGEST_NONCE = "5e1f0a7c9d2b4f60";

std::string md5_hex(const std::string& text) {
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5).toHex().toStdString();
}

}  // namespace

bool digest_ok(const HttpRequest& request, const std::string& user, const std::string& password) {
  const QString header = QString::fromStdString(request.header("authorization"));
  if (!header.startsWith(QLatin1String("Digest "), Qt::CaseInsensitive)) return false;
  std::map<std::string, std::string> p;
  // Group 2 takes a quoted value, which may hold commas, and group 3 a bare one such as
  // nc=00000001.
  static const QRegularExpression param(QStringLiteral("(\\w+)\\s*=\\s*(?:\"([^\"]*)\"|([^,\\s]*))"));
  for (auto it = param.globalMatch(header.mid(7)); it.hasNext();) {
    const auto m = it.next();
    // capturedStart(2) is -1 only when the bare form matched, which tells an empty quoted value
    // from none.
    p[m.captured(1).toLower().toStdString()] = (m.capturedStart(2) >= 0 ? m.captured(2) : m.captured(3)).toStdString();
  }
  // operator[] yields an empty string for a missing parameter, so an incomplete header is refused,
  // not an exception.
  if (p["username"] != user || p["realm"] != DIGEST_REALM || p["nonce"] != DIGEST_NONCE || p["qop"] != "auth")
    return false;
  const std::string ha1 = md5_hex(user + ":" + DIGEST_REALM + ":" + password);
  const std::string ha2 = md5_hex(request.method + ":" + p["uri"]);
  return p["response"] == md5_hex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
}

HttpReply digest_challenge() {
  return HttpReply(401, "", {{"WWW-Authenticate", std::string("Digest realm=\"") + DIGEST_REALM + "\", qop=\"auth\", nonce=\"" +
                                                       DIGEST_NONCE + "\", algorithm=MD5"}});
}

namespace {

// True also when the peer has hung up, as poll reports that as an event; the recv that follows
// then returns 0 or an error. The 50 ms timeout bounds how late a stop is noticed.
bool wait_readable(int fd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 50);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
  return false;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

bool send_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // send may take only part of the data, hence the loop. Without MSG_NOSIGNAL, writing to a
    // closed peer would raise SIGPIPE and end the test process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

FakeHttpServer::FakeHttpServer(Handler handler, std::string ipv4)
    : handler_(std::move(handler)), address_(std::move(ipv4)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which asks the kernel for a free one, so several servers can run at once.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1) throw std::runtime_error("fake http: bad address");
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("fake http: bind failed");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  stop_ = true;
  // After this join nothing adds to connections_, so the loop below needs no lock. The listening
  // socket is closed last, because accept_loop polls it until it ends.
  acceptor_.join();
  for (auto& t : connections_) t.join();
  ::close(listen_fd_);
}

void FakeHttpServer::accept_loop() {
  while (wait_readable(listen_fd_, stop_)) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // serve has several early returns; closing fd here covers them all.
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void FakeHttpServer::serve(int fd) {
  std::string in;
  size_t head_end = std::string::npos;
  char buf[4096];
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    if (!wait_readable(fd, stop_)) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    in.append(buf, size_t(n));
  }
  HttpRequest req;
  const std::string head = in.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  // In "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, so the path is the 2 characters from index 4.
  const size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  req.method = first.substr(0, sp1);
  req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // line_end is the CRLF before the next header line. head was cut before the blank line, so after
  // the last header find gives npos and the loop ends.
  while (line_end != std::string::npos && line_end < head.size()) {
    const size_t next = head.find("\r\n", line_end + 2);
    const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      req.headers[name] = line.substr(v);
    }
    line_end = next;
  }
  // Without Content-Length nothing more is awaited, and the body is whatever arrived along with
  // the headers.
  const size_t length = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
  req.body = in.substr(head_end + 4);
  while (req.body.size() < length) {
    if (!wait_readable(fd, stop_)) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    req.body.append(buf, size_t(n));
  }
  const HttpReply reply = handler_(req);
  // A writer owns the connection: the status, headers, body and silent fields are then ignored.
  if (reply.writer) {
    reply.writer(fd, stop_);
    return;
  }
  // The open connection makes the client run into its own timeout; returning at once would close
  // the socket and end its wait.
  if (reply.silent) {
    while (!stop_) ::usleep(20000);
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
  out += "Connection: close\r\n";
  if (reply.chunked) {
    out += "Transfer-Encoding: chunked\r\n\r\n";
    // A body of 250 bytes goes out as chunks of hex size 64, 64 and 32; the 0 chunk after the loop
    // ends it, and is all that an empty body sends.
    for (size_t i = 0; i < reply.body.size(); i += 100) {
      const std::string part = reply.body.substr(i, 100);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", part.size());
      out += size + part + "\r\n";
    }
    out += "0\r\n\r\n";
  } else {
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
  }
  send_all(fd, out);
  ::shutdown(fd, SHUT_WR);
}

}  // namespace korvessa::testing
