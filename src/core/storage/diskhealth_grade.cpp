// The drive record's dictionary form and the grading of its readings.
#include <cmath>

#include "core/base/numfmt.h"
#include "core/storage/diskhealth.h"

namespace korvessa::diskhealth {

namespace {

using Json = jsonio::Json;

// An absent reading becomes null rather than 0, so a reader of the report can tell "not known"
// from a real count of zero.
Json opt(const std::optional<long long>& v) { return v ? Json(*v) : Json(nullptr); }

QString num(long long v) { return QString::number(v); }

}  // namespace

const std::vector<QString>& LEVELS() {
  // Built on the first call and kept until the program ends, so callers may hold the returned
  // reference.
  static const std::vector<QString> levels{OK, WARN, BAD, UNKNOWN};
  return levels;
}

const std::map<QString, QString>& LEVEL_LABELS() {
  static const std::map<QString, QString> labels{
      {OK, QStringLiteral("Tốt")},
      {WARN, QStringLiteral("Cần theo dõi")},
      {BAD, QStringLiteral("Nên thay ngay")},
      {UNKNOWN, QStringLiteral("Không đọc được SMART")},
  };
  return labels;
}

QString level_label(const QString& level) {
  const auto it = LEVEL_LABELS().find(level);
  // The fallback uses at(), which throws if the map has no entry for UNKNOWN, so that row has to
  // stay in the table.
  return it != LEVEL_LABELS().end() ? it->second : LEVEL_LABELS().at(UNKNOWN);
}

QString DriveHealth::label() const {
  return serial.isEmpty() ? model : model + QStringLiteral(" (") + serial + QLatin1Char(')');
}

// `notes` has no member of its own here: it reaches the report through `reasons`, where assess()
// appends it. Convert a drive after grading it, or the level is still the default and the reasons
// are empty.
Json DriveHealth::to_json() const {
  auto list = [](const QStringList& l) {
    Json a = Json::array();
    for (const QString& s : l) a.push_back(s.toStdString());
    return a;
  };
  Json j = Json::object();
  j["key"] = key.toStdString();
  j["model"] = model.toStdString();
  j["serial"] = serial.toStdString();
  j["size"] = size;
  j["rotational"] = rotational;
  j["bus"] = bus.toStdString();
  j["devices"] = list(devices);
  j["mounts"] = list(mounts);
  j["role"] = role.toStdString();
  j["smart"] = smart;
  j["failing"] = failing;
  // Written out instead of going through opt(): that helper takes whole numbers, and a temperature
  // of 41.5 would convert silently to 41.
  j["temp_c"] = temp_c ? Json(*temp_c) : Json(nullptr);
  j["power_on_hours"] = opt(power_on_hours);
  j["reallocated"] = opt(reallocated);
  j["pending"] = opt(pending);
  j["uncorrectable"] = opt(uncorrectable);
  j["crc_errors"] = opt(crc_errors);
  j["attrs_failing"] = attrs_failing;
  j["attrs_failed_past"] = attrs_failed_past;
  j["selftest"] = selftest.toStdString();
  j["selftest_remaining"] = selftest_remaining;
  j["level"] = level.toStdString();
  j["reasons"] = list(reasons);
  return j;
}

void note_unknown(DriveHealth& d, const QString& what, const QString& why) {
  const QString text = QStringLiteral("Không rõ ") + what + QStringLiteral(" (") +
                       (why.isEmpty() ? QStringLiteral("ổ báo giá trị không hợp lệ") : why) + QLatin1Char(')');
  // The same text is added once, so repeated passes over one drive (read_ata and assess both call
  // set_aside_impossible) do not pile up notes. A different `why` makes a different text and a
  // second note.
  if (!d.notes.contains(text)) d.notes << text;
}

void set_aside_impossible(DriveHealth& d) {
  // A drive cannot have more bad sectors than it has sectors (Size counts 512-byte ones at the
  // least); a raw value of all ones (2^48-1, 2^32-1) is how some firmware says "not kept".
  const long long sectors = d.size > 0 ? d.size / 512 : 0;
  // With an unknown size `sectors` is 0 and just the negative test applies. For a drive of
  // 1,000,204,886,016 bytes the limit is 1,953,525,168 sectors, so a raw 4,294,967,295 is set
  // aside.
  const auto sector_count = [&](std::optional<long long>& v, const QString& what) {
    if (!v) return;
    if (*v < 0) {
      v.reset();
      note_unknown(d, what);
    } else if (sectors > 0 && *v > sectors) {
      // The note quotes the value, so it must be built before the reset that follows.
      note_unknown(d, what, QStringLiteral("ổ báo ") + num(*v) + QStringLiteral(", nhiều hơn số sector của cả ổ"));
      v.reset();
    }
  };
  sector_count(d.reallocated, QStringLiteral("số sector đã phải thay thế"));
  sector_count(d.pending, QStringLiteral("số sector đang đọc lỗi"));
  sector_count(d.uncorrectable, QStringLiteral("số sector hỏng không sửa được"));
  // Transfer errors are events, not sectors, so the drive's size sets no upper limit for them.
  if (d.crc_errors && *d.crc_errors < 0) {
    d.crc_errors.reset();
    note_unknown(d, QStringLiteral("số lỗi truyền dữ liệu"));
  }
  // ATA numbers its attributes in one byte: no drive has more than 255 of them.
  const auto attribute_count = [&](long long& v, const QString& what) {
    // These counts are plain numbers with no absent state, so 0 stands for unknown: 255 is kept,
    // 256 is noted and becomes 0.
    if (v <= MAX_ATTRIBUTES) return;
    note_unknown(d, what, QStringLiteral("ổ báo ") + num(v) + QStringLiteral(", nhiều hơn số chỉ số SMART có thể có"));
    v = 0;
  };
  attribute_count(d.attrs_failing, QStringLiteral("số chỉ số SMART dưới ngưỡng an toàn"));
  attribute_count(d.attrs_failed_past, QStringLiteral("số chỉ số SMART từng dưới ngưỡng"));
  // Both ends are allowed: 0 and 150 stay, -1 and 151 go. NaN is rejected too.
  if (d.temp_c && !(std::isfinite(*d.temp_c) && *d.temp_c >= 0 && *d.temp_c <= 150)) {
    d.temp_c.reset();
    note_unknown(d, QStringLiteral("nhiệt độ"));
  }
  if (d.power_on_hours && (*d.power_on_hours < 0 || *d.power_on_hours > MAX_HOURS)) {
    d.power_on_hours.reset();
    note_unknown(d, QStringLiteral("thời gian đã chạy"));
  }
}

// Findings are gathered in two lists, and the level follows from which of them has entries. Level
// and reasons are overwritten, so a drive can be graded again with other base values.
void assess(DriveHealth& d, const std::optional<BaseValues>& base) {
  if (!d.smart) {
    d.level = UNKNOWN;
    d.reasons = {QStringLiteral("Ổ không cho đọc SMART (ổ USB / bộ chuyển đổi không hỗ trợ)")};
    return;
  }
  // Must come before the tests below, or an impossible count or temperature would itself raise the
  // grade.
  set_aside_impossible(d);
  QStringList bad, warn;
  if (d.failing) bad << QStringLiteral("Ổ tự báo SẮP HỎNG");
  if (d.attrs_failing != 0)
    bad << num(d.attrs_failing) + QStringLiteral(" chỉ số SMART đang dưới ngưỡng an toàn");
  if (d.pending && *d.pending != 0) bad << num(*d.pending) + QStringLiteral(" sector đang đọc lỗi (chờ thay)");
  if (d.uncorrectable && *d.uncorrectable != 0)
    bad << num(*d.uncorrectable) + QStringLiteral(" sector hỏng không sửa được");
  // Matched by prefix so that variants such as "error_read" count as well; other states add no
  // reason.
  if (d.selftest.startsWith(QLatin1String("fatal")) || d.selftest.startsWith(QLatin1String("error")))
    bad << QStringLiteral("Lần tự kiểm tra gần nhất báo lỗi (") + d.selftest + QLatin1Char(')');
  if (d.reallocated && *d.reallocated != 0) {
    // With a base of 8 and 12 now, growth is 4 and the drive is bad; still at 8, it gets the
    // milder warning. Without base values 12 also just warns. A base that lacks this reading
    // counts as 0, so the whole 12 is growth.
    const long long growth = *d.reallocated - (base ? base->reallocated.value_or(0) : 0);
    if (growth > 0 && base)
      bad << QStringLiteral("Sector hỏng tăng thêm ") + num(growth) + QStringLiteral(" (nay ") +
                 num(*d.reallocated) + QLatin1Char(')');
    else
      warn << QStringLiteral("Có ") + num(*d.reallocated) + QStringLiteral(" sector đã phải thay thế");
  }
  if (d.temp_c) {
    // Spinning disks have the lower limits, and reaching a limit is enough: 50 °C warns and 55 °C
    // is bad for them, while 55 °C on other drives gives no reason.
    const double bad_limit = d.rotational ? 55 : 70;
    const int warn_limit = d.rotational ? 50 : 60;
    const QString shown = numfmt::qfixed(*d.temp_c, 0);
    if (*d.temp_c >= bad_limit)
      bad << QStringLiteral("Quá nóng: ") + shown + QStringLiteral("°C");
    else if (*d.temp_c >= warn_limit)
      warn << QStringLiteral("Nóng: ") + shown + QStringLiteral("°C (nên dưới ") + num(warn_limit) +
                  QStringLiteral("°C – kiểm tra quạt, bụi)");
  }
  // Unlike replaced sectors, an existing total gives no reason; it has to exceed a known base.
  // From 10 to 13 it reports 3.
  if (d.crc_errors && base && base->crc_errors && *d.crc_errors > *base->crc_errors)
    warn << QStringLiteral("Lỗi truyền dữ liệu tăng ") + num(*d.crc_errors - *base->crc_errors) +
                QStringLiteral(" lần – kiểm tra cáp SATA");
  if (d.attrs_failed_past != 0)
    warn << num(d.attrs_failed_past) + QStringLiteral(" chỉ số SMART từng dưới ngưỡng");
  // 8760 is the hours in a year of 365 days: 43,800 hours shows as 5.0 years, 50,000 as 5.7.
  if (d.power_on_hours && *d.power_on_hours >= OLD_HOURS)
    warn << QStringLiteral("Đã chạy ") + numfmt::qfixed(double(*d.power_on_hours) / 8760.0, 1) +
                QStringLiteral(" năm – nên chuẩn bị ổ thay");
  // Bad reasons must stay first, because drive_alerts shows just the first one and it should
  // explain the level.
  d.reasons = bad + warn + d.notes;
  // Notes are not consulted, so a drive with notes alone is graded ok.
  d.level = !bad.isEmpty() ? BAD : !warn.isEmpty() ? WARN : OK;
}

}  // namespace korvessa::diskhealth

