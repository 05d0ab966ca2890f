// The stretches smart recording keeps of a file: the interval algebra on tables of cases, and the
// readers on written event, coverage and recording files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core/events/event_store.h"
#include "core/events/smart_keep.h"
#include "core/media/recordings.h"
#include "smart_files.h"
#include "support/temp_home.h"

namespace korvessa::smart {
namespace {

using wall::LocalTime;

// DAY is the date of the fixed start time below and, in the midnight test, the day whose first
// second is the zero point.
const QDate DAY(2026, 12, 15);
const LocalTime T0 = wall::local_time(DAY, 10, 0);

// Seconds after T0 (fractions allowed).
LocalTime t(double s) { return T0 + std::chrono::microseconds(static_cast<std::int64_t>(std::llround(s * 1e6))); }
// Both ends are seconds from T0, rounded to whole microseconds, so 10 and 10.000001 give distinct
// ends. The order of a and b is not checked, and iv(5, 5) is an empty stretch.
Interval iv(double a, double b) { return {t(a), t(b)}; }

TEST(SmartKeep, MergeClipSubtractTotal) {
  // The calls under test run while the table is being built, so `got` already holds a result and
  // the loop below only compares.
  struct Case {
    const char* what;
    IntervalList got, want;
  };
  // The second argument of merge is the longest hole it closes: with 60, the hole 10..70 is closed
  // and 10..70.000001 is not. Merge also takes stretches out of order, whereas clip returns them
  // in the order given.
  const Case cases[] = {
      {"touching joins at gap 0", merge({iv(0, 10), iv(10, 20)}), {iv(0, 20)}},
      {"a microsecond apart stays", merge({iv(0, 10), iv(10.000001, 20)}), {iv(0, 10), iv(10.000001, 20)}},
      {"a hole of exactly the gap joins", merge({iv(70, 80), iv(0, 10)}, 60), {iv(0, 80)}},
      {"a longer hole does not", merge({iv(0, 10), iv(70.000001, 80)}, 60), {iv(0, 10), iv(70.000001, 80)}},
      {"contained", merge({iv(0, 100), iv(10, 20)}), {iv(0, 100)}},
      {"empty", merge({}), {}},
      {"touching the ends is dropped", clip({iv(-10, 0), iv(1800, 1810)}, t(0), t(1800)), {}},
      {"cut to the range", clip({iv(-10, 2000)}, t(0), t(1800)), {iv(0, 1800)}},
      {"input order kept", clip({iv(50, 60), iv(10, 20)}, t(0), t(1800)), {iv(50, 60), iv(10, 20)}},
      {"empty cover", subtract(iv(0, 1800), {}), {iv(0, 1800)}},
      {"full cover", subtract(iv(0, 1800), {iv(-5, 2000)}), {}},
      {"holes", subtract(iv(0, 1800), {iv(100, 200), iv(150, 300), iv(1700, 1800)}), {iv(0, 100), iv(300, 1700)}},
      {"empty span", subtract(iv(5, 5), {}), {}},
      {"zero-length cover", subtract(iv(0, 100), {iv(50, 50)}), {iv(0, 50), iv(50, 100)}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_DOUBLE_EQ(total({}), 0);
  EXPECT_DOUBLE_EQ(total({iv(0, 10), iv(20, 25.5)}), 15.5);
}

TEST(SmartKeep, KeepIntervals) {
  const Interval span = iv(0, 1800);
  // Reaches past both ends of the span, so a case using it for coverage and sub has no hole there
  // and only its motion decides.
  const IntervalList full{iv(-100, 3000)};
  struct Case {
    const char* what;
    IntervalList motion, watch, sub, want;
  };
  // Margins widen motion only: 600..620 becomes 585..650. A next event at 725 starts its margin at
  // 710, a 60 s hole that joins; at 726 the hole is 61 s and stays. Coverage holes count from 11 s
  // and get no margin, while even 3 s without sub is kept. Motion 850..860 widens to 835..890,
  // which lies 10 s from the hole 900..911 and joins it.
  const Case cases[] = {
      {"one event with its margins", {iv(600, 620)}, full, full, {iv(585, 650)}},
      {"exactly JOIN_GAP apart joins", {iv(600, 620), iv(725, 730)}, full, full, {iv(585, 760)}},
      {"a second more does not", {iv(600, 620), iv(726, 730)}, full, full, {iv(585, 650), iv(711, 760)}},
      {"no coverage keeps all", {}, {}, full, {iv(0, 1800)}},
      {"no sub keeps all", {}, full, {}, {iv(0, 1800)}},
      {"a 10 s coverage hole is none", {}, {iv(-100, 900), iv(910, 3000)}, full, {}},
      {"an 11 s one is kept", {}, {iv(-100, 900), iv(911, 3000)}, full, {iv(900, 911)}},
      {"and joins motion near it", {iv(850, 860)}, {iv(-100, 900), iv(911, 3000)}, full, {iv(835, 911)}},
      {"sub starting late", {}, full, {iv(3, 3000)}, {iv(0, 3)}},
      {"ending where the span starts", {iv(-100, -30)}, full, full, {}},
      {"ending a second inside", {iv(-100, -29)}, full, full, {iv(0, 1)}},
      {"running past the end", {iv(1790, 1900)}, full, full, {iv(1775, 1800)}},
  };
  // 15 and 30 are the seconds added before and after each motion.
  for (const Case& c : cases) EXPECT_EQ(keep_intervals(span, c.motion, c.watch, c.sub, 15, 30), c.want) << c.what;
}

void write_recording(const QString& path, LocalTime end) {
  QDir().mkpath(QFileInfo(path).path());
  testing::write_file(path, std::string(2048, 'x'));
  // Set after the write, which would itself move the modification time; that time serves as the
  // recording's end.
  testing::set_mtime(path, end);
}

TEST(SmartKeep, ReadersTakeWhatCrossesMidnight) {
  testing::TempHome home;
  const QDate prev = DAY.addDays(-1);
  const LocalTime midnight = wall::day_start(DAY);
  const auto at = [&](int s) { return midnight + std::chrono::seconds(s); };  // seconds after midnight
  // An event begun before midnight is filed under the day before, yet reaches into the file.
  events::Event ev;
  ev.cam = 3;
  ev.start = at(-40);
  ev.end = at(80);
  events::append(ev);
  // Same times under another number: motion_of has to select by camera, since the times cannot
  // tell the two events apart.
  ev.cam = 4;  // another camera's
  events::append(ev);
  events::append_watch(3, at(-3600), at(3600));
  const QString root = home.root() + "/rec";
  // Runs from 23:59:00 to 00:01:00 in the previous day's folder and ends exactly where the next
  // file begins.
  write_recording(recordings::day_dir(root, 3, prev, Tier::sub) + "/" + recordings::segment_name(at(-60), 3),
                  at(60));
  write_recording(recordings::day_dir(root, 3, DAY, Tier::sub) + "/" + recordings::segment_name(at(60), 3),
                  at(300));

  // The stretch comes back whole, from -40, not cut to the range asked for.
  EXPECT_EQ(motion_of(3, at(60), at(300)), (IntervalList{{at(-40), at(80)}}));
  EXPECT_EQ(watch_of(3, at(60), at(300)), (IntervalList{{at(-3600), at(3600)}}));
  // The two files touch at 60 and come back as one stretch; the root that does not exist adds
  // nothing.
  EXPECT_EQ(sub_cover({root, home.root() + "/missing"}, 3, at(60), at(300)), (IntervalList{{at(-60), at(300)}}));
  // The file after midnight keeps the tail of that event: from 60 to 80 + 30 s.
  EXPECT_EQ(keep_intervals({at(60), at(300)}, motion_of(3, at(60), at(300)), watch_of(3, at(60), at(300)),
                           sub_cover({root}, 3, at(60), at(300)), 15, 30),
            (IntervalList{{at(60), at(110)}}));
}

}  // namespace
}  // namespace korvessa::smart
