/*
 * Answers the questions of the schedule and holiday dialogs from plain text and JSON: file lengths
 * to and from text, faults in a schedule list, the fixed holidays, and the order and repeats of
 * holiday records. No function changes its caller's data. The two checks, validate() and
 * repeated_holiday(), stop at the first problem and return the message to show, an empty string
 * meaning none was found.
 */
#include "gui/schedules/schedule_rules.h"

#include <algorithm>
#include <stdexcept>

#include "core/media/schedule.h"

namespace korvessa::gui::schedule_rules {

// 90 stays "90 phút" because it is no whole number of hours, while 120 becomes "2 tiếng", which
// minutes_from_text() reads back as 2 * 60.
QString minute_choice_text(int m) {
  if (m < 60 || m % 60 != 0) return QString::number(m) + QStringLiteral(" phút");
  return QString::number(m / 60) + QStringLiteral(" tiếng");
}

int minutes_from_text(const QString& text) {
  long long n = 0;
  bool any = false;
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) continue;
    any = true;
    // Past the largest length anything longer is the same answer; stop growing there.
    if (n <= 1000000) n = n * 10 + (c.unicode() - '0');
  }
  if (!any) n = 30;
  // "2 giờ" gives 120. Text with the unit but no digits starts from 30, becomes 1800 and is cut to
  // 720 below; a typed 0 is raised to 1.
  if (text.contains(QStringLiteral("tiếng")) || text.contains(QStringLiteral("giờ"))) n *= 60;
  return int(std::clamp<long long>(n, 1, MAX_MINUTES));
}

namespace {

struct Span {
  int start;
  int end;
  QString start_text;
  QString end_text;
};

QString head(const Json& sch, const QString& dtype) {
  return QStringLiteral("Lịch “") + jsonio::text(sch, "name") + QStringLiteral("” – ") +
         schedule::DAY_LABELS.at(dtype) + QStringLiteral(": khung ");
}

}  // namespace

QString validate(const Json& schedules) {
  if (!schedules.is_array()) return {};
  for (const Json& sch : schedules) {
    if (!sch.is_object()) continue;
    for (const QString& t : schedule::DAY_TYPES) {
      const Json* list = jsonio::member(sch, t.toUtf8().constData());
      // Collected afresh for each day type, so weekday and weekend spans are not compared with
      // each other.
      std::vector<Span> spans;
      if (list && list->is_array()) {
        for (const Json& r : *list) {
          const QString s = jsonio::text(r, "start"), e = jsonio::text(r, "end");
          int a = 0, b = 0;
          bool readable = true;
          // An unreadable time arrives as an exception; it is turned into the same message as a
          // reversed span.
          try {
            a = schedule::minutes_of(s);
            b = schedule::minutes_of(e);
          } catch (const std::exception&) {
            readable = false;
          }
          // A span cannot pass midnight: 22:00–06:00 is refused, as is 08:00–08:00.
          if (!readable || b <= a) return head(sch, t) + s + QStringLiteral("–") + e + QStringLiteral(" không hợp lệ.");
          spans.push_back({a, b, s, e});
        }
      }
      // Once sorted by start, comparing neighbours is enough, because an overlap further apart
      // implies one between neighbours. 08:00–12:00 followed by 12:00–14:00 passes.
      std::stable_sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.start < y.start; });
      for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].start < spans[i - 1].end)
          return head(sch, t) + spans[i - 1].start_text + QStringLiteral("–") + spans[i - 1].end_text +
                 QStringLiteral(" chồng lên ") + spans[i].start_text + QStringLiteral("–") + spans[i].end_text +
                 QStringLiteral(".");
    }
  }
  return {};
}

const std::vector<FixedHoliday>& national_holidays() {
  static const std::vector<FixedHoliday> list{
      {1, 1, QStringLiteral("Tết Dương lịch"), true},
      {4, 30, QStringLiteral("Giải phóng miền Nam"), true},
      {5, 1, QStringLiteral("Quốc tế Lao động"), true},
      {9, 2, QStringLiteral("Quốc khánh"), true},
      {9, 1, QStringLiteral("Quốc khánh (nghỉ kèm)"), false},
  };
  return list;
}

Json sorted_holidays(Json records) {
  if (!records.is_array()) return Json::array();
  std::vector<Json> v(records.begin(), records.end());
  // Comparing text gives calendar order for ISO dates, as month and day have leading zeros.
  std::stable_sort(v.begin(), v.end(), [](const Json& a, const Json& b) {
    return jsonio::text(a, "date") < jsonio::text(b, "date");
  });
  Json out = Json::array();
  for (auto& r : v) out.push_back(std::move(r));
  return out;
}

QString repeated_holiday(const Json& records) {
  if (!records.is_array()) return {};
  struct Day {
    QDate date;
    bool yearly;
  };
  std::vector<Day> seen;
  for (const Json& r : records) {
    if (!r.is_object()) continue;
    const QDate d = QDate::fromString(jsonio::text(r, "date"), Qt::ISODate);
    if (!d.isValid()) continue;
    const bool yearly = jsonio::flag(r, "yearly");
    for (const Day& o : seen) {
      // A yearly 2024-09-02 and a single 2025-09-02 clash, and the message names 02/09/2025; if
      // both were yearly it would say 02/09. Two single records clash only on the same full date.
      const bool same_day = o.date.month() == d.month() && o.date.day() == d.day();
      if (o.date == d || (same_day && (o.yearly || yearly)))
        return QStringLiteral("⚠ Ngày %1 đã có trong danh sách – sửa ngày hoặc xóa dòng trùng.")
            .arg(d.toString(yearly && o.yearly ? QStringLiteral("dd/MM") : QStringLiteral("dd/MM/yyyy")));
    }
    seen.push_back({d, yearly});
  }
  return {};
}

}  // namespace korvessa::gui::schedule_rules
