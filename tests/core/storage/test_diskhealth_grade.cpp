// Grading and the drive record: pure functions, tested as tables.
#include <gtest/gtest.h>

#include "core/storage/diskhealth.h"

namespace dh = korvessa::diskhealth;
using dh::BaseValues;
using dh::DriveHealth;

namespace {

// Baseline that grades OK with no reasons: 35 °C, 1000 hours and zero counts all lie below the
// limits. A case's setter changes only what it is about, so each reason that appears comes from
// that change. The default is a rotating disk, which is held to the 50 and 55 °C limits; the SSD
// case clears the flag to get the 60 °C one.
DriveHealth healthy(bool rotational = true) {
  DriveHealth d;
  d.key = "S1";
  d.model = "Disk";
  d.serial = "S1";
  d.rotational = rotational;
  d.smart = true;
  d.temp_c = 35;
  d.power_on_hours = 1000;
  d.reallocated = 0;
  d.pending = 0;
  d.uncorrectable = 0;
  d.crc_errors = 0;
  return d;
}

// An absent base differs from a base with absent values. With std::nullopt, 12 reallocated sectors
// are merely present and warn; with BaseValues{std::nullopt, 0} they count as growth from zero,
// "tăng thêm 12", and grade bad. An absent cable-error value inside the base behaves the other way
// and gives no reason.
struct Case {
  const char* name;
  std::function<void(DriveHealth&)> set;
  std::optional<BaseValues> base;
  QString level;
  QStringList reasons;
};

}  // namespace

