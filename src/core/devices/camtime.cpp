#include "core/devices/camtime.h"

#include <QStringList>
#include <cmath>
#include <stdexcept>

namespace korvessa::camtime {

bool CamTime::needs_sync() const {
  if (!error.isEmpty()) return false;
  return (offset && std::fabs(*offset) >= DRIFT_SYNC) || zone_differs;
}

QString CamTime::text() const {
  if (!error.isEmpty()) return QStringLiteral("không đọc được giờ (") + error + QStringLiteral(")");
  QStringList parts;
  if (offset) {
    long long s = std::llround(*offset);
    parts << QStringLiteral("lệch ") + (s >= 0 ? QStringLiteral("+") : QString()) +
                 QString::number(s) + QStringLiteral(" giây");
  } else {
    parts << QStringLiteral("lệch ?");
  }
  if (!zone.isEmpty())
    parts << QStringLiteral("múi giờ ") + zone +
                 (zone_differs ? QStringLiteral(" – KHÁC máy tính") : QString());
  if (!mode.isEmpty()) parts << QStringLiteral("chế độ ") + mode;
  return parts.join(QStringLiteral(", "));
}

bool supported(const config::Camera& cam) {
  return !cam.host.isEmpty() && cam.conn != config::CONN_AGENTDVR;
}

CamTime read(const config::Camera&) {
  CamTime t;
  t.error = QStringLiteral("chưa hỗ trợ đọc giờ camera");
  t.failure = CamTime::Failure::other;
  return t;
}

QString sync(const config::Camera&, const std::optional<CamTime>&) {
  throw std::runtime_error("chưa hỗ trợ đặt giờ camera");
}

}  // namespace korvessa::camtime
