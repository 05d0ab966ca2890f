#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <string>

#include "core/base/fileio.h"
#include "core/ipc/outages.h"
#include "core/media/recordings.h"
#include "support/not_regular.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"

namespace korvessa {
namespace {

using outages::Json;
using testing::SimClock;
using testing::TempHome;
using testing::write_file;

std::string read_file(const QString& path) { return fileio::read_all(path); }

class Outages : public ::testing::Test {
 protected:
  TempHome home;
  SimClock clock{QDateTime(QDate(2025, 3, 14), QTime(8, 0, 0))};
  QString uptime = home.root() + "/uptime";

  // The PC was booted `seconds` before the clock's now.
  void set_uptime(double seconds) { write_file(uptime, std::to_string(seconds) + " 12345.67\n"); }

  // One recording whose last write was `ago` seconds before now.
  std::vector<recordings::FileInfo> files_ending(double ago) {
    recordings::FileInfo newest;
    newest.mtime = clock.time() - ago;
    recordings::FileInfo older;
    older.mtime = clock.time() - ago - 3600;
    return {older, newest, older};
  }

  void set_marker(const QDateTime& t, const std::string& extra = "") {
    write_file(outages::clean_marker(), outages::format_time(t).toStdString() + extra);
  }
};

TEST_F(Outages, StartupReasonFollowsMarkerAndBootTime) {
  const QDateTime last = clock.now().addSecs(-600);  // newest recording: 07:50:00
  struct Case {
    const char* name;
    std::optional<int> marker_offset;  // marker time relative to `last`, seconds
    double uptime;                     // seconds since boot
    const char* reason;
    const char* boot;
  };
  const Case cases[] = {
      {"clean stop, reboot", -60, 300, "Tắt máy / khởi động lại bình thường", "2025-03-14T07:55:00"},
      {"clean stop, no reboot", 5, 86400, "Tắt ghi hình (người dùng dừng)", ""},
      {"marker too old, reboot", -61, 300, "Mất điện hoặc mất nguồn đột ngột", "2025-03-14T07:55:00"},
      {"no marker, no reboot", std::nullopt, 86400, "Dịch vụ ghi hình bị lỗi / bị dừng đột ngột", ""},
      // boot exactly at the newest recording is not a reboot
      {"boot equals last", std::nullopt, 600, "Dịch vụ ghi hình bị lỗi / bị dừng đột ngột", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_uptime(c.uptime);
    if (c.marker_offset) set_marker(last.addSecs(*c.marker_offset));
    auto entry = outages::record_startup(files_ending(600), clock, uptime);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ((*entry)["reason"], c.reason);
    EXPECT_EQ((*entry)["boot"], c.boot);
    EXPECT_EQ((*entry)["from"], "2025-03-14T07:50:00");
    EXPECT_EQ((*entry)["to"], "2025-03-14T08:00:00");
    EXPECT_EQ((*entry)["minutes"], 10.0);
    EXPECT_FALSE(QFile::exists(outages::clean_marker()));
    EXPECT_EQ(outages::load().size(), static_cast<std::size_t>(++n));
  }
  // Member order as the file holds it.
  const Json first = outages::load()[0];
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"from", "to", "boot", "minutes", "reason"}));
}

TEST_F(Outages, StartupGapThresholdAndMarkerHandling) {
  set_uptime(86400);
  struct Case {
    double ago;
    bool journalled;
  };
  for (const Case c : {Case{119, false}, Case{120, true}, Case{-30, false}}) {
    SCOPED_TRACE(c.ago);
    set_marker(clock.now());
    const auto before = outages::load().size();
    auto entry = outages::record_startup(files_ending(c.ago), clock, uptime);
    EXPECT_EQ(entry.has_value(), c.journalled);
    if (entry) {
      EXPECT_EQ(jsonio::dump((*entry)["minutes"]), "2.0");
    }
    EXPECT_EQ(outages::load().size(), before + (c.journalled ? 1 : 0));
    EXPECT_FALSE(QFile::exists(outages::clean_marker()));  // consumed in every case
  }
  // No recording at all: no entry, marker still consumed.
  set_marker(clock.now());
  EXPECT_FALSE(outages::record_startup({}, clock, uptime).has_value());
  EXPECT_FALSE(QFile::exists(outages::clean_marker()));

  // A marker with a trailing line end and blanks still counts; garbage counts as not clean.
  set_marker(clock.now().addSecs(-600), " \n");
  EXPECT_EQ((*outages::record_startup(files_ending(600), clock, uptime))["reason"],
            "Tắt ghi hình (người dùng dừng)");
  write_file(outages::clean_marker(), "hôm qua");
  EXPECT_EQ((*outages::record_startup(files_ending(600), clock, uptime))["reason"],
            "Dịch vụ ghi hình bị lỗi / bị dừng đột ngột");
  EXPECT_FALSE(QFile::exists(outages::clean_marker()));
}

