// The window's small components on their own: the config store's one save and address merge, the
// kiosk's grab around modal runs, what the status labels show and the camera panel.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QToolButton>
#include <QTreeWidget>
#include <limits>
#include <stdexcept>
#include <thread>

#include "core/base/local_time.h"
#include "core/base/paths.h"
#include "core/model/config.h"
#include "gui/common/guarded_slot.h"
#include "gui/shell/camera_panel.h"
#include "gui/shell/config_store.h"
#include "gui/shell/kiosk.h"
#include "gui/shell/pages.h"
#include "gui/shell/status_labels.h"
#include "support/fake_prompt.h"
#include "support/temp_home.h"

namespace korvessa::gui {
namespace {

std::shared_ptr<config::Camera> cam(int number, const QString& host) {
  auto c = std::make_shared<config::Camera>();
  c->number = number;
  c->host = host;
  return c;
}

// What the service writes after the window loaded the file.
void service_writes(int number, const QString& host) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a new modification time
  config::Config file = config::Config::load();
  file.camera(number)->host = host;
  file.save();
}

TEST(WindowConfigStore, TheOneSaveKeepsWhatTheServiceWroteAndTheOperatorsEdits) {
  korvessa::testing::TempHome home;
  auto cfg = std::make_shared<config::Config>();
  cfg->cameras = {cam(1, "10.0.0.1"), cam(2, "10.0.0.2")};
  cfg->save();
  ConfigStore store(cfg);
  EXPECT_TRUE(store.sync_addresses().isEmpty());  // nothing moved yet

  service_writes(1, "10.0.0.99");
  cfg->camera(2)->host = "10.0.0.22";  // the operator's edit, not saved yet
  store.save();
  const config::Config saved = config::Config::load();
  EXPECT_EQ(saved.camera(1)->host, "10.0.0.99");
  EXPECT_EQ(saved.camera(2)->host, "10.0.0.22");
  EXPECT_EQ(cfg->camera(1)->host, "10.0.0.99");

  // A sync reports a move once; the same file is not read again.
  service_writes(2, "10.0.0.50");
  const QStringList notes = store.sync_addresses();
  ASSERT_EQ(notes.size(), 1);
  EXPECT_TRUE(notes[0].startsWith("CAM02: 10.0.0.22 → 10.0.0.50")) << notes[0].toStdString();
  EXPECT_TRUE(store.sync_addresses().isEmpty());

  // A file that cannot be written: the save throws and the caller says so.
  QFile::remove(paths::config_file());
  ASSERT_TRUE(QDir().mkpath(paths::config_file() + "/blocked"));
  EXPECT_ANY_THROW(store.save());
}

TEST(Kiosk, ModalRunsAndBoxesLetGoOfTheGrabAndPutItBack) {
  std::vector<bool> calls;  // what the window was told: true = grab, false = let go
  std::optional<bool> grabbed_inside;
  bool fail = false;
  Kiosk* self = nullptr;
  Kiosk k([&](bool on) { calls.push_back(on); },
          [&](QDialog&) {
            grabbed_inside = self->grabbed();
            if (fail) throw std::runtime_error("dialog failed");
            return int(QDialog::Accepted);
          });
  self = &k;
  QDialog dlg;
  // Not grabbed: nothing to let go of.
  EXPECT_EQ(k.run_modal(dlg), QDialog::Accepted);
  EXPECT_TRUE(calls.empty());

  k.grab_keyboard(true);
  k.grab_keyboard(true);  // already held: not asked again
  EXPECT_EQ(calls, std::vector<bool>{true});
  calls.clear();
  // The window lets go in name only: the dialog takes the grab over as it shows (never a moment
  // without one), and the window takes it back after.
  EXPECT_EQ(k.run_modal(dlg), QDialog::Accepted);
  EXPECT_EQ(grabbed_inside, false);
  EXPECT_EQ(calls, (std::vector<bool>{true}));
  // The run throws: the grab comes back all the same.
  fail = true;
  calls.clear();
  EXPECT_THROW(k.run_modal(dlg), std::runtime_error);
  EXPECT_EQ(calls, (std::vector<bool>{true}));
  EXPECT_TRUE(k.grabbed());

  // Boxes through the releasing prompter: let go while each shows.
  auto inner = std::make_shared<korvessa::testing::FakePrompter>();
  inner->questions = {true};
  auto p = k.releasing(inner);
  calls.clear();
  EXPECT_TRUE(p->question(nullptr, "t", "x"));
  p->information(nullptr, "t", "x");
  EXPECT_EQ(calls, (std::vector<bool>{true, true}));
  EXPECT_TRUE(k.grabbed());
  EXPECT_EQ(inner->boxes.size(), 2u);
}

}  // namespace
}  // namespace korvessa::gui

