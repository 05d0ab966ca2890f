/*
 * Checks the timeline's arithmetic on plain numbers, without a widget: zoom steps, the visible
 * stretch of a day, track geometry, tick spacing and time texts. Times are seconds of the day from
 * 0 to 86400, and a new View shows the whole day. Tables cover the boundary values, and the View
 * tests also chain calls, since stepping and following build on the start and span that earlier
 * calls left.
 */
#include <gtest/gtest.h>

#include "gui/playback/timeline_model.h"

namespace korvessa::gui::playback::timeline {
namespace {

// 90 s is 30 s away from both the 120 s and the 60 s step and takes the wider, index 8. 64800 is
// midway between 86400 and 43200, so one second less tips it to index 1.
TEST(TimelineModel, ZoomIndexIsTheNearestStepAndTiesGoWide) {
  struct Case {
    double span;
    int index;
  } cases[] = {{86400, 0}, {60, 9}, {90, 8}, {64800, 0}, {64799, 1}, {7000, 3}, {2700, 4}};
  for (const auto& c : cases) EXPECT_EQ(zoom_index(c.span), c.index) << c.span;
}

// A span half a second off a step counts as being on it: 3600.5 zooms in to 1800, not to 3600. At
// either end of the scale the target stays at the end step.
TEST(TimelineModel, ZoomStepsGoStrictlyBeyondTheSpan) {
  struct Case {
    double span;
    bool in;
    double target;
  } cases[] = {
      {86400, true, 43200}, {86400, false, 86400}, {90, true, 60},     {90, false, 120},
      {60, true, 60},       {60, false, 120},      {3600.5, true, 1800}, {3600.5, false, 7200},
      {10000, false, 21600}, {10000, true, 7200},  {43200, false, 86400},
  };
  for (const auto& c : cases) EXPECT_EQ(zoom_target(c.span, c.in), c.target) << c.span << c.in;
}

// The span is limited before the start is worked out from it: 30 s becomes 60 s, so the start is
// 1000 - 0.5 * 60 = 970.
TEST(TimelineModel, ViewSetAndRangeStayInsideTheDay) {
  struct Case {
    const char* what;
    double sec, span, anchor;
    double want_start, want_span;
    bool changed;
  } cases[] = {
      {"narrower than a minute", 1000, 30, 0.5, 970, 60, true},
      {"wider than the day", 5000, 100000, 0.5, 0, 86400, false},
      {"half a second is no change", 100, 86399.5, 0.0, 0.5, 86399.5, false},
      {"past the end is pulled back", 86390, 600, 0.0, 85800, 600, true},
      {"anchor outside 0..1 is clamped", 0, 600, 2.0, 0, 600, true},
  };
  for (const auto& c : cases) {
    View v;
    EXPECT_EQ(v.set_view(c.sec, c.span, c.anchor), c.changed) << c.what;
    EXPECT_DOUBLE_EQ(v.start(), c.want_start) << c.what;
    EXPECT_DOUBLE_EQ(v.span(), c.want_span) << c.what;
  }

  View v;
  // Reversed ends are put in order, then the 10 s range grows to the 60 s minimum around its
  // middle, 105, giving 75 to 135.
  v.show_range(110, 100);
  EXPECT_DOUBLE_EQ(v.start(), 75);
  EXPECT_DOUBLE_EQ(v.span(), 60);
  v.show_range(86390, 86399);  // widened past midnight, shifted back to end at 24:00
  EXPECT_DOUBLE_EQ(v.end(), 86400);
  EXPECT_DOUBLE_EQ(v.span(), 60);
}

TEST(TimelineModel, StepZoomCentresAndFollowMovesToAFifth) {
  View v;
  v.step_zoom(1, 43200);
  EXPECT_DOUBLE_EQ(v.span(), 43200);
  EXPECT_DOUBLE_EQ(v.start(), 21600);  // 06:00 to 18:00
  v.step_zoom(v.zoom() + 1, 1000);     // centred near midnight: clamped to the day's start
  EXPECT_DOUBLE_EQ(v.start(), 0);

  struct Case {
    double start, span, playhead;
    double want_start;
  } cases[] = {
      {0, 600, 900, 780},      // left the view: a fifth in
      {0, 600, 600, 0},        // the right edge counts as inside
      {0, 86400, 50000, 0},    // the whole day never scrolls
      {3600, 600, -10, 0},     // a moment of the day before: the day's start
      {0, 600, 90000, 85800},  // the day after: the day's end
  };
  for (const auto& c : cases) {
    View w;
    w.set_view(c.start, c.span, 0.0);
    w.follow(c.playhead);
    EXPECT_DOUBLE_EQ(w.start(), c.want_start) << c.playhead;
  }
}

TEST(TimelineModel, TrackAndHeight) {
  EXPECT_DOUBLE_EQ(track_for(1072).width, 1000);
  EXPECT_DOUBLE_EQ(track_for(50).width, 1);  // narrower than the margins: still one pixel
  View v;
  // On a one-pixel track 1234 s is about 0.014 px, so the round trip holds only while x keeps its
  // fraction.
  EXPECT_NEAR(v.sec_at(v.x_of(1234, track_for(50)), track_for(50)), 1234, 1e-6);
  EXPECT_EQ(height_for_rows(0), 50);
  EXPECT_EQ(height_for_rows(1), 50);
  EXPECT_EQ(height_for_rows(4), 116);
  EXPECT_EQ(height_for_rows(16), 380);
}

// Two-hour major ticks lie 83 px apart on 1000 px but would be 33 px apart on 400 px, so the step
// there grows to three hours, 50 px.
TEST(TimelineModel, TickStepsFollowTheTrackWidth) {
  struct Case {
    double width, span;
    TickSteps want;
  } cases[] = {
      {1000, 86400, {7200, 3600, false}}, {1000, 3600, {300, 60, false}},
      {1000, 600, {60, 30, false}},       {1000, 60, {5, 5, true}},
      {100, 86400, {10800, 10800, false}}, {400, 86400, {10800, 3600, false}},
      {1000, 120, {10, 5, true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tick_steps(c.width, c.span), c.want) << c.width << " px, " << c.span << " s";
}

TEST(TimelineModel, TimeTexts) {
  EXPECT_EQ(hms(0), "00:00:00");
  EXPECT_EQ(hms(59.99), "00:00:59");
  EXPECT_EQ(hms(3725.9), "01:02:05");
  EXPECT_EQ(hms(86400), "24:00:00");
  EXPECT_EQ(tick_label(86400, true), "24:00");
  EXPECT_EQ(tick_label(3605, true), "01:00:05");
  EXPECT_EQ(tick_label(7200, false), "02:00");
  EXPECT_EQ(round_half_even(76.5), 76);
  EXPECT_EQ(round_half_even(77.5), 78);
}

}  // namespace
}  // namespace korvessa::gui::playback::timeline
