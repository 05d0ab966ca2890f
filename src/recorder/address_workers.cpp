// Camera address workers: learning camera fingerprints and locating cameras that came back under
// a new address, on a worker thread; the main loop writes the result into config.json, and its
// configuration follow-up then records the camera at its new address.
#include <optional>
#include <utility>

#include "core/base/outside_text.h"
#include "core/devices/ipfinder.h"
#include "core/ipc/outages.h"
#include "core/media/streams.h"
#include "recorder/pacing.h"
#include "recorder/rlog.h"
#include "recorder/workers.h"

namespace korvessa::recorder {

namespace {

// Where the host of `url` stands: after "scheme://" and any "user:password@", before the port,
// path, query or fragment. Brackets of an IPv6 literal are part of the span.
std::optional<std::pair<qsizetype, qsizetype>> host_span(const QString& url) {
  const qsizetype scheme_end = url.indexOf(QStringLiteral("://"));
  if (scheme_end <= 0) return std::nullopt;
  const qsizetype start = scheme_end + 3;
  qsizetype end = url.size();
  for (const QChar c : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
    const qsizetype i = url.indexOf(c, start);
    if (i >= 0 && i < end) end = i;
  }
  const qsizetype at = url.lastIndexOf(QLatin1Char('@'), end - 1);
  const qsizetype host = at >= start ? at + 1 : start;
  qsizetype host_end = end;
  if (host < end && url.at(host) == QLatin1Char('[')) {
    const qsizetype close = url.indexOf(QLatin1Char(']'), host);
    if (close < 0 || close >= end) return std::nullopt;
    host_end = close + 1;
  } else if (const qsizetype colon = url.indexOf(QLatin1Char(':'), host); colon >= 0 && colon < end) {
    host_end = colon;
  }
  return std::make_pair(host, host_end - host);
}

// The host as compared: without IPv6 brackets or a final dot, in lower case.
QString plain_host(QStringView host) {
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
  if (host.endsWith(QLatin1Char('.'))) host.chop(1);
  return host.toString().toLower();
}

bool names_host(const QString& url, const QString& host) {
  const auto span = host_span(url);
  return span && plain_host(QStringView(url).mid(span->first, span->second)) == plain_host(host);
}

// `url` with its host moved from `old_host` to `new_host` when it names `old_host`; else unchanged.
// Only the host changes: account, port, path and query stay exactly as written.
QString move_host(const QString& url, const QString& old_host, const QString& new_host) {
  if (!names_host(url, old_host)) return url;
  const auto span = host_span(url);
  QString out = url;
  out.replace(span->first, span->second,
              new_host.contains(QLatin1Char(':')) ? QLatin1Char('[') + new_host + QLatin1Char(']') : new_host);
  return out;
}

}  // namespace

void Workers::start_ip_thread(AddressWork kind, std::vector<std::shared_ptr<const Camera>> cams,
                              std::set<int> failing) {
  if (ip_thread_) ip_thread_->join();
  ip_thread_ = WorkerThread::start(
      {}, [kind, cams = std::move(cams), failing = std::move(failing), slot = ip_result_](std::stop_token) {
        ip_worker(kind, cams, failing, slot);
      });
}

void Workers::ip_worker(AddressWork kind, const std::vector<std::shared_ptr<const Camera>>& cams,
                        const std::set<int>& failing, const std::shared_ptr<Slot<IpResult>>& slot) {
  IpResult result;
  result.kind = kind;
  try {
    if (kind == AddressWork::learn) {
      result.learned = ipfinder::learn(cams);
    } else {
      result.located = ipfinder::locate(cams, failing);
      for (const auto& cam : cams)
        if (result.located.contains(cam->number)) result.searched_from[cam->number] = cam->host;
    }
  } catch (const std::exception& e) {
    rlog().warning("lỗi khi quét mạng tìm camera: %s", outside::text(e.what()));
    result.learned.clear();
    result.located.clear();
  }
  slot->put(std::move(result));  // the very last action: an empty result is handed back too
}

void Workers::apply_ip_result(const IpResult& result) {
  const bool learn = result.kind == AddressWork::learn;
  if (result.empty()) {
    if (!learn) rlog().info("quét mạng: chưa tìm thấy camera mất kết nối ở IP khác");
    return;
  }
  // A fresh load, so whatever the operator saved meanwhile stays and only the found values change.
  // Strict: a file the service does not follow is never written back with defaults in place of
  // the values it could not take (the error reaches the pass's guard and the log). A refused
  // accounts part does not stop it (a moved camera must still be recorded) and is written back as
  // the file holds it.
  Config fresh = Config::load({}, config::Strictness::strict, config::AccountsPart::tolerated);
  bool changed = false;
  if (learn) {
    for (const auto& [number, fields] : result.learned) {
      const auto cam = fresh.camera(number);
      if (!cam) continue;
      for (const auto& [field, value] : fields) {
        QString* slot = field == QStringLiteral("device_id") ? &cam->device_id
                        : field == QStringLiteral("mac")     ? &cam->mac
                                                             : nullptr;
        if (slot && *slot != value) {
          *slot = value;
          changed = true;
        }
      }
    }
  }
  std::erase_if(moves_, [&](const auto& m) { return clock_.monotonic() - m.first >= MOVE_NOTICE; });
  for (const auto& [number, address] : result.located) {
    const auto cam = fresh.camera(number);
    if (!cam || cam->host == address) continue;
    // The operator may have given the camera another address while the search ran: theirs stays.
    if (const auto seen = result.searched_from.find(number); seen == result.searched_from.end() || seen->second != cam->host)
      continue;
    const QString old = cam->host;
    cam->host = address;
    // Cameras whose stream addresses are stored whole (onvif, custom) would go on recording the
    // old address: their stored addresses that name the old host move with it.
    cam->main_url = move_host(cam->main_url, old, address);
    cam->sub_url = move_host(cam->sub_url, old, address);
    changed = true;
    // A camera whose address cannot be built now (a password this key cannot read) is not
    // recorded from any address: its stored addresses have moved with the host.
    const auto names_old = [&](Tier tier) {
      try {
        return names_host(streams::stream_url(*cam, tier), old);
      } catch (const std::exception&) {
        return false;
      }
    };
    const bool moved = !names_old(Tier::main) && !names_old(Tier::sub);
    if (moved) {
      rlog().warning("%s: camera đổi IP %s → %s – tự cập nhật và ghi tiếp", cam->code(), old, address);
      outages::log_ip_change(cam->code(), old, address, clock_);
      moves_.emplace_back(clock_.monotonic(), cam->code() + QStringLiteral(" đổi IP ") + old + QStringLiteral(" → ") +
                                                  address + QStringLiteral(" lúc ") +
                                                  clock_.now().toString(QStringLiteral("HH:mm dd/MM")) +
                                                  QStringLiteral(" (tự cập nhật)"));
    } else {
      // The stored address names the camera otherwise (another spelling of the host): the camera
      // is still recorded from the old address, so the change is not reported as applied.
      rlog().warning("%s: camera đổi IP %s → %s nhưng địa chỉ luồng vẫn dùng IP cũ – cần sửa tay",
                     cam->code(), old, address);
    }
  }
  if (changed) fresh.save();
}

}  // namespace korvessa::recorder
