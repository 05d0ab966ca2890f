// The main window's decisions as plain functions: meters, the tick's schedule, tree rows from a
// status file, the merge of what the service writes, export stretches, the Agent DVR plan, fit.
#include <gtest/gtest.h>

#include "core/model/config.h"
#include "gui/shell/window_logic.h"

using namespace korvessa;
using namespace korvessa::gui::window;
using korvessa::config::Camera;
using korvessa::config::Config;

namespace {

std::shared_ptr<Camera> cam(int number, QString name = {}, QString host = {}) {
  auto c = std::make_shared<Camera>();
  c->number = number;
  c->name = std::move(name);
  c->host = std::move(host);
  return c;
}

}  // namespace

TEST(WindowLogic, TickScheduleAndLoadStates) {
  struct Case {
    int tick;
    TickDuties due;
  } cases[] = {
      {1, {true, false, false}},  {2, {false, false, true}}, {4, {true, false, false}},
      {5, {false, true, false}},  {10, {true, true, false}}, {60, {false, true, false}},
      {62, {false, false, true}}, {122, {false, false, true}}, {3, {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tick);
    EXPECT_EQ(tick_duties(c.tick), c.due);
  }
  EXPECT_EQ(load_state(74), "");
  EXPECT_EQ(load_state(75), "warn");
  EXPECT_EQ(load_state(89), "warn");
  EXPECT_EQ(load_state(90), "error");
}

TEST(WindowLogic, MetersRoundHalvesToEven) {
  RamUsage r = ram_usage_from("MemTotal: 200 kB\nMemFree: 1 kB\nMemAvailable: 51 kB\n");
  EXPECT_EQ(r.percent, 74);  // 74.5 %
  r = ram_usage_from("MemTotal: 200 kB\nMemAvailable: 49 kB\n");
  EXPECT_EQ(r.percent, 76);  // 75.5 %
  EXPECT_EQ(load_state(r.percent), "warn");
  r = ram_usage_from("MemTotal:  16777216 kB\nMemAvailable: 16252928 kB\n");
  EXPECT_DOUBLE_EQ(r.total_gb, 16.0);
  EXPECT_DOUBLE_EQ(r.used_gb, 0.5);

  QString stat = "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3 4\n";
  CpuMeter meter([&] { return stat; });
  EXPECT_EQ(meter.percent(), 0);  // no tick passed
  stat = "cpu  200 0 149 840 11 0 0 0 0 0\n";  // 200 ticks, 51 idle
  EXPECT_EQ(meter.percent(), 74);
}

TEST(WindowLogic, TreeRowsFromTheStatusFile) {
  const QDateTime now(QDate(2025, 3, 14), QTime(8, 0, 5));
  const auto states = recorder_ctl::parse_status(
      "updated 2025-03-14T08:00:00\n"
      "1 recording\n1-sub waiting\n"
      "2 waiting 401 Unauthorized\n2-sub recording\n"
      "3 waiting\n"
      "4 recording\n",
      now);
  Camera c1 = *cam(1, "Cổng", "192.168.1.10");
  c1.brand = "hikvision";
  Camera c2 = *cam(2, "", "192.168.1.11");
  c2.conn = "zzz";
  Camera c3 = *cam(3, "Kho");
  Camera c4 = *cam(4);
  c4.enabled = false;
  Camera c5 = *cam(5);

  TreeRow r = tree_row(c1, states);
  EXPECT_EQ(r.text, "● CAM01 - Cổng  ⏺");
  EXPECT_EQ(r.colour, RowColour::recording);
  EXPECT_TRUE(r.tooltip.endsWith("\n192.168.1.10\nBản nét: đang ghi\nBản nhẹ: chưa ghi được – đang kết nối"))
      << r.tooltip.toStdString();

  r = tree_row(c2, states);
  EXPECT_EQ(r.text, "● CAM02");
  EXPECT_EQ(r.colour, RowColour::normal);
  EXPECT_TRUE(r.tooltip.contains(" – zzz\n"));  // a kind without a label shows its own text
  EXPECT_TRUE(r.tooltip.endsWith("Bản nét: chưa ghi được – 401 Unauthorized\nBản nhẹ: đang ghi"));

  EXPECT_TRUE(tree_row(c3, states).tooltip.endsWith("Bản nét: chưa ghi được – đang kết nối"));

  r = tree_row(c4, states);
  EXPECT_EQ(r.text, "○ CAM04  ⏺");
  EXPECT_EQ(r.colour, RowColour::disabled);
  EXPECT_EQ(row_colour(r.colour), QColor(Qt::gray));

  r = tree_row(c5, {});  // service stopped
  EXPECT_EQ(r.text, "● CAM05");
  EXPECT_EQ(r.tooltip.count('\n'), 1);
  EXPECT_EQ(row_colour(RowColour::recording), QColor("#ff6b6b"));
  EXPECT_FALSE(row_colour(RowColour::normal).isValid());
}

TEST(WindowLogic, PageLabel) {
  EXPECT_EQ(page_text(2, 5), " 2/5 ");
  EXPECT_EQ(page_tooltip(2, 4), "CAM05 – CAM08");
  EXPECT_EQ(page_tooltip(1, 1), "CAM01 – CAM01");
  EXPECT_EQ(page_tooltip(3, 36), "CAM73 – CAM108");
}

// The service moves a camera to a new address while the window holds the old one: the window
// takes the new one over and a later save cannot write the old one back; what the operator
// changed in the window since (the file not having changed that field) is kept.
TEST(WindowLogic, ServiceFieldsMergeKeepsBothSidesChanges) {
  Config mine;
  mine.cameras = {cam(1, "A", "10.0.0.1"), cam(2, "B", "10.0.0.2"), cam(3, "C", "10.0.0.3")};
  Config file = mine.clone();
  KnownFields known;  // nothing seen yet: every field of the file counts
  file.camera(1)->host = "10.0.0.9";
  file.camera(2)->device_id = "uuid-2";
  file.camera(2)->mac = "aa:bb";
  QStringList notes = merge_service_fields(mine, file, known);
  EXPECT_EQ(notes, QStringList{"CAM01: 10.0.0.1 → 10.0.0.9"});
  EXPECT_EQ(mine.camera(1)->host, "10.0.0.9");
  EXPECT_EQ(mine.camera(2)->device_id, "uuid-2");
  EXPECT_EQ(mine.camera(2)->mac, "aa:bb");

  // The operator edits camera 3's address; the file still has the old one, unchanged since seen.
  mine.camera(3)->host = "10.0.0.33";
  notes = merge_service_fields(mine, file, known);
  EXPECT_TRUE(notes.isEmpty());
  EXPECT_EQ(mine.camera(3)->host, "10.0.0.33");

  // Two service moves at once give one note each, in camera order; a camera only in the file is
  // not brought back.
  file.camera(1)->host = "10.0.0.19";
  file.camera(2)->host = "10.0.0.29";
  file.cameras.push_back(cam(7, "gone", "10.0.0.7"));
  notes = merge_service_fields(mine, file, known);
  EXPECT_EQ(notes, (QStringList{"CAM01: 10.0.0.9 → 10.0.0.19", "CAM02: 10.0.0.2 → 10.0.0.29"}));
  EXPECT_EQ(mine.camera(7), nullptr);
}

TEST(WindowLogic, ExportStretches) {
  std::vector<std::shared_ptr<Camera>> six;
  for (int n : {3, 5, 6, 8, 9, 12}) six.push_back(cam(n));
  EXPECT_EQ(menu_export_numbers(7, six), std::vector<int>{7});
  EXPECT_EQ(menu_export_numbers(std::nullopt, six), (std::vector<int>{3, 5, 6, 8}));
  EXPECT_TRUE(menu_export_numbers(std::nullopt, {}).empty());

  const QDate day(2025, 3, 2);
  const QDateTime now(QDate(2025, 3, 5), QTime(12, 0));
  struct Case {
    const char* what;
    std::optional<std::pair<double, double>> sel;
    std::optional<QDateTime> tile, pos;
    QDateTime now, start, end;
  } cases[] = {
      {"selection", std::make_pair(3600.4, 5400.9), {}, {}, now,
       QDateTime(day, QTime(1, 0)), QDateTime(day, QTime(1, 30))},
      {"selection to midnight", std::make_pair(0.0, 86400.0), {}, {}, now,
       QDateTime(day, QTime(0, 0)), QDateTime(day.addDays(1), QTime(0, 0))},
      {"tile moment", {}, QDateTime(day, QTime(0, 2, 30)), {}, now,
       QDateTime(day.addDays(-1), QTime(23, 57, 30)), QDateTime(day, QTime(0, 7, 30))},
      {"recent moment", {}, now.addSecs(-120), {}, now, now.addSecs(-420), now},
      {"nothing: now", {}, {}, {}, now.addMSecs(800), now.addSecs(-300), now},
      {"position", {}, {}, QDateTime(day, QTime(9, 0)), now,
       QDateTime(day, QTime(8, 55)), QDateTime(day, QTime(9, 5))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [a, b] = tile_export_stretch(c.sel, day, c.tile, c.pos, c.now);
    EXPECT_EQ(a, c.start);
    EXPECT_EQ(b, c.end);
  }
}

TEST(WindowLogic, AgentDvrImportPlan) {
  Config cfg;
  auto known = cam(1, "x", "192.168.1.5");
  known->conn = config::CONN_AGENTDVR;
  known->channel = 3;  // another host, still known
  cfg.cameras = {known, cam(2)};
  bool none = true;
  auto fresh = agentdvr_new_cameras(cfg, {{3, "Ba"}, {7, "Bảy"}, {9, "Camera 9"}}, &none);
  EXPECT_FALSE(none);
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0].number, 3);
  EXPECT_EQ(fresh[0].channel, 7);
  EXPECT_EQ(fresh[0].name, "Bảy");
  EXPECT_EQ(fresh[0].conn, "agentdvr");
  EXPECT_EQ(fresh[0].host, "127.0.0.1");
  EXPECT_EQ(fresh[0].port, 8090);
  EXPECT_EQ(fresh[0].brand, "other");
  EXPECT_EQ(fresh[0].username, "");
  EXPECT_TRUE(fresh[0].enabled && fresh[0].record);
  EXPECT_EQ(fresh[1].number, 4);

  agentdvr_new_cameras(cfg, {{3, "Ba"}}, &none);
  EXPECT_TRUE(none);
  // Two free numbers for five new cameras: the first two in the server's order.
  Config full;
  for (int n = 1; n <= config::MAX_CAMERAS; ++n)
    if (n != 40 && n != 200) full.cameras.push_back(cam(n));
  fresh = agentdvr_new_cameras(full, {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}});
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0].number, 40);
  EXPECT_EQ(fresh[1].channel, 2);
}