// Whatever stands in the clean-stop mark's place is no mark: the start journals the gap as an
// unexpected stop without waiting on it or reading it whole, and takes it away (a folder only
// when empty; one with entries stays, told by marker_blocked). The stop's mark then replaces
// what is there, a FIFO without waiting for a reader.
TEST_F(Outages, AMarkThatIsNoRegularFileIsNoneAndTheStopReplacesIt) {
  set_uptime(86400);
  const QString mark = outages::clean_marker();
  for (const testing::NotRegular kind : testing::ALL_NOT_REGULAR) {
    SCOPED_TRACE(testing::name_of(kind));
    testing::make_not_regular(mark, kind);
    const auto entry = outages::record_startup(files_ending(600), clock, uptime);
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)["reason"], "Dịch vụ ghi hình bị lỗi / bị dừng đột ngột");
    const bool folder = kind == testing::NotRegular::folder;
    EXPECT_EQ(outages::marker_blocked(), folder);
    if (folder) {
      EXPECT_THROW(outages::mark_clean_stop(clock), std::system_error);
      testing::remove_any(mark);
      QDir().mkdir(mark);  // an empty one gives way
    } else {
      testing::remove_any(mark);
      testing::make_not_regular(mark, kind);
    }
    // A reader on the FIFO, so a writer that opened it blocking would not wait but write into it.
    const int reader = kind == testing::NotRegular::fifo
                           ? ::open(QFile::encodeName(mark).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                           : -1;
    outages::mark_clean_stop(clock);
    EXPECT_EQ(read_file(mark), outages::format_time(clock.now()).toStdString());
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(mark).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (reader >= 0) ::close(reader);
    testing::remove_any(mark);
  }
}

TEST_F(Outages, UnreadableUptimeFailsAfterConsumingMarker) {
  set_marker(clock.now());
  EXPECT_ANY_THROW(outages::record_startup(files_ending(600), clock, home.root() + "/missing"));
  EXPECT_FALSE(QFile::exists(outages::clean_marker()));
  EXPECT_EQ(outages::load().size(), 0u);
}

TEST_F(Outages, BootTimeIsNowMinusUptime) {
  write_file(uptime, "3600.25 100.00\n");
  EXPECT_EQ(outages::boot_time(clock, uptime), clock.now().addMSecs(-3600250));
  write_file(uptime, "nonsense");
  EXPECT_ANY_THROW(outages::boot_time(clock, uptime));
}

TEST_F(Outages, FileLayoutAndForeignMembersSurviveAddition) {
  write_file(outages::outage_file(),
             R"([{"from": "x", "extra": {"a": [1, 2]}, "minutes": 5.0, "count": 3}])");
  outages::add_entry(QDateTime(QDate(2025, 3, 14), QTime(7, 0, 0, 900)),
                     QDateTime(QDate(2025, 3, 14), QTime(7, 1, 30, 900)), "Ổ \"D\" bị tháo");
  outages::log_ip_change("CAM03", "192.168.1.20", "192.168.1.31", clock);
  const std::string expected =
      "[\n"
      " {\n"
      "  \"from\": \"x\",\n"
      "  \"extra\": {\n"
      "   \"a\": [\n"
      "    1,\n"
      "    2\n"
      "   ]\n"
      "  },\n"
      "  \"minutes\": 5.0,\n"
      "  \"count\": 3\n"
      " },\n"
      " {\n"
      "  \"from\": \"2025-03-14T07:00:00\",\n"
      "  \"to\": \"2025-03-14T07:01:30\",\n"
      "  \"minutes\": 1.5,\n"
      "  \"reason\": \"Ổ \\\"D\\\" bị tháo\"\n"
      " },\n"
      " {\n"
      "  \"from\": \"2025-03-14T08:00:00\",\n"
      "  \"to\": \"2025-03-14T08:00:00\",\n"
      "  \"boot\": \"\",\n"
      "  \"minutes\": 0,\n"
      "  \"reason\": \"CAM03 đổi IP 192.168.1.20 → 192.168.1.31 (đã tự cập nhật)\"\n"
      " }\n"
      "]";
  EXPECT_EQ(read_file(outages::outage_file()), expected);
  EXPECT_FALSE(QFile::exists(home.data() + "/outages.tmp"));
}

