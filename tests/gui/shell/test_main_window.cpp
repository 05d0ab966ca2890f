// The main window offscreen: its frame, the guard, camera operations through the stand-in
// dialogs ending in a saved config.json, recording switches, the address merge on save, one page
// decoding at a time, failed saves and the kiosk grab around dialogs.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QWindow>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QDir>
#include <thread>

#include "core/base/local_time.h"
#include "core/base/paths.h"
#include "core/model/config.h"
#include "gui/accounts/login_dialog.h"
#include "gui/cameras/camera_dialog.h"
#include "gui/export/export_dialog.h"
#include "gui/storage/disk_dialog.h"
#include "gui/live/player.h"
#include "gui/playback/playback_view.h"
#include "gui/playback/timeline.h"
#include "gui/shell/kiosk.h"
#include "gui/shell/main_window.h"
#include "gui/shell/operator_session.h"
#include "support/fake_prompt.h"
#include "support/temp_home.h"
#include "../live/fakes.h"

using namespace korvessa;
using korvessa::config::Camera;
using korvessa::config::Config;
using korvessa::gui::MainWindow;
using korvessa::testing::FakePrompter;
using korvessa::testing::TempHome;

namespace {

std::shared_ptr<Camera> cam(int number, QString name = {}, QString host = "10.0.0.1") {
  auto c = std::make_shared<Camera>();
  c->number = number;
  c->name = std::move(name);
  c->host = std::move(host);
  return c;
}

void spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A window on a saved configuration, with fake players and dialogs answered by `answer`.
struct Fixture {
  TempHome home;
  std::shared_ptr<Config> cfg = std::make_shared<Config>();
  std::shared_ptr<FakePrompter> prompter = std::make_shared<FakePrompter>();
  std::vector<QString> dialogs;  // titles of the dialogs run, in order
  std::function<int(QDialog&)> answer = [](QDialog&) { return int(QDialog::Rejected); };
  std::unique_ptr<MainWindow> w;
  // Given to every player made: its end runs on until the test finishes it.
  std::shared_ptr<gui::live::PlayerEnd> player_end;
  int players_made = 0;

  void open(QStringList service = {}) {
    cfg->save();
    gui::WindowSeams seams;
    seams.tiles.create_player = [this](unsigned long long, const QString&) {
      auto screen = std::make_shared<gui::live::testing::FakeScreen>();
      screen->end = player_end;
      ++players_made;
      return std::make_unique<gui::live::testing::FakePlayer>(screen);
    };
    seams.tiles.probe = [](const QString&, int) { return gui::live::testing::probe_fault("x"); };
    seams.run_dialog = [this](QDialog& d) {
      dialogs.push_back(d.windowTitle());
      return answer(d);
    };
    seams.ram = [] { return gui::window::RamUsage{40, 1.5, 7.7}; };
    w = std::make_unique<MainWindow>(cfg, prompter, service, seams);
  }
  Config saved() const { return Config::load(); }
};

}  // namespace

