/*
 * Checks how recording schedules, stored as JSON with a list of rules per day type, become segment
 * lengths, cut times, a planning horizon and Vietnamese descriptions. The helpers build rules as
 * raw JSON, so data in bad shape can be fed in too, and results are compared with values written
 * out by hand. Outside the rules the length comes from segment_minutes in Settings. Many cases
 * depend on the calendar: 5 September 2026 is a Saturday and 7 September a Monday.
 */
#include "core/base/local_time.h"
#include "core/media/schedule.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sch = korvessa::schedule;
namespace wall = korvessa::wall;
using korvessa::config::Camera;
using korvessa::config::Settings;
using sch::Json;
using sch::LocalTime;
using sch::Rule;

namespace {

LocalTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return wall::local_time(QDate(y, mo, d), h, mi, s);
}

// The arguments are Json and not strings so that a test can pass a value of the wrong type, such
// as true or 20.9 for the minutes.
Json rule(Json start, Json end, Json minutes) {
  return Json{{"start", start}, {"end", end}, {"minutes", minutes}};
}

// A schedule with the given rules under one day type.
Json schedule_with(const char* dtype, Json rules) {
  // The lookup test gives a camera this same id, so the two must change together.
  Json s{{"id", "abc12345"}, {"name", "Ca"}};
  s[dtype] = std::move(rules);
  return s;
}

std::string text(LocalTime t) {
  return wall::to_qdatetime(t).toString("yyyy-MM-dd HH:mm:ss").toStdString();
}
std::vector<std::string> texts(const std::vector<LocalTime>& ts) {
  std::vector<std::string> out;
  for (auto t : ts) out.push_back(text(t));
  return out;
}

}  // namespace

TEST(Schedule, MinutesOfReadsLooseTimes) {
  // The result is minutes since midnight. Minutes above 59 carry over (07:90 is 420 + 90 = 510),
  // and a time past the day's end is capped at 1440 (25:00 would be 1500). Negative times are not
  // capped: -1:00 stays -60.
  const std::pair<const char*, int> good[] = {
      {"08:00", 480}, {"8:5", 485},     {" 08 : 05 ", 485}, {"+8:00", 480},  {"07:90", 510},
      {"25:00", 1440}, {"24:00", 1440}, {"00:00", 0},       {"-1:00", -60},
  };
  for (const auto& [t, want] : good) EXPECT_EQ(sch::minutes_of(t), want) << t;
  // Exactly two whole numbers around one colon are accepted; a sign without digits is not a
  // number.
  for (const char* bad : {"08:00:00", "0800", "8h", "", ":", "8:", "a:00", "8:0x", "8.5:00", "+:00"}) {
    EXPECT_THROW(sch::minutes_of(bad), std::invalid_argument) << bad;
  }
}

TEST(Schedule, RulesAreNormalisedAndMalformedOnesSkipped) {
  const Json stored = Json::array({
      rule("22:00", "06:00", 30),      // crosses midnight: dropped
      rule("22:00", "00:00", 30),      // runs to midnight
      rule("20:00", "24:00", "15"),    // text minutes
      rule("00:00", "00:00", 60),      // whole day
      rule("24:00", "24:00", 30),      // starts at the end of the day: dropped
      rule("08:00", "09:00", 0),       // no length: dropped
      rule("08:00", "09:00", -5),
      rule("08:00", "09:00", "abc"),   // unreadable: skipped
      rule("08:00:00", "09:00", 30),
      rule("8:5", "9:00", 20.9),       // truncated toward zero
      rule("10:00", "11:00", true),    // not a number
      Json{{"start", "10:00"}, {"end", "11:00"}},
      Json{{"start", 600}, {"end", "11:00"}, {"minutes", 5}},
      Json("not a rule"),
  });
  // Rules come back sorted by start, not in stored order, and overlapping ones are neither merged
  // nor cut. An end of 00:00 reads as 1440, so 22:00 to 00:00 gives {1320, 1440}; 8:5 gives 485.
  EXPECT_EQ(sch::rules(schedule_with("weekday", stored), "weekday"),
            (std::vector<Rule>{{0, 1440, 60}, {485, 540, 20}, {1200, 1440, 15}, {1320, 1440, 30}}));
  EXPECT_TRUE(sch::rules(schedule_with("weekday", stored), "weekend").empty());
  EXPECT_TRUE(sch::rules(schedule_with("weekday", Json("x")), "weekday").empty());
  EXPECT_TRUE(sch::rules(Json(), "weekday").empty());
}