TEST(DiskHealthGrading, ReadingsGiveTheirLevelAndReasonsInRuleOrder) {
  // Heat limits are inclusive and compared with the raw reading, while the text shows a rounded
  // one: 54.7 prints as 55 yet is below 55.0, so it warns. The age limit is 43800 hours, 5 times
  // 8760, and 43799 says nothing.
  const std::vector<Case> cases{
      {"healthy", [](DriveHealth&) {}, BaseValues{}, dh::OK, {}},
      {"no smart wins over failing", [](DriveHealth& d) { d.smart = false; d.failing = true; }, {}, dh::UNKNOWN,
       {"Ổ không cho đọc SMART (ổ USB / bộ chuyển đổi không hỗ trợ)"}},
      {"hdd 55.0 bad", [](DriveHealth& d) { d.temp_c = 55.0; }, {}, dh::BAD, {"Quá nóng: 55°C"}},
      {"hdd 50.0 warn", [](DriveHealth& d) { d.temp_c = 50.0; }, {}, dh::WARN,
       {"Nóng: 50°C (nên dưới 50°C – kiểm tra quạt, bụi)"}},
      {"hdd 49.9 nothing", [](DriveHealth& d) { d.temp_c = 49.9; }, {}, dh::OK, {}},
      {"hdd 54.7 shows 55 but warns", [](DriveHealth& d) { d.temp_c = 54.7; }, {}, dh::WARN,
       {"Nóng: 55°C (nên dưới 50°C – kiểm tra quạt, bụi)"}},
      {"54.5 rounds to even", [](DriveHealth& d) { d.temp_c = 54.5; }, {}, dh::WARN,
       {"Nóng: 54°C (nên dưới 50°C – kiểm tra quạt, bụi)"}},
      {"ssd 65 warn at 60", [](DriveHealth& d) { d.rotational = false; d.temp_c = 65; }, {}, dh::WARN,
       {"Nóng: 65°C (nên dưới 60°C – kiểm tra quạt, bụi)"}},
      {"realloc unchanged", [](DriveHealth& d) { d.reallocated = 8; }, BaseValues{8, 0}, dh::WARN,
       {"Có 8 sector đã phải thay thế"}},
      {"realloc grown", [](DriveHealth& d) { d.reallocated = 12; }, BaseValues{8, 0}, dh::BAD,
       {"Sector hỏng tăng thêm 4 (nay 12)"}},
      {"realloc base absent", [](DriveHealth& d) { d.reallocated = 12; }, BaseValues{std::nullopt, 0}, dh::BAD,
       {"Sector hỏng tăng thêm 12 (nay 12)"}},
      {"realloc without base values", [](DriveHealth& d) { d.reallocated = 12; }, std::nullopt, dh::WARN,
       {"Có 12 sector đã phải thay thế"}},
      {"realloc shrunk", [](DriveHealth& d) { d.reallocated = 5; }, BaseValues{8, 0}, dh::WARN,
       {"Có 5 sector đã phải thay thế"}},
      {"crc grown", [](DriveHealth& d) { d.crc_errors = 10; }, BaseValues{0, 7}, dh::WARN,
       {"Lỗi truyền dữ liệu tăng 3 lần – kiểm tra cáp SATA"}},
      {"crc base absent", [](DriveHealth& d) { d.crc_errors = 10; }, BaseValues{0, std::nullopt}, dh::OK, {}},
      {"five years", [](DriveHealth& d) { d.power_on_hours = 43800; }, {}, dh::WARN,
       {"Đã chạy 5.0 năm – nên chuẩn bị ổ thay"}},
      {"just under five years", [](DriveHealth& d) { d.power_on_hours = 43799; }, {}, dh::OK, {}},
      {"selftest error", [](DriveHealth& d) { d.selftest = "error_read"; }, {}, dh::BAD,
       {"Lần tự kiểm tra gần nhất báo lỗi (error_read)"}},
      {"selftest in progress", [](DriveHealth& d) { d.selftest = "inprogress"; }, {}, dh::OK, {}},
      {"everything, bad first",
       [](DriveHealth& d) {
         // Ten findings at once, set in another order than they must be reported. Six are bad and
         // come first; the other four only warn. The 9 reallocated sectors equal their base of 9,
         // so they land among the warnings, while 5 cable errors against a base of 1 give a growth
         // of 4.
         d.failing = true;
         d.attrs_failing = 2;
         d.pending = 3;
         d.uncorrectable = 4;
         d.selftest = "fatal";
         d.reallocated = 9;
         d.temp_c = 56;
         d.crc_errors = 5;
         d.attrs_failed_past = 1;
         d.power_on_hours = 50000;
       },
       BaseValues{9, 1}, dh::BAD,
       {"Ổ tự báo SẮP HỎNG", "2 chỉ số SMART đang dưới ngưỡng an toàn", "3 sector đang đọc lỗi (chờ thay)",
        "4 sector hỏng không sửa được", "Lần tự kiểm tra gần nhất báo lỗi (fatal)", "Quá nóng: 56°C",
        "Có 9 sector đã phải thay thế", "Lỗi truyền dữ liệu tăng 4 lần – kiểm tra cáp SATA",
        "1 chỉ số SMART từng dưới ngưỡng", "Đã chạy 5.7 năm – nên chuẩn bị ổ thay"}},
  };
  for (const auto& c : cases) {
    // A fresh record for each row, so one case's readings cannot leak into the next.
    DriveHealth d = healthy();
    c.set(d);
    dh::assess(d, c.base);
    EXPECT_EQ(d.level, c.level) << c.name;
    EXPECT_EQ(d.reasons, c.reasons) << c.name;
    dh::assess(d, c.base);  // grading again replaces, never appends
    EXPECT_EQ(d.reasons, c.reasons) << c.name;
  }
}

TEST(DiskHealthRecord, DictionaryHasEveryFieldInOrderWithNullsForAbsentReadings) {
  DriveHealth d;
  d.key = "K";
  d.model = "M";
  const auto j = d.to_json();
  // The keys are gathered in iteration order, so the comparison checks order as well as presence.
  // A JSON type that sorts its keys would fail, with "attrs_failed_past" ahead of "key".
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"key", "model", "serial", "size", "rotational", "bus", "devices", "mounts",
                                            "role", "smart", "failing", "temp_c", "power_on_hours", "reallocated",
                                            "pending", "uncorrectable", "crc_errors", "attrs_failing",
                                            "attrs_failed_past", "selftest", "selftest_remaining", "level",
                                            "reasons"}));
  // An absent reading is written as null and its key is kept, so a reader of the report can tell
  // "not known" from a real 0.
  EXPECT_TRUE(j["temp_c"].is_null());
  EXPECT_TRUE(j["reallocated"].is_null());
  EXPECT_EQ(j["level"], "unknown");
  EXPECT_EQ(d.label(), "M");
  d.serial = "S";
  EXPECT_EQ(d.label(), "M (S)");
  EXPECT_EQ(dh::level_label("bad"), "Nên thay ngay");
  // A level word that is not recognised still gets a readable label rather than an empty one.
  EXPECT_EQ(dh::level_label("nonsense"), "Không đọc được SMART");
}