TEST(MainWindowFrame, ConstructionBuildsTheFrame) {
  Fixture f;
  f.cfg->settings.app_name = "Cửa hàng";
  f.cfg->settings.layout = 9;
  f.cfg->cameras = {cam(1, "Cổng"), cam(2)};
  f.open();
  MainWindow& w = *f.w;
  EXPECT_EQ(w.windowTitle(), "Cửa hàng");
  EXPECT_EQ(w.brand_name->text(), "CỬA HÀNG");
  EXPECT_EQ(w.brand_logo->text(), "LOGO");
  EXPECT_EQ(w.brand_logo->size(), QSize(110, 34));
  EXPECT_EQ(w.current_page(), gui::Page::live);
  EXPECT_EQ(w.tree->topLevelItemCount(), 2);
  EXPECT_EQ(w.tree->topLevelItem(0)->text(0), "● CAM01 - Cổng");
  EXPECT_EQ(w.page_label->text(), " 1/1 ");
  EXPECT_EQ(w.page_label->toolTip(), "CAM01 – CAM09");
  EXPECT_TRUE(w.layout_group->button(9)->isChecked());
  EXPECT_TRUE(w.layout_actions.at(9)->isChecked());
  EXPECT_EQ(w.tick_count(), 1);
  EXPECT_TRUE(w.cpu_label->text().startsWith("CPU "));
  EXPECT_EQ(w.ram_label->text(), "RAM 40%");
  EXPECT_EQ(w.ram_label->toolTip(), "Đang dùng 1.5 / 7.7 GB");
  EXPECT_FALSE(w.clock_label->text().isEmpty());
  EXPECT_EQ(w.rec_btn->toolTip(), "Đang tắt ghi hình – bấm để bật");
  // Permanent labels, left to right.
  w.resize(1366, 768);
  w.show();
  QCoreApplication::processEvents();
  std::vector<QLabel*> order;
  for (QLabel* l : {w.storage_label, w.disk_label, w.user_label, w.cpu_label, w.ram_label})
    order.push_back(l);
  for (size_t i = 1; i < order.size(); ++i) {
    EXPECT_EQ(order[i]->parentWidget(), order[0]->parentWidget());
    EXPECT_GT(order[i]->x(), order[i - 1]->x()) << order[i]->text().toStdString();
  }
  EXPECT_EQ(w.menuBar()->actions().size(), 3);
  // Shortcuts: Ctrl+3 is nine tiles, and nothing else.
  QStringList ctrl3;
  for (QAction* a : w.findChildren<QAction*>())
    if (a->shortcut() == QKeySequence("Ctrl+3")) ctrl3 << a->text();
  EXPECT_EQ(ctrl3, QStringList{"Chia 9 ô"});
  for (int i = 2; i <= 9; ++i) w.tick();
  EXPECT_EQ(w.tick_count(), 9);
}

// A viewer is asked for the administrator password by every guarded action; a refusal changes
// nothing, and no administrator account means no prompt at all.
TEST(MainWindowGuard, ViewerIsAskedForTheAdministratorPassword) {
  Fixture f;
  f.cfg->settings.users = config::Json::parse(
      R"([{"name":"an","role":"admin"},{"name":"bo","role":"viewer"}])");
  f.cfg->cameras = {cam(1), cam(2)};
  f.open();
  f.w->session().set_user(f.cfg->settings.users[1]);
  f.w->picked = 2;
  f.prompter->questions = {true};
  f.w->run(gui::Command::delete_camera);
  EXPECT_EQ(f.dialogs, std::vector<QString>{"Mật khẩu quản trị"});
  EXPECT_TRUE(f.prompter->boxes.empty());
  EXPECT_EQ(f.saved().cameras.size(), 2u);

  // A correct password (the dialog accepted) runs that one call.
  f.answer = [](QDialog&) { return int(QDialog::Accepted); };
  f.w->run(gui::Command::delete_camera);
  EXPECT_EQ(f.saved().cameras.size(), 1u);
  f.w->run(gui::Command::camera_recording, [&] { f.w->set_camera_recording(1, true); });
  EXPECT_EQ(f.dialogs.size(), 3u);  // asked again

  // A refused record button is put back to the service's state.
  f.answer = [](QDialog&) { return int(QDialog::Rejected); };
  f.w->rec_btn->click();
  EXPECT_FALSE(f.w->rec_btn->isChecked());

  f.w->session().set_user(f.cfg->settings.users[0]);
  f.dialogs.clear();
  f.w->run(gui::Command::storage_settings);
  EXPECT_EQ(f.dialogs, std::vector<QString>{"Cài đặt hệ thống"});
}

