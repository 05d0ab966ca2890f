/*
 * Converts between epoch seconds, Qt dates and LocalTime, a count from 1970-01-01 00:00 on the
 * local wall clock that carries no zone offset. Only from_epoch and to_epoch consult the C
 * library's zone rules; the rest is plain arithmetic or Qt's own conversion. Days pass through
 * QDate's Julian day number, shifted by one constant.
 */
#include "core/base/local_time.h"

#include <time.h>

#include <QTime>
#include <cmath>

namespace korvessa::wall {

using namespace std::chrono;

namespace {
constexpr qint64 UNIX_EPOCH_JULIAN_DAY = 2440588;  // QDate's Julian day of 1970-01-01
}  // namespace

// Parts are added unchecked, so hour 24 gives midnight of the next day.
LocalTime local_time(QDate day, int hour, int minute, int second, int microsecond) {
  return day_start(day) + hours{hour} + minutes{minute} + seconds{second} + microseconds{microsecond};
}

LocalTime day_start(QDate day) {
  return LocalTime{days{day.toJulianDay() - UNIX_EPOCH_JULIAN_DAY}};
}

QDate date_of(LocalTime t) {
  // floor, not truncation, keeps times before 1970 on their own day: one hour before the epoch is
  // day -1, Julian day 2440587.
  return QDate::fromJulianDay(floor<days>(t).time_since_epoch().count() + UNIX_EPOCH_JULIAN_DAY);
}

LocalTime from_epoch(std::int64_t secs, std::int64_t nanos) {
  const time_t tt = static_cast<time_t>(secs);
  struct tm tm {};
  if (::localtime_r(&tt, &tm) == nullptr) {
    // When the C library cannot break the time down, the seconds are taken as they are, with no
    // zone offset.
    return LocalTime{seconds{secs}} + microseconds{nanos / 1000};
  }
  const year_month_day ymd{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                           day{static_cast<unsigned>(tm.tm_mday)}};
  return LocalTime{local_days{ymd}.time_since_epoch()} + hours{tm.tm_hour} + minutes{tm.tm_min} +
         seconds{tm.tm_sec} + microseconds{nanos / 1000};
}

LocalTime from_epoch(double secs) {
  const double whole = std::floor(secs);
  auto nanos = static_cast<std::int64_t>(std::llround((secs - whole) * 1e9));
  auto s = static_cast<std::int64_t>(whole);
  // Rounding can reach a full second: 1.9999999999 gives whole 1 and nanos 1000000000, carried to
  // 2 and 0.
  if (nanos >= 1000000000) {
    s += 1;
    nanos -= 1000000000;
  }
  return from_epoch(s, nanos);
}

double to_epoch(LocalTime t) {
  const auto day = floor<days>(t);
  const year_month_day ymd{local_days{day.time_since_epoch()}};
  const hh_mm_ss hms{floor<microseconds>(t - day)};
  struct tm tm {};
  tm.tm_year = static_cast<int>(ymd.year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  tm.tm_hour = static_cast<int>(hms.hours().count());
  tm.tm_min = static_cast<int>(hms.minutes().count());
  tm.tm_sec = static_cast<int>(hms.seconds().count());
  // Negative lets mktime decide whether summer time applies; a wall time that occurs twice maps to
  // just one instant.
  tm.tm_isdst = -1;
  const time_t whole = ::mktime(&tm);
  return static_cast<double>(whole) + static_cast<double>(hms.subseconds().count()) / 1e6;
}

LocalTime to_local(const QDateTime& dt) {
  const QDateTime l = dt.toLocalTime();
  const QTime t = l.time();
  return local_time(l.date(), t.hour(), t.minute(), t.second(), t.msec() * 1000);
}

QDateTime to_qdatetime(LocalTime t) {
  const auto day = floor<days>(t);
  // Microseconds below a whole millisecond are dropped, as QTime holds none.
  const hh_mm_ss hms{floor<milliseconds>(t - day)};
  return QDateTime(date_of(t), QTime(static_cast<int>(hms.hours().count()),
                                     static_cast<int>(hms.minutes().count()),
                                     static_cast<int>(hms.seconds().count()),
                                     static_cast<int>(hms.subseconds().count())));
}

// Wall-clock difference: across a clock change it differs from the elapsed time by the shift.
double seconds_between(LocalTime from, LocalTime to) {
  return duration<double>(to - from).count();
}

}  // namespace korvessa::wall
