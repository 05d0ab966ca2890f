#pragma once

#include <QDate>
#include <QString>
#include <vector>

#include "core/base/jsonio.h"

// The decisions of the schedule and holiday dialogs, without a widget.
namespace korvessa::gui::schedule_rules {

using Json = jsonio::Json;

// The file lengths every rule row offers, in this order.
inline const std::vector<int> MINUTE_CHOICES{5, 10, 15, 20, 30, 45, 60, 90, 120};
inline constexpr int MAX_MINUTES = 720;

// "5 phút", or "1 tiếng" for a whole number of hours of 60 and more.
QString minute_choice_text(int minutes);

// A length the operator typed: its digits read together as one number (30 without digits),
// times 60 when the text says "tiếng" or "giờ", held between 1 and MAX_MINUTES. A digit run of
// any length is read without overflow.
int minutes_from_text(const QString& text);

// The first fault of the schedules (walked in order, day types weekday, weekend, holiday): a
// span whose end is not after its start, or two spans that overlap (touching is fine). Empty
// when every schedule is consistent. A time that is not "HH:MM" is a span that is not valid.
QString validate(const Json& schedules);

struct FixedHoliday {
  int month;
  int day;
  QString name;
  // The day off beside National Day moves from year to year, like the lunar holidays: it is
  // added for this year only.
  bool yearly;
};
// The national holidays of the solar calendar, in the order they are added.
const std::vector<FixedHoliday>& national_holidays();

// Holiday records sorted by their date text, rows of one date in their order.
Json sorted_holidays(Json records);

// The line that refuses a holiday list holding one day twice: two records of the same date, or
// of the same day and month where either repeats every year (it falls on the other's day). It
// names the first such date of the later record; empty when every day is listed once.
QString repeated_holiday(const Json& records);

}  // namespace korvessa::gui::schedule_rules
