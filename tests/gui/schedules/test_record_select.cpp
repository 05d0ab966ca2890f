/*
 * Checks the dialog that picks which cameras are recorded, first through its text and filter
 * helpers and then as a whole. The fixture fills a configuration and a status snapshot, the dialog
 * builds its list from both, and ticks reach the configuration only through accept(). Expectations
 * on the cameras therefore come after accept() or reject(), while those on the count label follow
 * each change of ticks.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "gui/schedules/record_select_dialog.h"

namespace korvessa::gui {
namespace {

TEST(RecordSelect, MarksFollowSwitchAndMainStreamState) {
  struct Case {
    bool enabled, record;
    bool recording;  // the service reports the main stream recording
    const char* text;
  };
  // The checks have an order: a disabled camera gets its own mark whatever the other two flags
  // say, a camera not set to record gets none even if the service reports a recording, and only
  // then does the reported state choose between the last two marks.
  const Case cases[] = {
      {false, true, true, "CAM03 - Kho  (camera đang tắt)"},
      {false, false, false, "CAM03 - Kho  (camera đang tắt)"},
      {true, false, true, "CAM03 - Kho"},
      {true, true, true, "CAM03 - Kho  ⏺ đang ghi"},
      {true, true, false, "CAM03 - Kho  – chưa ghi được"},
  };
  for (const auto& c : cases) {
    config::Camera cam(3);
    cam.name = "Kho";
    cam.enabled = c.enabled;
    cam.record = c.record;
    EXPECT_EQ(record_select::item_text(cam, c.recording), c.text) << c.enabled << c.record << c.recording;
  }
}

TEST(RecordSelect, FilterMatchesTheWholeLine) {
  // The filter is trimmed and ignores case, also for accented letters, but accents themselves
  // count: "cong" does not find "Cổng". It matches any part of the line, status mark included, so
  // "cam1" finds CAM10 and CAM100 but not CAM01.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"CAM01 - Cổng", "  cam01 ", true},  {"CAM01 - Cổng", "cam1", false},
      {"CAM10", "cam1", true},              {"CAM100 - Kho", "cam1", true},
      {"CAM05  (camera đang tắt)", "đang tắt", true}, {"CAM06 - Cổng", "cong", false},
      {"CAM06 - CỔNG", "cổng", true},       {"CAM07", "   ", true},
  };
  for (const auto& [text, filter, shown] : cases) EXPECT_EQ(record_select::matches(text, filter), shown) << text << "|" << filter;
  EXPECT_EQ(record_select::count_text(3, 8), "Ghi hình 3 / 8 camera");
}

class RecordSelectDialogTest : public ::testing::Test {
 protected:
  // Cameras 1, 10 and 12 are set to record, which gives the initial count of 3 of 4: camera 12 is
  // counted although it is disabled.
  void SetUp() override {
    for (int n : {1, 2, 10, 12}) {
      auto c = std::make_shared<config::Camera>(n);
      c->record = n != 2;
      c->enabled = n != 12;
      cfg.cameras.push_back(c);
    }
    using recorder_status::StreamState;
    states.streams[{1, Tier::main}] = {StreamState::recording, ""};
    states.streams[{10, Tier::sub}] = {StreamState::recording, ""};  // the sub alone is no mark
    states.streams[{12, Tier::main}] = {StreamState::recording, ""};
  }
  config::Config cfg;
  recorder_status::Status states;
};

TEST_F(RecordSelectDialogTest, ItemsFilterTickAllAndSave) {
  RecordSelectDialog dlg(cfg, nullptr, states);
  auto* list = dlg.list();
  ASSERT_EQ(list->count(), 4);
  EXPECT_EQ(list->item(0)->text(), "CAM01  ⏺ đang ghi");
  EXPECT_EQ(list->item(1)->text(), "CAM02");
  EXPECT_EQ(list->item(2)->text(), "CAM10  – chưa ghi được");
  EXPECT_EQ(list->item(3)->text(), "CAM12  (camera đang tắt)");
  EXPECT_EQ(list->item(3)->foreground().color(), QColor(Qt::gray));
  // The item carries the camera number, because the row is no guide to it: row 2 holds camera 10.
  EXPECT_EQ(list->item(2)->data(Qt::UserRole).toInt(), 10);
  EXPECT_EQ(dlg.count()->text(), "Ghi hình 3 / 4 camera");

  dlg.search()->setText("cam1");
  EXPECT_TRUE(list->item(0)->isHidden());
  EXPECT_TRUE(list->item(1)->isHidden());
  EXPECT_FALSE(list->item(2)->isHidden());
  dlg.set_all(false);
  EXPECT_EQ(dlg.count()->text(), "Ghi hình 1 / 4 camera");  // hidden CAM01 stays ticked
  // Emitting the signal stands in for a real double click, which flips the tick of camera 12 back
  // on after set_all(false) cleared it.
  emit list->itemDoubleClicked(list->item(3));
  EXPECT_EQ(dlg.count()->text(), "Ghi hình 2 / 4 camera");
  dlg.accept();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  // Saving covers hidden rows too: camera 1 is filtered out yet keeps its tick, and camera 12 gets
  // its record flag without being enabled.
  EXPECT_TRUE(cfg.camera(1)->record);
  EXPECT_FALSE(cfg.camera(2)->record);
  EXPECT_FALSE(cfg.camera(10)->record);
  EXPECT_TRUE(cfg.camera(12)->record);
  EXPECT_FALSE(cfg.camera(12)->enabled);
}

TEST_F(RecordSelectDialogTest, CancelChangesNothingAndNoCamerasCountZero) {
  RecordSelectDialog dlg(cfg, nullptr, {});
  EXPECT_EQ(dlg.list()->item(0)->text(), "CAM01  – chưa ghi được");
  // This ticks camera 2, so its flag would turn true if reject() saved anything.
  dlg.set_all(true);
  dlg.reject();
  EXPECT_FALSE(cfg.camera(2)->record);

  config::Config empty;
  RecordSelectDialog none(empty);
  EXPECT_EQ(none.count()->text(), "Ghi hình 0 / 0 camera");
  none.accept();
  EXPECT_EQ(none.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace korvessa::gui
