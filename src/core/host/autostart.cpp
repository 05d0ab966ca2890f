#include "core/host/autostart.h"

#include <QFileInfo>
#include <stdexcept>
#include <string>

#include "core/base/paths.h"
#include "core/base/process.h"

namespace korvessa::autostart {

namespace {

bool systemctl(const char* verb) {
  process::RunResult r =
      process::run({"systemctl", "--user", verb, SERVICE}, SYSTEMCTL_TIMEOUT);
  if (r.not_found) throw std::runtime_error("không tìm thấy systemctl");
  if (r.timed_out())
    throw std::runtime_error(std::string("systemctl ") + verb + " quá " +
                             std::to_string(static_cast<int>(SYSTEMCTL_TIMEOUT)) + " giây");
  if (r.status.kind == process::ExitKind::launch_failed)
    throw std::runtime_error("không chạy được systemctl");
  return r.status.success();
}

}  // namespace

QString unit_path() {
  return paths::home_dir() + QStringLiteral("/.config/systemd/user/") + QString::fromLatin1(SERVICE);
}

bool service_installed() { return QFileInfo(unit_path()).isFile(); }

bool start_service() { return systemctl("start"); }
bool stop_service() { return systemctl("stop"); }

}  // namespace korvessa::autostart
