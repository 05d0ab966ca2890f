// The alert banner's decisions: which alerts are gathered, what the strip says, when a snooze
// ends and when the alarm rings.
#include <gtest/gtest.h>

#include "gui/shell/alerts.h"

namespace korvessa::gui::alerts {
namespace {

const Alert A{Level::warn, "A"}, B{Level::bad, "B"}, C{Level::warn, "C"};

jsonio::Json report() {
  return jsonio::parse(R"({"drives":[
    {"model":"WD Blue","bus":"sata","level":"bad","reasons":["Sector chờ xử lý tăng","Nóng"]},
    {"model":"Kingston","bus":"usb","level":"warn","reasons":["x"]},
    {"model":"Samsung","bus":"nvme","level":"unknown","reasons":[]}]})");
}

TEST(AlertCollection, ServiceStateDrivesAndReminderAsATable) {
  const jsonio::Json rep = report();
  const QString drive = "Ổ WD Blue: Nên thay ngay (Sector chờ xử lý tăng)";
  struct Row {
    const char* what;
    Sources in;
    Alerts want;
  };
  auto off = [&](bool auto_record, const jsonio::Json* r) {
    Sources s;
    s.auto_record = auto_record;
    s.health_report = r;
    return s;
  };
  Sources running;
  running.service_running = true;
  running.service_alerts = {A, B, C};
  running.health_report = &rep;  // the service reports its own drive alerts
  Sources stale = running;
  stale.service_stale = true;
  Sources quiet;
  quiet.service_running = true;
  Sources reminded = quiet;
  reminded.dvr_alert = "nhắc";
  Sources unreminded = reminded;
  unreminded.dvr_mode_remind = false;
  Sources off_reminded = off(false, nullptr);
  off_reminded.dvr_alert = "nhắc";

  const Row rows[] = {
      {"off, no auto-record, no report", off(false, nullptr), {{Level::warn, SERVICE_OFF}}},
      {"off, auto-record, USB and unknown drives skipped", off(true, &rep), {{Level::bad, SERVICE_OFF}, {Level::bad, drive}}},
      {"running: the service's own alerts in order", running, {A, B, C}},
      {"running but stale: a red alert, not an empty banner", stale, {{Level::bad, NOT_RESPONDING}}},
      {"running, nothing to say", quiet, {}},
      {"reminder last", reminded, {{Level::warn, "nhắc"}}},
      {"reminder switched off", unreminded, {}},
      {"off with a reminder", off_reminded, {{Level::warn, SERVICE_OFF}, {Level::warn, "nhắc"}}},
  };
  for (const Row& r : rows) EXPECT_EQ(collect(r.in), r.want) << r.what;
}

TEST(AlertCollection, BannerTextWorstLevelFirstTextAndTail) {
  EXPECT_EQ(banner_text({}), std::nullopt);
  EXPECT_EQ(banner_text({{Level::warn, SERVICE_OFF}}), (BannerText{Level::warn, "⚠ " + SERVICE_OFF}));
  EXPECT_EQ(banner_text({A, B, C}), (BannerText{Level::bad, "⛔ B   (+2 cảnh báo khác)"}));
  EXPECT_EQ(banner_text({C, A}), (BannerText{Level::warn, "⚠ C   (+1 cảnh báo khác)"}));
}

TEST(AlertCollection, RingTextsLeaveTheServiceOffAlertOutUnlessItMayRing) {
  const Alerts list{{Level::bad, SERVICE_OFF}, B, A};
  EXPECT_EQ(ring_texts(list, false), (std::set<QString>{"B"}));
  EXPECT_EQ(ring_texts(list, true), (std::set<QString>{SERVICE_OFF, "B"}));
}

TEST(HostReminder, NamesTheFirstThreeFailingChecks) {
  const QString head = "Máy chưa sẵn sàng làm đầu ghi 24/7: ", tail = " – bấm Chi tiết để sửa";
  EXPECT_EQ(dvr_reminder({}), "");
  EXPECT_EQ(dvr_reminder({"A"}), head + "A" + tail);
  EXPECT_EQ(dvr_reminder({"A", "B", "C"}), head + "A; B; C" + tail);
  EXPECT_EQ(dvr_reminder({"A", "B", "C", "D"}), head + "A; B; C …" + tail);
}