TEST(Schedule, DefaultScheduleAndCameraLookup) {
  Settings s;
  Camera cam(1);
  // With no schedules stored, the lookup itself adds the default one. The result refers into the
  // list, so def must not be used once the insertions below may have moved the elements.
  Json& def = sch::schedule_for(s, cam);
  ASSERT_EQ(s.segment_schedules.size(), 1u);
  EXPECT_EQ(&def, &s.segment_schedules[0]);
  EXPECT_EQ(def.dump(), R"({"id":"default","name":"Mặc định","weekday":[],"weekend":[],"holiday":[]})");
  EXPECT_TRUE(sch::is_uniform(s, def));

  s.segment_schedules.push_back(schedule_with("weekday", Json::array({rule("08:00", "12:00", 60)})));
  // An entry without an id must be passed over by the lookup. Putting it first also moves the
  // default schedule to index 1, where its new name is checked below.
  s.segment_schedules.insert(s.segment_schedules.begin(), Json{{"name", "no id"}});
  cam.schedule_id = "abc12345";
  EXPECT_EQ(sch::schedule_for(s, cam)["name"], "Ca");
  EXPECT_FALSE(sch::is_uniform(s, sch::schedule_for(s, cam)));
  for (const char* id : {"", "default", "deleted1"}) {
    cam.schedule_id = id;
    EXPECT_EQ(sch::schedule_for(s, cam)["id"], "default") << id;
  }
  EXPECT_EQ(s.segment_schedules.size(), 3u);  // nothing inserted twice
  // The stored object itself comes back, so an edit through it is kept.
  sch::ensure_default(s)["name"] = "Đổi tên";
  EXPECT_EQ(s.segment_schedules[1]["name"], "Đổi tên");
  // Rules only for holidays still make the schedule non-uniform.
  EXPECT_FALSE(sch::is_uniform(s, schedule_with("holiday", Json::array({rule("08:00", "09:00", 5)}))));
  // 22:00 to 06:00 crosses midnight and is dropped, so no usable rule remains: uniformity is
  // judged after the rules are normalised.
  EXPECT_TRUE(sch::is_uniform(s, schedule_with("weekday", Json::array({rule("22:00", "06:00", 5)}))));
}

TEST(Schedule, HolidaysAndDayTypes) {
  Settings s;  // weekend: Saturday and Sunday
  s.holidays = Json::array({
      Json{{"date", "2020-01-01"}, {"name", "Tết Dương lịch"}, {"yearly", true}},
      Json{{"date", "2026-01-01"}, {"name", "Second"}},
      Json{{"date", "2024-02-29"}, {"name", "Nhuận"}, {"yearly", true}},
      Json{{"date", "2026-04-30"}, {"name", ""}},
      Json{{"date", "2026-09-05"}},  // a Saturday
      Json{{"date", "2026-02-30"}, {"name", "bad"}, {"yearly", true}},
      Json{{"name", "no date"}},
      Json{{"date", "2026-5-1"}, {"name", "loose"}},
      Json("junk"),
  });
  struct Case {
    QDate d;
    const char* name;
    const char* type;
  } cases[] = {
      {QDate(2026, 1, 1), "Tết Dương lịch", "holiday"}, {QDate(2031, 1, 1), "Tết Dương lịch", "holiday"},
      {QDate(2028, 2, 29), "Nhuận", "holiday"},         {QDate(2026, 4, 30), "Ngày lễ", "holiday"},
      {QDate(2027, 4, 30), "", "weekday"},               {QDate(2026, 9, 5), "Ngày lễ", "holiday"},
      {QDate(2026, 9, 6), "", "weekend"},                {QDate(2026, 9, 7), "", "weekday"},
      {QDate(2026, 3, 2), "", "weekday"},                {QDate(2026, 5, 1), "", "weekday"},
  };
  // On 1 January 2026 two entries match and the first in the list gives the name. 2 March is
  // tested because 30 February would land there if the bad date rolled over. 2026-5-1 lacks the
  // zero padding and is ignored, so 1 May stays a weekday.
  for (const auto& c : cases) {
    EXPECT_EQ(sch::is_holiday(s, c.d), QString::fromUtf8(c.name)) << c.d.toString().toStdString();
    EXPECT_EQ(sch::day_type(s, c.d), c.type) << c.d.toString().toStdString();
  }
  // Weekend days count from Monday as 0, so Sunday becomes a weekday here.
  s.weekend_days = {0};
  EXPECT_EQ(sch::day_type(s, QDate(2026, 9, 7)), "weekend");  // a Monday
  EXPECT_EQ(sch::day_type(s, QDate(2026, 9, 6)), "weekday");
}

