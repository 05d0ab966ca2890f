/*
 * Builds the plain-text report for the info role from the version constant and the path helpers,
 * queried anew on each call.
 */
#include "core/host/dispatch.h"

#include "core/base/paths.h"
#include "core/base/version.h"

namespace korvessa::dispatch {

std::string info_text() {
  QString out;
  // Each line fills its own single placeholder, so a "%1" inside a path is never replaced by a
  // later value.
  out += QStringLiteral("Korvessa %1\n").arg(QString::fromUtf8(VERSION));
  out += QStringLiteral("bản cài đặt: %1\n").arg(paths::frozen() ? "True" : "False");
  out += QStringLiteral("chương trình: %1\n").arg(paths::app_exe());
  out += QStringLiteral("dịch vụ ghi: %1\n").arg(paths::recorder_command().join(' '));
  out += QStringLiteral("dữ liệu: %1\n").arg(paths::data_dir());
  out += QStringLiteral("cấu hình: %1\n").arg(paths::base_dir());
  return out.toStdString();
}

}  // namespace korvessa::dispatch
