#include "gui/storage/disk_health_view.h"

#include <cmath>

#include "core/base/numfmt.h"
#include "core/storage/diskhealth.h"

namespace korvessa::gui::disk_health_view {

namespace {

using Json = jsonio::Json;
namespace dh = diskhealth;

const QString DASH = QStringLiteral("–");

std::optional<double> number(const Json& row, const char* key) {
  const Json* v = jsonio::member(row, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

const Json& field(const Json& row, const char* key) {
  static const Json null;
  const Json* v = jsonio::member(row, key);
  return v ? *v : null;
}

// Digits in groups of three separated by full stops.
QString grouped(long long n) {
  QString digits = QString::number(std::llabs(n));
  for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char('.'));
  return n < 0 ? QLatin1Char('-') + digits : digits;
}

}  // namespace

QString icon(const QString& level) {
  if (level == dh::OK) return QStringLiteral("🟢");
  if (level == dh::WARN) return QStringLiteral("🟡");
  if (level == dh::BAD) return QStringLiteral("🔴");
  return QStringLiteral("⚪");
}

QString color(const QString& level) {
  if (level == dh::OK) return QStringLiteral("#4cd07d");
  if (level == dh::WARN) return QStringLiteral("#e0b040");
  if (level == dh::BAD) return QStringLiteral("#ff5c5c");
  return QStringLiteral("#8a94a0");
}

QString gb_text(long long bytes) {
  if (bytes >= 1000000000000LL) return numfmt::qfixed(double(bytes) / 1e12, 1) + QStringLiteral(" TB");
  return numfmt::qfixed(double(bytes) / 1e9, 0) + QStringLiteral(" GB");
}

QString num_text(const Json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return QString::number(v.get<long long>());
  if (v.is_number_float()) return numfmt::qfixed(v.get<double>(), 0);
  return DASH;
}

QString hours_text(const Json& v) {
  if (!v.is_number() || v.get<double>() == 0) return DASH;
  const long long h = v.get<long long>();
  QString out = grouped(h) + QStringLiteral(" giờ");
  if (h >= 4380) out += QStringLiteral(" (~") + numfmt::qfixed(double(h) / 8760.0, 1) + QStringLiteral(" năm)");
  return out;
}

QString selftest_text(const Json& drive) {
  const QString st = jsonio::text(drive, "selftest");
  if (st == QLatin1String("inprogress")) {
    const Json& rem = field(drive, "selftest_remaining");
    return QStringLiteral("đang chạy, còn ") + (rem.is_number() ? num_text(rem) : QStringLiteral("0")) +
           QLatin1Char('%');
  }
  if (st == QLatin1String("success")) return QStringLiteral("đạt");
  if (st.isEmpty()) return DASH;
  if (st == QLatin1String("aborted")) return QStringLiteral("bị hủy");
  if (st == QLatin1String("interrupted")) return QStringLiteral("bị ngắt");
  if (st.startsWith(QLatin1String("fatal")) || st.startsWith(QLatin1String("error")))
    return QStringLiteral("LỖI (") + st + QLatin1Char(')');
  return st;
}

std::vector<Json> rows_of(const Json& report) {
  std::vector<Json> rows;
  if (const Json* d = jsonio::member(report, "drives"); d && d->is_array())
    for (const Json& x : *d)
      if (x.is_object()) rows.push_back(x);
  if (const Json* m = jsonio::member(report, "missing"); m && m->is_array())
    for (const Json& x : *m)
      if (x.is_object()) {
        Json copy = x;
        copy["missing"] = true;
        rows.push_back(std::move(copy));
      }
  return rows;
}

bool is_missing(const Json& row) { return jsonio::flag(row, "missing"); }

Row row_cells(const Json& r) {
  const QString model = jsonio::text(r, "model"), serial = jsonio::text(r, "serial");
  if (is_missing(r)) {
    QString seen = jsonio::text(r, "last_seen").left(16);
    seen.replace(QLatin1Char('T'), QLatin1Char(' '));
    return {{QStringLiteral("⛔ Không thấy ổ"), model + QStringLiteral(" (") + serial + QLatin1Char(')'),
             jsonio::text(r, "role"), {}, {}, {}, {}, {}, {}, QStringLiteral("lần cuối thấy ") + seen},
            color(dh::BAD)};
  }
  const QString level = jsonio::text(r, "level");
  QString role = jsonio::text(r, "role");
  if (role.isEmpty() && jsonio::text(r, "bus") == dh::USB_BUS) role = QStringLiteral("USB");
  const auto temp = number(r, "temp_c");
  QStringList devices;
  if (const Json* d = jsonio::member(r, "devices"); d && d->is_array())
    for (const Json& x : *d)
      if (x.is_string()) devices << QString::fromStdString(x.get<std::string>());
  const Json* size = jsonio::member(r, "size");
  return {{icon(level) + QLatin1Char(' ') + dh::level_label(level),
           model + QStringLiteral(" (") + serial + QStringLiteral(") · ") +
               (jsonio::flag(r, "rotational") ? QStringLiteral("HDD") : QStringLiteral("SSD")),
           role, gb_text(size && size->is_number() ? size->get<long long>() : 0),
           temp ? numfmt::qfixed(*temp, 0) + QStringLiteral("°C") : DASH, hours_text(field(r, "power_on_hours")),
           num_text(field(r, "reallocated")) + QStringLiteral(" / ") + num_text(field(r, "pending")) +
               QStringLiteral(" / ") + num_text(field(r, "uncorrectable")),
           num_text(field(r, "crc_errors")), selftest_text(r), devices.join(QStringLiteral(", "))},
          color(level)};
}

QString alerts_html(const std::vector<Alert>& alerts) {
  if (alerts.empty()) return QStringLiteral("<b style='color:#4cd07d'>✔ Không có cảnh báo nào.</b>");
  QString html = QStringLiteral("<b>Cảnh báo hiện tại:</b><ul style='margin:2px'>");
  for (const auto& [level, text] : alerts)
    html += QStringLiteral("<li style=\"color:") +
            (level == recorder_status::AlertLevel::bad ? color(dh::BAD) : color(dh::WARN)) + QStringLiteral("\">") +
            text.toHtmlEscaped() + QStringLiteral("</li>");
  return html + QStringLiteral("</ul>");
}

QString updated_text(const Json& report) {
  QString t = jsonio::text(report, "updated", DASH);
  t.replace(QLatin1Char('T'), QLatin1Char(' '));
  QString out = QStringLiteral("Kiểm tra lần cuối: ") + t;
  if (jsonio::member(report, "scan_error"))
    out += QStringLiteral(" · lần kiểm tra sau đó không đọc được SMART: ") + jsonio::text(report, "scan_error");
  return out;
}

QString detail_html(const Json& r) {
  const QString model = jsonio::text(r, "model").toHtmlEscaped();
  if (is_missing(r))
    return QStringLiteral("<b>Không thấy ổ ") + model + QStringLiteral("</b> (dùng cho ") +
           jsonio::text(r, "role").toHtmlEscaped() +
           QStringLiteral("). Ổ bị rút, lỏng cáp / dây nguồn, hoặc hỏng. Cắm lại là phần mềm tự ghi tiếp. "
                          "Đã tháo hẳn thì bấm «Bỏ ổ đã tháo khỏi danh sách».");
  QStringList reasons;
  if (const Json* x = jsonio::member(r, "reasons"); x && x->is_array())
    for (const Json& s : *x)
      if (s.is_string()) reasons << QString::fromStdString(s.get<std::string>()).toHtmlEscaped();
  if (reasons.isEmpty()) reasons << QStringLiteral("Không có dấu hiệu bất thường.");
  return QStringLiteral("<b>") + model + QStringLiteral("</b> – ") + reasons.join(QStringLiteral("; "));
}

}  // namespace korvessa::gui::disk_health_view
