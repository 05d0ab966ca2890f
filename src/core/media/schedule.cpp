/*
 * Answers which file length applies at a moment and where recordings are to be cut, from the
 * schedules, weekend days and holidays kept as JSON in Settings. A date is first classed by
 * day_type, which consults the holidays before the weekend days; rules then turns that type's JSON
 * sequence into sorted minute ranges, and minutes_at finds the range or gap around the moment.
 * current_block and cut_times place that result on the calendar, and describe puts it into words.
 * The JSON is read afresh at each call, so a changed setting counts at once.
 */
#include "core/media/schedule.h"

#include "core/base/jsonio.h"
#include "core/base/local_time.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

namespace korvessa::schedule {

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

constexpr int DAY_MINUTES = 1440;
constexpr long long CLAMP = 1'000'000'000LL;  // far beyond any minute count; keeps sums in range

// A whole decimal number with optional blanks around it and one leading sign; nullopt otherwise.
// Values beyond +-CLAMP are clamped (only their side of the limits matters to the callers).
std::optional<long long> whole_number(const QString& text) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
  // Blank text and a lone sign stop here; the loop below would pass them as 0.
  if (i == t.size()) return std::nullopt;
  long long v = 0;
  for (; i < t.size(); ++i) {
    const char16_t c = t[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    // Clamping at every digit keeps v * 10 + 9 near 10^10 at most, so a text of any length cannot
    // overflow.
    v = std::min(v * 10 + (c - u'0'), CLAMP);
  }
  return negative ? -v : v;
}

std::optional<int> minutes_value(const Json& v) {
  long long n = 0;
  if (v.is_number_integer()) {
    // Compared while still unsigned: a value above the signed 64-bit range could turn negative in
    // the cast and escape the upper limit.
    n = v.is_number_unsigned() ? static_cast<long long>(std::min<std::uint64_t>(v.get<std::uint64_t>(), CLAMP))
                               : v.get<long long>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();  // truncated toward zero
    // The limits are tested before the cast because converting a double that long long cannot hold
    // is undefined. A length of 0.5 becomes 0, which rules() then drops.
    n = d > CLAMP ? CLAMP : d < -CLAMP ? -CLAMP : static_cast<long long>(d);
  } else if (v.is_string()) {
    const auto parsed = whole_number(QString::fromStdString(v.get<std::string>()));
    if (!parsed) return std::nullopt;
    n = *parsed;
  } else {
    return std::nullopt;
  }
  return static_cast<int>(std::clamp(n, -CLAMP, CLAMP));
}

// Turns the exception of minutes_of into nullopt, so one unreadable time costs its own rule and
// not the whole schedule.
std::optional<int> time_value(const Json& rule, const char* key) {
  const std::optional<QString> text = jsonio::string_field(rule, key);
  if (!text) return std::nullopt;
  try {
    return minutes_of(*text);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

// "YYYY-MM-DD" and a real date, else an invalid QDate.
QDate holiday_date(const Json& holiday) {
  const QString text = jsonio::text(holiday, "date");
  if (text.size() != 10 || text[4] != u'-' || text[7] != u'-') return {};
  for (qsizetype i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    // isDigit also accepts the digits of other scripts, hence the ASCII limit.
    if (!text[i].isDigit() || text[i].unicode() > 127) return {};
  }
  return QDate(text.left(4).toInt(), text.mid(5, 2).toInt(), text.mid(8, 2).toInt());
}

QString hhmm(int minute) {
  // Starts can be negative, since minutes_of sets no floor at 0. For -30 this gives hour -1 and
  // minute 30, printed "-1:30", which minutes_of reads back as -30; plain division would give hour
  // 0 and minute -30.
  const int hour = minute >= 0 ? minute / 60 : -((59 - minute) / 60);  // floor division
  return QString::asprintf("%02d:%02d", hour, minute - hour * 60);
}

int minute_of_day(LocalTime t) {
  const auto since_midnight = t - floor<days>(t);
  return static_cast<int>(duration_cast<minutes>(since_midnight).count());
}

}  // namespace

int minutes_of(const QString& text) {
  const QStringList parts = text.split(u':');
  if (parts.size() != 2) {
    throw std::invalid_argument("giờ không hợp lệ: " + text.toStdString());
  }
  const auto h = whole_number(parts[0]);
  const auto m = whole_number(parts[1]);
  if (!h || !m) throw std::invalid_argument("giờ không hợp lệ: " + text.toStdString());
  const long long total = *h * 60 + *m;
  // "24:30" is 1470 and becomes 1440. The sign belongs to its own piece, so "-1:30" is -60 + 30 =
  // -30.
  return static_cast<int>(std::clamp<long long>(total, -CLAMP, DAY_MINUTES));
}

Json& ensure_default(config::Settings& settings) {
  Json& all = settings.segment_schedules;
  // Anything but a sequence cannot hold schedules; the sequence the default goes into replaces it.
  if (!all.is_array()) all = Json::array();
  for (Json& s : all) {
    // value() throws on anything but an object, so the type is tested first. A missing id reads as
    // null and matches no text.
    if (s.is_object() && s.value("id", Json()) == DEFAULT_ID.toStdString()) return s;
  }
  Json def = Json::object();
  def["id"] = DEFAULT_ID.toStdString();
  def["name"] = "Mặc định";
  def["weekday"] = Json::array();
  def["weekend"] = Json::array();
  def["holiday"] = Json::array();
  // Inserting at the front moves the other schedules, so references to them taken earlier must not
  // be used afterwards.
  all.insert(all.begin(), std::move(def));
  return all.front();
}

Json& schedule_for(config::Settings& settings, const config::Camera& cam) {
  const std::string wanted = (cam.schedule_id.isEmpty() ? DEFAULT_ID : cam.schedule_id).toStdString();
  if (settings.segment_schedules.is_array()) {
    for (Json& s : settings.segment_schedules) {
      // With duplicate ids the first entry wins.
      if (s.is_object() && s.value("id", Json()) == wanted) return s;
    }
  }
  return ensure_default(settings);
}

QString is_holiday(const config::Settings& settings, QDate d) {
  if (!settings.holidays.is_array()) return {};
  for (const Json& h : settings.holidays) {
    if (!h.is_object()) continue;
    const QDate date = holiday_date(h);
    // Without this test an unreadable date would equal an invalid `d` and make it a holiday.
    if (!date.isValid()) continue;
    const bool every_year = jsonio::flag(h, "yearly");
    const bool match =
        date == d || (every_year && date.month() == d.month() && date.day() == d.day());
    if (!match) continue;
    const QString name = jsonio::text(h, "name");
    // The result must not be empty on a match, because day_type takes an empty name for no
    // holiday.
    return name.isEmpty() ? QStringLiteral("Ngày lễ") : name;
  }
  return {};
}

QString day_type(const config::Settings& settings, QDate d) {
  if (!is_holiday(settings, d).isEmpty()) return QStringLiteral("holiday");
  // QDate counts Monday as 1, the settings as 0: Saturday is 6 there and 5 here.
  const int weekday = d.dayOfWeek() - 1;  // 0 = Monday
  const auto& weekend = settings.weekend_days;
  if (std::find(weekend.begin(), weekend.end(), weekday) != weekend.end()) {
    return QStringLiteral("weekend");
  }
  return QStringLiteral("weekday");
}

std::vector<Rule> rules(const Json& schedule, const QString& dtype) {
  std::vector<Rule> out;
  if (!schedule.is_object()) return out;
  const auto seq = schedule.find(dtype.toStdString());
  if (seq == schedule.end() || !seq->is_array()) return out;
  for (const Json& r : *seq) {
    if (!r.is_object()) continue;
    const auto a = time_value(r, "start");
    auto b = time_value(r, "end");
    const auto m_it = r.find("minutes");
    if (!a || !b || m_it == r.end()) continue;
    const auto m = minutes_value(*m_it);
    if (!m) continue;
    // Must precede the range test: 22:00 to 00:00 becomes 1320 to 1440 and is kept, while 22:00 to
    // 06:00 stays 1320 to 360 and is dropped. A night range therefore takes two rules, split at
    // midnight.
    if (*b == 0) b = DAY_MINUTES;  // "00:00" as the end means the end of the day
    // A length above 0 is also what lets cut_times divide by it.
    if (*b > *a && *m > 0) out.push_back(Rule{*a, *b, *m});
  }
  // minutes_at relies on this order: where rules overlap, the one that starts first wins.
  std::sort(out.begin(), out.end());
  return out;
}

// Judges the normalised rules, so a schedule with nothing but malformed ones counts as uniform.
bool is_uniform(const config::Settings&, const Json& schedule) {
  return std::all_of(DAY_TYPES.begin(), DAY_TYPES.end(),
                     [&](const QString& t) { return rules(schedule, t).empty(); });
}

MinutesAt minutes_at(const config::Settings& settings, const Json& schedule, LocalTime t) {
  const int minute = minute_of_day(t);
  const auto day_rules = rules(schedule, day_type(settings, wall::date_of(t)));
  for (const Rule& r : day_rules) {
    // The end is exclusive: at 16:00 a rule up to 16:00 no longer applies and one from 16:00 does.
    if (r.start <= minute && minute < r.end) return {r.minutes, r.end};
  }
  int end = DAY_MINUTES;
  for (const Rule& r : day_rules) {
    // In a gap the block lasts until the nearest later start. With rules 08:00–12:00 and
    // 14:00–18:00, 12:30 gives 840, and 19:00 keeps 1440.
    if (r.start > minute) end = std::min(end, r.start);
  }
  return {std::max(1, settings.segment_minutes), end};
}

Block current_block(const config::Settings& settings, const Json& schedule, LocalTime t) {
  const MinutesAt at = minutes_at(settings, schedule, t);
  const LocalTime day0 = floor<days>(t);
  return {at.minutes, day0 + minutes{std::min(at.end_minute, DAY_MINUTES)}};
}

std::vector<LocalTime> cut_times(const config::Settings& settings, const Json& schedule,
                                 LocalTime start, LocalTime until) {
  std::vector<LocalTime> out;
  LocalTime t = start;
  while (t < until) {
    const MinutesAt at = minutes_at(settings, schedule, t);
    const LocalTime day0 = floor<days>(t);
    // Exact integer form of (floor(x / m) + 1) * m with x the minutes since midnight.
    const std::int64_t file_us = std::int64_t{at.minutes} * 60'000'000;
    // At 08:20 with 15-minute files, 500 / 15 is 33, so the cut is 34 * 15 = 510, or 08:30. From
    // exactly 08:30 it gives 08:45, always a later multiple.
    const std::int64_t aligned = ((t - day0).count() / file_us + 1) * at.minutes;
    // With 50-minute files, 23:20 would lead to minute 1450; the cap puts the cut at midnight,
    // where counting starts again.
    const std::int64_t cut = std::min<std::int64_t>({aligned, at.end_minute, DAY_MINUTES});
    LocalTime candidate = day0 + minutes{cut};
    // Each pass must move t forward, or the loop would not end.
    if (candidate <= t) candidate = t + 1min;
    if (candidate > until) break;
    out.push_back(candidate);
    // The next pass looks up the rule and the day type at the cut itself, so a new block or a new
    // day takes effect from there.
    t = candidate;
  }
  return out;
}

LocalTime plan_horizon(LocalTime now, int restart_hour) {
  // With hour 3, 20:00 gives 03:00 the next day, 7 hours ahead. At 22:00 that is only 5 hours
  // away, so the result moves on one more day, to 29 hours.
  LocalTime candidate = floor<days>(now) + hours{restart_hour};
  while (candidate - now < 6h) candidate += days{1};
  return candidate;
}

QString describe(const config::Settings& settings, const Json& schedule, QDate d) {
  const QString dtype = day_type(settings, d);
  const QString holiday = is_holiday(settings, d);
  // `d` must be valid: QDate gives weekday 0 for an invalid date, which would index -1 here.
  QString head = WEEKDAY_NAMES[d.dayOfWeek() - 1] + u' ' +
                 QString::asprintf("%02d/%02d", d.day(), d.month()) + QStringLiteral(" – ") +
                 DAY_LABELS.at(dtype);
  // A holiday without a name of its own is told by the day type alone, not "Ngày lễ (Ngày lễ)".
  if (!holiday.isEmpty() && holiday != DAY_LABELS.at(dtype)) head += QStringLiteral(" (") + holiday + u')';
  const QString minutes = QString::number(settings.segment_minutes);
  const auto day_rules = rules(schedule, dtype);
  if (day_rules.empty()) return head + QStringLiteral(": cả ngày chia ") + minutes + QStringLiteral(" phút");
  QStringList parts;
  for (const Rule& r : day_rules) {
    // A rule that runs to midnight shows its end as "24:00", even if it was stored as "00:00".
    parts << hhmm(r.start) + u'–' + hhmm(r.end) + QStringLiteral(" chia ") + QString::number(r.minutes) +
                 QStringLiteral(" phút");
  }
  return head + QStringLiteral(": ") + parts.join(QStringLiteral(", ")) +
         QStringLiteral("; giờ khác chia ") + minutes + QStringLiteral(" phút");
}

}  // namespace korvessa::schedule