TEST(MainWindowCameras, AddEditDeleteEndInTheSavedFile) {
  Fixture f;
  f.cfg->cameras = {cam(1, "Cổng"), cam(5, "Kho")};
  f.open();
  // Add: the dialog starts at the first free number.
  f.answer = [](QDialog& d) {
    auto& dlg = dynamic_cast<gui::CameraDialog&>(d);
    EXPECT_EQ(dlg.number->value(), 2);
    dlg.name->setText("Sân");
    dlg.host->setText("10.0.0.2");
    dlg.save();
    return dlg.result();
  };
  f.w->add_camera();
  Config saved = f.saved();
  ASSERT_EQ(saved.cameras.size(), 3u);
  EXPECT_EQ(saved.camera(2)->name, "Sân");
  EXPECT_EQ(saved.camera(2)->host, "10.0.0.2");
  EXPECT_EQ(f.w->tree->topLevelItemCount(), 3);

  // Edit camera 1 onto number 5, confirmed: camera 5 is replaced, no camera 1 is left.
  f.w->picked = 1;
  f.prompter->questions = {true};
  f.answer = [](QDialog& d) {
    auto& dlg = dynamic_cast<gui::CameraDialog&>(d);
    EXPECT_EQ(dlg.windowTitle(), "Sửa camera");
    dlg.number->setValue(5);
    dlg.save();
    return dlg.result();
  };
  f.w->edit_camera();
  saved = f.saved();
  ASSERT_EQ(saved.cameras.size(), 2u);
  EXPECT_EQ(saved.camera(1), nullptr);
  EXPECT_EQ(saved.camera(5)->name, "Cổng");
  EXPECT_EQ(f.prompter->boxes.back().title, "Trùng số camera");

  // Delete answered No: the file is not rewritten.
  const QDateTime before = QFileInfo(paths::config_file()).lastModified();
  f.w->picked = 5;
  f.prompter->questions = {false};
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  f.w->delete_camera();
  EXPECT_EQ(QFileInfo(paths::config_file()).lastModified(), before);
  EXPECT_EQ(f.prompter->boxes.back().text, "Xóa CAM05 - Cổng?\n(Bản ghi đã lưu không bị xóa.)");
  f.prompter->questions = {true};
  f.w->delete_camera();
  EXPECT_EQ(f.saved().cameras.size(), 1u);
}

// A rename shows at once wherever the window names the camera: the bar under the grid, the
// camera tree, and the PTZ panel's record (the edit replaces the camera's record).
TEST(MainWindowCameras, ARenameShowsAtOnceWhereverTheWindowNamesTheCamera) {
  Fixture f;
  f.cfg->cameras = {cam(1, "Cổng"), cam(2, "Kho")};
  f.open();
  f.w->show();
  gui::live::VideoTile* tile = f.w->live->tiles[1];
  spin(100);
  ASSERT_TRUE(tile->camera());
  f.w->live->select(tile);
  ASSERT_EQ(f.w->selected_label->text(), "CAM02 - Kho");
  f.w->picked = 2;
  f.answer = [](QDialog& d) {
    auto& dlg = dynamic_cast<gui::CameraDialog&>(d);
    dlg.name->setText("Kho mới");
    dlg.save();
    return dlg.result();
  };
  f.w->edit_camera();
  ASSERT_EQ(f.saved().camera(2)->name, "Kho mới");
  EXPECT_EQ(f.w->selected_label->text(), "CAM02 - Kho mới");
  bool in_tree = false;
  for (int i = 0; i < f.w->tree->topLevelItemCount(); ++i)
    in_tree = in_tree || f.w->tree->topLevelItem(i)->text(0).contains("CAM02 - Kho mới");
  EXPECT_TRUE(in_tree) << f.w->tree->topLevelItem(1)->text(0).toStdString();
  // The selection holds the configuration's record now, not the one the edit replaced.
  ASSERT_TRUE(f.w->live->selected && f.w->live->selected->camera());
  EXPECT_EQ(f.w->live->selected->camera(), f.cfg->camera(2));
}

