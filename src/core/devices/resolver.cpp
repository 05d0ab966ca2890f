#include "core/devices/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <tuple>

#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/model/config.h"

namespace korvessa::resolver {

namespace {

using Clock = std::chrono::steady_clock;

// One getaddrinfo on its own thread; the thread owns a share, so a caller that stops waiting
// leaves nothing dangling.
struct Flight {
  std::mutex mutex;
  std::condition_variable_any done_cv;
  bool done = false;
  Answer answer;
  Clock::time_point started = Clock::now();
};

struct Key {
  std::string host;
  Family family;
  bool operator<(const Key& o) const { return std::tie(host, family) < std::tie(o.host, o.family); }
};

struct Kept {
  std::vector<QByteArray> addresses;
  Clock::time_point until;
};

struct Table {
  std::mutex mutex;
  std::map<Key, std::shared_ptr<Flight>> flights;  // lookups under way that may still be joined
  std::map<Key, Kept> kept;
  std::map<Key, int> running;  // threads still in getaddrinfo, joined or not, per name
  int in_flight = 0;            // and in all
};

// Stuck lookups of one name that may be under way at once before a call just fails.
constexpr int MAX_PER_NAME = 3;
// The ceiling is a last resort against a flood of names, never reached by the cameras: every
// camera's name may have its lookups stuck and another name still gets one.
static_assert(config::MAX_CAMERAS * MAX_PER_NAME < MAX_IN_FLIGHT);

const QString HOSTS_FILE = QStringLiteral("/etc/hosts");
constexpr std::size_t MAX_HOSTS_BYTES = 16u << 20;  // ad-blocking lists run to a few megabytes

Table& table() {
  static Table* t = new Table;  // never destroyed: a thread left in getaddrinfo may outlive main
  return *t;
}

QByteArray literal(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return QByteArray(reinterpret_cast<const char*>(&v4), sizeof v4);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return QByteArray(reinterpret_cast<const char*>(&v6), sizeof v6);
  return {};
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The hosts file as last read: name (lower case) -> its addresses in the file's order, without
// repeats. Read again only when the file changed, so a large one (ad-blocking lists run to
// megabytes) costs a stat per lookup.
struct HostsFile {
  std::mutex mutex;
  bool known = false;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  std::map<std::string, std::vector<QByteArray>> names;
};

std::map<std::string, std::vector<QByteArray>> parse_hosts(const std::string& text) {
  std::map<std::string, std::vector<QByteArray>> names;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < line.size();) {
      const std::size_t start = line.find_first_not_of(" \t\r", i);
      if (start == std::string_view::npos) break;
      std::size_t stop = line.find_first_of(" \t\r", start);
      if (stop == std::string_view::npos) stop = line.size();
      words.push_back(line.substr(start, stop - start));
      i = stop;
    }
    if (words.size() < 2) continue;
    const QByteArray bytes = literal(std::string(words.front()));
    if (bytes.isEmpty()) continue;  // a scoped IPv6 address, a typing error: glibc's to read
    for (auto w = words.begin() + 1; w != words.end(); ++w) {
      std::vector<QByteArray>& list = names[lower(*w)];
      if (std::find(list.begin(), list.end(), bytes) == list.end()) list.push_back(bytes);
    }
  }
  return names;
}

// The addresses the hosts file gives `host` for the family, in its order; none when it names
// none. glibc reads that file before it asks a server, so such a name (localhost) is answered
// here at once, without a thread, however many lookups wait for silent servers.
std::vector<QByteArray> from_hosts_file(const std::string& host, Family family) {
  static HostsFile* hosts = new HostsFile;  // never destroyed, like the table
  const QByteArray path = HOSTS_FILE.toLocal8Bit();
  struct stat st {};
  std::lock_guard lock(hosts->mutex);
  if (::stat(path.constData(), &st) != 0) {
    hosts->known = false;
    hosts->names.clear();
    return {};  // no file: the servers answer as before
  }
  if (!hosts->known || st.st_ino != hosts->inode || st.st_size != hosts->size ||
      st.st_mtim.tv_sec != hosts->modified.tv_sec || st.st_mtim.tv_nsec != hosts->modified.tv_nsec) {
    hosts->known = true;
    hosts->inode = st.st_ino;
    hosts->size = st.st_size;
    hosts->modified = st.st_mtim;
    try {
      hosts->names = parse_hosts(fileio::read_all(HOSTS_FILE, MAX_HOSTS_BYTES));
    } catch (const std::exception&) {
      hosts->names.clear();  // not a file to read, or past the cap: the servers answer as before
    }
  }
  const auto found = hosts->names.find(lower(host));
  if (found == hosts->names.end()) return {};
  std::vector<QByteArray> out;
  for (const QByteArray& bytes : found->second)
    if (family == Family::any || bytes.size() == 4) out.push_back(bytes);
  return out;
}

Answer resolve_now(const std::string& host, Family family) {
  addrinfo hints{};
  hints.ai_family = family == Family::ipv4 ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  Answer a;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    // A name the servers said does not exist is an answer; a server that failed or did not
    // answer is not.
    a.outcome = rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAMILY ? Outcome::not_found : Outcome::failed;
    return a;
  }
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    QByteArray bytes;
    if (ai->ai_family == AF_INET)
      bytes = QByteArray(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr),
                         sizeof(in_addr));
    else if (ai->ai_family == AF_INET6)
      bytes = QByteArray(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr),
                         sizeof(in6_addr));
    if (!bytes.isEmpty() && std::find(a.addresses.begin(), a.addresses.end(), bytes) == a.addresses.end())
      a.addresses.push_back(bytes);
  }
  ::freeaddrinfo(list);
  a.outcome = a.addresses.empty() ? Outcome::not_found : Outcome::resolved;
  return a;
}

}  // namespace

