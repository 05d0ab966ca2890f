// Motion watchers: choosing each camera's source and restarting a watcher when its signature changes.
#include "recorder/motion_watchers.h"

#include <chrono>

#include "core/events/events.h"
#include "core/events/motion.h"
#include "core/media/streams.h"
#include "recorder/rlog.h"

namespace korvessa::recorder {

namespace {

using events::Source;
using config::MotionSource;

const QString AUTO_PREFIX = QStringLiteral("auto-");

// 12 h of ONVIF watching over 30 days without a single ONVIF event: the camera sends none.
constexpr double SILENT_COVERAGE_SECONDS = 43200;
constexpr int SILENT_DAYS = 30;

bool fixed_source(const config::Camera& cam) { return cam.motion_choice() != MotionSource::automatic; }

QString signature(const config::Camera& cam, Source source) {
  return QStringList{(fixed_source(cam) ? QString() : AUTO_PREFIX) + events::source_name(source), cam.host,
                     QString::number(cam.onvif_port), cam.username, cam.password_enc,
                     QString::number(cam.motion_sensitivity),
                     streams::stream_url(cam, Tier::sub)}
      .join(QLatin1Char(':'));
}

}  // namespace

events::Source MotionWatchers::source_for(const config::Camera& cam) const {
  // The operator's choice is never overridden.
  if (cam.motion_choice() == MotionSource::onvif) return Source::onvif;
  if (cam.motion_choice() == MotionSource::software) return Source::software;
  if (cam.host.isEmpty() || cam.conn_kind() == config::ConnKind::agentdvr ||
      cam.brand == QStringLiteral("hikvision")) {
    return Source::software;
  }
  if (const auto it = watchers_.find(cam.number); it != watchers_.end()) {
    const auto& [sig, watcher] = it->second;
    // An automatic fall-back to software lasts as long as that watcher.
    if (watcher->source() == Source::software && sig.startsWith(AUTO_PREFIX)) return Source::software;
    if (watcher->source() == Source::onvif && watcher->problem() == events::WatchProblem::no_event_service)
      return Source::software;
  }
  const QString onvif = events::source_name(Source::onvif);
  if (events::watched_seconds(cam.number, SILENT_DAYS, onvif) >= SILENT_COVERAGE_SECONDS &&
      !events::last_event_time(cam.number, SILENT_DAYS, onvif)) {
    return Source::software;
  }
  return Source::onvif;
}

void MotionWatchers::sync(const config::Config& cfg) {
  struct Want {
    QString sig;
    std::shared_ptr<const config::Camera> cam;
    Source source;
  };
  std::map<int, Want> wanted;
  if (cfg.settings.motion_events) {
    for (const auto& cam : cfg.cameras) {
      if (!cam->enabled || !cam->motion_events) continue;
      // Worked out while the previous watcher is still in place: its state decides the source.
      // A camera whose stream address cannot be built gets no watcher; the others still do.
      try {
        const Source source = source_for(*cam);
        wanted.emplace(cam->number, Want{signature(*cam, source), cam, source});
      } catch (const std::exception& e) {
        rlog().error("%s: không theo dõi chuyển động được: %s", cam->code(), e.what());
      }
    }
  }
  std::erase_if(retired_, [](const Watcher& w) {
    if (!w->ended()) return false;
    w->join();  // its body has returned: at once
    return true;
  });
  std::vector<int> numbers;
  for (const auto& [number, entry] : watchers_) numbers.push_back(number);
  for (int number : numbers) {
    const auto it = wanted.find(number);
    // A watcher whose thread has ended counts as missing and is started again below.
    if (it == wanted.end() || it->second.sig != watchers_[number].first || watchers_[number].second->ended()) {
      watchers_[number].second->stop();  // returns at once; the watcher finishes on its own
      retired_.push_back(watchers_[number].second);
      watchers_.erase(number);
    }
  }
  for (const auto& [number, want] : wanted) {
    if (watchers_.count(number)) continue;
    const config::Camera& cam = *want.cam;
    const QString snapshot = streams::stream_url(cam, streams::has_sub_stream(cam) ? Tier::sub : Tier::main);
    Watcher watcher;
    if (want.source == Source::software) {
      watcher = std::make_shared<events::SoftMotionWatcher>(want.cam, snapshot, snapshot,
                                                            cam.motion_sensitivity);
      rlog().info("%s: tự phát hiện chuyển động bằng phần mềm (độ nhạy %d)", cam.code(),
                  cam.motion_sensitivity);
    } else {
      watcher = std::make_shared<events::OnvifEventWatcher>(want.cam, snapshot);
    }
    watcher->start();
    watchers_[number] = {want.sig, watcher};
  }
}

std::vector<Watcher> MotionWatchers::every_watcher() const {
  std::vector<Watcher> all = retired_;
  for (const auto& [number, entry] : watchers_)
    if (entry.second) all.push_back(entry.second);
  return all;
}

MotionWatchers::~MotionWatchers() {
  const std::vector<Watcher> all = every_watcher();
  for (const Watcher& w : all) w->stop();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(STOP_WAIT_SECONDS);
  for (const Watcher& w : all) {
    const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
    if (left.count() <= 0 || !w->wait_ended(left.count())) break;
  }
  // Every thread is joined: a watcher's camera call in flight was cancelled by its stop.
  for (const Watcher& w : all) w->join();
}

std::vector<std::thread> MotionWatchers::begin_stop() {
  std::vector<std::thread> stoppers;
  for (const Watcher& watcher : every_watcher()) {
    // A short wait lets the watcher write its last coverage and the event in progress, which
    // the service's exit would otherwise lose.
    stoppers.emplace_back([w = watcher] {
      guarded("lỗi khi dừng theo dõi chuyển động", [&] {
        w->stop();
        w->wait_ended(STOP_WAIT_SECONDS);
      });
    });
  }
  return stoppers;
}

}  // namespace korvessa::recorder
