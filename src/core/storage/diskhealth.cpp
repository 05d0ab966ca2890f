#include "core/storage/diskhealth.h"

#include "core/base/paths.h"

namespace korvessa::diskhealth {

const std::map<QString, QString>& LEVEL_LABELS() {
  static const std::map<QString, QString> labels{
      {QStringLiteral("ok"), QStringLiteral("Tốt")},
      {WARN, QStringLiteral("Cần theo dõi")},
      {BAD, QStringLiteral("Nên thay ngay")},
      {QStringLiteral("unknown"), QStringLiteral("Không đọc được SMART")},
  };
  return labels;
}

QString report_file() { return paths::base_dir() + QStringLiteral("/diskhealth.json"); }

jsonio::Json load_report() {
  try {
    jsonio::Json rep = jsonio::load_file(report_file());
    if (rep.is_object()) return rep;
  } catch (...) {
  }
  return jsonio::Json::object();
}

jsonio::Json check(const config::Settings&) {
  return load_report();
}

}  // namespace korvessa::diskhealth