namespace korvessa::gui {
namespace {

QString state_of(QLabel* l) { return l->property("state").toString(); }

TEST(StatusLabels, WhatEachLabelShows) {
  QWidget parent;
  StatusLabels labels(&parent);

  struct Meter {
    int cpu, ram;
    const char* cpu_state;
    const char* ram_state;
  };
  for (const Meter m : {Meter{10, 74, "", ""}, Meter{75, 89, "warn", "warn"}, Meter{90, 100, "error", "error"}}) {
    labels.show_meters(m.cpu, window::RamUsage{m.ram, 1.25, 7.7});
    EXPECT_EQ(labels.cpu()->text(), QStringLiteral("CPU %1%").arg(m.cpu));
    EXPECT_EQ(state_of(labels.cpu()), m.cpu_state);
    EXPECT_EQ(state_of(labels.ram()), m.ram_state);
  }
  EXPECT_EQ(labels.ram()->toolTip(), "Đang dùng 1.2 / 7.7 GB");  // half to even

  const auto users = config::Json::parse(R"([{"name":"an","role":"admin"},{"name":"bo","role":"viewer"}])");
  labels.show_user(config::Json::array(), std::nullopt);
  EXPECT_EQ(labels.user()->text(), "");
  labels.show_user(users, std::nullopt);
  EXPECT_EQ(labels.user()->text(), "👤 Khách (chỉ xem)");
  labels.show_user(users, users[0]);
  EXPECT_EQ(labels.user()->text(), "👤 an (Quản trị)");
  labels.show_user(users, users[1]);
  EXPECT_EQ(labels.user()->text(), "👤 bo (Người xem)");

  // Days per location with cameras, an unplugged one flagged whether or not it has cameras.
  storage::StorageReport r;
  storage::LocationReport a, b, c, d;
  a.name = "Ổ chính";
  a.path = "/rec";
  a.cameras = {1, 2};
  a.capacity = 88LL * 1000 + 500;  // 88.5 days: an exact half goes to the even neighbour
  a.daily_main = 800;
  a.daily_sub = 200;
  a.disk_free = 2048;
  a.oldest = wall::to_local(QDateTime(QDate(2026, 3, 5), QTime(7, 0)));
  b.name = "dvr2";
  b.path = "/mnt/dvr2";
  b.cameras = {3};  // writes nothing: holds for ever
  c.name = "trống";  // mounted, no cameras: not shown
  d.name = "usb";
  d.path = "/mnt/usb";
  d.mounted = false;
  r.locations = {a, b, c, d};
  labels.show_storage(r);
  EXPECT_EQ(labels.storage()->text(), "💾 Ổ chính ~88 ngày · dvr2 ∞ · usb chưa gắn");
  EXPECT_EQ(labels.storage()->toolTip(),
            "Ổ chính (/rec): 2 camera, ghi 1000 B/ngày, trống 2 KB → lưu được ~88 ngày rồi tự xóa bản cũ nhất, "
            "đang có bản ghi từ 05/03/2026\n"
            "dvr2 (/mnt/dvr2): 1 camera, ghi 0 B/ngày, trống 0 B → lưu được ∞ rồi tự xóa bản cũ nhất\n"
            "usb (/mnt/usb): ổ chưa gắn – camera trên ổ này ngừng ghi\n"
            "Bấm để mở Cài đặt → Lưu trữ");
  EXPECT_EQ(state_of(labels.storage()), "error");
  // A disk that lasts hours reads as the Storage tab reads it, never "~0 ngày".
  storage::StorageReport nearly_full;
  a.capacity = 170;  // 0.17 days
  nearly_full.locations = {a};
  labels.show_storage(nearly_full);
  EXPECT_EQ(labels.storage()->text(), "💾 Ổ chính ~4 giờ");
  storage::StorageReport quiet;
  quiet.locations = {c};
  quiet.estimated = true;
  quiet.offline = {1, 7};
  labels.show_storage(quiet);
  EXPECT_EQ(labels.storage()->text(), "");
  EXPECT_EQ(labels.storage()->toolTip(),
            "\n(≈ có camera chưa đủ 24 giờ dữ liệu – đang dùng số giả định)"
            "\nKhông tính camera đang mất kết nối: CAM01, CAM07\nBấm để mở Cài đặt → Lưu trữ");
  EXPECT_EQ(state_of(labels.storage()), "");
  labels.show_storage_error("hỏng");
  EXPECT_EQ(labels.storage()->text(), "💾 Không đọc được ổ lưu trữ");
  EXPECT_EQ(labels.storage()->toolTip(), "hỏng");
  EXPECT_EQ(state_of(labels.storage()), "error");

  struct Disks {
    const char* report;
    const char* text;
    const char* state;
    bool noted = false;  // the tooltip names entries it could not read
  };
  const Disks disks[] = {
      {R"({"drives":[]})", "", ""},
      {R"({"drives":[{"level":"ok"},{"level":"unknown"}]})", "💽 Ổ cứng: Không đọc được SMART", "warn"},
      {R"({"drives":[{"level":"warn"},{"level":"unknown"}]})", "💽 Ổ cứng: Cần theo dõi", "warn"},
      {R"({"drives":[{"level":"bad"},{"level":"warn"}]})", "💽 Ổ cứng: Nên thay ngay", "error"},
      {R"({"drives":[{"level":"ok"}]})", "💽 Ổ cứng: Tốt", ""},
      {R"({"drives":[{"level":"unknown"}]})", "💽 Ổ cứng: Không đọc được SMART", "warn"},
      {R"({"drives":[{"level":"bad","bus":"usb"}]})", "", ""},
      {R"({"drives":[{"level":"ok"},{"level":"bad","bus":"usb"}]})", "💽 Ổ cứng: Tốt", ""},
      {R"({"drives":[{"level":"ok"}],"missing":[{"model":"X"}]})", "💽 Ổ cứng: Nên thay ngay", "error"},
      {R"({"drives":[],"missing":[{"model":"X"}]})", "💽 Ổ cứng: Nên thay ngay", "error"},
      // Entries that cannot be read: a level that is no text is unknown, never good.
      {R"({"drives":[{"level":"ok"},{"level":5}]})", "💽 Ổ cứng: Không đọc được SMART", "warn", true},
      {R"({"drives":[{"level":["bad"]}]})", "💽 Ổ cứng: Không đọc được SMART", "warn", true},
      {R"({"drives":[{"level":"ok","bus":7},"sda"]})", "💽 Ổ cứng: Tốt", "", true},
  };
  for (const Disks& d : disks) {
    labels.show_disks(config::Json::parse(d.report));
    EXPECT_EQ(labels.disk()->text(), QString::fromUtf8(d.text)) << d.report;
    EXPECT_EQ(state_of(labels.disk()), d.state) << d.report;
    EXPECT_EQ(labels.disk()->toolTip().contains("không đọc được"), d.noted) << d.report;
  }
}

}  // namespace
}  // namespace korvessa::gui

