// The health check's files with drives handed in (no scan): state, report, history, forget; then
// the scan's reading of numbers and of a runaway busctl, through a stand-in busctl.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <climits>

#include "core/base/fileio.h"
#include "core/base/jsonio.h"
#include "core/base/process.h"
#include "core/storage/diskhealth.h"
#include "support/not_regular.h"
#include "support/temp_home.h"

namespace dh = korvessa::diskhealth;
namespace jsonio = korvessa::jsonio;
using dh::DriveHealth;
using korvessa::testing::TempHome;

namespace {

const QDateTime DAY1(QDate(2025, 3, 1), QTime(14, 5, 9));
const QDateTime DAY1_LATER(QDate(2025, 3, 1), QTime(20, 0, 0));
const QDateTime DAY2(QDate(2025, 3, 2), QTime(8, 0, 0));

DriveHealth drive(const QString& key, const QString& role, const QString& bus = {}) {
  DriveHealth d;
  d.key = key;
  d.model = "Model " + key;
  d.serial = key;
  d.size = 500107862016LL;
  d.bus = bus;
  d.role = role;
  d.smart = true;
  d.reallocated = 0;
  d.crc_errors = 0;
  return d;
}

QStringList history_lines() {
  QFile f(dh::history_file());
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList out = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  return out;
}

jsonio::Json state() { return jsonio::load_file(dh::state_file()); }

}  // namespace

TEST(DiskHealthCheck, RemembersInternalDrivesReportsMissingOnesAndWritesOneHistoryLineADay) {
  TempHome home;
  korvessa::config::Settings s;
  std::vector<DriveHealth> drives{drive("SYS", dh::SYSTEM_ROLE), drive("DATA", "Ổ chính"),
                                  drive("STICK", {}, dh::USB_BUS)};
  auto rep = dh::check(s, DAY1, &drives);
  EXPECT_EQ(rep["updated"], "2025-03-01T14:05:09");
  EXPECT_EQ(rep["drives"].size(), 3u);
  EXPECT_TRUE(rep["missing"].empty());
  EXPECT_EQ(dh::load_report(), rep);
  EXPECT_FALSE(state().contains("STICK"));
  EXPECT_EQ(history_lines().size(), 2);
  EXPECT_EQ(history_lines()[0].toStdString(),
            R"({"day": "2025-03-01", "key": "SYS", "temp": null, "hours": null, "realloc": 0, "pending": null, )"
            R"("crc": 0, "level": "ok"})");
  struct stat st{};
  ASSERT_EQ(::stat(dh::report_file().toUtf8().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  dh::check(s, DAY1_LATER, &drives);
  EXPECT_EQ(history_lines().size(), 2);  // same day: nothing new

  // The data disk is gone; it loses its role in no scan, so it is reported missing.
  std::vector<DriveHealth> without{drive("SYS", dh::SYSTEM_ROLE)};
  rep = dh::check(s, DAY2, &without);
  ASSERT_EQ(rep["missing"].size(), 1u);
  EXPECT_EQ(rep["missing"][0]["key"], "DATA");
  EXPECT_EQ(rep["missing"][0]["role"], "Ổ chính");
  EXPECT_EQ(rep["missing"][0]["last_seen"], "2025-03-01T20:00:00");
  EXPECT_EQ(history_lines().size(), 3);
  const auto alerts = dh::drive_alerts(rep);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].text, "Không thấy ổ Model DATA (Ổ chính) – lần cuối thấy 2025-03-01 20:00");

  dh::forget("DATA");
  EXPECT_TRUE(dh::load_report()["missing"].empty());
  EXPECT_FALSE(state().contains("DATA"));
  const auto before = korvessa::fileio::read_all(dh::state_file());
  dh::forget("NOT-THERE");
  EXPECT_EQ(korvessa::fileio::read_all(dh::state_file()), before);
}

