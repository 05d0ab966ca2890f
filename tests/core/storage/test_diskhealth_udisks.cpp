// The drive scan, the check and the self-test with the real `busctl` against a stand-in UDisks2
// service on a private D-Bus bus (the system-bus address points at it).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <functional>

#include "core/base/jsonio.h"
#include "core/base/process.h"
#include "core/storage/diskhealth.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace dh = korvessa::diskhealth;
namespace jsonio = korvessa::jsonio;
namespace process = korvessa::process;
using jsonio::Json;
using korvessa::testing::TempHome;

namespace {

const char* PYTHON = "/usr/bin/python3";

// The values sit near conversion edges: 7199 seconds is one short of two hours and must read as 1
// hour, 313.15 K is exactly 40 °C, and the -1 failing attributes stand for "not known" and must
// read as 0.
Json ata_drive(const std::string& model, const std::string& serial, bool rotating) {
  return Json{{"Drive", {{"Model", model}, {"Serial", serial}, {"Size", 500107862016LL},
                         {"RotationRate", rotating ? 7200 : 0}, {"ConnectionBus", ""}}},
              {"Drive.Ata", {{"SmartSupported", true}, {"SmartEnabled", true}, {"SmartFailing", false},
                             {"SmartUpdated", 1700000000}, {"SmartPowerOnSeconds", 7199},
                             {"SmartNumAttributesFailing", -1}, {"SmartNumAttributesFailedInThePast", 0},
                             {"SmartSelftestPercentRemaining", 0}, {"SmartNumBadSectors", 0},
                             {"SmartTemperature", 313.15}, {"SmartSelftestStatus", "success"}}}};
}

// The Filesystem interface is added only when there are mount points, so an unmounted device such
// as /dev/sda has no such interface at all, not an empty list.
Json block(const std::string& drive, const std::string& dev, std::vector<std::string> mounts = {}) {
  Json b{{"Block", {{"Drive", drive}, {"Device", dev}}}};
  if (!mounts.empty()) b["Filesystem"] = {{"MountPoints", mounts}};
  return b;
}

// A machine with a SATA system disk, an NVMe data disk, a USB stick without SMART, two drives of
// one model without a serial, and a loop device.
Json machine() {
  const std::string D = "/org/freedesktop/UDisks2/drives/";
  const std::string B = "/org/freedesktop/UDisks2/block_devices/";
  Json o = Json::object();
  // The padding around model and serial is deliberate: the scan has to trim both, giving "WDC
  // WD10" and the key "WD-123".
  o[D + "sata"] = ata_drive("  WDC WD10  ", " WD-123 ", true);
  // NVMe figures come in other units than the ATA ones: power-on time is already in hours, and the
  // temperature is a whole number of kelvin.
  o[D + "nvme"] = {{"Drive", {{"Model", "Samsung 980"}, {"Serial", "S6"}, {"Size", 1000}, {"ConnectionBus", ""}}},
                   {"NVMe.Controller", {{"SmartUpdated", 1700000000}, {"SmartPowerOnHours", 12},
                                        {"SmartTemperature", 318}, {"SmartCriticalWarning", std::vector<std::string>{}},
                                        {"SmartSelftestStatus", ""}}}};
  o[D + "usb"] = {{"Drive", {{"Model", "Stick"}, {"Serial", "U1"}, {"Size", 8}, {"ConnectionBus", "usb"}}}};
  // A serial of blanks and an empty one both amount to no serial. The scan must still give these
  // twins different keys, or one would hide the other in the report.
  o[D + "blank1"] = ata_drive("Twin", "  ", false);
  o[D + "blank2"] = ata_drive("Twin", "", false);
  o[D + "loopish"] = {{"Drive", {{"Model", "Loop"}, {"Serial", "L"}}}};
  // The partition is listed before its disk and names "/" twice, so the scan test can see that
  // devices are sorted and repeated mount points merged.
  o[B + "sda2"] = block(D + "sata", "/dev/sda2", {"/", "/"});
  o[B + "sda"] = block(D + "sata", "/dev/sda");
  o[B + "sda1"] = block(D + "sata", "/dev/sda1", {"/boot/efi"});
  o[B + "nvme0n1p1"] = block(D + "nvme", "/dev/nvme0n1p1", {"/mnt/data"});
  o[B + "sdc"] = block(D + "usb", "/dev/sdc");
  o[B + "sdd"] = block(D + "blank1", "/dev/sdd");
  o[B + "sde"] = block(D + "blank2", "/dev/sde");
  o[B + "loop0"] = block(D + "loopish", "/dev/loop0");
  Json attrs = Json::object();
  // Each row is an attribute id and its raw value. Only this drive has a table; the twins have
  // none, so their reallocated count has to come from SmartNumBadSectors.
  attrs[D + "sata"] = Json::array({Json::array({5, 0}), Json::array({197, 0}), Json::array({199, 2})});
  // Self-test requests for blank1 are refused with this message. Drives not named here accept
  // them.
  return Json{{"objects", o}, {"attributes", attrs}, {"selftest", {{D + "blank1", "Operation not permitted"}}}};
}

// Gives each test its own bus and service. The start-up order matters: the scenario is written
// before the service starts, the bus socket exists before the service is told to connect, and the
// system-bus address is switched only once the service is ready. Members are destroyed in reverse
// order, so the two child processes go before the temporary folder that holds their socket and
// files.
class StandInUdisks : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here happens before address_ is set, and TearDown still runs after a skip, so it
    // relies on that empty address.
    if (process::find_executable("busctl").empty() || process::find_executable("dbus-daemon").empty() ||
        !process::run({PYTHON, "-c", "import dbus, gi"}, 20).status.success())
      GTEST_SKIP() << "busctl, dbus-daemon or python3-dbus/python3-gi missing";
    ASSERT_TRUE(dir_.isValid());
    scenario_ = dir_.path() + "/scenario.json";
    write(machine());
    const QString socket = dir_.path() + "/bus";
    address_ = "unix:path=" + socket;
    process::Options quiet;
    quiet.stdout_mode = process::Output::discard;
    quiet.stderr_mode = process::Output::discard;
    bus_ = process::Child::spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                  "--address=" + address_.toStdString()},
                                 quiet);
    // Spawning returns while the daemon is still starting; without this wait the service could try
    // to connect to a socket that is not there yet.
    ASSERT_TRUE(korvessa::testing::eventually([&] { return QFile::exists(socket); }, 10));
    const QString ready = dir_.path() + "/ready";
    service_ = process::Child::spawn({PYTHON, (korvessa::testing::test_source_dir() +
                                               "/tests/peers/udisks/udisks_standin.py").toStdString(),
                                      address_.toStdString(), scenario_.toStdString(), ready.toStdString()},
                                     quiet);
    // The service receives this path as its last argument, and its appearance is the signal that
    // calls can be answered. Without the wait the first scan could run against a bus with no
    // UDisks2 on it.
    ASSERT_TRUE(korvessa::testing::eventually([&] { return QFile::exists(ready); }, 20));
    // The old address is saved before it is overwritten. The variable belongs to the whole test
    // process and is inherited by the busctl it starts, so a value left behind would send later
    // tests to a dead bus.
    old_ = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
  }
  void TearDown() override {
    // An empty address_ means SetUp skipped before it touched the variable, so there is nothing to
    // put back.
    if (!address_.isEmpty()) qputenv("DBUS_SYSTEM_BUS_ADDRESS", old_);
  }
  // Replaces the whole scenario while the service keeps running. A test edits a copy of machine()
  // and must write it before the scan that should see the change.
  void write(const Json& scenario) { korvessa::testing::write_file(scenario_, scenario.dump()); }

  QTemporaryDir dir_;
  QString scenario_, address_;
  QByteArray old_;
  process::Child bus_, service_;
};