namespace korvessa::gui {
namespace {

// The window is built before the theme's sheet comes: the panel below the list asks for what it
// holds as it is now, not for what it held when first measured.
TEST(CameraPanel, ThePanelBelowAsksForWhatItHoldsNow) {
  CameraPanel panel;
  auto* below = new QWidget;
  auto* box = new QVBoxLayout(below);
  auto* part = new QWidget;
  part->setFixedHeight(50);
  box->addWidget(part);
  panel.add_below(below);
  auto* scroll = panel.findChild<QScrollArea*>("SidePanelScroll");
  ASSERT_NE(scroll, nullptr);
  const int before = scroll->sizeHint().height();
  part->setFixedHeight(150);
  EXPECT_EQ(scroll->sizeHint().height(), before + 100);
}

TEST(CameraPanel, RowsInPlaceSelectionAndWhatTheOperatorPicks) {
  CameraPanel panel;
  auto make = [](int n, const QString& name) {
    auto c = std::make_shared<config::Camera>();
    c->number = n;
    c->name = name;
    return c;
  };
  std::vector<std::shared_ptr<config::Camera>> cams = {make(1, "Cổng"), make(4, "Kho")};
  recorder_status::Status states;
  panel.show_cameras(cams, states);
  ASSERT_EQ(panel.tree()->topLevelItemCount(), 2);
  QTreeWidgetItem* second = panel.tree()->topLevelItem(1);
  EXPECT_EQ(panel.current_number(), std::nullopt);
  panel.select(4);
  EXPECT_EQ(panel.current_number(), 4);
  panel.select(9);  // no such row: the current one stays
  EXPECT_EQ(panel.current_number(), 4);

  // The same cameras: the rows change in place; the current row stays.
  states.streams[{4, Tier::main}] = {recorder_status::StreamState::recording, ""};
  cams[1]->name = "Kho sau";
  panel.show_cameras(cams, states);
  EXPECT_EQ(panel.tree()->topLevelItem(1), second);
  EXPECT_EQ(second->text(0), "● CAM04 - Kho sau  ⏺");
  EXPECT_EQ(panel.current_number(), 4);
  // Another list: built anew.
  cams.push_back(make(7, ""));
  panel.show_cameras(cams, states);
  EXPECT_EQ(panel.tree()->topLevelItemCount(), 3);

  std::vector<int> clicked, activated;
  std::vector<Command> commands;
  QObject::connect(&panel, &CameraPanel::camera_clicked, [&](int n) { guarded("t", [&] { clicked.push_back(n); }); });
  QObject::connect(&panel, &CameraPanel::camera_activated, [&](int n) { guarded("t", [&] { activated.push_back(n); }); });
  QObject::connect(&panel, &CameraPanel::command_requested, [&](Command c) { guarded("t", [&] { commands.push_back(c); }); });
  emit panel.tree()->itemClicked(panel.tree()->topLevelItem(2), 0);
  emit panel.tree()->itemDoubleClicked(panel.tree()->topLevelItem(0), 0);
  EXPECT_EQ(clicked, std::vector<int>{7});
  EXPECT_EQ(activated, std::vector<int>{1});
  for (QToolButton* b : panel.findChildren<QToolButton*>()) b->click();
  EXPECT_EQ(commands, (std::vector<Command>{Command::add_camera, Command::edit_camera, Command::delete_camera,
                                            Command::scan_cameras, Command::encoder}));
}

}  // namespace
}  // namespace korvessa::gui