TEST(MainWindowCameras, NothingToActOn) {
  Fixture f;
  f.open();
  f.w->edit_camera();
  f.w->encoder_settings();
  f.w->delete_camera();  // silent
  ASSERT_EQ(f.prompter->boxes.size(), 2u);
  EXPECT_EQ(f.prompter->boxes[0].title, "Sửa camera");
  EXPECT_EQ(f.prompter->boxes[1].title, "Cấu hình mã hóa");
  EXPECT_EQ(f.prompter->boxes[1].text, "Hãy chọn một camera.");
  for (int n = 1; n <= config::MAX_CAMERAS; ++n) f.cfg->cameras.push_back(cam(n));
  f.w->add_camera();
  EXPECT_EQ(f.prompter->boxes.back().text, "Đã dùng hết số camera.");
  EXPECT_TRUE(f.dialogs.empty());
}

TEST(MainWindowCameras, RecordingSwitches) {
  Fixture f;
  auto off = cam(3, "Kho");
  off->enabled = false;
  off->record = false;
  f.cfg->cameras = {cam(1, "Cổng"), off};
  const QString script = korvessa::testing::write_script(
      f.home.root(), "service", "#!/bin/sh\ntouch \"$(dirname \"$0\")/service-ran\"\n");
  f.open({script});
  f.prompter->questions = {false};
  f.w->set_camera_recording(1, false);
  EXPECT_TRUE(f.saved().camera(1)->record);
  EXPECT_EQ(f.prompter->boxes.back().text,
            "Dừng ghi hình CAM01 - Cổng?\n(Các camera khác vẫn ghi bình thường.)");
  f.prompter->questions = {true};
  f.w->set_camera_recording(1, false);
  EXPECT_FALSE(f.saved().camera(1)->record);
  EXPECT_EQ(f.w->statusBar()->currentMessage(), "CAM01: đã dừng ghi hình.");
  EXPECT_FALSE(QFile::exists(f.home.root() + "/service-ran"));

  // On: a disabled camera is enabled too, and the service is started.
  f.w->set_camera_recording(3, true);
  Config saved = f.saved();
  EXPECT_TRUE(saved.camera(3)->record && saved.camera(3)->enabled);
  EXPECT_EQ(f.w->tree->topLevelItem(1)->text(0), "● CAM03 - Kho");
  spin(300);
  EXPECT_TRUE(QFile::exists(f.home.root() + "/service-ran"));
}