// The count goes down only on a model match, because && stops earlier otherwise. For "Twin" with
// nth 1, the first twin compares 1 with 0 and lowers it, and the second one matches. The pointer
// leads into `v`, so it is valid only while that vector lives unchanged.
const dh::DriveHealth* find(const std::vector<dh::DriveHealth>& v, const QString& model, int nth = 0) {
  for (const auto& d : v)
    if (d.model == model && nth-- == 0) return &d;
  return nullptr;
}

}  // namespace

TEST_F(StandInUdisks, ScanReadsEachKindOfDriveInDisplayOrder) {
  korvessa::config::Settings s;
  // This folder lies under the NVMe disk's mount point /mnt/data, which is what gives that disk
  // the role "Ổ chính" and its place right after the system disk.
  s.recordings_dir = "/mnt/data/DVR";
  const auto drives = dh::scan(&s);
  ASSERT_EQ(drives.size(), 5u);  // the loop device is left out
  EXPECT_EQ(drives[0].model, "WDC WD10");
  EXPECT_EQ(drives[1].model, "Samsung 980");

  const auto* sata = &drives[0];
  EXPECT_EQ(sata->key, "WD-123");
  EXPECT_EQ(sata->role, dh::SYSTEM_ROLE);
  EXPECT_EQ(sata->devices, (QStringList{"/dev/sda", "/dev/sda1", "/dev/sda2"}));
  EXPECT_EQ(sata->mounts, (QStringList{"/", "/boot/efi"}));
  EXPECT_TRUE(sata->rotational);
  EXPECT_TRUE(sata->smart);
  EXPECT_EQ(sata->temp_c, 40.0);
  EXPECT_EQ(sata->power_on_hours, 1);
  EXPECT_EQ(sata->attrs_failing, 0);  // unknown (-1) reads as 0
  EXPECT_EQ(sata->reallocated, 0);
  EXPECT_EQ(sata->pending, 0);
  EXPECT_EQ(sata->crc_errors, 2);
  // The table has no row 198, so the reading stays absent; it must not turn into 0, which would
  // claim a measured result.
  EXPECT_FALSE(sata->uncorrectable);

  const auto* nvme = find(drives, "Samsung 980");
  ASSERT_TRUE(nvme);
  EXPECT_EQ(nvme->role, "Ổ chính");
  EXPECT_TRUE(nvme->smart);
  EXPECT_EQ(nvme->power_on_hours, 12);
  EXPECT_FALSE(nvme->reallocated);

  const auto* usb = find(drives, "Stick");
  ASSERT_TRUE(usb);
  EXPECT_EQ(usb->bus, "usb");
  EXPECT_FALSE(usb->smart);

  // Two drives of one model without a serial stay two drives.
  const auto* a = find(drives, "Twin", 0);
  const auto* b = find(drives, "Twin", 1);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->key, b->key);
  EXPECT_EQ(a->reallocated, 0);  // no attribute table to read: the bad-sector count
  // Unlike the reallocated count, pending sectors have no property to fall back on, so without a
  // table they stay unknown.
  EXPECT_FALSE(a->pending);
  EXPECT_TRUE(a->smart);
}

