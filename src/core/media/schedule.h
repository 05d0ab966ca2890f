#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <compare>
#include <map>
#include <vector>

#include "core/base/jsonio.h"
#include "core/base/local_time.h"
#include "core/model/config.h"

// Segment schedules: the length of the recorded files by time of day, separately for ordinary
// days, weekend days and holidays. The schedules, weekend days and holidays stay inside Settings
// as the JSON values config.json stores:
//
//   segment_schedules: [{"id": "default", "name": "Mặc định",
//                        "weekday": [{"start": "00:00", "end": "16:00", "minutes": 60}, ...],
//                        "weekend": [...], "holiday": [...]}, ...]
//   holidays: [{"date": "2026-01-01", "name": "Tết Dương lịch", "yearly": true}, ...]
//
// A block is a stretch of one day in which one file length applies (one rule's range, or a
// stretch no rule covers); it never runs past midnight. Where no rule of the day's type applies,
// Settings::segment_minutes (at least 1) is the length.
//
// Everything is a computation over the records handed in: no file, no state, no log. Malformed
// rules and holidays are skipped silently. Called on the thread that owns the Settings (the
// service's loop, the GUI thread); ensure_default and schedule_for may insert into it.
namespace korvessa::schedule {

using Json = jsonio::Json;
using wall::LocalTime;

inline const QString DEFAULT_ID = QStringLiteral("default");
// Day types in this order; they are also the keys of a schedule's rule sequences.
inline const QStringList DAY_TYPES{QStringLiteral("weekday"), QStringLiteral("weekend"),
                                   QStringLiteral("holiday")};
inline const std::map<QString, QString> DAY_LABELS{
    {QStringLiteral("weekday"), QStringLiteral("Ngày thường")},
    {QStringLiteral("weekend"), QStringLiteral("Cuối tuần")},
    {QStringLiteral("holiday"), QStringLiteral("Ngày lễ")}};
// Indexed by weekday number, 0 = Monday.
inline const QStringList WEEKDAY_NAMES{QStringLiteral("Thứ 2"), QStringLiteral("Thứ 3"),
                                       QStringLiteral("Thứ 4"), QStringLiteral("Thứ 5"),
                                       QStringLiteral("Thứ 6"), QStringLiteral("Thứ 7"),
                                       QStringLiteral("Chủ nhật")};

// A normalised rule: start < end <= 1440 (minutes of the day), minutes >= 1.
struct Rule {
  int start = 0;
  int end = 0;
  int minutes = 0;
  auto operator<=>(const Rule&) const = default;
};

// The minute of the day that "H:M" names (blanks, leading zeros and a sign allowed in each
// piece), at most 1440. Nothing else is checked: "07:90" is 510. Throws std::invalid_argument on
// a text that is not two whole numbers joined by one ':'.
int minutes_of(const QString& hhmm);

// The schedule whose id is "default", inserted first into segment_schedules when missing.
// The references returned here point into settings.segment_schedules and stay valid until that
// sequence is changed.
Json& ensure_default(config::Settings& settings);
// The camera's schedule (schedule_id; empty = default); an id that names no schedule falls back
// to the default one.
Json& schedule_for(config::Settings& settings, const config::Camera& cam);

// The name of the holiday on `d` ("Ngày lễ" for one without a name), or empty. Yearly holidays
// match the month and day in every year.
QString is_holiday(const config::Settings& settings, QDate d);
// "holiday", else "weekend" when the weekday is one of weekend_days, else "weekday".
QString day_type(const config::Settings& settings, QDate d);
// The readable rules of one day type, an end of "00:00" taken as 24:00; ranges that are empty or
// cross midnight and lengths below 1 are dropped. Sorted by start, end, minutes.
std::vector<Rule> rules(const Json& schedule, const QString& dtype);
// True when no day type of the schedule has a rule.
bool is_uniform(const config::Settings& settings, const Json& schedule);

struct MinutesAt {
  int minutes = 0;     // file length in force at t
  int end_minute = 0;  // minute of the day at which the current block ends (at most 1440)
};
MinutesAt minutes_at(const config::Settings& settings, const Json& schedule, LocalTime t);

struct Block {
  int minutes = 0;  // file length in force
  LocalTime end;    // when the block ends: never after the next midnight
};
Block current_block(const config::Settings& settings, const Json& schedule, LocalTime t);

// The clock-aligned cut moments after `start` up to and including `until`: multiples of the file
// length counted from midnight, plus every block end and every midnight.
std::vector<LocalTime> cut_times(const config::Settings& settings, const Json& schedule,
                                 LocalTime start, LocalTime until);
// The next planned restart: restart_hour o'clock, at least 6 hours after `now`.
LocalTime plan_horizon(LocalTime now, int restart_hour = 3);
// One line summarising the file lengths of `d`, e.g.
// "Thứ 5 01/01 – Ngày lễ (Tết Dương lịch): 08:00–17:00 chia 15 phút; giờ khác chia 30 phút".
QString describe(const config::Settings& settings, const Json& schedule, QDate d);

}  // namespace korvessa::schedule
