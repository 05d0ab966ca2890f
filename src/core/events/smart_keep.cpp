// The interval algebra of smart recording and the three readers that feed it.
#include "core/events/smart_keep.h"

#include <algorithm>
#include <chrono>

#include "core/media/recordings.h"

namespace korvessa::smart {

namespace {

using wall::LocalTime;

std::chrono::microseconds secs(double s) {
  return std::chrono::microseconds(static_cast<std::int64_t>(std::llround(s * 1e6)));
}

// The distinct dates from `first` to `last`, ascending (one or two for a file's span).
std::vector<QDate> days_between(QDate first, QDate last) {
  std::vector<QDate> out;
  for (QDate d = first; d <= last; d = d.addDays(1)) out.push_back(d);
  return out;
}

}  // namespace

IntervalList merge(IntervalList iv, double gap) {
  std::sort(iv.begin(), iv.end());
  IntervalList out;
  for (const auto& [s, e] : iv) {
    // The larger end wins because a later interval may lie inside the earlier one: 0–100 followed
    // by 10–20 must still end at 100.
    if (!out.empty() && wall::seconds_between(out.back().second, s) <= gap)
      out.back().second = std::max(out.back().second, e);
    else
      out.emplace_back(s, e);
  }
  return out;
}

IntervalList clip(const IntervalList& iv, LocalTime a, LocalTime b) {
  IntervalList out;
  for (const auto& [s, e] : iv) {
    // Strict comparisons drop intervals that merely touch a border, so no empty ones come out.
    if (e > a && s < b) out.emplace_back(std::max(s, a), std::min(e, b));
  }
  return out;
}

IntervalList subtract(const Interval& span, const IntervalList& cover) {
  const auto [a, b] = span;
  IntervalList out;
  LocalTime cursor = a;
  // The cursor marks how far the span is covered. Span 0–100 with cover 10–30 and 20–50 yields
  // 0–10 and 50–100; an empty cover yields the whole span.
  for (const auto& [x, y] : merge(clip(cover, a, b))) {
    if (x > cursor) out.emplace_back(cursor, x);
    cursor = std::max(cursor, y);
  }
  if (cursor < b) out.emplace_back(cursor, b);
  return out;
}

double total(const IntervalList& iv) {
  double sum = 0;
  for (const auto& [s, e] : iv) sum += wall::seconds_between(s, e);
  return sum;
}

IntervalList keep_intervals(const Interval& span, const IntervalList& motion, const IntervalList& watch,
                            const IntervalList& sub, int pre, int post) {
  IntervalList keep;
  for (const auto& [x, y] : motion) keep.emplace_back(x - secs(pre), y + secs(post));
  // Missing data counts towards keeping: with no watch intervals the whole span stays. Merging
  // before subtracting bridges an 8 s hole, while one of 15 s is kept as uncovered.
  for (const Interval& iv : subtract(span, merge(watch, TOLERANCE))) keep.push_back(iv);
  for (const Interval& iv : subtract(span, merge(sub, TOLERANCE))) keep.push_back(iv);
  // With margins 5 and 10, motion at 100–110 and 170–180 becomes 95–120 and 165–190; the 45 s
  // between them is under `JOIN_GAP`, so one stretch 95–190 results.
  return merge(clip(keep, span.first, span.second), JOIN_GAP);
}

IntervalList motion_of(int number, LocalTime a, LocalTime b) {
  IntervalList out;
  for (QDate day : days_between(wall::date_of(a).addDays(-1), wall::date_of(b))) {
    for (const events::Event& ev : events::load(day, std::vector<int>{number})) out.emplace_back(ev.start, ev.end);
  }
  return out;
}

IntervalList watch_of(int number, LocalTime a, LocalTime b) {
  IntervalList out;
  for (QDate day : days_between(wall::date_of(a), wall::date_of(b))) {
    for (const Interval& iv : events::load_watch(day, number)) out.push_back(iv);
  }
  return out;
}

IntervalList sub_cover(const QStringList& roots, int number, LocalTime a, LocalTime b) {
  IntervalList out;
  for (const QString& root : roots) {
    for (QDate day : days_between(wall::date_of(a), wall::date_of(b))) {
      for (const recordings::Segment& s : recordings::segments(root, number, day, Tier::sub))
        out.emplace_back(s.start, s.end);
    }
  }
  // Recordings on different roots may overlap and become one cover here; holes stay visible, since
  // `keep_intervals` applies the tolerance itself.
  return merge(std::move(out));
}

}  // namespace korvessa::smart
