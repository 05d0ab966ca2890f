#include "core/devices/http.h"

#include <curl/curl.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cmath>
#include <memory>
#include <mutex>
#include <string_view>

namespace korvessa::http {

namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the C callbacks fill in; none of them lets an exception reach libcurl.
struct Sink {
  std::string* body = nullptr;
  size_t max_body = 0;
  bool too_large = false;
  bool failed = false;  // out of memory while collecting
  int replies = 0;      // final (non-1xx) status lines seen, one per round of authentication
  bool digest = false;  // the latest reply's WWW-Authenticate offers Digest
};

// "WWW-Authenticate: Digest realm=..." (names and scheme without letter case).
bool offers_digest(std::string_view line) {
  constexpr std::string_view name = "www-authenticate:";
  if (line.size() < name.size() || strncasecmp(line.data(), name.data(), name.size()) != 0) return false;
  line.remove_prefix(name.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line.size() >= 6 && strncasecmp(line.data(), "digest", 6) == 0 &&
         (line.size() == 6 || line[6] == ' ' || line[6] == '\t' || line[6] == '\r' || line[6] == '\n');
}

size_t collect(char* data, size_t size, size_t n, void* sink) {
  auto* s = static_cast<Sink*>(sink);
  const size_t bytes = size * n;
  if (bytes > s->max_body - std::min(s->max_body, s->body->size())) {
    s->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  try {
    s->body->append(data, bytes);
  } catch (...) {
    s->failed = true;
    return 0;
  }
  return bytes;
}

size_t on_header(char* data, size_t size, size_t n, void* sink) {
  auto* s = static_cast<Sink*>(sink);
  const size_t bytes = size * n;
  // "HTTP/1.1 401 ..." starts each reply of the exchange; 1xx replies are not answers.
  if (bytes > 12 && std::memcmp(data, "HTTP/", 5) == 0) {
    const char* space = static_cast<const char*>(std::memchr(data, ' ', bytes));
    if (space && space + 1 < data + bytes && space[1] != '1') {
      ++s->replies;
      s->digest = false;
    }
  } else if (offers_digest(std::string_view(data, bytes))) {
    s->digest = true;
  }
  return bytes;
}

// curl's low-speed limit averages over a window that still holds the bytes just sent, so a
// camera that goes silent after a request body is noticed seconds late. This watch ends the
// transfer when neither direction has moved for the time-out, and when the caller stops.
struct Watch {
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  curl_off_t down = 0, up = 0;
  std::chrono::milliseconds limit{0};
  bool expired = false;
  std::stop_token stop;
  bool cancelled = false;
};

int on_progress(void* data, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* w = static_cast<Watch*>(data);
  if (w->stop.stop_requested()) {
    w->cancelled = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  if (dlnow != w->down || ulnow != w->up) {
    w->down = dlnow;
    w->up = ulnow;
    w->last = now;
  } else if (now - w->last > w->limit) {
    w->expired = true;
    return 1;
  }
  return 0;
}

void check(CURLcode code, CURL* c, const char* errbuf, const Watch& watch, const Sink& sink) {
  if (code == CURLE_OK) return;
  if (watch.cancelled) throw Cancelled();
  if (sink.too_large)
    throw NetworkError("reply body larger than " + std::to_string(sink.max_body) + " bytes", Failure::too_large);
  if (sink.failed) throw NetworkError("out of memory while reading the reply", Failure::too_large);
  if (watch.expired) {
    // The watch runs from the start, name lookup included: a lookup still under way when it
    // expires is the name's fault, as curl's own "Resolving timed out" is (which of the two comes
    // first is a race on a busy machine).
    curl_off_t looked_up_us = 0;
    char* address = nullptr;
    curl_easy_getinfo(c, CURLINFO_NAMELOOKUP_TIME_T, &looked_up_us);
    curl_easy_getinfo(c, CURLINFO_PRIMARY_IP, &address);
    const bool unresolved = looked_up_us == 0 && (address == nullptr || *address == '\0');
    throw NetworkError("Operation timed out: no data for " + std::to_string(watch.limit.count()) + " ms" +
                           (unresolved ? " (name lookup unfinished)" : ""),
                       unresolved ? Failure::unresolved : Failure::timeout);
  }
  const bool timeout = code == CURLE_OPERATION_TIMEDOUT;
  const std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  // A name the name service denies, or does not answer within the connect time-out (curl's
  // threaded resolver says "Resolving timed out"): the camera's name, not the camera, is at fault.
  const bool unresolved = code == CURLE_COULDNT_RESOLVE_HOST || (timeout && text.starts_with("Resolving timed out"));
  throw NetworkError(text, unresolved ? Failure::unresolved : timeout ? Failure::timeout : Failure::connect);
}

}  // namespace

Response perform(const Request& request) {
  if (request.stop.stop_requested()) throw Cancelled();  // not even a connection attempt
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw NetworkError("curl_easy_init failed");
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  Response out;

  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // curl looks names up on a thread of its own (its threaded resolver) within the connect
  // time-out. A transfer ended during a lookup (a stop, the deadline) must not then wait for
  // that thread at clean-up, which by default it does until glibc gives up on a silent DNS
  // server (20-40 s): the lookup is left to end on its own.
#if LIBCURL_VERSION_NUM >= 0x075700
  curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
#endif
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  // Addresses come from cameras' own replies: never let one name a file or another protocol.
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  const long timeout_ms = std::max(1L, static_cast<long>(std::lround(request.timeout_seconds * 1000)));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(request.timeout_seconds))));
  const double deadline = std::max(request.deadline_seconds, 2 * request.timeout_seconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(std::lround(deadline * 1000))));
  Sink sink;
  sink.body = &out.body;
  sink.max_body = request.max_body_bytes;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
  // curl would add "Expect: 100-continue" to larger bodies; cameras answer it poorly.
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Expect:"));
  bool content_type = false;
  for (const auto& [name, value] : request.headers) {
    headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));
    content_type = content_type || strcasecmp(name.c_str(), "Content-Type") == 0;
  }
  // Without one of ours curl would label a body as a form; the request carries none then.
  if (!content_type) headers.reset(curl_slist_append(headers.release(), "Content-Type:"));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.has_body || request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (request.auth == Auth::digest_first) {
    // With both bits curl first asks without credentials and then picks the strongest offer, so
    // Basic is sent only to a server that offers nothing else.
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST | CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, request.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, request.password.c_str());
  } else if (request.auth == Auth::digest_only) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
    curl_easy_setopt(c, CURLOPT_USERNAME, request.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, request.password.c_str());
  }

  Watch watch;
  watch.limit = std::chrono::milliseconds(timeout_ms);
  watch.stop = request.stop;
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  check(curl_easy_perform(c), c, errbuf, watch, sink);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  if (request.auth == Auth::digest_first) {
    long avail = 0;
    curl_easy_getinfo(c, CURLINFO_HTTPAUTH_AVAIL, &avail);
    out.used_basic = (avail & CURLAUTH_BASIC) && !(avail & CURLAUTH_DIGEST);
    out.sent_credentials = sink.replies >= 2;
  } else if (request.auth == Auth::digest_only) {
    out.sent_credentials = sink.replies >= 2;
  }
  out.digest_challenge = out.status == 401 && sink.digest;
  return out;
}

}  // namespace korvessa::http