Answer lookup(const QString& host_text, Family family, double wait_seconds, std::stop_token stop) {
  std::string host = host_text.trimmed().toStdString();
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  Answer out;
  if (host.empty() || host.size() > 253 || host.find('\0') != std::string::npos) {
    out.outcome = Outcome::not_found;
    return out;
  }
  if (const QByteArray lit = literal(host); !lit.isEmpty()) {
    if (family == Family::ipv4 && lit.size() != 4) {
      out.outcome = Outcome::not_found;
    } else {
      out.outcome = Outcome::resolved;
      out.addresses.push_back(lit);
    }
    return out;
  }
  if (std::vector<QByteArray> listed = from_hosts_file(host, family); !listed.empty()) {
    out.outcome = Outcome::resolved;
    out.addresses = std::move(listed);
    return out;
  }
  const Key key{host, family};
  const auto now = Clock::now();
  const auto max_age = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(LOOKUP_SECONDS));
  Table& t = table();
  std::shared_ptr<Flight> flight;
  {
    std::lock_guard lock(t.mutex);
    if (auto k = t.kept.find(key); k != t.kept.end()) {
      if (k->second.until > now) {
        out.outcome = Outcome::resolved;
        out.addresses = k->second.addresses;
        return out;
      }
      t.kept.erase(k);
    }
    if (auto f = t.flights.find(key); f != t.flights.end() && now - f->second->started < max_age) {
      flight = f->second;
    } else {
      if (f != t.flights.end()) t.flights.erase(f);  // stuck: left to end on its own
      if (t.in_flight >= MAX_IN_FLIGHT || t.running[key] >= MAX_PER_NAME) return out;
      flight = std::make_shared<Flight>();
      try {
        std::thread([flight, key] {
          Answer a = resolve_now(key.host, key.family);
          Table& t = table();
          {
            std::lock_guard lock(t.mutex);
            --t.in_flight;
            if (--t.running[key] <= 0) t.running.erase(key);
            if (auto f = t.flights.find(key); f != t.flights.end() && f->second == flight) t.flights.erase(f);
            if (a.outcome == Outcome::resolved)
              t.kept[key] = {a.addresses, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                             std::chrono::duration<double>(KEEP_SECONDS))};
          }
          std::lock_guard lock(flight->mutex);
          flight->answer = std::move(a);
          flight->done = true;
          flight->done_cv.notify_all();
        }).detach();
      } catch (const std::system_error& e) {
        log::get_logger("korvessa.devices").warning("không tạo được luồng tra tên %s: %s", host_text, std::string(e.what()));
        return out;
      }
      ++t.in_flight;
      ++t.running[key];
      t.flights[key] = flight;
    }
  }
  const double wait = std::clamp(wait_seconds, 0.0, LOOKUP_SECONDS);
  const auto until = std::min(flight->started + max_age,
                              now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait)));
  std::unique_lock lock(flight->mutex);
  flight->done_cv.wait_until(lock, stop, until, [&] { return flight->done; });
  if (flight->done) return flight->answer;
  out.stopped = stop.stop_requested();
  return out;
}

void forget_answers() {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  t.kept.clear();
}

}  // namespace korvessa::resolver
