#pragma once

#include <QString>
#include <map>

#include "core/base/jsonio.h"
#include "core/model/config.h"

// Drive health graded from SMART data: the stored report, the check the recording service runs
// every CHECK_INTERVAL and the grade names.
// Stand-in: check scans nothing and returns the stored report unchanged.
//
// The report (diskhealth.json in the data folder): {"updated", "drives": [{"key", "model",
// "serial", "bus", "role", "level", "reasons"}...], "missing": [{"model", "role", "last_seen"}...]}.
// A report without "drives" or "missing" counts as having empty lists.
namespace korvessa::diskhealth {

inline constexpr int CHECK_INTERVAL = 1800;  // seconds between two checks of the recording service
inline const QString BAD = QStringLiteral("bad");
inline const QString WARN = QStringLiteral("warn");

// Grade -> label: ok "Tốt", warn "Cần theo dõi", bad "Nên thay ngay", unknown "Không đọc được SMART".
const std::map<QString, QString>& LEVEL_LABELS();

QString report_file();  // <data folder>/diskhealth.json

// The stored report; an empty object when the file is missing or cannot be read or parsed.
// Any thread.
jsonio::Json load_report();

// Scans and grades every drive, stores the result and returns the new report. Failures reach the
// caller. Any thread (the service runs it on its "diskhealth" thread).
jsonio::Json check(const config::Settings& settings);

}  // namespace korvessa::diskhealth