namespace korvessa::gui {
namespace {

TEST(Pages, OnePageDecodesAndLiveChangesWaitForLive) {
  std::vector<std::string> calls;
  Pages::Hooks hooks;
  hooks.leave_live = [&] { calls.push_back("leave live"); };
  hooks.enter_playback = [&] { calls.push_back("enter playback"); };
  hooks.leave_playback = [&] { calls.push_back("leave playback"); };
  hooks.enter_live = [&] { calls.push_back("enter live"); };
  int built = 0;
  Pages pages(new QWidget, [&] { ++built; return new QWidget; }, hooks);
  EXPECT_EQ(pages.current(), Page::live);
  EXPECT_EQ(built, 0);  // playback is built when first shown
  pages.live_or_later([&] { calls.push_back("now"); });
  pages.show_page(Page::live);  // shows already: nothing
  pages.show_page(Page::playback);
  EXPECT_EQ(pages.current(), Page::playback);
  pages.live_or_later([&] { calls.push_back("layout 9"); });
  pages.live_or_later([&] { calls.push_back("next page"); });
  pages.show_page(Page::live);
  EXPECT_EQ(calls, (std::vector<std::string>{"now", "leave live", "enter playback", "leave playback",
                                             "layout 9", "next page", "enter live"}));
  calls.clear();
  pages.show_page(Page::playback);
  pages.show_page(Page::live);  // the changes ran once
  EXPECT_EQ(built, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"leave live", "enter playback", "leave playback", "enter live"}));
}

}  // namespace
}  // namespace korvessa::gui
