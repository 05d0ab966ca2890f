// korvessa-test-mjpeg-camera: an MJPEG camera over HTTP for tests, on 127.0.0.1 only.
//
//   korvessa-test-mjpeg-camera [--port P] [--fps N] [--size WxH] [--bunch K]
//
// Answers every GET with "multipart/x-mixed-replace" JPEG pictures (a moving ball with a clock,
// made by GStreamer's jpegenc), N a second (default 10, 320x240), paced by the clock as a live
// camera sends them. Like such cameras (and the local video servers that pass them on), the
// stream carries no timestamps: each part is only a JPEG picture with its length.
// With --bunch K (1..5, default 1) the pictures still come N a second but K at a time, in one
// write, as a camera on a busy network or behind a buffering relay delivers them.
//
// Prints "READY <port>" on stdout once it accepts connections (port 0 picks a free port).
// SIGTERM and SIGINT end it with status 0; bad options end it with status 2.
#include <arpa/inet.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> stopping{false};

void on_signal(int) { stopping = true; }

// The newest picture and its number; clients wait for the next one.
struct Frames {
  std::mutex mu;
  std::condition_variable changed;
  std::string jpeg;
  std::uint64_t number = 0;
};

void pull_frames(GstAppSink* sink, Frames& frames) {
  while (!stopping) {
    GstSample* sample = gst_app_sink_try_pull_sample(sink, 200 * GST_MSECOND);
    if (!sample) {
      if (gst_app_sink_is_eos(sink)) return;
      continue;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      {
        std::lock_guard<std::mutex> g(frames.mu);
        frames.jpeg.assign(reinterpret_cast<const char*>(map.data), map.size);
        ++frames.number;
      }
      frames.changed.notify_all();
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the request head (bounded in size and time); true for a GET.
bool read_request(int fd) {
  std::string head;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > 8192 || std::chrono::steady_clock::now() > deadline || stopping) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[1024];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    head.append(buf, static_cast<std::size_t>(n));
  }
  return head.rfind("GET ", 0) == 0;
}

void serve(int fd, Frames& frames, int bunch) {
  if (read_request(fd) &&
      send_all(fd, "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n"
                   "Cache-Control: no-cache\r\nConnection: close\r\n\r\n")) {
    std::uint64_t seen = 0;
    std::string held;
    int parts = 0;
    while (!stopping) {
      std::string part;
      {
        std::unique_lock<std::mutex> g(frames.mu);
        frames.changed.wait_for(g, std::chrono::milliseconds(500), [&] { return frames.number != seen; });
        if (frames.number == seen) continue;
        seen = frames.number;
        part = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(frames.jpeg.size()) +
               "\r\n\r\n" + frames.jpeg + "\r\n";
      }
      held += part;
      if (++parts < bunch) continue;
      parts = 0;
      if (!send_all(fd, held)) break;
      held.clear();
    }
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  int port = 0, fps = 10, width = 320, height = 240, bunch = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) return 2;
    ++i;
    if (k == "--port") port = std::atoi(v);
    else if (k == "--fps") fps = std::atoi(v);
    else if (k == "--size" && std::sscanf(v, "%dx%d", &width, &height) == 2) {}
    else if (k == "--bunch") bunch = std::atoi(v);
    else {
      std::fprintf(stderr, "usage: %s [--port P] [--fps N] [--size WxH] [--bunch K]\n", argv[0]);
      return 2;
    }
  }
  if (port < 0 || port > 65535 || fps < 1 || fps > 60 || width < 16 || height < 16 || width > 4096 || height > 4096 ||
      bunch < 1 || bunch > 5)
    return 2;

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  const std::string line = "videotestsrc is-live=true pattern=ball ! video/x-raw,width=" + std::to_string(width) +
                           ",height=" + std::to_string(height) + ",framerate=" + std::to_string(fps) +
                           "/1 ! clockoverlay ! jpegenc quality=70 ! appsink name=sink sync=false max-buffers=4 drop=true";
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(line.c_str(), &err);
  if (!pipeline || err) {
    std::fprintf(stderr, "pipeline: %s\n", err ? err->message : "?");
    return 2;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  Frames frames;
  std::thread puller(pull_frames, GST_APP_SINK(sink), std::ref(frames));

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
    stopping = true;
    puller.join();
    return 1;
  }
  std::printf("READY %d\n", ntohs(addr.sin_port));
  std::fflush(stdout);

  std::vector<std::thread> clients;
  while (!stopping) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) clients.emplace_back(serve, fd, std::ref(frames), bunch);
  }
  ::close(listener);
  frames.changed.notify_all();
  for (auto& t : clients) t.join();
  puller.join();
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return 0;
}
