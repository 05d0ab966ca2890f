#include "core/events/events.h"

namespace korvessa::events {

OnvifEventWatcher::OnvifEventWatcher(std::shared_ptr<const config::Camera> cam, QString snapshot_url)
    : cam_(std::move(cam)), snapshot_url_(std::move(snapshot_url)),
      status_(QStringLiteral("đang kết nối")) {}

QString OnvifEventWatcher::status() const {
  std::lock_guard<std::mutex> g(mu_);
  return status_;
}

std::optional<QDateTime> OnvifEventWatcher::active_since() const {
  std::lock_guard<std::mutex> g(mu_);
  return active_since_;
}

void OnvifEventWatcher::start() {
  std::lock_guard<std::mutex> g(mu_);
  started_ = true;
}

void OnvifEventWatcher::stop() {
  std::lock_guard<std::mutex> g(mu_);
  stopped_ = true;
}

bool OnvifEventWatcher::started() const {
  std::lock_guard<std::mutex> g(mu_);
  return started_;
}

bool OnvifEventWatcher::stopped() const {
  std::lock_guard<std::mutex> g(mu_);
  return stopped_;
}

void OnvifEventWatcher::set_status(const QString& text, WatchProblem problem) {
  std::lock_guard<std::mutex> g(mu_);
  status_ = text;
  problem_ = problem;
}

WatchProblem OnvifEventWatcher::problem() const {
  std::lock_guard<std::mutex> g(mu_);
  return problem_;
}

QString source_name(Source source) {
  return source == Source::software ? QStringLiteral("software") : QStringLiteral("onvif");
}

double watched_seconds(int, int, const std::optional<QString>&) { return 0.0; }
std::optional<QDateTime> last_event_time(int, int, const std::optional<QString>&) { return std::nullopt; }

}  // namespace korvessa::events
