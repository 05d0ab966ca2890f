#pragma once

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "core/base/jsonio.h"
#include "core/ipc/status_file.h"

// What the disk-health dialog shows of a report, without a widget: cell texts, colours, the alert
// list and the detail line. Every text from a drive or an alert is escaped where it meets rich
// text (a model name or a mount point is the drive's own text).
namespace korvessa::gui::disk_health_view {

using Alert = std::pair<recorder_status::AlertLevel, QString>;

// The check button, and what it and the status line say while a check runs.
inline const QString CHECK_AGAIN = QStringLiteral("⟳ Kiểm tra lại ngay");
inline const QString CHECKING = QStringLiteral("Đang kiểm tra…");

// Level -> icon and colour (ok, warn, bad, unknown); the unknown ones for any other text.
QString icon(const QString& level);
QString color(const QString& level);

// 10^12 bytes and more in TB with one decimal, else whole GB.
QString gb_text(long long bytes);
// "–" for null, else plain digits.
QString num_text(const jsonio::Json& value);
// "–" for null or 0, else "12.345 giờ", with " (~1.4 năm)" from 4380 hours on.
QString hours_text(const jsonio::Json& value);
// The self-test column: "đạt", "–", "bị hủy", "bị ngắt", "LỖI (…)", "đang chạy, còn N%", or the status.
QString selftest_text(const jsonio::Json& drive);

// The rows of a report: its drives, then its missing drives (marked "missing": true).
std::vector<jsonio::Json> rows_of(const jsonio::Json& report);
bool is_missing(const jsonio::Json& row);

struct Row {
  QStringList cells;  // ten columns
  QString color;      // the first column's text colour
};
Row row_cells(const jsonio::Json& row);

QString alerts_html(const std::vector<Alert>& alerts);
// "Kiểm tra lần cuối: 2025-03-01 14:05:09", and why it is not fresh when the last scan failed.
QString updated_text(const jsonio::Json& report);
// The detail line of a row (rich text, escaped values).
QString detail_html(const jsonio::Json& row);

}  // namespace korvessa::gui::disk_health_view
