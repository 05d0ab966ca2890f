#pragma once

#include <QDate>
#include <QStringList>
#include <vector>

#include "core/base/local_time.h"
#include "core/events/event_store.h"

// The stretches of one main-stream file that smart recording keeps: motion widened by its
// margins, every stretch without event coverage (there the absence of motion proves nothing) and
// every stretch without a sub recording (dropping the main file there would lose the picture).
// Plain computation on values apart from the three readers at the end; nothing is cached.
namespace korvessa::smart {

using Interval = events::Interval;
using IntervalList = std::vector<Interval>;

// A hole of at most this many seconds between two coverage intervals, or two sub recordings,
// counts as none.
inline constexpr double TOLERANCE = 10;
// Stretches to keep that lie at most this many seconds apart are joined into one.
inline constexpr double JOIN_GAP = 60;

// Sorted by start (then end); an interval that begins at most `gap` seconds after the end of the
// one before joins it (overlaps always join, with gap 0 touching ones too).
IntervalList merge(IntervalList iv, double gap = 0);
// Every interval that reaches strictly into (a, b), cut to it, in input order.
IntervalList clip(const IntervalList& iv, wall::LocalTime a, wall::LocalTime b);
// The parts of `span` that `cover` leaves uncovered, in time order.
IntervalList subtract(const Interval& span, const IntervalList& cover);
// Summed lengths in seconds (overlaps count twice).
double total(const IntervalList& iv);

// What to keep of `span`: the motion intervals widened by `pre` / `post` seconds, the parts
// without coverage and the parts without sub recording, clipped to the span and joined across
// gaps up to JOIN_GAP. Sorted, disjoint, inside the span.
IntervalList keep_intervals(const Interval& span, const IntervalList& motion, const IntervalList& watch,
                            const IntervalList& sub, int pre, int post);

// ---- Readers (files may be appended to while they are read; a half line is skipped) ----

// The camera's finished events filed under the days from the day before a's up to b's. An event
// is filed under the day of its start, so one begun before midnight that runs into a file after
// midnight lies in the day before's file. Neither merged nor clipped.
IntervalList motion_of(int number, wall::LocalTime a, wall::LocalTime b);
// The camera's event coverage of every source for the days of a and b (each read also takes the
// day before). Neither merged nor clipped.
IntervalList watch_of(int number, wall::LocalTime a, wall::LocalTime b);
// The camera's sub-stream recordings on every root for the days of a and b (with the file begun
// the evening before), merged with gap 0. A folder that cannot be listed throws.
IntervalList sub_cover(const QStringList& roots, int number, wall::LocalTime a, wall::LocalTime b);

}  // namespace korvessa::smart
