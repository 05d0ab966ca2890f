// The service object's construction and the small shared pieces of the recording service.
#include "recorder/service.h"

#include <pthread.h>

#include <QRegularExpression>
#include <thread>

#include "core/base/paths.h"

namespace korvessa::recorder {

log::Logger& rlog() { return log::get_logger("korvessa.recorder"); }

QString tier_text(Tier tier) { return tier == Tier::sub ? QStringLiteral("sub") : QStringLiteral("main"); }

QString status_file() { return paths::base_dir() + QStringLiteral("/recorder.status"); }
QString pid_file() { return paths::base_dir() + QStringLiteral("/recorder.pid"); }

bool is_auth_failure(const QString& masked_line) {
  if (masked_line.contains(QStringLiteral("Unauthorized"))) return true;
  // 401 counts only as the status of an HTTP or RTSP reply as ffmpeg reports it ("method DESCRIBE
  // failed: 401 Authorization Required", "Server returned 401", "HTTP error 401",
  // "RTSP/1.0 401"); a 401 inside a path, a port, a number or a password is not one.
  static const QRegularExpression status(QStringLiteral(
      R"((?:failed:|returned|[Ee]rror|HTTP(?:/1\.[01])?|RTSP/1\.0)\s+401(?=$|[\s:),.]))"));
  return status.match(masked_line).hasMatch();
}

Worker Worker::start(const std::string& name, std::function<void()> body) {
  Worker w;
  w.alive_ = std::make_shared<std::atomic<bool>>(true);
  std::thread t([alive = w.alive_, name, body = std::move(body)] {
    if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
      body();
    } catch (...) {
      try {
        rlog().exception("lỗi trong luồng %s", name.empty() ? std::string("phụ") : name);
      } catch (...) {
      }
    }
    alive->store(false);
  });
  t.detach();
  return w;
}

Job::Job(std::shared_ptr<const Camera> cam, Tier t, QString u, QString sig, QString root_path)
    : camera(std::move(cam)), tier(t), url(std::move(u)), root(std::move(root_path)),
      schedule_sig(std::move(sig)) {}

QString Job::name() const {
  return camera->code() + (tier == Tier::sub ? QStringLiteral("-SUB") : QString());
}

JobKey Job::key() const { return JobKey{camera->number, tier}; }

Recorder::Recorder(RecorderEnv e)
    : env(std::move(e)),
      cfg(std::make_shared<const Config>()),
      running(std::make_shared<std::atomic<bool>>(true)),
      _ip_result(std::make_shared<Slot<IpResult>>()),
      _health(std::make_shared<Published<jsonio::Json>>(diskhealth::load_report())),
      _timesync_skip(std::make_shared<SkipSet>()) {
  // "now" is read anew for each, as the first runs are counted from the making of the object.
  _last_learn = clock().monotonic() - LEARN_INTERVAL + 60;
  _last_health = clock().monotonic() - CHECK_INTERVAL + 60;
  _last_smart = clock().monotonic() - SMART_INTERVAL + 120;
}

Recorder::~Recorder() = default;

}  // namespace korvessa::recorder
