/*
 * Runs the camera clock dialog against fake ONVIF devices and checks what an operator would see,
 * along with the log lines and the saved config. Building a dialog already starts the clock
 * readings, so each test sets up its fakes and cameras first, then waits for the running counts to
 * drop to zero before it reads final cells. Ticked rows are then set through sync_ticked() and
 * their outcome is read from the result column. The column-sharing arithmetic is tested on its
 * own, with plain numbers and no dialog.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QTableWidget>

#include "core/base/log.h"
#include "core/base/paths.h"
#include "gui/cameras/camtime_dialog.h"
#include "ptz_support.h"
#include "support/fake_prompt.h"

namespace korvessa {
namespace {

using gui::CamTimeDialog;
using testing::camera_for;
using testing::FakeOnvif;
using testing::wait_until;

// The order of the steps matters: members are built before SetUp and destroyed after TearDown, so
// the log sink is reset while the temporary home exists. TearDown lets tasks settle first, since a
// late one could still write to the log after the reset.
class CamTimeDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { log::detail::reset_sink(); }
  void TearDown() override {
    testing::tasks_settled();
    log::detail::reset_sink();
  }
  testing::TempHome home;
  std::shared_ptr<testing::FakePrompter> prompter = std::make_shared<testing::FakePrompter>();
};

// Table items are used without a null check, so the row and column must already be filled.
QString cell(CamTimeDialog& d, int r, int c) { return d.table()->item(r, c)->text(); }
// QColor::name() gives lower-case "#rrggbb", so the view's colour constants must be spelled the
// same way to compare equal.
QString colour(CamTimeDialog& d, int r, int c) { return d.table()->item(r, c)->foreground().color().name(); }
bool ticked(CamTimeDialog& d, int r) { return d.table()->item(r, 0)->checkState() == Qt::Checked; }

TEST_F(CamTimeDialogTest, ListsReadsColoursAndSetsTheTickedClocks) {
  FakeOnvif ahead, on_time;
  {
    // Changed under the fake's mutex and before the dialog exists, because the first reading
    // starts in the dialog's constructor.
    std::lock_guard lock(on_time.mutex);
    on_time.clock_offset_seconds = 0;
  }
  config::Config cfg;
  auto c1 = camera_for(1, ahead);
  auto c2 = camera_for(2, on_time);
  c2->name = "Cổng";
  auto off = camera_for(3, ahead);
  off->enabled = false;
  auto agent = camera_for(4, ahead);
  agent->conn = config::CONN_AGENTDVR;
  auto no_host = std::make_shared<config::Camera>(5);
  auto gone = camera_for(6, ahead);
  gone->onvif_port = 1;  // nothing answers there
  cfg.cameras = {c1, c2, off, agent, no_host, gone};

  CamTimeDialog d(cfg, nullptr, prompter);
  // Six cameras give three rows: the disabled one, the AgentDVR one and the one without a host are
  // left out. Row 2 is therefore camera 6, not camera 3.
  ASSERT_EQ(d.table()->rowCount(), 3);
  EXPECT_EQ(cell(d, 0, 0), "CAM01");
  EXPECT_EQ(cell(d, 1, 0), "CAM02 - Cổng");
  EXPECT_EQ(cell(d, 2, 0), "CAM06");
  EXPECT_EQ(cell(d, 0, 1), "đang đọc…");
  ASSERT_TRUE(wait_until([&] { return gui::pending_tasks() == 0 && d.running() == 0; }));
  // Both wordings are accepted because an offset a second short of three hours falls into 2 hours
  // 59 minutes.
  EXPECT_TRUE(cell(d, 0, 1).startsWith("lệch +2 giờ 59 phút") || cell(d, 0, 1).startsWith("lệch +3 giờ"))
      << cell(d, 0, 1).toStdString();  // about three hours
  EXPECT_EQ(colour(d, 0, 1), gui::camtime_view::AMBER);
  // The dialog ticked this row itself because its clock is off; the first sync_ticked() below
  // relies on that.
  EXPECT_TRUE(ticked(d, 0));
  EXPECT_EQ(colour(d, 1, 1), gui::camtime_view::GREEN);
  EXPECT_FALSE(ticked(d, 1));
  // A camera nobody answers for: a Vietnamese sentence in the row, the network library's own
  // text in the log.
  EXPECT_EQ(cell(d, 2, 1), "không đọc được giờ (Không kết nối được ONVIF của camera – kiểm tra địa chỉ IP, cổng và mạng.)");
  EXPECT_EQ(colour(d, 2, 1), gui::camtime_view::RED);
  {
    const std::string log = testing::read_log(home);
    const auto at = log.find("korvessa.devices: CAM06: không đọc được giờ camera: ");
    ASSERT_NE(at, std::string::npos) << log;
    // The search starts at the line found above, so an address logged earlier cannot satisfy it.
    EXPECT_NE(log.find("127.0.0.1", at), std::string::npos) << log;
  }

  // The ticked camera is set, its row read again, and the line logged.
  d.sync_ticked();
  EXPECT_EQ(cell(d, 0, 2), "đang đặt giờ…");
  // Green is part of the condition because the offset is read again after the setting; it shows
  // that the second reading has arrived.
  ASSERT_TRUE(wait_until([&] {
    return gui::pending_tasks() == 0 && d.running() == 0 && colour(d, 0, 1) == gui::camtime_view::GREEN;
  }));
  EXPECT_TRUE(cell(d, 0, 2).startsWith("✔ đã đặt ")) << cell(d, 0, 2).toStdString();
  EXPECT_FALSE(ticked(d, 0));
  EXPECT_NE(testing::read_log(home).find("korvessa.gui: CAM01: đồng bộ giờ camera = "), std::string::npos);

  // A failed camera ticked by hand: the failure shows in red in the result column.
  d.table()->item(2, 0)->setCheckState(Qt::Checked);
  d.sync_ticked();
  ASSERT_TRUE(wait_until([&] { return gui::pending_tasks() == 0 && d.running() == 0; }));
  EXPECT_TRUE(cell(d, 2, 2).startsWith("✘ ")) << cell(d, 2, 2).toStdString();
  EXPECT_EQ(colour(d, 2, 2), gui::camtime_view::RED);

  // Nothing ticked: the information box.
  d.table()->item(2, 0)->setCheckState(Qt::Unchecked);
  d.sync_ticked();
  // Exactly one box also proves that the two earlier syncs raised none, and that row 0 stayed
  // unticked after its success.
  ASSERT_EQ(prompter->boxes.size(), 1u);
  EXPECT_EQ(prompter->boxes[0].text, "Chưa chọn camera nào.");
}

// The reading column keeps what its offsets need; a long result wraps in what is left.
TEST(CamTimeColumns, TheOffsetTakesItsRoomBeforeTheResult) {
  using gui::camtime_view::MIN_RESULT_WIDTH;
  // With 700 of room and a result needing 200, the reading gets 700 - 200 = 500. When the needs
  // add up to more, as 400 + 500 do, the reading keeps 400 and the result gets 300. Negative room
  // counts as zero.
  const struct {
    int room, reading, result, want_reading, want_result;
  } cases[] = {
      {700, 300, 200, 500, 200},                        // room to spare goes to the reading
      {700, 400, 500, 400, 300},                        // the result gives way and wraps
      {700, 650, 500, 700 - MIN_RESULT_WIDTH, MIN_RESULT_WIDTH},  // never below its least width
      {100, 300, 300, 0, 100},                          // a window narrower than the least
      {-5, 10, 10, 0, 0},
  };
  for (const auto& c : cases) {
    const auto w = gui::camtime_view::share_columns(c.room, c.reading, c.result);
    EXPECT_EQ(w.reading, c.want_reading) << c.room << " " << c.reading << " " << c.result;
    EXPECT_EQ(w.result, c.want_result) << c.room << " " << c.reading << " " << c.result;
  }
}

TEST_F(CamTimeDialogTest, ReadingsWaitTheirTurnInsteadOfFloodingThePool) {
  FakeOnvif dev;
  config::Config cfg;
  for (int n = 1; n <= 10; ++n) cfg.cameras.push_back(camera_for(n, dev));
  CamTimeDialog d(cfg, nullptr, prompter);
  // Holds straight after construction: the limit is already running and the rest of the ten are
  // queued.
  EXPECT_EQ(d.running(), CamTimeDialog::MAX_RUNNING);
  EXPECT_EQ(d.waiting(), 10 - CamTimeDialog::MAX_RUNNING);
  int most = 0;
  ASSERT_TRUE(wait_until([&] {
    // The wait condition doubles as a sampler, noting the highest task count seen at each poll.
    most = std::max(most, gui::pending_tasks());
    return d.running() == 0 && d.waiting() == 0 && gui::pending_tasks() == 0;
  }));
  EXPECT_LE(most, CamTimeDialog::MAX_RUNNING);
  // No row still shows the placeholder, so queued readings were run and not dropped.
  for (int r = 0; r < 10; ++r) EXPECT_NE(cell(d, r, 1), "đang đọc…") << r;
}

TEST_F(CamTimeDialogTest, ASettingStartedRunsAndIsLoggedWhenTheDialogClosesAtOnce) {
  FakeOnvif dev;
  config::Config cfg;
  for (int n = 1; n <= 10; ++n) cfg.cameras.push_back(camera_for(n, dev));
  // Index 9 is camera 10, shown in row 9.
  cfg.cameras[9]->onvif_port = 1;  // nothing answers there
  {
    // Ten readings fill the dialog's queue; the two settings must not wait behind them.
    CamTimeDialog d(cfg, nullptr, prompter);
    d.table()->item(0, 0)->setCheckState(Qt::Checked);
    d.table()->item(9, 0)->setCheckState(Qt::Checked);
    // The dialog is destroyed at the end of this block, with the settings just started and no wait
    // in between.
    d.sync_ticked();
  }
  ASSERT_TRUE(testing::tasks_settled());
  {
    std::lock_guard lock(dev.mutex);
    // Looks at the requests the device received, so the setting is proved to have been sent and
    // not just logged.
    EXPECT_NE(std::find_if(dev.bodies.begin(), dev.bodies.end(),
                           [](const std::string& b) { return b.find("SetSystemDateAndTime") != std::string::npos; }),
              dev.bodies.end());
  }
  const std::string log = testing::read_log(home);
  EXPECT_NE(log.find("CAM01: đồng bộ giờ camera = "), std::string::npos) << log;
  EXPECT_NE(log.find("CAM10: không đồng bộ được giờ camera: "), std::string::npos) << log;
}

TEST_F(CamTimeDialogTest, CloseSavesTheAutoSyncOnlyWhenItChanged) {
  config::Config cfg;
  const QString file = paths::config_file();
  struct Case {
    bool clicks;  // how the box is left: toggled once (true) or toggled twice (false)
    bool accept;
    bool saved;
  };
  // The same cfg serves all three cases: the second flips the setting and the third starts from
  // that value, which is why the loop reads it afresh.
  const Case cases[] = {{false, true, false}, {true, true, true}, {true, false, false}};
  for (const Case& c : cases) {
    // Removed before each case, so a file found afterwards was written by that case.
    QFile::remove(file);
    CamTimeDialog d(cfg, nullptr, prompter);
    const bool before = cfg.settings.cam_time_sync;
    d.auto_sync()->setChecked(!before);
    if (!c.clicks) d.auto_sync()->setChecked(before);
    if (c.accept) d.accept();
    else d.reject();
    EXPECT_EQ(QFileInfo::exists(file), c.saved);
    EXPECT_EQ(cfg.settings.cam_time_sync, c.saved ? !before : before);
  }
  // No camera was ever added to this cfg, so the table is empty and a label must explain why.
  CamTimeDialog empty(cfg, nullptr, prompter);
  EXPECT_EQ(empty.table()->rowCount(), 0);
  bool note = false;
  for (auto* l : empty.findChildren<QLabel*>()) note |= l->text().startsWith("Không có camera nào đặt giờ được");
  EXPECT_TRUE(note);
}

}  // namespace
}  // namespace korvessa