TEST_F(StandInUdisks, ACheckThatCannotAskKeepsTheLastReportAndMarksNothingMissing) {
  TempHome home;
  korvessa::config::Settings s;
  s.recordings_dir = "/mnt/data/DVR";
  auto rep = dh::check(s);
  ASSERT_EQ(rep["drives"].size(), 5u);
  EXPECT_FALSE(rep.contains("scan_error"));

  // Damage grows on the data disk: graded bad against its first readings.
  Json m = machine();
  // Row 0 is attribute 5 and element 1 its raw value. The first check stored a base of 0, so 3 is
  // growth and grades bad, not just a warning.
  m["attributes"]["/org/freedesktop/UDisks2/drives/sata"][0][1] = 3;
  write(m);
  rep = dh::check(s);
  EXPECT_EQ(rep["drives"][0]["level"], "bad");

  // The service dies: the check says so and keeps what it knew; nothing is missing.
  service_.kill();
  // The bus itself is still up; only the service behind the name is gone. The check has to treat
  // this as "could not ask" and must not take the silent drives for removed ones.
  const auto failed = dh::check(s);
  EXPECT_TRUE(failed.contains("scan_error"));
  EXPECT_EQ(failed["drives"], rep["drives"]);
  EXPECT_TRUE(failed["missing"].empty());
  const auto alerts = dh::drive_alerts(failed);
  ASSERT_FALSE(alerts.empty());
  // The scan failure is the last alert because the kept report still holds the bad disk, whose own
  // alert comes first.
  EXPECT_TRUE(alerts.back().text.startsWith("Không đọc được SMART các ổ cứng"));

  // No busctl at all is the same, not "no drives".
  korvessa::testing::PathPrepend empty_path(home.root());
  // Prepending alone would leave the real busctl reachable further along, so PATH is replaced by
  // this one folder, which holds none.
  qputenv("PATH", home.root().toUtf8());
  // A scan throws where a check records scan_error, so an empty list from scan cannot be mistaken
  // for a failure.
  EXPECT_THROW(dh::scan(&s), dh::ScanFailed);
}