namespace korvessa::diskhealth {

namespace {

// The result refers into `rep` or to the static empty array, so `rep` must outlive it. A missing
// or mistyped member reads as an empty list, which lets callers loop without checks.
const jsonio::Json& list_of(const jsonio::Json& rep, const char* key) {
  static const jsonio::Json empty = jsonio::Json::array();
  const jsonio::Json* v = jsonio::member(rep, key);
  return v && v->is_array() ? *v : empty;
}

}  // namespace

// Works from the report's JSON rather than DriveHealth records, so a report loaded from disk
// serves too; hence the type checks on entries. An empty report gives no alerts.
std::vector<DriveAlert> drive_alerts(const jsonio::Json& rep) {
  using recorder_status::AlertLevel;
  std::vector<DriveAlert> out;
  for (const jsonio::Json& d : list_of(rep, "drives")) {
    if (!d.is_object() || jsonio::text(d, "bus") == USB_BUS) continue;
    const QString level = jsonio::text(d, "level");
    if (level != BAD && level != WARN) continue;
    const QString role = jsonio::text(d, "role");
    QString first_reason;
    // The emptiness test must precede front(), which is undefined on an empty array. Without a
    // usable reason the brackets in the text stay empty.
    if (const jsonio::Json* r = jsonio::member(d, "reasons"); r && r->is_array() && !r->empty() && r->front().is_string())
      first_reason = QString::fromStdString(r->front().get<std::string>());
    out.push_back({level == BAD ? AlertLevel::bad : AlertLevel::warn,
                   QStringLiteral("Ổ ") + jsonio::text(d, "model") +
                       (role.isEmpty() ? QString() : QStringLiteral(" – ") + role) + QStringLiteral(": ") +
                       level_label(level) + QStringLiteral(" (") + first_reason + QStringLiteral(")")});
  }
  for (const jsonio::Json& m : list_of(rep, "missing")) {
    if (!m.is_object()) continue;
    // The first 16 characters of an ISO timestamp run to the minute; seconds and anything after
    // them are dropped.
    QString seen = jsonio::text(m, "last_seen").left(16);
    seen.replace(QLatin1Char('T'), QLatin1Char(' '));
    out.push_back({AlertLevel::bad, QStringLiteral("Không thấy ổ ") + jsonio::text(m, "model") + QStringLiteral(" (") +
                                        jsonio::text(m, "role") + QStringLiteral(") – lần cuối thấy ") + seen});
  }
  // A PC whose drives were never read (no UDisks2 at all) has nothing to lose; one whose drives
  // were known is told that their health is no longer being watched.
  if (jsonio::member(rep, "scan_error") && !list_of(rep, "drives").empty())
    out.push_back({AlertLevel::warn, QStringLiteral("Không đọc được SMART các ổ cứng (") +
                                         jsonio::text(rep, "scan_error") + QStringLiteral(")")});
  return out;
}

}  // namespace korvessa::diskhealth
