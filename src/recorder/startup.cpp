// Start-up after power loss: the first configuration load, the journal entry for the gap since
// the newest recording, the repair of half-written files on a thread of its own, and a wait of
// at most NETWORK_WAIT for a route to the cameras.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "core/base/numfmt.h"
#include "core/base/process.h"
#include "core/devices/resolver.h"
#include "core/ipc/outages.h"
#include "core/media/recordings.h"
#include "recorder/rlog.h"
#include "recorder/service.h"

namespace korvessa::recorder {

namespace {

constexpr int RTSP_PORT = 554;

// The longest one sweep of route tests waits for name lookups, so that the status file is still
// rewritten about once a second while a DNS server does not answer; a lookup not answered by then
// goes on, and a later sweep takes its answer.
constexpr double SWEEP_LOOKUP_SECONDS = 0.8;

// A datagram connect sends nothing: it only asks the kernel for a route. The name is looked up
// through the resolver, which never holds the loop past `wait_seconds`.
bool routable(const QString& host, double wait_seconds) {
  const resolver::Answer a = resolver::lookup(host, resolver::Family::ipv4, wait_seconds);
  for (const QByteArray& bytes : a.addresses) {
    if (bytes.size() != static_cast<int>(sizeof(in_addr))) continue;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(RTSP_PORT);
    std::memcpy(&to.sin_addr, bytes.constData(), sizeof(in_addr));
    UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.valid() && ::connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
  }
  return false;
}

std::vector<QString> wait_hosts(const Config& cfg) {
  std::set<QString> hosts;
  for (const auto& cam : cfg.cameras) {
    if (!cam->enabled || !cam->record || cam->host.isEmpty() || cam->conn_kind() == config::ConnKind::agentdvr) continue;
    if (cam->host.startsWith(QStringLiteral("127.")) || cam->host == QStringLiteral("localhost")) continue;
    hosts.insert(cam->host);
  }
  return {hosts.begin(), hosts.end()};
}

}  // namespace

void Recorder::after_power_loss() {
  try {
    reload_if_changed();
    std::vector<QString> roots;
    for (const locations::Location& loc : locations_)
      if (check_root(loc.path).usable()) roots.push_back(loc.path);
    if (roots.empty()) return;  // the clean-stop marker waits for a start that can read it
    // One walk over the archive, which also gives the cleaning its first tallies, keeps only what
    // the two steps need: the most recently modified file (for the journal) and each location's
    // repair candidates, the newest file (latest start; the first met on a tie) of every camera
    // and tier in the order each pair is first met.
    std::optional<recordings::FileInfo> newest;
    std::vector<std::pair<QString, std::vector<recordings::FileInfo>>> per_root;
    for (const QString& root : roots) {
      std::vector<recordings::FileInfo> candidates;
      std::map<std::pair<int, Tier>, std::size_t> index;
      retention_.survey(root, [&](const recordings::FileInfo& f) {
        if (!newest || f.mtime > newest->mtime) newest = f;
        const auto [it, fresh] = index.try_emplace({f.camera, f.tier}, candidates.size());
        if (fresh)
          candidates.push_back(f);
        else if (f.start > candidates[it->second].start)
          candidates[it->second] = f;
      });
      per_root.emplace_back(root, std::move(candidates));
    }
    std::vector<recordings::FileInfo> last;
    if (newest) last.push_back(*newest);
    if (auto entry = outages::record_startup(last, clock())) {
      const auto& e = *entry;
      rlog().warning("gián đoạn ghi hình: %s → %s (%.0f phút) – %s", e.value("from", std::string()),
                     e.value("to", std::string()), e.value("minutes", 0.0), e.value("reason", std::string()));
    }
    workers_.start_repair(std::move(per_root));
  } catch (...) {
    rlog().exception("lỗi khi kiểm tra sau mất điện");
  }
}

void Recorder::wait_network() {
  const std::vector<QString> hosts = wait_hosts(*cfg_);
  if (hosts.empty()) return;
  const double start = clock().monotonic();
  bool told = false;
  network_wait_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{network_wait_};
  while (is_running() && clock().monotonic() - start < NETWORK_WAIT) {
    const auto sweep_end = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(SWEEP_LOOKUP_SECONDS));
    const auto passes = [&](const QString& host) {
      const double left = std::chrono::duration<double>(sweep_end - std::chrono::steady_clock::now()).count();
      return is_running() && routable(host, std::max(0.0, left));
    };
    const auto swept_at = std::chrono::steady_clock::now();
    if (std::any_of(hosts.begin(), hosts.end(), passes)) {
      const double waited = clock().monotonic() - start;
      if (waited >= 1.0) rlog().info("đã có mạng sau %.0f giây – bắt đầu ghi", waited);
      return;
    }
    if (!told) {
      rlog().info("chưa có mạng tới camera – chờ tối đa %d giây", NETWORK_WAIT);
      told = true;
    }
    guarded("lỗi trong vòng ghi hình", [&] { write_status(); });
    // A sweep that waited for a lookup takes its time from the second between two sweeps.
    const double swept = std::chrono::duration<double>(std::chrono::steady_clock::now() - swept_at).count();
    if (is_running()) clock().sleep(std::clamp(1.0 - swept, 0.2, 1.0));
  }
  if (is_running())
    rlog().warning("sau %d giây vẫn chưa có mạng tới camera – vẫn bắt đầu ghi (tự thử lại)", NETWORK_WAIT);
}

}  // namespace korvessa::recorder
