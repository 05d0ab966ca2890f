#pragma once

#include <QDate>
#include <QDateTime>
#include <chrono>
#include <cstdint>

// Local wall-clock time, the time in which files and folders are named and schedules are kept.
namespace korvessa::wall {

// Local wall-clock time without zone, as in the names of the tree. Arithmetic on it is wall-clock
// arithmetic (a day is always 24 hours), and comparing two values costs nothing, which matters
// for lists of thousands of files. Convert at the edges with to_local / to_qdatetime.
using LocalTime = std::chrono::local_time<std::chrono::microseconds>;

LocalTime local_time(QDate day, int hour = 0, int minute = 0, int second = 0, int microsecond = 0);
LocalTime day_start(QDate day);  // the midnight that begins `day`
QDate date_of(LocalTime t);
// Seconds since the Unix epoch (a file's mtime) to local time, through localtime_r.
LocalTime from_epoch(double seconds);
LocalTime from_epoch(std::int64_t seconds, std::int64_t nanoseconds);
// Local time to seconds since the Unix epoch, through mktime.
double to_epoch(LocalTime t);
LocalTime to_local(const QDateTime& dt);
QDateTime to_qdatetime(LocalTime t);  // Qt::LocalTime, millisecond precision
double seconds_between(LocalTime from, LocalTime to);  // to - from, with fraction

}  // namespace korvessa::wall