const QDateTime T0(QDate(2026, 3, 1), QTime(8, 0));

TEST(AlertSnooze, EndsAfterThirtyMinutesOrOnANewTextNotOnAReturningOne) {
  Snooze s;
  s.start({A, B}, T0);
  s.update({A, B}, T0.addSecs(29 * 60));
  EXPECT_TRUE(s.active());
  s.update({A}, T0.addSecs(29 * 60));  // B clears ...
  s.update({A, B}, T0.addSecs(29 * 60 + 3));  // ... and comes back: still snoozed
  EXPECT_TRUE(s.active());
  s.update({A, B}, T0.addSecs(30 * 60));
  EXPECT_FALSE(s.active());

  for (const Alert& fresh : {Alert{Level::warn, "D"}, Alert{Level::bad, "B'"}}) {
    Snooze n;
    n.start({A, B}, T0);
    n.update({A, B, fresh}, T0.addSecs(10));
    EXPECT_FALSE(n.active()) << fresh.text.toStdString();
  }
}

TEST(AlarmRinging, StartsForNewRedTextsAndEveryEndAcknowledges) {
  using Step = Ringing::Step;
  Ringing r;
  // Sound switched off: never starts.
  EXPECT_EQ(r.update({"B"}, false, 5, T0), Step::none);
  // Starts for B, for at least a minute even when set to 0.
  EXPECT_EQ(r.update({"B"}, true, 0, T0), Step::start);
  EXPECT_EQ(r.fresh(), (std::set<QString>{"B"}));
  // D coming up while B rings neither restarts nor lengthens it ...
  EXPECT_EQ(r.update({"B", "D"}, true, 0, T0.addSecs(30)), Step::none);
  // ... and runs out at B's end, acknowledging D with it.
  EXPECT_EQ(r.update({"B", "D"}, true, 0, T0.addSecs(60)), Step::stop);
  EXPECT_EQ(r.update({"B", "D"}, true, 0, T0.addSecs(63)), Step::none);
  // A new red text rings again, and the log names it alone.
  EXPECT_EQ(r.update({"B", "D", "E"}, true, 5, T0.addSecs(66)), Step::start);
  EXPECT_EQ(r.fresh(), (std::set<QString>{"E"}));
  // Muted: no ringing while the texts stay.
  r.mute({"B", "D", "E"});
  EXPECT_EQ(r.update({"B", "D", "E"}, true, 5, T0.addSecs(69)), Step::none);
  // E clears, then comes back: it rings again.
  EXPECT_EQ(r.update({"B", "D"}, true, 5, T0.addSecs(72)), Step::none);
  EXPECT_EQ(r.update({"B", "D", "E"}, true, 5, T0.addSecs(75)), Step::start);
  // No red text left ends it; so does switching the sound off, which acknowledges.
  EXPECT_EQ(r.update({}, true, 5, T0.addSecs(78)), Step::stop);
  EXPECT_EQ(r.update({"F"}, true, 5, T0.addSecs(81)), Step::start);
  EXPECT_EQ(r.update({"F"}, false, 5, T0.addSecs(84)), Step::stop);
  EXPECT_EQ(r.update({"F"}, true, 5, T0.addSecs(87)), Step::none);
}

TEST(AlarmRinging, ServiceOffOnlyAfterTheGrace) {
  OffWatch w;
  w.observe(false, T0);
  EXPECT_FALSE(w.off_long(T0.addSecs(OFF_GRACE_S - 1)));
  EXPECT_TRUE(w.off_long(T0.addSecs(OFF_GRACE_S)));
  w.observe(false, T0.addSecs(40));  // still the same outage
  EXPECT_TRUE(w.off_long(T0.addSecs(40)));
  w.observe(true, T0.addSecs(43));
  EXPECT_FALSE(w.off_long(T0.addSecs(43)));
  w.observe(false, T0.addSecs(46));
  EXPECT_FALSE(w.off_long(T0.addSecs(60)));
}

}  // namespace
}  // namespace korvessa::gui::alerts
