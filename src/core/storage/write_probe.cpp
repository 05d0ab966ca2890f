#include "core/storage/write_probe.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/fd.h"
#include "core/base/fileio.h"

namespace korvessa::write_probe {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::error_code last_error() { return {errno, std::generic_category()}; }

// Below this much room a refused write is a full disk, the fill watch's business (cleaning mends
// it); with more, the disk beneath refused it (a device that fails its writes says so too).
constexpr unsigned long long FULL_BELOW = 64ull << 20;

Finding from_error(std::error_code ec, const std::string& dir) {
  if (ec == std::errc::read_only_file_system) return {Health::read_only, ec};
  if (ec == std::errc::no_space_on_device || ec.value() == EDQUOT) {
    struct statvfs sv {};
    if (::statvfs(dir.c_str(), &sv) != 0 ||
        static_cast<unsigned long long>(sv.f_bavail) * sv.f_frsize < FULL_BELOW)
      return {};
  }
  return {Health::failing, ec};
}

}  // namespace

Finding probe(const QString& folder) {
  const std::string dir = fileio::path_bytes(folder);
  struct statvfs sv {};
  if (::statvfs(dir.c_str(), &sv) == 0 && (sv.f_flag & ST_RDONLY))
    return {Health::read_only, std::make_error_code(std::errc::read_only_file_system)};
  QString file = folder + QLatin1Char('/') + QLatin1String(PROBE_NAME);
  Finding found;
  UniqueFd fd;
  try {
    fd = fileio::create_fresh(file);
  } catch (const std::system_error& blocked) {
    // The name may be all that is wrong: a name of our own tells whether the disk takes writes.
    try {
      fileio::FreshFile own = fileio::fresh_file(file + QLatin1Char('.'), {});
      fd = std::move(own.fd);
      found.blocked = file;
      found.blocked_error = blocked.code();
      file = own.path;
    } catch (const std::system_error& e) {
      return from_error(e.code(), dir);
    }
  }
  const std::string name = fileio::path_bytes(file);
  static const char block[512] = {};
  std::error_code ec;
  if (::write(fd.get(), block, sizeof block) != static_cast<ssize_t>(sizeof block)) ec = last_error();
  else if (::fsync(fd.get()) != 0) ec = last_error();
  fd.reset();
  ::unlink(name.c_str());
  if (ec) {
    Finding failed = from_error(ec, dir);
    failed.blocked = found.blocked;
    failed.blocked_error = found.blocked_error;
    return failed;
  }
  return found;
}

struct Probes::Shared {
  std::mutex mu;
  std::condition_variable wake;
  bool stop = false;
  Finding last;
  std::optional<SteadyClock::time_point> busy_since;  // a probe under way
};

Probes::Probes(std::chrono::milliseconds interval, std::chrono::milliseconds stall)
    : interval_(interval), stall_(stall) {}

Probes::~Probes() { retain({}); }

Finding Probes::check(const QString& folder) {
  auto& slot = probers_[folder];
  if (!slot) {
    slot = std::make_shared<Shared>();
    std::thread([shared = slot, folder, interval = interval_] {
      std::unique_lock<std::mutex> lock(shared->mu);
      while (!shared->stop) {
        shared->busy_since = SteadyClock::now();
        lock.unlock();
        const Finding found = probe(folder);
        lock.lock();
        shared->busy_since.reset();
        shared->last = found;
        shared->wake.wait_for(lock, interval, [&] { return shared->stop; });
      }
    }).detach();
  }
  std::lock_guard<std::mutex> g(slot->mu);
  if (slot->busy_since && SteadyClock::now() - *slot->busy_since > stall_) return {Health::not_answering, {}};
  return slot->last;
}

void Probes::retain(const std::set<QString>& keep) {
  for (auto it = probers_.begin(); it != probers_.end();) {
    if (keep.count(it->first)) {
      ++it;
      continue;
    }
    {
      std::lock_guard<std::mutex> g(it->second->mu);
      it->second->stop = true;
    }
    it->second->wake.notify_all();
    it = probers_.erase(it);
  }
}

}  // namespace korvessa::write_probe