// Readings no drive can have, as UDisks2 hands them on (raw values as signed 64-bit numbers, so a
// count of 2^64-1 arrives as -1): each is unknown, never graded, and the report notes it.
TEST_F(StandInUdisks, ImpossibleReadingsAreUnknownAndNotedNeverGraded) {
  const std::string SATA = "/org/freedesktop/UDisks2/drives/sata";
  const std::string NVME = "/org/freedesktop/UDisks2/drives/nvme";
  // `value` defaults to null, the form of an unknown reading. The attribute counts give 0 instead,
  // since those fields report 0 even when the reading is rejected and only the note tells the
  // difference.
  struct Case {
    const char* name;
    std::function<void(Json&)> set;
    int drive;          // index in the report: 0 the SATA disk, 1 the NVMe one
    const char* field;  // the report's field that must read `value`
    const char* note;   // the reason list's only entry (none: no reason at all)
    Json value = nullptr;
  };
  // The returned function copies the id and value, because it runs long after this call has ended.
  const auto attribute = [&](int id, Json value) {
    return [=](Json& m) {  // replaces the machine's own row of that id
      Json rows = Json::array();
      for (const Json& r : m["attributes"][SATA])
        if (r[0] != id) rows.push_back(r);
      // The replaced row always goes last. The cases without attribute 5 depend on this when they
      // erase the final row.
      rows.push_back(Json::array({id, value}));
      m["attributes"][SATA] = rows;
    };
  };
  const auto property = [&](const std::string& drive, const char* iface, const char* prop, Json value) {
    return [=](Json& m) { m["objects"][drive][iface][prop] = value; };
  };
  // Parsed from text to keep it a positive number beyond the signed 64-bit range, which is a
  // different input from the -1 used in the rows below.
  const Json u64_max = jsonio::parse("18446744073709551615");
  const std::vector<Case> cases{
      {"pending -1", attribute(197, -1), 0, "pending", "Không rõ số sector đang đọc lỗi (ổ báo giá trị không hợp lệ)"},
      {"offline uncorrectable -1", attribute(198, -1), 0, "uncorrectable",
       "Không rõ số sector hỏng không sửa được (ổ báo giá trị không hợp lệ)"},
      {"reallocated -1", attribute(5, -1), 0, "reallocated",
       "Không rõ số sector đã phải thay thế (ổ báo giá trị không hợp lệ)"},
      {"cable errors -1", attribute(199, -1), 0, "crc_errors",
       "Không rõ số lỗi truyền dữ liệu (ổ báo giá trị không hợp lệ)"},
      {"1e308 kelvin", property(SATA, "Drive.Ata", "SmartTemperature", 1e308), 0, "temp_c",
       "Không rõ nhiệt độ (ổ báo giá trị không hợp lệ)"},
      {"below 0 °C", property(SATA, "Drive.Ata", "SmartTemperature", 200.0), 0, "temp_c",
       "Không rõ nhiệt độ (ổ báo giá trị không hợp lệ)"},
      {"above 150 °C", property(SATA, "Drive.Ata", "SmartTemperature", 424.0), 0, "temp_c",
       "Không rõ nhiệt độ (ổ báo giá trị không hợp lệ)"},
      {"NVMe at 65535 K", property(NVME, "NVMe.Controller", "SmartTemperature", 65535), 1, "temp_c",
       "Không rõ nhiệt độ (ổ báo giá trị không hợp lệ)"},
      {"2^64-1 seconds on", property(SATA, "Drive.Ata", "SmartPowerOnSeconds", u64_max), 0, "power_on_hours",
       "Không rõ thời gian đã chạy (ổ báo giá trị không hợp lệ)"},
      {"past 100 years", property(SATA, "Drive.Ata", "SmartPowerOnSeconds", (dh::MAX_HOURS + 1) * 3600), 0,
       "power_on_hours", "Không rõ thời gian đã chạy (ổ báo giá trị không hợp lệ)"},
      // Counts no drive of this size can have (976773168 sectors), and more attributes than ATA has.
      {"pending 2^48-1", attribute(197, 281474976710655LL), 0, "pending",
       "Không rõ số sector đang đọc lỗi (ổ báo 281474976710655, nhiều hơn số sector của cả ổ)"},
      {"reallocated 2^32-1", attribute(5, 4294967295LL), 0, "reallocated",
       "Không rõ số sector đã phải thay thế (ổ báo 4294967295, nhiều hơn số sector của cả ổ)"},
      {"uncorrectable past the size", attribute(198, 976773169LL), 0, "uncorrectable",
       "Không rõ số sector hỏng không sửa được (ổ báo 976773169, nhiều hơn số sector của cả ổ)"},
      {"2^31-1 failing attributes", property(SATA, "Drive.Ata", "SmartNumAttributesFailing", 2147483647), 0,
       "attrs_failing",
       "Không rõ số chỉ số SMART dưới ngưỡng an toàn (ổ báo 2147483647, nhiều hơn số chỉ số SMART có thể có)", 0},
      {"256 attributes failed once", property(SATA, "Drive.Ata", "SmartNumAttributesFailedInThePast", 256), 0,
       "attrs_failed_past",
       "Không rõ số chỉ số SMART từng dưới ngưỡng (ổ báo 256, nhiều hơn số chỉ số SMART có thể có)", 0},
      // Readings that tell nothing say so.
      {"NaN °C", property(SATA, "Drive.Ata", "SmartTemperature", Json{{"sig", "d"}, {"value", "nan"}}), 0, "temp_c",
       "Không rõ nhiệt độ (ổ báo giá trị không hợp lệ)"},
      {"+inf °C", property(SATA, "Drive.Ata", "SmartTemperature", Json{{"sig", "d"}, {"value", "inf"}}), 0, "temp_c",
       "Không rõ nhiệt độ (ổ báo giá trị không hợp lệ)"},
      {"-inf °C", property(SATA, "Drive.Ata", "SmartTemperature", Json{{"sig", "d"}, {"value", "-inf"}}), 0, "temp_c",
       "Không rõ nhiệt độ (ổ báo giá trị không hợp lệ)"},
      {"temperature as text", property(SATA, "Drive.Ata", "SmartTemperature", Json{{"sig", "s"}, {"value", "313"}}),
       0, "temp_c", "Không rõ nhiệt độ (ổ báo giá trị không hợp lệ)"},
      {"hours as truth", property(SATA, "Drive.Ata", "SmartPowerOnSeconds", Json{{"sig", "b"}, {"value", true}}), 0,
       "power_on_hours", "Không rõ thời gian đã chạy (ổ báo giá trị không hợp lệ)"},
      {"failing attributes as text",
       property(SATA, "Drive.Ata", "SmartNumAttributesFailing", Json{{"sig", "s"}, {"value", "9"}}), 0, "attrs_failing",
       "Không rõ số chỉ số SMART dưới ngưỡng an toàn (ổ báo giá trị không hợp lệ)", 0},
      {"no attribute table", [&](Json& m) { m["attributes"].erase(SATA); }, 0, "pending",
       "Không rõ số sector đang đọc lỗi, số sector hỏng không sửa được và số lỗi truyền dữ liệu "
       "(không đọc được bảng chỉ số SMART của ổ)"},
      {"bad sectors as text without attribute 5",
       [&](Json& m) {
         // Removes attribute 5 in two steps: setting it moves its row to the end, then the last
         // row is erased, leaving 197 and 199. The reallocated count must then come from
         // SmartNumBadSectors, which is text here and so gives no number.
         attribute(5, 0)(m);
         m["attributes"][SATA].erase(m["attributes"][SATA].size() - 1);
         property(SATA, "Drive.Ata", "SmartNumBadSectors", Json{{"sig", "s"}, {"value", "x"}})(m);
       },
       0, "reallocated", "Không rõ số sector đã phải thay thế (ổ báo giá trị không hợp lệ)"},
      // UDisks2's own "not known" for a drive without attribute 5 is no finding: 0, nothing said.
      {"bad sectors -1 without attribute 5",
       [&](Json& m) {
         attribute(5, 0)(m);
         m["attributes"][SATA].erase(m["attributes"][SATA].size() - 1);
         // The same -1 means different things by source: as a raw value in the table it is an
         // invalid reading and gives null, but in this property it is an ordinary "not known" and
         // reads as 0.
         property(SATA, "Drive.Ata", "SmartNumBadSectors", -1)(m);
       },
       0, "reallocated", nullptr, 0},
  };
  korvessa::config::Settings s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case keeps base values and reports from one case out of the next;
    // otherwise a reading could be graded as growth over an earlier case's base.
    TempHome home;
    Json m = machine();
    c.set(m);
    write(m);
    const Json rep = dh::check(s);
    const Json& d = rep["drives"][c.drive];
    EXPECT_EQ(d[c.field], c.value) << d.dump();
    // A note about an unknown reading does not raise the level. The SATA disk's 2 cable errors add
    // no reason either, since those count only as growth and this is the first check in a new
    // home.
    EXPECT_EQ(d["level"], "ok") << d.dump();
    EXPECT_EQ(d["reasons"], c.note ? Json::array({c.note}) : Json::array()) << d.dump();
    EXPECT_TRUE(dh::drive_alerts(rep).empty());
    // The state's base values take no impossible count either.
    const Json state = jsonio::load_file(dh::state_file());
    // A null base is allowed, as it marks a count not yet read. The is_number test must come
    // first, because JSON ordering places null before numbers and `value < 0` would be true for
    // it.
    for (const auto& [key, entry] : state.items())
      for (const auto& [name, value] : entry.at("base").items())
        EXPECT_FALSE(value.is_number() && value < 0) << key;
  }
  // Exactly 100 years is a reading like any other: old, and graded so.
  TempHome home;
  Json m = machine();
  // Converts back to exactly MAX_HOURS, the highest accepted value; the "past 100 years" case
  // above is one hour more and is rejected.
  property(SATA, "Drive.Ata", "SmartPowerOnSeconds", dh::MAX_HOURS * 3600)(m);
  write(m);
  const Json rep = dh::check(s);
  EXPECT_EQ(rep["drives"][0]["power_on_hours"], dh::MAX_HOURS);
  EXPECT_EQ(rep["drives"][0]["reasons"], Json::array({"Đã chạy 100.0 năm – nên chuẩn bị ổ thay"}));
}