TEST(Schedule, LengthAndBlockEndAtAMoment) {
  Settings s;
  s.segment_minutes = 10;
  const Json overlapping = schedule_with(
      "weekday", Json::array({rule("10:00", "14:00", 15), rule("08:00", "12:00", 60)}));
  const Json gaps = schedule_with(
      "weekday", Json::array({rule("18:00", "20:00", 5), rule("08:00", "12:00", 60)}));
  Json weekend_night = schedule_with("weekend", Json::array({rule("00:00", "06:00", 20)}));
  // The end is the minute of the day at which the block stops, 1440 being midnight.
  struct Case {
    const Json* schedule;
    LocalTime t;
    int minutes, end;
  } cases[] = {
      {&overlapping, at(2026, 9, 7, 11, 0), 60, 720},  // Monday; the rule that starts first wins
      {&overlapping, at(2026, 9, 7, 12, 0), 15, 840},
      {&overlapping, at(2026, 9, 7, 14, 0), 10, 1440},
      {&gaps, at(2026, 9, 7, 7, 59, 59), 10, 480},
      {&gaps, at(2026, 9, 7, 8, 0), 60, 720},
      {&gaps, at(2026, 9, 7, 12, 0), 10, 1080},
      {&gaps, at(2026, 9, 7, 13, 30), 10, 1080},
      {&gaps, at(2026, 9, 7, 21, 0), 10, 1440},
      {&gaps, at(2026, 9, 5, 9, 0), 10, 1440},  // Saturday: no weekend rules
      {&weekend_night, at(2026, 9, 5, 3, 0), 20, 360},
  };
  // A rule includes its start and excludes its end: at 12:00 the 08:00 to 12:00 rule is over and
  // the overlapping one takes effect until 14:00 (840). Between rules the default length holds
  // until the next rule starts, so 13:30 in the gap ends at 18:00 (1080). Seconds do not round up:
  // 07:59:59 is still in the gap that ends at 480.
  for (const auto& c : cases) {
    const auto got = sch::minutes_at(s, *c.schedule, c.t);
    EXPECT_EQ(got.minutes, c.minutes) << text(c.t);
    EXPECT_EQ(got.end_minute, c.end) << text(c.t);
  }
  s.segment_minutes = 0;
  EXPECT_EQ(sch::minutes_at(s, gaps, at(2026, 9, 7, 13, 0)).minutes, 1);

  // A block never runs past midnight; at midnight the new date's type applies.
  const auto late = sch::current_block(s, weekend_night, at(2026, 9, 4, 23, 59, 30));  // Friday
  // segment_minutes is still 0 from above, so Friday, which has no rules here, gets the minimum of
  // 1.
  EXPECT_EQ(late.minutes, 1);
  EXPECT_EQ(text(late.end), "2026-09-05 00:00:00");
  const auto midnight = sch::current_block(s, weekend_night, at(2026, 9, 5));
  EXPECT_EQ(midnight.minutes, 20);
  EXPECT_EQ(text(midnight.end), "2026-09-05 06:00:00");
}