TEST_F(Outages, MinutesRoundToOneDecimalHalfToEven) {
  const QDateTime t0(QDate(2025, 3, 14), QTime(7, 0, 0));
  // 75 s = 1.25 min -> 1.2; 81 s = 1.35 min (binary just above) -> 1.4; 0 s -> 0.0
  const std::vector<std::pair<int, std::string>> cases = {
      {75, "1.2"}, {81, "1.4"}, {0, "0.0"}, {3 * 3600 + 3, "180.1"}};
  for (const auto& [secs, text] : cases) {
    auto e = outages::add_entry(t0, t0.addSecs(secs), "r");
    EXPECT_EQ(jsonio::dump(e["minutes"]), text) << secs;
  }
}

TEST_F(Outages, JournalKeepsTheLast500Entries) {
  Json entries = Json::array();
  for (int i = 1; i <= 500; ++i) entries.push_back(Json{{"from", std::to_string(i)}});
  outages::save(entries);
  outages::add_entry(clock.now(), clock.now(), "501");
  Json got = outages::load();
  ASSERT_EQ(got.size(), 500u);
  EXPECT_EQ(got[0]["from"], "2");
  EXPECT_EQ(got[498]["from"], "500");
  EXPECT_EQ(got[499]["reason"], "501");
}

TEST_F(Outages, BrokenJournalIsMovedAsideNotLost) {
  // Cut off, invalid UTF-8, and far larger than any journal (never read whole).
  const std::string huge = "[" + std::string(jsonio::MAX_FILE_BYTES, ' ') + "]";
  for (const std::string& broken : {std::string("[{\"from\": "), std::string("[\"\xff\xfe\"]"), huge}) {
    QDir(home.data()).removeRecursively();
    QDir().mkpath(home.data());
    write_file(outages::outage_file(), broken);
    EXPECT_EQ(outages::load(), Json::array());  // readers see an empty journal
    EXPECT_EQ(read_file(outages::outage_file()), broken);  // and change nothing
    outages::add_entry(clock.now(), clock.now(), "new");
    EXPECT_EQ(outages::load().size(), 1u);
    const QStringList aside =
        QDir(home.data()).entryList({"outages.json.hong-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(read_file(home.data() + "/" + aside[0]), broken);
  }
}

TEST_F(Outages, JournalThatIsNotAListIsLeftAlone) {
  write_file(outages::outage_file(), R"({"from": "x"})");
  EXPECT_ANY_THROW(outages::add_entry(clock.now(), clock.now(), "r"));
  EXPECT_EQ(read_file(outages::outage_file()), R"({"from": "x"})");
}

TEST_F(Outages, CleanStopMarkerIsTheLocalTime) {
  clock.advance(0.75);
  outages::mark_clean_stop(clock);
  EXPECT_EQ(read_file(outages::clean_marker()), "2025-03-14T08:00:00");
}

TEST(OutageTimes, ParseAcceptsIsoFormsAndRefusesZonesUnlessAsked) {
  const QDateTime t(QDate(2025, 3, 5), QTime(14, 7, 9));
  EXPECT_EQ(outages::parse_time("2025-03-05T14:07:09"), t);
  EXPECT_EQ(outages::parse_time("2025-03-05 14:07:09.500"), t.addMSecs(500));
  EXPECT_EQ(outages::parse_time("2025-03-05"), QDateTime(QDate(2025, 3, 5), QTime(0, 0)));
  EXPECT_FALSE(outages::parse_time("2025-03-05T14:07:09+07:00"));
  EXPECT_EQ(outages::parse_time("2025-03-05T14:07:09+07:00", true), t);
  for (const char* bad : {"", "2025-02-30T10:00:00", "2025-03-05T25:00:00", "hôm nay", "2025-03-05T"})
    EXPECT_FALSE(outages::parse_time(bad)) << bad;
}

}  // namespace
}  // namespace korvessa