TEST_F(StandInUdisks, AStalledServiceEndsAtTheTimeOut) {
  Json m = machine();
  m["stall"] = true;
  write(m);
  const auto start = std::chrono::steady_clock::now();
  // The 1.0 is the time limit under test, and running into it gives an empty result, not an
  // exception. The bound of 10 seconds below is loose so that a slow machine does not fail the
  // test, yet it still catches a call that hangs.
  EXPECT_FALSE(dh::busctl({"call", "org.freedesktop.UDisks2", "/org/freedesktop/UDisks2",
                           "org.freedesktop.DBus.ObjectManager", "GetManagedObjects"},
                          1.0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// An empty string means the request was accepted; otherwise the text is the message for the user.
// The twins have no serial to name them by, so their keys must be taken from a scan first.
TEST_F(StandInUdisks, SelfTestGoesToTheDriveWithThatKey) {
  korvessa::config::Settings s;
  const auto drives = dh::scan(&s);
  EXPECT_EQ(dh::start_selftest("WD-123"), "");
  const auto* twin2 = find(drives, "Twin", 1);
  ASSERT_TRUE(twin2);
  const QString twin2_key = twin2->key;
  EXPECT_EQ(dh::start_selftest(twin2_key), "");
  QFile log(scenario_ + ".selftests");
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString requests = QString::fromUtf8(log.readAll());
  EXPECT_TRUE(requests.contains("/drives/sata short")) << requests.toStdString();
  // When the log is read only one twin has been asked, so a line for a "blank" drive can only be
  // that request. Either form is accepted because the key of a drive without a serial need not be
  // its object path.
  EXPECT_TRUE(requests.contains(twin2_key + " short") || requests.contains("/drives/blank")) << requests.toStdString();
  const auto* twin1 = find(drives, "Twin", 0);
  // blank1 is the drive the scenario refuses. The other twin accepted above, so this also shows
  // that the key picks the right one of two equal models, and that the service's own error text
  // reaches the caller.
  EXPECT_TRUE(dh::start_selftest(twin1->key).contains("Operation not permitted"));
  // The NVMe disk is in the scan, yet it gets the same answer as an unknown key because it offers
  // no self-test here.
  EXPECT_EQ(dh::start_selftest("S6"), "Không thấy ổ (hoặc ổ không hỗ trợ tự kiểm tra)");  // NVMe
  service_.kill();
  // The same key worked a moment ago. With the service gone the answer must be that the list
  // cannot be read, not that the drive is absent.
  EXPECT_EQ(dh::start_selftest("WD-123"), "Không đọc được danh sách ổ");
}