// The service moved camera 1 to a new address in config.json; the window's next save (any
// setting) keeps the new address instead of writing the old one back.
TEST(MainWindowCameras, SaveKeepsTheAddressTheServiceWrote) {
  Fixture f;
  f.cfg->cameras = {cam(1, "Cổng", "10.0.0.1"), cam(2, "Kho", "10.0.0.2")};
  f.open();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Config service = Config::load();
  service.camera(1)->host = "10.0.0.99";
  service.camera(1)->mac = "aa:bb:cc:dd:ee:ff";
  service.save();
  f.cfg->camera(2)->host = "10.0.0.22";  // the operator's own edit, not yet saved
  f.w->toggle_time(false);  // a save before the next address sync
  Config saved = f.saved();
  EXPECT_EQ(saved.camera(1)->host, "10.0.0.99");
  EXPECT_EQ(saved.camera(1)->mac, "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(saved.camera(2)->host, "10.0.0.22");
  EXPECT_FALSE(saved.settings.show_time);
  EXPECT_EQ(f.cfg->camera(1)->host, "10.0.0.99");
  EXPECT_TRUE(f.w->statusBar()->currentMessage().startsWith(
      "Camera đổi IP, đã tự cập nhật – CAM01: 10.0.0.1 → 10.0.0.99"));
}

// Only one page decodes video: on the playback page a layout change is only recorded, and a
// delayed opening of playback is dropped when the operator is back on live.
TEST(MainWindowPages, OnlyOnePageDecodes) {
  Fixture f;
  f.cfg->cameras = {cam(1), cam(2), cam(3)};
  f.open();
  spin(50);
  // The start shows live; the playback screen is built when first shown, with the overlay
  // switched meanwhile.
  EXPECT_EQ(f.w->playback, nullptr);
  f.w->time_btn->toggle();
  f.w->show_page(gui::Page::playback);
  ASSERT_NE(f.w->playback, nullptr);
  EXPECT_TRUE(f.w->playback->active());
  EXPECT_TRUE(f.w->nav_group->button(1)->isChecked());
  f.w->set_layout(9);
  EXPECT_EQ(f.w->live->layout_n, 4);
  EXPECT_EQ(f.saved().settings.layout, 9);
  EXPECT_TRUE(f.w->layout_actions.at(9)->isChecked());
  f.w->show_page(gui::Page::live);
  EXPECT_EQ(f.w->live->layout_n, 9);
  EXPECT_FALSE(f.w->playback->active());

  f.w->open_playback({2}, QDateTime(QDate(2025, 3, 2), QTime(7, 0)));
  EXPECT_EQ(f.w->current_page(), gui::Page::playback);
  f.w->show_page(gui::Page::live);
  spin(300);
  // Dropped: the screen keeps the cameras it ticks by itself and today.
  EXPECT_NE(f.w->playback->checked_numbers(), std::vector<int>{2});
  EXPECT_NE(f.w->playback->day(), QDate(2025, 3, 2));
  f.w->open_playback({2}, QDateTime(QDate(2025, 3, 2), QTime(7, 0)));
  spin(300);
  EXPECT_EQ(f.w->playback->checked_numbers(), std::vector<int>{2});
  EXPECT_EQ(f.w->playback->day(), QDate(2025, 3, 2));
}

// Tiles are made when a layout first needs them and kept; a tile made late shows its camera.
TEST(MainWindowLive, TilesAreMadeAsALayoutFirstNeedsThem) {
  Fixture f;
  f.cfg->settings.layout = 4;
  f.cfg->cameras = {cam(1), cam(30)};
  f.open();
  EXPECT_EQ(f.w->live->tiles.size(), 4u);
  f.w->set_layout(36);
  ASSERT_EQ(f.w->live->tiles.size(), 36u);
  ASSERT_NE(f.w->live->tiles[29]->camera(), nullptr);
  EXPECT_EQ(f.w->live->tiles[29]->camera()->number, 30);
  f.w->set_layout(4);
  EXPECT_EQ(f.w->live->tiles.size(), 36u);
  EXPECT_EQ(f.w->live->tiles[0]->camera()->number, 1);
}

// A save that fails shows why in the status bar; closing still closes.
TEST(MainWindowFailures, FailedSaveIsShownAndClosingStillCloses) {
  Fixture f;
  f.cfg->cameras = {cam(1)};
  f.open();
  QFile::remove(paths::config_file());
  ASSERT_TRUE(QDir().mkpath(paths::config_file() + "/blocked"));
  f.w->toggle_aspect(false);
  EXPECT_TRUE(f.w->statusBar()->currentMessage().startsWith("Không lưu được cấu hình: "))
      << f.w->statusBar()->currentMessage().toStdString();
  f.w->show();
  EXPECT_TRUE(f.w->close());
}

// Closing lets the players go without waiting for their ends: while one is under way the window
// only hides (closing would destroy the native windows the player still draws into), and it
// closes by itself once the end has finished.
TEST(MainWindowFailures, ClosingHidesAtOnceAndClosesOnceThePlayersHaveEnded) {
  Fixture f;
  f.cfg->cameras = {cam(1)};
  f.cfg->settings.layout = 4;
  gui::live::TileCore::reset_start_staggering();
  auto end = std::make_shared<gui::live::PlayerEnd>();
  f.player_end = end;
  f.open();
  f.w->show();
  QElapsedTimer t;
  t.start();
  while (f.players_made == 0 && t.elapsed() < 5000) spin(20);
  ASSERT_EQ(f.players_made, 1);

  EXPECT_FALSE(f.w->close());
  EXPECT_FALSE(f.w->isVisible());
  spin(300);
  ASSERT_TRUE(f.w->windowHandle());
  EXPECT_TRUE(f.w->windowHandle()->handle()) << "closed while a player still drew into it";
  EXPECT_FALSE(f.w->close());  // a second request waits with the first
  end->finish();
  t.restart();
  while (f.w->windowHandle() && f.w->windowHandle()->handle() && t.elapsed() < 5000) spin(20);
  EXPECT_FALSE(f.w->windowHandle() && f.w->windowHandle()->handle()) << "never closed";
}

TEST(MainWindowTree, RowsUpdateInPlaceWhileTheListIsUnchanged) {
  Fixture f;
  f.cfg->cameras = {cam(1), cam(2), cam(3)};
  f.open();
  QTreeWidgetItem* second = f.w->tree->topLevelItem(1);
  f.w->tree->setCurrentItem(second);
  f.cfg->camera(2)->enabled = false;
  f.w->refresh_tree();
  EXPECT_EQ(f.w->tree->topLevelItem(1), second);
  EXPECT_EQ(f.w->tree->currentItem(), second);
  EXPECT_EQ(second->text(0), "○ CAM02");
  EXPECT_EQ(second->foreground(0).color(), QColor(Qt::gray));
  f.cfg->camera(2)->enabled = true;
  f.w->refresh_tree();
  EXPECT_EQ(second->data(0, Qt::ForegroundRole), QVariant());
  f.cfg->remove(3);
  f.w->refresh_tree();
  EXPECT_EQ(f.w->tree->topLevelItemCount(), 2);
}

TEST(MainWindowMenus, LiveTileMenuOfAnEmptyTile) {
  Fixture f;
  f.cfg->cameras = {cam(1)};
  f.open();
  spin(50);
  gui::live::VideoTile* empty = f.w->live->tiles[2];
  f.w->live_menu(empty, QPoint(10, 10));
  EXPECT_EQ(f.prompter->menu_entries,
            (QStringList{"(off) Ô CAM03 – trống", "---", "▦  Chia màn hình", "◀  Trang trước",
                         "▶  Trang sau", "---", "⟲  Xem lại", "🕒  Hiện ngày giờ trên hình",
                         "▭  Giữ tỉ lệ gốc của hình", "---", "⏺  Ghi hình tất cả", "🎥  Camera",
                         "⚙  Hệ thống", "---", "⛶  Toàn màn hình (F11)"}));
  f.prompter->menu_choice = "🕒";
  f.w->live_menu(empty, QPoint(10, 10));
  EXPECT_FALSE(f.w->time_btn->isChecked());
  EXPECT_FALSE(f.saved().settings.show_time);
}

// Under the kiosk lock a dialog the window opens can be typed into: the keyboard grab is let go
// while it runs and taken again afterwards; leaving full screen needs the password.
TEST(MainWindowKiosk, DialogsRunWithoutTheKeyboardGrab) {
  Fixture f;
  f.cfg->settings.users = config::Json::parse(R"([{"name":"an","role":"admin"}])");
  f.cfg->settings.lock_fullscreen = true;
  f.open();
  f.w->show();
  f.w->kiosk().grab_keyboard(true);
  bool grabbed_inside = true;
  f.answer = [&](QDialog&) {
    grabbed_inside = f.w->kiosk().grabbed();
    return int(QDialog::Rejected);
  };
  f.w->toggle_fullscreen();
  EXPECT_TRUE(f.w->isFullScreen());
  f.w->toggle_fullscreen();  // refused: stays
  EXPECT_FALSE(grabbed_inside);
  EXPECT_TRUE(f.w->kiosk().grabbed());
  EXPECT_TRUE(f.w->isFullScreen());
  f.w->show_about();
  EXPECT_TRUE(f.w->kiosk().grabbed());
  EXPECT_FALSE(f.w->close());  // closing needs the password too
  f.w->force_quit = true;
  EXPECT_TRUE(f.w->close());
  EXPECT_FALSE(f.w->kiosk().grabbed());
}

TEST(MainWindowCameras, AgentDvrImport) {
  Fixture f;
  auto known = cam(1, "x");
  known->conn = config::CONN_AGENTDVR;
  known->channel = 3;
  f.cfg->cameras = {known};
  f.open();
  std::vector<std::pair<int, QString>> objects = {{3, "Ba"}, {7, "Bảy"}};
  bool fail = false;
  // The seam is read when the import starts, so the window is rebuilt with it.
  gui::WindowSeams seams;
  seams.tiles.create_player = [](unsigned long long, const QString&) {
    return std::make_unique<gui::live::testing::FakePlayer>(
        std::make_shared<gui::live::testing::FakeScreen>());
  };
  seams.tiles.probe = [](const QString&, int) { return gui::live::testing::probe_fault("x"); };
  seams.agentdvr_list = [&] {
    if (fail) throw std::runtime_error("Connection refused");
    return objects;
  };
  f.w = std::make_unique<MainWindow>(f.cfg, f.prompter, QStringList{}, seams);
  f.w->import_agentdvr();
  spin(300);
  Config saved = f.saved();
  ASSERT_EQ(saved.cameras.size(), 2u);
  EXPECT_EQ(saved.camera(2)->name, "Bảy");
  EXPECT_EQ(saved.camera(2)->channel, 7);
  EXPECT_EQ(f.w->statusBar()->currentMessage(), "Đã nhập 1 camera từ Agent DVR.");
  f.w->import_agentdvr();
  spin(300);
  EXPECT_EQ(f.prompter->boxes.back().text, "Không có camera mới để nhập.");
  fail = true;
  f.w->import_agentdvr();
  spin(300);
  EXPECT_EQ(f.prompter->boxes.back().text,
            "Không đọc được Agent DVR (127.0.0.1:8090):\nConnection refused");
}

TEST(MainWindowMenus, PlaybackTileMenuAndExport) {
  Fixture f;
  f.cfg->cameras = {cam(3, "Cổng")};
  f.open();
  f.w->show_page(gui::Page::playback);
  // A tile of camera 3 opening its recording at 07:05:09 (the load waits for a surface on
  // screen, and the tile reports the moment being opened).
  gui::playback::PlaybackEnv env;
  env.surface_exposed = [](QWidget*) { return false; };
  gui::playback::PlaybackTile tile(nullptr, env);
  const QDate day(2025, 3, 2);
  recordings::Segment seg;
  seg.camera = 3;
  seg.start = wall::local_time(day, 7);
  seg.end = wall::local_time(day, 7, 30);
  seg.path = "/nowhere/03.mp4";
  tile.set_source(f.cfg->camera(3), {seg});
  ASSERT_TRUE(tile.seek(wall::local_time(day, 7, 5, 9), true));
  // The operator picks the day and right-drags a selection from 3600.4 s to 5400.9 s.
  f.w->playback->calendar()->setSelectedDate(day);
  gui::playback::Timeline* tl = f.w->playback->timeline();
  const auto track = gui::playback::timeline::track_for(tl->width());
  auto x_of = [&](double sec) {
    return track.left + (sec - tl->view_start()) / tl->span() * track.width;
  };
  auto right = [&](QEvent::Type type, double sec, Qt::MouseButtons held) {
    const QPointF p(x_of(sec), 30);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::RightButton;
    QMouseEvent e(type, p, tl->mapToGlobal(p), button, held, Qt::NoModifier);
    QApplication::sendEvent(tl, &e);
  };
  right(QEvent::MouseButtonPress, 3600.4, Qt::RightButton);
  right(QEvent::MouseMove, 5400.9, Qt::RightButton);
  right(QEvent::MouseButtonRelease, 5400.9, Qt::NoButton);
  ASSERT_TRUE(tl->selection());
  f.prompter->menu_choice = "⇩  Xuất video CAM03…";
  std::vector<int> export_numbers;
  QString export_from, export_to;
  f.answer = [&](QDialog& d) {
    if (auto* e = qobject_cast<gui::ExportDialog*>(&d)) {
      export_numbers = e->numbers();
      export_from = e->from_edit()->dateTime().toString("dd/MM/yyyy HH:mm:ss");
      export_to = e->to_edit()->dateTime().toString("dd/MM/yyyy HH:mm:ss");
    }
    return int(QDialog::Rejected);
  };
  f.w->playback_menu(&tile, QPoint());
  EXPECT_EQ(f.prompter->menu_entries.value(0), "(off) CAM03 - Cổng  –  02/03/2025 07:05:09");
  EXPECT_TRUE(f.prompter->menu_entries.contains("▦  Xem trực tiếp CAM03"));
  EXPECT_TRUE(f.prompter->menu_entries.contains("⇩  Xuất video CAM03…"));
  EXPECT_EQ(export_numbers, std::vector<int>{3});
  EXPECT_EQ(export_from, "02/03/2025 01:00:00");
  EXPECT_EQ(export_to, "02/03/2025 01:30:00");

  // A tile with nothing: only the page-wide entries.
  gui::playback::PlaybackTile empty;
  f.prompter->menu_choice.clear();
  f.w->playback_menu(&empty, QPoint());
  EXPECT_EQ(f.prompter->menu_entries,
            (QStringList{"(off) Xem lại", "---", "▶  Phát", "⏩  Tốc độ", "⏪  Lùi 30 giây",
                         "⏩  Tiến 30 giây", "◀|  Lùi 1 khung hình", "|▶  Tiến 1 khung hình", "---",
                         "🕒  Hiện ngày giờ trên hình", "---", "▦  Quay về xem trực tiếp", "---",
                         "⛶  Toàn màn hình (F11)"}));
  f.prompter->menu_choice = "▦  Quay về";
  f.w->playback_menu(&empty, QPoint());
  EXPECT_EQ(f.w->current_page(), gui::Page::live);
}

TEST(MainWindowSystem, DiskManagementOpensTheDiskDialog) {
  Fixture f;
  const QString bin = f.home.root() + "/bin";
  korvessa::testing::write_script(bin, "lsblk", "#!/bin/sh\necho '{\"blockdevices\": []}'\n");
  korvessa::testing::PathPrepend path(bin);
  f.open();
  bool shown_empty = false;
  f.answer = [&shown_empty](QDialog& d) {
    auto& dlg = dynamic_cast<gui::DiskDialog&>(d);
    shown_empty = dlg.disks().empty() && dlg.info()->text() == "Chọn một ổ trong bảng.";
    return int(QDialog::Rejected);
  };
  f.w->manage_disks();
  EXPECT_EQ(f.dialogs, std::vector<QString>{"Quản lý ổ cứng"});
  EXPECT_TRUE(shown_empty);
}

// The About box: rich text the operator can select, in its fixed order, for everybody.
TEST(MainWindowSystem, AboutBoxIsSelectableRichText) {
  Fixture f;
  f.cfg->settings.app_name = "Cửa hàng";
  f.open();
  QString text;
  Qt::TextFormat format = Qt::PlainText;
  Qt::TextInteractionFlags flags;
  int buttons = 0;
  f.answer = [&](QDialog& d) {
    auto& box = dynamic_cast<QMessageBox&>(d);
    text = box.text();
    format = box.textFormat();
    flags = box.textInteractionFlags();
    buttons = int(box.buttons().size());
    return int(QDialog::Accepted);
  };
  f.w->show_about();
  EXPECT_EQ(f.dialogs, std::vector<QString>{"Giới thiệu"});
  EXPECT_EQ(format, Qt::RichText);
  EXPECT_TRUE(flags & Qt::TextSelectableByMouse);
  EXPECT_EQ(buttons, 1);
  EXPECT_TRUE(text.startsWith("<h3>Korvessa 1.1.0</h3>Phần mềm đầu ghi camera IP cho Linux<br><br>"
                              "Phát triển và hỗ trợ: ")) << text.toStdString();
  EXPECT_TRUE(text.contains("<br>E-mail: maintainers@korvessa.org<br>"));
  EXPECT_FALSE(text.contains("0000 0000"));  // no made-up telephone number
  EXPECT_TRUE(text.endsWith("<br><br><small>Sử dụng Qt (LGPL), libmpv, FFmpeg – giấy phép trong "
                            "/opt/korvessa/LICENSES</small>"));
  EXPECT_TRUE(f.prompter->boxes.empty());
}