// A history that is no regular file stops the check at once (nothing written into a FIFO, no
// wait for its reader), with the report already in place; one far larger than its lines are read
// from its newest part only, which still holds today's lines.
TEST(DiskHealthCheck, TheHistoryIsTakenOnlyAsARegularFileWithinItsCap) {
  using korvessa::testing::NotRegular;
  TempHome home;
  korvessa::config::Settings s;
  std::vector<DriveHealth> drives{drive("SYS", dh::SYSTEM_ROLE), drive("DATA", "Ổ chính")};
  const QString history = dh::history_file();
  for (const NotRegular kind : {NotRegular::fifo, NotRegular::folder, NotRegular::dev_zero}) {
    SCOPED_TRACE(korvessa::testing::name_of(kind));
    korvessa::testing::make_not_regular(history, kind);
    const int reader = kind == NotRegular::fifo
                           ? ::open(QFile::encodeName(history).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                           : -1;
    // The check works and its report is written; only the history's lines are not kept.
    EXPECT_EQ(dh::check(s, DAY1, &drives)["drives"].size(), 2u);
    EXPECT_EQ(dh::load_report()["drives"].size(), 2u);
    char byte = 0;
    if (reader >= 0) {
      EXPECT_LE(::read(reader, &byte, 1), 0);
      ::close(reader);
    }
    korvessa::testing::remove_any(history);
  }

  korvessa::testing::make_not_regular(history, NotRegular::oversize);
  {
    QFile f(history);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("\n{\"day\": \"2025-03-01\", \"key\": \"SYS\"}\n");
  }
  dh::check(s, DAY1, &drives);
  QFile f(history);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  ASSERT_TRUE(f.seek(f.size() - 200));
  const QString tail = QString::fromUtf8(f.readAll());
  EXPECT_EQ(tail.count("\"key\": \"SYS\""), 1) << tail.toStdString();  // already there today
  EXPECT_EQ(tail.count("\"key\": \"DATA\""), 1) << tail.toStdString();
}

TEST(DiskHealthCheck, BaseValuesComeOnlyFromRealReadings) {
  TempHome home;
  korvessa::config::Settings s;
  // First sighting without SMART data (a drive whose data was not yet updated): no base frozen.
  DriveHealth d = drive("D", "Ổ chính");
  d.smart = false;
  d.reallocated.reset();
  d.crc_errors.reset();
  std::vector<DriveHealth> drives{d};
  dh::check(s, DAY1, &drives);
  EXPECT_TRUE(state()["D"]["base"]["reallocated"].is_null());

  // Its first real reading becomes the base: a drive with old damage is watched, not alarmed.
  drives[0] = drive("D", "Ổ chính");
  drives[0].reallocated = 8;
  drives[0].crc_errors = 3;
  auto rep = dh::check(s, DAY1_LATER, &drives);
  EXPECT_EQ(state()["D"]["base"]["reallocated"], 8);
  EXPECT_EQ(state()["D"]["base"]["crc_errors"], 3);
  EXPECT_EQ(rep["drives"][0]["level"], "warn");

  // Growth after that is graded bad.
  drives[0].reallocated = 11;
  rep = dh::check(s, DAY2, &drives);
  EXPECT_EQ(rep["drives"][0]["level"], "bad");
  EXPECT_EQ(rep["drives"][0]["reasons"][0], "Sector hỏng tăng thêm 3 (nay 11)");
  EXPECT_EQ(state()["D"]["first_seen"], "2025-03-01T14:05:09");
}

TEST(DiskHealthCheck, RoleIsKeptAndDamagedFilesStartAfresh) {
  TempHome home;
  korvessa::config::Settings s;
  std::vector<DriveHealth> drives{drive("D", dh::SYSTEM_ROLE)};
  dh::check(s, DAY1, &drives);
  drives[0].role.clear();
  dh::check(s, DAY1_LATER, &drives);
  EXPECT_EQ(state()["D"]["role"], "Hệ thống");

  korvessa::testing::write_file(dh::report_file(), "{broken");
  EXPECT_TRUE(dh::load_report().empty());
  korvessa::testing::write_file(dh::state_file(), "not json");
  korvessa::testing::write_file(dh::history_file(), "{\"day\": \"2025-03-02\", \"key\": \"D\"}\n{cut");
  auto rep = dh::check(s, DAY2, &drives);
  EXPECT_EQ(state()["D"]["first_seen"], "2025-03-02T08:00:00");
  EXPECT_EQ(rep["drives"].size(), 1u);
  EXPECT_EQ(history_lines().size(), 2);  // the line for D today was seen before the damaged one
}

namespace {

// A stand-in `busctl` first on PATH, answering the scan from files in `dir` in busctl's
// --json=short form (every property wrapped as {"type", "data"}): the managed objects, and one
// attribute table for any drive. `flood` bytes of blanks come before each answer.
class FakeBusctl {
 public:
  explicit FakeBusctl(const QString& dir) : dir_(dir), path_(dir) { flood(0); }

  // `drives`: drive id -> {"Drive": {...}, "Drive.Ata": {...}}; each gets a block device sdX.
  void answer(const jsonio::Json& drives, const jsonio::Json& attribute_rows) {
    const std::string UD = "org.freedesktop.UDisks2";
    jsonio::Json objects = jsonio::Json::object();
    char dev = 'a';
    for (const auto& [id, ifaces] : drives.items()) {
      const std::string path = "/org/freedesktop/UDisks2/drives/" + id;
      jsonio::Json& o = objects[path];
      for (const auto& [iface, values] : ifaces.items())
        for (const auto& [prop, v] : values.items()) o[UD + "." + iface][prop] = {{"type", "v"}, {"data", v}};
      const std::string sd = std::string("sd") + dev++;
      objects["/org/freedesktop/UDisks2/block_devices/" + sd][UD + ".Block"] = {
          {"Drive", {{"type", "o"}, {"data", path}}}, {"Device", {{"type", "ay"}, {"data", "/dev/" + sd}}}};
    }
    korvessa::testing::write_file(dir_ + "/objects.json", jsonio::Json{{"type", "a{oa{sa{sv}}}"}, {"data", {objects}}}.dump());
    korvessa::testing::write_file(dir_ + "/attributes.json", jsonio::Json{{"type", "a(ysqiiixia{sv})"}, {"data", {attribute_rows}}}.dump());
  }
  // Writes `raw` where the answers hold the string `mark` (quotes included): numbers a JSON value
  // here cannot hold, such as 1e400.
  void raw(const std::string& mark, const std::string& raw) {
    for (const char* name : {"/objects.json", "/attributes.json"}) {
      std::string text = korvessa::fileio::read_all(dir_ + name);
      for (std::size_t at; (at = text.find('"' + mark + '"')) != std::string::npos;)
        text.replace(at, mark.size() + 2, raw);
      korvessa::testing::write_file(dir_ + name, text);
    }
  }
  void flood(long long bytes) {
    korvessa::testing::write_script(dir_, "busctl",
                                    "#!/bin/sh\nhead -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' ' '\n"
                                    "case \"$*\" in\n"
                                    "  *GetManagedObjects*) exec cat \"" + dir_.toStdString() + "/objects.json\";;\n"
                                    "  *SmartGetAttributes*) exec cat \"" + dir_.toStdString() + "/attributes.json\";;\n"
                                    "esac\nexit 1\n");
  }

 private:
  QString dir_;
  korvessa::testing::PathPrepend path_;
};

jsonio::Json ata(const jsonio::Json& ata_values) {
  jsonio::Json a{{"SmartSupported", true}, {"SmartEnabled", true}, {"SmartFailing", false},
                 {"SmartUpdated", 1700000000}, {"SmartPowerOnSeconds", 7200}, {"SmartTemperature", 313.15}};
  if (ata_values.is_object()) a.update(ata_values);
  return jsonio::Json{{"Drive", {{"Model", "M"}, {"Serial", "S1"}, {"Size", 500107862016LL}, {"ConnectionBus", ""}}},
                      {"Drive.Ata", a}};
}

}  // namespace

// Counts past the signed range (2^63, 2^64-1) are more sectors than any drive has: unknown and
// said so, never graded, and never shown as -1.
TEST(DiskHealthScan, CountsBeyondTheSignedRangeAreUnknown) {
  TempHome home;
  FakeBusctl busctl(home.root());
  korvessa::config::Settings s;
  const char* cases[] = {"9223372036854775808", "18446744073709551615"};  // 2^63, 2^64-1
  for (const char* big : cases) {
    SCOPED_TRACE(big);
    const jsonio::Json n = jsonio::parse(big);
    // Read from the attribute table (5: reallocated, 197: pending) and from the properties alone.
    busctl.answer({{"d", ata({{"SmartPowerOnSeconds", n}, {"SmartNumBadSectors", n}})}},
                  {{5, "r", 0, 100, 100, 10, n, 3, {}}, {197, "p", 0, 100, 100, 0, n, 3, {}}});
    auto drives = dh::scan(&s, true);
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_FALSE(drives[0].reallocated);
    EXPECT_FALSE(drives[0].pending);
    EXPECT_FALSE(drives[0].power_on_hours);  // far past any drive's life: unknown
    busctl.answer({{"d", ata({{"SmartNumBadSectors", n}})}}, jsonio::Json::array());
    drives = dh::scan(&s, false);
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_FALSE(drives[0].reallocated);
    dh::assess(drives[0]);
    EXPECT_EQ(drives[0].level, dh::OK);
    const QString said = drives[0].reasons.join(";");
    EXPECT_TRUE(said.contains("Không rõ số sector đã phải thay thế (ổ báo 9223372036854775807, nhiều hơn số sector "
                              "của cả ổ)"))
        << said.toStdString();
    EXPECT_FALSE(said.contains("-1")) << said.toStdString();
  }
}

TEST(DiskHealthScan, ABusctlThatFloodsItsOutputIsStoppedAndTheLastReportKept) {
  TempHome home;
  FakeBusctl busctl(home.root());
  korvessa::config::Settings s;
  busctl.answer({{"d", ata({})}}, jsonio::Json::array());
  const auto good = dh::check(s);
  ASSERT_EQ(good["drives"].size(), 1u);

  // A valid answer behind far more output than any answer: cut off, not read.
  busctl.answer({}, jsonio::Json::array());
  busctl.flood(3 * static_cast<long long>(korvessa::process::DEFAULT_MAX_OUTPUT));
  const auto failed = dh::check(s);
  EXPECT_TRUE(failed.contains("scan_error"));
  EXPECT_EQ(failed["drives"], good["drives"]);
  EXPECT_EQ(dh::load_report()["drives"], good["drives"]);
}

// One value a drive gives that tells nothing (past a double's range, a fraction of a sector) makes
// that reading unknown and says so; the other readings and the other drives are read as ever.
// An attribute given twice is read from its last row and told.
TEST(DiskHealthScan, AnUnreadableValueCostsOnlyItsOwnReading) {
  TempHome home;
  FakeBusctl busctl(home.root());
  korvessa::config::Settings s;
  using jsonio::Json;
  const auto row = [](int id, Json v) { return Json::array({id, "a", 0, 100, 100, 0, v, 3, Json::object()}); };
  const Json healthy_rows = Json::array({row(5, 0), row(197, 0)});
  struct Case {
    const char* name;
    Json ata;   // the first drive's own values
    Json rows;  // the attribute table of every drive
    const char* field;
    Json value;
    QStringList reasons;
  };
  const QString invalid = " (ổ báo giá trị không hợp lệ)";
  const std::vector<Case> cases{
      {"1e400 kelvin", {{"SmartTemperature", "HUGE"}}, healthy_rows, "temp_c", nullptr,
       {"Không rõ nhiệt độ" + invalid}},
      {"-1e400 kelvin", {{"SmartTemperature", "-HUGE"}}, healthy_rows, "temp_c", nullptr,
       {"Không rõ nhiệt độ" + invalid}},
      {"1e400 seconds on", {{"SmartPowerOnSeconds", "HUGE"}}, healthy_rows, "power_on_hours", nullptr,
       {"Không rõ thời gian đã chạy" + invalid}},
      {"1e400 pending", {}, Json::array({row(5, 0), row(197, "HUGE")}), "pending", nullptr,
       {"Không rõ số sector đang đọc lỗi" + invalid}},
      // A fraction is no count, and attribute 5 that tells nothing is not replaced by the
      // bad-sector count.
      {"1.5 reallocated", {{"SmartNumBadSectors", 3}}, Json::array({row(5, 1.5), row(197, 0)}), "reallocated", nullptr,
       {"Không rõ số sector đã phải thay thế" + invalid}},
      {"1.5 bad sectors, no attribute 5", {{"SmartNumBadSectors", 1.5}}, Json::array({row(197, 0)}), "reallocated",
       nullptr, {"Không rõ số sector đã phải thay thế" + invalid}},
      {"1.5 failing attributes", {{"SmartNumAttributesFailing", 1.5}}, healthy_rows, "attrs_failing", 0,
       {"Không rõ số chỉ số SMART dưới ngưỡng an toàn" + invalid}},
      {"2.0 reallocated is a count", {}, Json::array({row(5, 2.0), row(197, 0)}), "reallocated", 2,
       {"Có 2 sector đã phải thay thế"}},
      {"attribute given twice", {}, Json::array({row(5, 0), row(197, 8), row(197, 0)}), "pending", 0,
       {"Ổ báo chỉ số SMART 197 (số sector đang đọc lỗi) nhiều lần; dùng dòng sau cùng"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    busctl.answer({{"d", ata(c.ata)}, {"e", ata({{"SmartNumBadSectors", 0}})}}, c.rows);
    busctl.raw("HUGE", "1e400");
    busctl.raw("-HUGE", "-1e400");
    std::vector<dh::DriveHealth> drives;
    ASSERT_NO_THROW(drives = dh::scan(&s, true));
    ASSERT_EQ(drives.size(), 2u);
    for (auto& d : drives) dh::assess(d);
    const Json first = drives[0].to_json();
    EXPECT_EQ(first[c.field], c.value) << first.dump();
    EXPECT_EQ(drives[0].reasons, c.reasons) << first.dump();
    EXPECT_EQ(drives[0].temp_c.has_value(), std::string(c.field) != "temp_c");
    // The other drive is read whole.
    EXPECT_EQ(drives[1].temp_c, 40.0);
    EXPECT_EQ(drives[1].power_on_hours, 2);
  }
}
