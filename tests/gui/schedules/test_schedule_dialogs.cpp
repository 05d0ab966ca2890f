/*
 * Checks schedule and holiday editing from the plain functions up to whole dialogs on a screen.
 * The schedule_rules functions are fed tables of input and expected text. RuleTable and
 * HolidayDialog are driven through their cell widgets and read back as Json. ScheduleDialog runs
 * on a Config with a FakePrompter that supplies the typed names and collects the messages; its
 * edits stay in the dialog until save() passes validation and writes them to that Config. Tests
 * that set the theme on qApp take it off again at their end, because the application object is
 * shared by the whole test program.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QHeaderView>
#include <QTableWidget>
#include <QThread>
#include <QTimeEdit>
#include <QTimer>
#include <atomic>

#include "core/media/schedule.h"
#include "gui/common/branding.h"
#include "gui/common/busy.h"
#include "gui/schedules/holiday_dialog.h"
#include "gui/schedules/rule_table.h"
#include "gui/schedules/schedule_dialog.h"
#include "gui/schedules/schedule_rules.h"
#include "support/fake_prompt.h"
#include "support/temp_home.h"
#include "support/x11_helpers.h"

namespace korvessa::gui {
namespace {

namespace rules = schedule_rules;
using jsonio::Json;
using testing::FakePrompter;

// Builds one time slot in its stored form. The times pass through as plain text, so a case can
// also hand in a malformed one such as "8h".
Json rule(const char* start, const char* end, int minutes) {
  return Json{{"start", start}, {"end", end}, {"minutes", minutes}};
}

// A number followed by "giờ" or "tiếng" counts as hours, so "2 giờ" is 120, while "2h" stays 2
// minutes. Results are held to 1–720: "0" gives 1 and "100000" gives 720. Text with neither a
// digit nor an hour word falls back to 30.
TEST(ScheduleRules, TypedLengthsAndChoiceTexts) {
  const std::pair<const char*, int> typed[] = {
      {"2 giờ", 120},   {"1.5 tiếng", 720}, {"giờ", 720}, {"2h", 2},       {"abc", 30}, {"", 30},
      {"0", 1},         {"100000", 720},    {"99999999999999999999999999", 720}, {"45", 45}, {"7 phút", 7}};
  for (const auto& [text, minutes] : typed) EXPECT_EQ(rules::minutes_from_text(text), minutes) << text;
  // Whole hours are worded in "tiếng" (120 is 2 × 60); 90 is no multiple of 60 and stays in
  // minutes.
  EXPECT_EQ(rules::minute_choice_text(60), "1 tiếng");
  EXPECT_EQ(rules::minute_choice_text(90), "90 phút");
  EXPECT_EQ(rules::minute_choice_text(120), "2 tiếng");
  EXPECT_EQ(rules::minute_choice_text(5), "5 phút");
}

// One message comes back for the whole list, and an empty string means valid. With a weekend fault
// in A and a weekday fault in B, A's is reported: all day types of one schedule come before the
// next schedule.
TEST(ScheduleRules, ValidationReportsTheFirstFaultInScheduleAndDayTypeOrder) {
  // The holiday list is always empty here, and the weekend list is too unless given, so a case's
  // fault can only sit where the case puts it.
  auto sched = [](const char* name, Json weekday, Json weekend = Json::array()) {
    return Json{{"id", name}, {"name", name}, {"weekday", weekday}, {"weekend", weekend}, {"holiday", Json::array()}};
  };
  // Slots may touch (12:00 ends one and starts the next), and "24:00" is a valid end, but "00:00"
  // as an end lies before its start and is refused. In the overlap case 08:00–12:00 reaches one
  // minute into 11:59–14:00, and the message names the later entry of the list first. A schedule
  // without day-type keys counts as having no slots.
  const std::pair<Json, const char*> cases[] = {
      {Json::array({sched("A", Json::array({rule("08:00", "12:00", 5), rule("12:00", "14:00", 5)}))}), ""},
      {Json::array({sched("A", Json::array({rule("08:00", "24:00", 5)}))}), ""},
      {Json::array({sched("A", Json::array({rule("08:00", "08:00", 5)}))}),
       "Lịch “A” – Ngày thường: khung 08:00–08:00 không hợp lệ."},
      {Json::array({sched("A", Json::array({rule("08:00", "00:00", 5)}))}),
       "Lịch “A” – Ngày thường: khung 08:00–00:00 không hợp lệ."},
      {Json::array({sched("A", Json::array({rule("11:59", "14:00", 5), rule("08:00", "12:00", 5)}))}),
       "Lịch “A” – Ngày thường: khung 08:00–12:00 chồng lên 11:59–14:00."},
      {Json::array({sched("A", Json::array(), Json::array({rule("09:00", "08:00", 5)})),
                    sched("B", Json::array({rule("09:00", "08:00", 5)}))}),
       "Lịch “A” – Cuối tuần: khung 09:00–08:00 không hợp lệ."},
      {Json::array({sched("A", Json::array({rule("8h", "12:00", 5)}))}),
       "Lịch “A” – Ngày thường: khung 8h–12:00 không hợp lệ."},
      {Json::array({Json{{"id", "x"}, {"name", "no keys"}}}), ""},
  };
  for (const auto& [schedules, expected] : cases) EXPECT_EQ(rules::validate(schedules), expected) << schedules.dump();
}

// A QTimeEdit cannot hold 24:00, so the table shows the end of the day as 23:59 and rules() turns
// an end of 23:59 back into "24:00". Saved schedules depend on this round trip, or each day would
// lose its last minute.
TEST(RuleTableTest, RowsContinueAndReadBackTheEndOfTheDay) {
  RuleTable t;
  t.add_rule();
  EXPECT_EQ(t.rules(), Json::array({rule("00:00", "24:00", 30)}));
  // A new row starts where the last one ends. That end is shown as 23:59, so the second row begins
  // there and not at 24:00.
  t.add_rule();
  EXPECT_EQ(t.rules()[1], rule("23:59", "24:00", 30));
  // Column 1 is the end time. With row 0 ending at 08:00 and the second row gone, the next row
  // must run from 08:00 to the end of the day.
  static_cast<QTimeEdit*>(t.table()->cellWidget(0, 1))->setTime(QTime(8, 0));
  t.table()->removeRow(1);
  t.add_rule();
  EXPECT_EQ(t.rules()[1], rule("08:00", "24:00", 30));

  // A start of "24:00" cannot be shown either and is held at 23:59, without becoming "24:00" again
  // on reading: only ends are turned back. The lengths cover an ordinary value, a long one and a
  // 0.
  t.set_rules(Json::array({rule("24:00", "23:59", 7), rule("01:00", "02:00", 180), rule("02:00", "03:00", 0)}));
  const Json back = t.rules();
  EXPECT_EQ(back[0], rule("23:59", "24:00", 7));
  EXPECT_EQ(back[1]["minutes"], 180);
  EXPECT_EQ(back[2]["minutes"], 1);  // a stored 0 is held at the bound
  auto* combo = static_cast<QComboBox*>(t.table()->cellWidget(0, 2));
  EXPECT_EQ(combo->count(), 10);
  EXPECT_EQ(combo->currentText(), "7 phút");
  EXPECT_EQ(static_cast<QComboBox*>(t.table()->cellWidget(1, 2))->currentText(), "180 phút");
  // rules() has to read the text in the edit field, not the last chosen entry, or a length typed
  // just before saving would be lost. "2 giờ" is 2 × 60 = 120.
  combo->setEditText("2 giờ");  // typed, not committed
  EXPECT_EQ(t.rules()[0]["minutes"], 120);

  t.table()->selectRow(2);
  t.remove_selected();
  EXPECT_EQ(t.rules().size(), 2u);
  t.set_rules(Json::array());
  EXPECT_TRUE(t.rules().empty());
}

// Five entries are the stored one plus four national days. The stored 2 September is from 2020 and
// not yearly, yet it keeps the national one out, so the comparison goes by day and month and not
// by year. Names are trimmed on reading: "  mine  " comes back as "mine".
TEST(HolidayDialogTest, NationalHolidaysAreAddedOnceAndTheMovingDayOffIsNotYearly) {
  HolidayDialog dlg(Json::array({Json{{"date", "2020-09-02"}, {"name", "  mine  "}, {"yearly", false}}}));
  dlg.add_national();
  const int year = QDate::currentDate().year();
  Json got = dlg.holidays();
  ASSERT_EQ(got.size(), 5u);  // 2 September was there already
  EXPECT_EQ(got[0], (Json{{"date", "2020-09-02"}, {"name", "mine"}, {"yearly", false}}));
  // Looks a day up in this year's dates, the year add_national() uses. A day that is not listed
  // comes back as null, which makes the comparisons below fail.
  const auto find = [&](int month, int day) -> Json {
    const std::string iso = QDate(year, month, day).toString(Qt::ISODate).toStdString();
    for (const Json& h : got)
      if (h["date"] == iso) return h;
    return nullptr;
  };
  EXPECT_EQ(find(1, 1)["yearly"], true);
  EXPECT_EQ(find(9, 1)["yearly"], false);
  EXPECT_EQ(find(9, 1)["name"], "Quốc khánh (nghỉ kèm)");
  // A second press must find its own four days in the list and add nothing.
  dlg.add_national();
  EXPECT_EQ(dlg.holidays().size(), 5u);
  dlg.table()->selectRow(0);
  dlg.remove_selected();
  EXPECT_EQ(dlg.holidays().size(), 4u);
}

// One day listed twice: the line names it, "Xong" is refused until a row is mended or removed.
TEST(ScheduleRules, ADayListedTwiceIsNamed) {
  // Names stay empty because the cases turn on the date and the yearly flag alone.
  const auto h = [](const char* date, bool yearly) { return Json{{"date", date}, {"name", ""}, {"yearly", yearly}}; };
  // A yearly record covers its day in other years too, so 01/01 from 2025 meets 2027-01-01 and the
  // line names the full date. When both records are yearly, the line leaves the year out.
  const struct {
    Json records;
    QString line;
  } cases[] = {
      {Json::array(), ""},
      {Json::array({h("2026-12-24", false), h("2025-12-24", false)}), ""},  // another year's
      {Json::array({h("2026-12-24", false), h("2026-12-25", false)}), ""},
      {Json::array({h("2026-12-24", false), h("2026-12-24", false)}),
       "⚠ Ngày 24/12/2026 đã có trong danh sách – sửa ngày hoặc xóa dòng trùng."},
      {Json::array({h("2025-01-01", true), h("2027-01-01", false)}),  // the yearly one falls on it
       "⚠ Ngày 01/01/2027 đã có trong danh sách – sửa ngày hoặc xóa dòng trùng."},
      {Json::array({h("2025-01-01", true), h("2026-01-01", true)}),
       "⚠ Ngày 01/01 đã có trong danh sách – sửa ngày hoặc xóa dòng trùng."},
  };
  for (const auto& c : cases) EXPECT_EQ(schedule_rules::repeated_holiday(c.records), c.line) << c.records.dump();
}

// The warning line has to follow every way the list changes here: a row added, a date edited in
// its cell and a row removed.
TEST(HolidayDialogTest, ADayListedTwiceIsRefusedWithALineUntilMended) {
  HolidayDialog dlg(Json::array({Json{{"date", "2026-12-24"}, {"name", "Giáng sinh"}, {"yearly", false}}}));
  EXPECT_TRUE(dlg.problem()->isHidden());
  dlg.add("2026-12-24", "", false);
  EXPECT_FALSE(dlg.problem()->isHidden());
  EXPECT_EQ(dlg.problem()->text(), "⚠ Ngày 24/12/2026 đã có trong danh sách – sửa ngày hoặc xóa dòng trùng.");
  dlg.accept();
  // A QDialog's result is Rejected from the start, so this value shows that accept() did not go
  // through.
  EXPECT_EQ(dlg.result(), QDialog::Rejected);  // still open, the line saying why
  static_cast<QDateEdit*>(dlg.table()->cellWidget(1, 0))->setDate(QDate(2026, 12, 25));
  EXPECT_TRUE(dlg.problem()->isHidden());
  // Setting the clash again brings the line back, so that the removal below is what clears it.
  static_cast<QDateEdit*>(dlg.table()->cellWidget(1, 0))->setDate(QDate(2026, 12, 24));
  EXPECT_FALSE(dlg.problem()->isHidden());
  dlg.table()->selectRow(1);
  dlg.remove_selected();
  EXPECT_TRUE(dlg.problem()->isHidden());
  dlg.accept();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.holidays().size(), 1u);
}

// Three cameras and a prompter for the dialog tests. Cameras 1 and 2 name no schedule and so
// belong to the default one; camera 3 names an id that no schedule has.
class ScheduleDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n : {1, 2, 3}) {
      auto cam = std::make_shared<config::Camera>(n);
      cam->name = QString("Cam %1").arg(n);
      cfg.cameras.push_back(cam);
    }
    cfg.cameras[2]->schedule_id = "gone";
  }
  config::Config cfg;
  // Shared with the dialog: a test queues answers in texts before a call and reads the messages
  // from boxes after it.
  std::shared_ptr<FakePrompter> prompt = std::make_shared<FakePrompter>();
};

// Walks through one long editing session and compares cfg just before and just after save(). The
// steps build on each other: the unsaved slot, the deleted schedule and the second new one all
// happen in the same dialog.
TEST_F(ScheduleDialogTest, SchedulesCamerasAndHolidaysReachTheConfigurationOnlyOnSave) {
  ScheduleDialog dlg(cfg, nullptr, prompt);
  ASSERT_EQ(dlg.schedule_list()->count(), 1);
  EXPECT_EQ(dlg.schedule_list()->item(0)->text(), "Mặc định  (2 cam)");  // camera 3's schedule is gone
  EXPECT_EQ(dlg.camera_list()->item(2)->text(), "CAM03 - Cam 3  → đang dùng lịch “?”");
  // While the default schedule is shown, the cameras have no tick box.
  EXPECT_FALSE(dlg.camera_list()->item(0)->flags() & Qt::ItemIsUserCheckable);
  EXPECT_TRUE(dlg.preview()->text().startsWith("Hôm nay: "));

  dlg.rule_table("weekday")->add_rule();  // unsaved edit of the default schedule
  // The answer for the name prompt of new_schedule(); the surrounding spaces must be trimmed off,
  // as the list entry below shows.
  prompt->texts = {QString("  Cổng  ")};
  dlg.new_schedule();
  ASSERT_EQ(dlg.schedule_list()->count(), 2);
  EXPECT_EQ(dlg.schedule_list()->item(1)->text(), "Cổng  (0 cam)");
  EXPECT_EQ(dlg.schedules()[0]["weekday"].size(), 1u);  // stored before copying
  EXPECT_EQ(dlg.schedules()[1]["weekday"].size(), 1u);
  const QString gate = QString::fromStdString(dlg.schedules()[1]["id"].get<std::string>());
  EXPECT_EQ(gate.size(), 8);
  // This tick exists only in the widgets so far. Deleting the schedule must not carry it over to
  // the default one.
  dlg.camera_list()->item(1)->setCheckState(Qt::Checked);

  dlg.delete_schedule();  // the new one is shown: deleted, its unstored tick dropped
  EXPECT_EQ(dlg.schedule_list()->count(), 1);
  dlg.delete_schedule();  // the default: refused
  EXPECT_EQ(prompt->boxes.back().text, "Không xóa được lịch Mặc định.");

  prompt->texts = {QString("Kho")};
  dlg.new_schedule();
  dlg.camera_list()->item(1)->setCheckState(Qt::Checked);
  // Stands in for the holiday dialog, which would otherwise wait for a user, and returns the
  // edited list as if accepted.
  dlg.edit_holidays_with = [](const Json&, QWidget*) -> std::optional<Json> {
    return Json::array({Json{{"date", "2025-01-01"}, {"name", "Tết"}, {"yearly", true}}});
  };
  dlg.edit_holidays();
  // The index into weekend_checks() is the day number as stored: unticking 5 turns {5, 6} into
  // {6}.
  dlg.weekend_checks()[5]->setChecked(false);

  EXPECT_TRUE(cfg.cameras[1]->schedule_id.isEmpty());  // nothing before Save
  EXPECT_EQ(cfg.settings.weekend_days, (std::vector<int>{5, 6}));
  dlg.save();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  ASSERT_EQ(cfg.settings.segment_schedules.size(), 2u);
  // The camera receives the id the dialog generated for "Kho", the second schedule in the list.
  EXPECT_EQ(cfg.cameras[1]->schedule_id, QString::fromStdString(cfg.settings.segment_schedules[1]["id"].get<std::string>()));
  EXPECT_EQ(cfg.cameras[0]->schedule_id, "");
  // An unknown id is left as it is: saving must not quietly move camera 3 to another schedule.
  EXPECT_EQ(cfg.cameras[2]->schedule_id, "gone");
  EXPECT_EQ(cfg.settings.weekend_days, (std::vector<int>{6}));
  EXPECT_EQ(cfg.settings.holidays.size(), 1u);
}

// The slot ends before it starts, so save() has to stop at validation, before anything is written
// to cfg.
TEST_F(ScheduleDialogTest, AFaultKeepsTheDialogOpenAndTheConfigurationUntouched) {
  ScheduleDialog dlg(cfg, nullptr, prompt);
  const Json before = cfg.settings.segment_schedules;
  dlg.rule_table("holiday")->set_rules(Json::array({rule("10:00", "09:00", 5)}));
  dlg.save();
  EXPECT_NE(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(prompt->boxes.back().title, "Lịch chưa hợp lệ");
  EXPECT_EQ(prompt->boxes.back().text, "Lịch “Mặc định” – Ngày lễ: khung 10:00–09:00 không hợp lệ.");
  EXPECT_EQ(cfg.settings.segment_schedules, before);
}

// Entries of the stored list that are no schedule are left out and said so; the rest is shown,
// edited and saved as ever.
TEST_F(ScheduleDialogTest, EntriesThatAreNoScheduleAreSkippedAndNamed) {
  // Three entries (a string, a number and a null) are no objects and are skipped. The two objects
  // stay, although "default" has none of the day lists and "Kho" only one.
  cfg.settings.segment_schedules =
      Json::array({"rác", Json{{"id", "default"}, {"name", "Mặc định"}}, 5, nullptr,
                   Json{{"id", "k1"}, {"name", "Kho"}, {"weekday", Json::array()}}});
  ScheduleDialog dlg(cfg, nullptr, prompt);
  ASSERT_EQ(dlg.schedule_list()->count(), 2);
  EXPECT_EQ(dlg.schedule_list()->item(1)->text(), "Kho  (0 cam)");
  EXPECT_FALSE(dlg.skipped_note()->isHidden());
  EXPECT_TRUE(dlg.skipped_note()->text().contains("3 mục"));
  // Switching rows stores the tick for "Kho" in the dialog's draft; the save() below must find it
  // although another schedule is shown by then.
  dlg.schedule_list()->setCurrentRow(1);
  dlg.camera_list()->item(0)->setCheckState(Qt::Checked);
  dlg.schedule_list()->setCurrentRow(0);
  EXPECT_EQ(dlg.schedule_list()->item(1)->text(), "Kho  (0 cam)");  // counts refresh on Save only
  dlg.save();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  ASSERT_EQ(cfg.settings.segment_schedules.size(), 2u);
  EXPECT_EQ(cfg.settings.segment_schedules[1]["id"], "k1");
  EXPECT_EQ(cfg.cameras[0]->schedule_id, "k1");

  // The save wrote the list without the skipped entries, so a dialog opened on it has nothing to
  // mention.
  ScheduleDialog clean(cfg, nullptr, prompt);
  EXPECT_TRUE(clean.skipped_note()->isHidden());
}

// The holiday table's date and yearly columns are wide enough for the date editor and the
// header's words.
TEST(HolidayDialogTest, DatesAndTheYearlyHeaderFit) {
  HolidayDialog dlg(Json::array({Json{{"date", "2025-12-31"}, {"name", "Cuối năm"}, {"yearly", true}}}));
  // Column widths and size hints are only meaningful once the dialog is shown and its pending
  // layout events have run.
  dlg.show();
  QApplication::processEvents();
  QTableWidget* t = dlg.table();
  EXPECT_GE(t->columnWidth(0), t->cellWidget(0, 0)->sizeHint().width());
  const QString header = t->horizontalHeaderItem(2)->text();
  EXPECT_GE(t->columnWidth(2), t->horizontalHeader()->fontMetrics().horizontalAdvance(header) + 8);
  EXPECT_GE(t->columnWidth(1), 100);  // the name keeps room
}

// Dates added while the dialog is up fit their column at once, in the theme (whose padding makes
// the date editor wider than it is unstyled), not only after the dialog is opened again.
TEST(HolidayDialogTest, DatesAddedInTheOpenDialogFitAtOnce) {
  qApp->setStyleSheet(branding::build_qss("modern"));
  testing::TempHome home;
  HolidayDialog dlg(Json::array());
  dlg.show();
  QApplication::processEvents();
  dlg.add("2025-01-30", "Tết", false);
  dlg.add_national();
  QApplication::processEvents();
  QTableWidget* t = dlg.table();
  ASSERT_GT(t->rowCount(), 2);
  // Both are checked: the column could be wide enough while the editor inside it still had its
  // old, narrower geometry.
  for (int r = 0; r < t->rowCount(); ++r) {
    QWidget* date = t->cellWidget(r, 0);
    EXPECT_GE(t->columnWidth(0), date->sizeHint().width()) << r;
    EXPECT_GE(date->width(), date->sizeHint().width()) << r;
  }
  qApp->setStyleSheet(QString());
}

// The schedule and holiday dialogs and a busy box over them, in the dark theme at a shop PC's
// 1366x768 (kept as build/dialog-screens/*.png for a look). Runs under the virtual X server only.
TEST(ScheduleDialogsOnX11, DarkThemeAtAShopScreen) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform";
  testing::TempHome home;
  qApp->setStyleSheet(branding::build_qss("modern"));
  config::Config cfg;
  for (int n : {1, 2, 3}) cfg.cameras.push_back(std::make_shared<config::Camera>(n));
  cfg.settings.holidays = Json::array({Json{{"date", "2025-01-01"}, {"name", "Tết Dương lịch"}, {"yearly", true}},
                                       Json{{"date", "2025-12-31"}, {"name", "Cuối năm"}, {"yearly", false}}});
  // Shows a window in the top left corner and pumps events for 0.6 s so that it is mapped and
  // painted before the screenshot. At least 95% of it must be found in the picture, and its frame
  // must fit in 1366x768.
  const auto shown = [](QWidget& w, const char* name) {
    w.move(0, 0);
    w.show();
    korvessa::testing::pump_for(0.6);
    const QImage shot = korvessa::testing::screenshot(name, "dialog-screens");
    EXPECT_GE(korvessa::testing::shown_share(shot, &w), 0.95) << name;
    EXPECT_TRUE(QRect(0, 0, 1366, 768).contains(w.frameGeometry())) << name;
    return shot;
  };
  {
    ScheduleDialog dlg(cfg, nullptr, std::make_shared<FakePrompter>());
    dlg.weekend_checks()[6]->setChecked(true);
    shown(dlg, "schedule-dialog");
    // A busy box over it: up and drawn while its work runs.
    std::atomic<bool> release{false};
    double box_shown = 0;
    // Must be armed before wait_off_thread(), which returns only when the work is done. The timer
    // fires while that call is waiting, takes the picture of the box and then sets release;
    // without this the work would loop forever.
    QTimer::singleShot(300, [&] {
      korvessa::testing::pump_for(0.5);
      QWidget* box = QApplication::activeModalWidget();
      if (box) box_shown = korvessa::testing::shown_share(korvessa::testing::screenshot("busy-box", "dialog-screens"), box);
      release = true;
    });
    wait_off_thread(&dlg, QStringLiteral("Đang sửa… (có thể hệ thống hỏi mật khẩu quản trị)"), [&] {
      while (!release) QThread::msleep(10);
    });
    // box_shown stays 0 if no modal box was up, so a missing box fails here as well.
    EXPECT_GE(box_shown, 0.9);
  }
  {
    HolidayDialog dlg(cfg.settings.holidays);
    shown(dlg, "holiday-dialog");
    QTableWidget* t = dlg.table();
    // The cast is needed because QTableView makes sizeHintForColumn() protected, while
    // QAbstractItemView declares it public.
    for (int c : {0, 2}) EXPECT_GE(t->columnWidth(c), static_cast<QAbstractItemView*>(t)->sizeHintForColumn(c)) << c;
    dlg.add_national();
    shown(dlg, "holiday-dialog-added");
    for (int r = 0; r < t->rowCount(); ++r) EXPECT_GE(t->columnWidth(0), t->cellWidget(r, 0)->sizeHint().width()) << r;
    // A day added twice: the line under the table, whole and in the window.
    dlg.add("2025-12-31", "", false);
    shown(dlg, "holiday-dialog-repeated");
    EXPECT_TRUE(dlg.problem()->isVisible());
    // The label's text wraps, so its height must suffice for the width it was given, or the last
    // line would be cut.
    EXPECT_GE(dlg.problem()->height(), dlg.problem()->heightForWidth(dlg.problem()->width()));
  }
  qApp->setStyleSheet(QString());
}

}  // namespace
}  // namespace korvessa::gui