TEST(Schedule, CutTimes) {
  Settings s;
  s.segment_minutes = 30;
  const Json uniform = sch::ensure_default(s);
  const Json blocks = schedule_with(
      "weekday", Json::array({rule("00:00", "08:10", 60), rule("08:10", "24:00", 20)}));
  Settings s45 = s;
  s45.segment_minutes = 45;
  Settings s7 = s;
  s7.segment_minutes = 7;
  // The start is excluded and the end included. Cuts lie on multiples of the length counted from
  // midnight, not from the start or the block: after 08:10 the 20-minute rule cuts at 08:20, not
  // 08:30. A block's edge is itself a cut. Midnight always cuts and restarts the grid: with 7
  // minutes, 23:55 is 205 * 7, and the next multiple, 1442, gives way to 00:00 and then 00:07.
  struct Case {
    const Settings* settings;
    const Json* schedule;
    LocalTime start, until;
    std::vector<std::string> want;
  } cases[] = {
      {&s, &uniform, at(2026, 9, 7, 10, 10), at(2026, 9, 7, 10, 10), {}},
      {&s, &uniform, at(2026, 9, 7, 10, 10), at(2026, 9, 7, 9, 0), {}},
      {&s, &uniform, at(2026, 9, 7, 10, 10), at(2026, 9, 7, 11, 10),
       {"2026-09-07 10:30:00", "2026-09-07 11:00:00"}},
      {&s, &uniform, at(2026, 9, 7, 10, 10), at(2026, 9, 7, 11, 0),
       {"2026-09-07 10:30:00", "2026-09-07 11:00:00"}},
      {&s, &uniform, at(2026, 9, 7, 10, 30), at(2026, 9, 7, 11, 0), {"2026-09-07 11:00:00"}},
      {&s, &blocks, at(2026, 9, 7, 7, 30), at(2026, 9, 7, 9, 0),
       {"2026-09-07 08:00:00", "2026-09-07 08:10:00", "2026-09-07 08:20:00", "2026-09-07 08:40:00",
        "2026-09-07 09:00:00"}},
      {&s45, &uniform, at(2026, 9, 7, 23, 0), at(2026, 9, 8, 1, 0),
       {"2026-09-07 23:15:00", "2026-09-08 00:00:00", "2026-09-08 00:45:00"}},
      {&s7, &uniform, at(2026, 9, 7, 23, 50, 30), at(2026, 9, 8, 0, 7),
       {"2026-09-07 23:55:00", "2026-09-08 00:00:00", "2026-09-08 00:07:00"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(sch::cut_times(*c.settings, *c.schedule, c.start, c.until)), c.want)
        << text(c.start) << " .. " << text(c.until);
  }
  // On a weekend day the block rules do not apply: the plain 30-minute grid.
  EXPECT_EQ(texts(sch::cut_times(s, blocks, at(2026, 9, 5, 7, 50), at(2026, 9, 5, 8, 30))),
            (std::vector<std::string>{"2026-09-05 08:00:00", "2026-09-05 08:30:00"}));
}

TEST(Schedule, PlanHorizon) {
  // The horizon is the next time the clock shows the given hour, provided it is at least six hours
  // away; otherwise it is a day later. From 21:00 to 03:00 is exactly six hours and is accepted,
  // while 21:30 leaves five and a half and moves on to the 9th.
  const std::tuple<LocalTime, int, const char*> cases[] = {
      {at(2026, 9, 7, 20, 59), 3, "2026-09-08 03:00:00"},
      {at(2026, 9, 7, 21, 0), 3, "2026-09-08 03:00:00"},
      {at(2026, 9, 7, 21, 30), 3, "2026-09-09 03:00:00"},
      {at(2026, 9, 7, 1, 0), 3, "2026-09-08 03:00:00"},
      {at(2026, 9, 7, 18, 0), 0, "2026-09-08 00:00:00"},
      {at(2026, 9, 7, 18, 1), 0, "2026-09-09 00:00:00"},
  };
  for (const auto& [now, hour, want] : cases) EXPECT_EQ(text(sch::plan_horizon(now, hour)), want);
  EXPECT_EQ(text(sch::plan_horizon(at(2026, 9, 7, 20, 0))), "2026-09-08 03:00:00");
}

TEST(Schedule, DescribeOneDay) {
  Settings s;
  s.segment_minutes = 30;
  s.holidays = Json::array({Json{{"date", "2025-01-01"}, {"name", "Tết Dương lịch"}, {"yearly", true}},
                            Json{{"date", "2026-09-05"}, {"name", ""}}});
  const Json plain = sch::ensure_default(s);
  Json sched = schedule_with("holiday", Json::array({rule("08:00", "17:00", 15)}));
  // Only the first rule survives normalising: the second crosses midnight and the third has no
  // length. Its end, stored as 00:00, is shown as 24:00 in the expected text.
  sched["weekend"] = Json::array({rule("22:00", "00:00", 60), rule("07:00", "06:00", 5), rule("06:00", "07:00", 0)});
  const std::tuple<const Json*, QDate, const char*> cases[] = {
      {&plain, QDate(2026, 1, 5), "Thứ 2 05/01 – Ngày thường: cả ngày chia 30 phút"},
      {&sched, QDate(2026, 1, 1),
       "Thứ 5 01/01 – Ngày lễ (Tết Dương lịch): 08:00–17:00 chia 15 phút; giờ khác chia 30 phút"},
      {&sched, QDate(2026, 9, 6), "Chủ nhật 06/09 – Cuối tuần: 22:00–24:00 chia 60 phút; giờ khác chia 30 phút"},
      // A holiday without a name on a Saturday: the holiday rules and label, the word once.
      {&sched, QDate(2026, 9, 5), "Thứ 7 05/09 – Ngày lễ: 08:00–17:00 chia 15 phút; giờ khác chia 30 phút"},
  };
  for (const auto& [schedule, d, want] : cases) {
    EXPECT_EQ(sch::describe(s, *schedule, d).toStdString(), want);
  }
  s.segment_minutes = 0;  // written as stored, without the minimum of 1
  EXPECT_EQ(sch::describe(s, plain, QDate(2026, 1, 6)).toStdString(), "Thứ 3 06/01 – Ngày thường: cả ngày chia 0 phút");
}
