#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/model/config.h"
#include "core/storage/locations.h"
#include "core/storage/storage.h"

// The texts of the settings dialog's retention estimate, made from a storage report without any
// widget: the four labels, the rows of the location and camera tables and the extra-disk list.
// Numbers go through numfmt (an exact half to the even neighbour), byte counts through
// storage::human.
namespace korvessa::gui::estimate {

inline const QString DASH = QStringLiteral("—");
// What a field of the estimate shows while its report is being made.
inline const QString WORKING = QStringLiteral("Đang tính…");
inline const QString OK_COLOR = QStringLiteral("#4cc26b");
inline const QString WARN_COLOR = QStringLiteral("#e0a030");
inline const QString ERROR_COLOR = QStringLiteral("#ff6b6b");
inline const QString OFFLINE_COLOR = QStringLiteral("#7d8590");

// A number of days: "không giới hạn" for infinity or more than 9999; from 2 days on the whole
// number of days; below that the whole number of hours.
QString days_text(double n);

// "Tổng:", "Đã dùng:", "Tốc độ ghi:" and "Dự kiến:". `recording` is the number of enabled cameras
// set to record; `want` the retention in days (0 = unlimited).
QString disk_line(const storage::StorageReport& r);
QString used_line(const storage::StorageReport& r);
QString rate_line(const storage::StorageReport& r, int recording, bool record_sub);
QString plan_text(const storage::StorageReport& r, int want);

enum class RowState { none, ok, warn, error };
QString state_name(RowState s);   // "", "ok", "warn", "error"
QString state_color(RowState s);  // "" for none

// One row of the location table.
struct LocationRow {
  QStringList cells;  // nine
  RowState state = RowState::none;
  QString tooltip;
};
LocationRow location_row(const storage::LocationReport& l, const std::map<int, QString>& codes);

// One row of the camera table; offline rows are drawn grey.
struct CameraRow {
  QStringList cells;  // seven
  bool offline = false;
};
// (resolution, codec) of a camera's newest recording; ("—", "—") when unknown.
using ProbeAnswer = std::pair<QString, QString>;
// Connected cameras by number, then the disconnected ones by number. `probe` gives the answer of
// a connected camera (number, root of its location).
std::vector<CameraRow> camera_rows(const storage::StorageReport& r, const config::Config& cfg,
                                   const std::function<ProbeAnswer(int, const QString&)>& probe);
// (number, root) of every connected camera of the report, by number.
std::vector<std::pair<int, QString>> connected_cameras(const storage::StorageReport& r);

// What the extra-disk list shows of one location's disk.
struct ExtraFacts {
  bool unmounted = false;
  QString disk_text = QStringLiteral("?");  // "<label or fstype> – <model>", "?" when no disk holds it
  std::optional<std::int64_t> free_bytes;
};
// The rich text of "Ổ phụ:"; every outside text in it (names, folders, labels) is escaped.
QString extra_disks_html(const std::vector<locations::Location>& extras,
                         const std::vector<std::shared_ptr<config::Camera>>& cameras,
                         const std::function<ExtraFacts(const locations::Location&)>& facts);

// "dd/MM/yyyy HH:mm" and friends of a local time.
QString format_time(wall::LocalTime t, const char* pattern);

}  // namespace korvessa::gui::estimate
