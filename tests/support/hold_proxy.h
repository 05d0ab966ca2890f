#pragma once

// A TCP proxy on 127.0.0.1 in front of an RTSP camera, that can hold what passes for a while and
// then deliver it all at once: a network hiccup as a player sees it (nothing arrives, then the
// backlog in one burst). Both directions are read all the time and kept while held, so the camera
// never notices. One thread of its own; the destructor stops it and closes every connection.
//
// It also reads the camera's side of each connection (RTSP over TCP, media interleaved) and notes
// when each picture of the first channel left the camera, by its RTP timestamp: a player on that
// connection showing playback time p shows the picture whose timestamp lies p seconds (90 kHz)
// after the first one's, as ffmpeg counts a single stream's time.
//
// With `Transport::udp_only` it stands for a camera that streams only over UDP: a SETUP that asks
// for the media over TCP is answered "461 Unsupported transport" as such a camera answers, and
// never reaches the camera.
//
//   HoldProxy proxy(cam.port());
//   QString url = proxy.url(cam.url("/sub"));  // the same address through the proxy
//   proxy.hold();  ...  proxy.release();
//   proxy.behind(proxy.open_connections().back(), player_time)  // seconds behind the camera
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <QUrl>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <optional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base/fd.h"
#include "support/loopback.h"

namespace korvessa::testing {

class HoldProxy {
 public:
  enum class Transport { any, udp_only };

  explicit HoldProxy(int target_port, Transport transport = Transport::any)
      : target_port_(target_port), transport_(transport) {
    listener_ = listen_on_loopback(16, port_, "hold proxy");
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("hold proxy: no pipe");
    wake_r_ = UniqueFd(p[0]);
    wake_w_ = UniqueFd(p[1]);
    thread_ = std::thread([this] { run(); });
  }
  ~HoldProxy() {
    quit_.store(true);
    wake();
    thread_.join();
  }
  HoldProxy(const HoldProxy&) = delete;
  HoldProxy& operator=(const HoldProxy&) = delete;

  int port() const { return port_; }
  // `camera_url` with the proxy's port in place of the camera's.
  QString url(const QString& camera_url) const {
    QUrl u(camera_url);
    u.setPort(port_);
    return u.toString();
  }
  // From now on nothing is delivered either way; everything read is kept.
  void hold() {
    held_.store(true);
    wake();
  }
  // Everything kept goes out, and from then on whatever arrives.
  void release() {
    held_.store(false);
    wake();
  }
  // Connections accepted so far.
  int connections() const { return accepted_.load(); }
  // The connections still open, by their number (0 for the first one accepted), in order.
  std::vector<int> open_connections() {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<int> open;
    for (std::size_t i = 0; i < media_.size(); ++i)
      if (media_[i].open) open.push_back(static_cast<int>(i));
    return open;
  }
  // How long ago the camera sent the picture that a player on connection `conn` shows at playback
  // time `seconds`; nothing when that picture has not come from the camera yet.
  std::optional<double> behind(int conn, double seconds) {
    std::lock_guard<std::mutex> g(mu_);
    if (conn < 0 || conn >= static_cast<int>(media_.size())) return std::nullopt;
    const Media& m = media_[static_cast<std::size_t>(conn)];
    if (m.pictures.empty()) return std::nullopt;
    const std::uint32_t first = m.pictures.front().first;
    const double wanted = seconds * 90000.0 - 4500;  // half a picture's slack at 10 fps
    for (const auto& [ts, at] : m.pictures)
      if (static_cast<double>(static_cast<std::uint32_t>(ts - first)) >= wanted) return now() - at;
    return std::nullopt;
  }

  static double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }

 private:
  // What one connection's camera side has sent: every picture's RTP timestamp on channel 0, with
  // the time it arrived here.
  struct Media {
    bool open = true;
    std::vector<std::pair<std::uint32_t, double>> pictures;
  };
  struct Side {
    UniqueFd fd;
    std::string out;  // read from the other side, not yet written here
    bool closed = false;
  };
  struct Pair {
    Side client, camera;
    std::size_t media = 0;  // its entry in media_
    std::string unread;     // the camera's bytes not yet read as whole messages
    std::string asked;      // udp_only: the client's bytes not yet read as whole requests
  };

  // The length of the whole RTSP message at the head of `buf`, or 0 while it is incomplete.
  static std::size_t message_length(const std::string& buf) {
    const std::size_t end = buf.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    std::string head = buf.substr(0, end);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t body = 0;
    const std::size_t cl = head.find("content-length:");
    if (cl != std::string::npos) body = std::strtoul(head.c_str() + cl + 15, nullptr, 10);
    return buf.size() < end + 4 + body ? 0 : end + 4 + body;
  }