TEST(WindowLogic, FitToTheWorkArea) {
  EXPECT_EQ(fit_size({1366, 800}, QRect(0, 32, 1366, 736), 0), QSize(1366, 706));
  EXPECT_EQ(fit_size({1366, 800}, QRect(0, 0, 1280, 984), 0), QSize(1280, 800));
  EXPECT_EQ(fit_size({1366, 800}, QRect(0, 0, 1366, 768), 37), QSize(1366, 731));
  EXPECT_EQ(fit_size({800, 600}, QRect(0, 0, 1920, 1050), 0), QSize(800, 600));
}

TEST(WindowLogic, AdministratorAndKiosk) {
  const auto users = config::Json::parse(
      R"([{"name":"an","role":"admin"},{"name":"bo","role":"viewer"}])");
  const auto viewers = config::Json::parse(R"([{"name":"bo","role":"viewer"}])");
  EXPECT_TRUE(counts_as_admin(config::Json::array(), std::nullopt));
  EXPECT_TRUE(counts_as_admin(viewers, std::nullopt));
  EXPECT_FALSE(counts_as_admin(users, std::nullopt));
  EXPECT_FALSE(counts_as_admin(users, users[1]));
  EXPECT_TRUE(counts_as_admin(users, users[0]));
  config::Settings s;
  s.lock_fullscreen = true;
  s.users = viewers;
  EXPECT_FALSE(kiosk_locked(s));
  s.users = users;
  EXPECT_TRUE(kiosk_locked(s));
  s.lock_fullscreen = false;
  EXPECT_FALSE(kiosk_locked(s));
}