  // udp_only: whole requests go on to the camera, but a SETUP for TCP is refused here.
  void sort_requests(Pair& p) {
    for (;;) {
      if (!p.asked.empty() && p.asked[0] == '$') {  // interleaved RTCP from the client
        if (p.asked.size() < 4) return;
        const std::size_t len = 4 + ((std::size_t(static_cast<unsigned char>(p.asked[2])) << 8) |
                                     static_cast<unsigned char>(p.asked[3]));
        if (p.asked.size() < len) return;
        p.camera.out.append(p.asked, 0, len);
        p.asked.erase(0, len);
        continue;
      }
      const std::size_t len = message_length(p.asked);
      if (len == 0) return;
      std::string request = p.asked.substr(0, len);
      p.asked.erase(0, len);
      std::string lower = request;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.rfind("setup ", 0) == 0 && lower.find("rtp/avp/tcp") != std::string::npos) {
        std::string cseq = "0";
        const std::size_t at = lower.find("\r\ncseq:");
        if (at != std::string::npos) {
          const std::size_t from = request.find_first_not_of(' ', at + 7);
          cseq = request.substr(from, request.find("\r\n", from) - from);
        }
        p.client.out += "RTSP/1.0 461 Unsupported transport\r\nCSeq: " + cseq + "\r\n\r\n";
        continue;
      }
      p.camera.out += request;
    }
  }

  // Reads whole RTSP messages and interleaved packets off the camera's bytes.
  void note_media(Pair& p, const char* data, std::size_t n) {
    p.unread.append(data, n);
    std::size_t at = 0;
    for (;;) {
      const std::size_t left = p.unread.size() - at;
      if (left == 0) break;
      if (p.unread[at] == '$') {
        if (left < 4) break;
        const auto* h = reinterpret_cast<const unsigned char*>(p.unread.data() + at);
        const std::size_t len = (std::size_t(h[2]) << 8) | h[3];
        if (left < 4 + len) break;
        if (h[1] == 0 && len >= 12) {
          const std::uint32_t ts = (std::uint32_t(h[8]) << 24) | (std::uint32_t(h[9]) << 16) |
                                   (std::uint32_t(h[10]) << 8) | h[11];
          std::lock_guard<std::mutex> g(mu_);
          auto& pics = media_[p.media].pictures;
          if (pics.empty() || pics.back().first != ts) pics.emplace_back(ts, now());
        }
        at += 4 + len;
        continue;
      }
      const std::size_t len = message_length(p.unread.substr(at));
      if (len == 0) break;
      at += len;
    }
    p.unread.erase(0, at);
  }

  void wake() {
    char c = 0;
    [[maybe_unused]] auto n = ::write(wake_w_.get(), &c, 1);
  }

  UniqueFd connect_camera() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(target_port_));
    if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      return UniqueFd();
    return fd;
  }

  // Reads what `from` has into `to.out`; false when `from` has closed.
  bool pass(Pair& p, Side& from, Side& to) {
    char buf[65536];
    ssize_t n = ::recv(from.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      if (&from == &p.client && transport_ == Transport::udp_only) {
        p.asked.append(buf, static_cast<std::size_t>(n));
        sort_requests(p);
        return true;
      }
      to.out.append(buf, static_cast<std::size_t>(n));
      if (&from == &p.camera) note_media(p, buf, static_cast<std::size_t>(n));
      return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EINTR);
  }
  static bool flush(Side& s) {
    while (!s.out.empty()) {
      ssize_t n = ::send(s.fd.get(), s.out.data(), s.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        s.out.erase(0, static_cast<std::size_t>(n));
        continue;
      }
      return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
    return true;
  }

  void run() {
    std::vector<std::unique_ptr<Pair>> pairs;
    while (!quit_.load()) {
      const bool held = held_.load();
      std::vector<pollfd> fds{{listener_.get(), POLLIN, 0}, {wake_r_.get(), POLLIN, 0}};
      for (auto& p : pairs) {
        for (Side* s : {&p->client, &p->camera}) {
          short ev = s->closed ? 0 : POLLIN;
          if (!held && !s->out.empty()) ev |= POLLOUT;
          fds.push_back({ev ? s->fd.get() : -1, ev, 0});
        }
      }
      if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) {
        char buf[64];
        while (::read(wake_r_.get(), buf, sizeof buf) > 0) {
        }
      }
      if (fds[0].revents & POLLIN) {
        UniqueFd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (c.valid()) {
          UniqueFd cam = connect_camera();
          if (cam.valid()) {
            auto p = std::make_unique<Pair>();
            p->client.fd = std::move(c);
            p->camera.fd = std::move(cam);
            {
              std::lock_guard<std::mutex> g(mu_);
              p->media = media_.size();
              media_.emplace_back();
            }
            pairs.push_back(std::move(p));
            accepted_.fetch_add(1);
          }
        }
      }
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (2 + 2 * i + 1 >= fds.size()) break;  // accepted in this round
        Pair& p = *pairs[i];
        const short cr = fds[2 + 2 * i].revents, kr = fds[3 + 2 * i].revents;
        if ((cr & (POLLIN | POLLHUP | POLLERR)) && !pass(p, p.client, p.camera)) p.client.closed = true;
        if ((kr & (POLLIN | POLLHUP | POLLERR)) && !pass(p, p.camera, p.client)) p.camera.closed = true;
        if (!held_.load()) {
          if (!flush(p.client)) p.client.closed = true;
          if (!flush(p.camera)) p.camera.closed = true;
        }
      }
      // A side that closed ends its pair once what it sent has been delivered.
      std::erase_if(pairs, [&](const std::unique_ptr<Pair>& p) {
        const bool gone = p->client.closed || (p->camera.closed && p->client.out.empty());
        if (gone) {
          std::lock_guard<std::mutex> g(mu_);
          media_[p->media].open = false;
        }
        return gone;
      });
    }
  }

  int target_port_;
  Transport transport_;
  int port_ = 0;
  UniqueFd listener_, wake_r_, wake_w_;
  std::atomic<bool> held_{false};
  std::atomic<bool> quit_{false};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<Media> media_;  // by connection; mu_
  std::thread thread_;
};

}  // namespace korvessa::testing
