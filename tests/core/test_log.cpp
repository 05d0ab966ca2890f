#include "core/base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/base/mask.h"
#include "core/base/process.h"
#include "support/not_regular.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"

namespace korvessa::log {
namespace {

using korvessa::testing::SimClock;
using korvessa::testing::TempHome;

// A private data folder, a fixed record time and a fresh sink for every test.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    detail::reset_sink();
    detail::set_clock(&clock_);
  }
  void TearDown() override {
    detail::reset_sink();
    detail::set_clock(nullptr);
    detail::set_rotation_limit(0);
  }

  QString logs() const { return home_.data() + "/logs"; }
  std::string read(const QString& name = "events.log") const {
    QFile f(logs() + "/" + name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
  }

  TempHome home_;
  SimClock clock_{QDateTime(QDate(2025, 3, 14), QTime(8, 5, 9, 42))};
};

TEST_F(LogTest, LinesFollowTheLayout) {
  Logger& rec = get_logger("korvessa.recorder");
  rec.info("bắt đầu ghi %s", "CAM01");
  rec.warning("cảnh báo");
  rec.debug("không ghi dòng này %d", 1);
  get_logger().critical("dừng");
  clock_.advance(3600.5);
  get_logger("korvessa.gui").error("lỗi %d", 7);

  EXPECT_EQ(read(),
            "2025-03-14 08:05:09,042 INFO    korvessa.recorder: bắt đầu ghi CAM01\n"
            "2025-03-14 08:05:09,042 WARNING korvessa.recorder: cảnh báo\n"
            "2025-03-14 08:05:09,042 CRITICAL korvessa: dừng\n"
            "2025-03-14 09:05:09,542 ERROR   korvessa.gui: lỗi 7\n");
}

TEST_F(LogTest, SameLoggerForSameNameAndEachRecordWrittenOnce) {
  Logger& a = get_logger("korvessa.live");
  Logger& b = get_logger("korvessa.live");
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(&get_logger(), &get_logger("korvessa"));
  get_logger("korvessa.ptz");
  a.info("một lần");
  EXPECT_EQ(read(), "2025-03-14 08:05:09,042 INFO    korvessa.live: một lần\n");
}

TEST_F(LogTest, PasswordsAreMaskedInMessagesArgumentsAndExceptions) {
  Logger& log = get_logger("korvessa.recorder");
  log.info("mở rtsp://admin:Secret1@10.0.0.5:554/live");
  log.info("mở %s lần %d", QStringLiteral("rtsp://admin:Secret2@10.0.0.6/x"), 2);
  log.info("gọi http://h/api?user=u&password=Secret3&x=1 và ?password=Secret4");
  log.info("100% xong, %d%% còn lại, %s");  // no arguments: taken unchanged
  try {
    try {
      throw std::runtime_error("không mở được rtsp://u:Secret5@h/");
    } catch (...) {
      std::throw_with_nested(std::logic_error("lỗi ngoài password=Secret6"));
    }
  } catch (...) {
    log.exception("dừng luồng %s", "CAM01");
  }
  log.exception("không có ngoại lệ");

  std::string text = read();
  EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
  EXPECT_NE(text.find("recorder: mở rtsp://admin:***@10.0.0.5:554/live\n"), std::string::npos);
  EXPECT_NE(text.find("recorder: mở rtsp://admin:***@10.0.0.6/x lần 2\n"), std::string::npos);
  EXPECT_NE(text.find("user=u&password=***&x=1 và ?password=***\n"), std::string::npos);
  EXPECT_NE(text.find("recorder: 100% xong, %d%% còn lại, %s\n"), std::string::npos);
  EXPECT_NE(text.find("ERROR   korvessa.recorder: dừng luồng CAM01\n"
                      "std::logic_error: lỗi ngoài password=***\n"
                      "nguyên nhân: std::runtime_error: không mở được rtsp://u:***@h/\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ERROR   korvessa.recorder: không có ngoại lệ\n"), std::string::npos);
}

// A camera's text reaches the log as one visible line of bounded length: no forged record, no
// terminal escape, no megabyte line; the mask still holds where the cut falls on a secret.
TEST_F(LogTest, OutsideTextInArgumentsAndExceptionsStaysOnOneBoundedLine) {
  secret::remember("Hidden-Secret-9");
  Logger& log = get_logger("korvessa.devices");
  log.warning("camera trả: %s", std::string("ok\r\n2025-03-14 08:05:09,042 CRITICAL korvessa: giả\x1b[2J\u202etxt"));
  log.warning("dài: %s", std::string(1 << 20, 'x'));
  log.warning("cắt: %s", std::string(1995, 'y') + "Hidden-Secret-9");
  try {
    throw std::runtime_error("lỗi\nCRITICAL giả");
  } catch (...) {
    log.exception("ngoại lệ");
  }
  const std::string text = read();
  EXPECT_NE(text.find("korvessa.devices: camera trả: ok\\r\\n2025-03-14 08:05:09,042 CRITICAL korvessa: giả\\x1b[2J\\u202etxt\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("std::runtime_error: lỗi\\nCRITICAL giả\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find("Hidden"), std::string::npos);
  EXPECT_LT(text.size(), 10000u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
}

TEST(LogFormat, PrintfConversions) {
  struct Case {
    const char* fmt;
    std::vector<Arg> args;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"%s|%d|%i|%u", {std::string("a"), -3LL, 4LL, 5ULL}, "a|-3|4|5"},
      {"[%5s][%-5s][%.2s][%5.1s]", {std::string("ab"), std::string("ab"), std::string("xyz"), std::string("đb")}, "[   ab][ab   ][xy][    đ]"},
      {"[%05d][%-4d][%+d][% d][%.3d]", {42LL, 7LL, 5LL, 5LL, 7LL}, "[00042][7   ][+5][ 5][007]"},
      {"[%x][%X][%#x][%05x][%x]", {255LL, 255LL, 255LL, 255LL, -255LL}, "[ff][FF][0xff][000ff][-ff]"},
      {"[%.1f][%8.3f][%-8.2f][%08.2f]", {2.25, 3.14159, 1.5, -1.5}, "[2.2][   3.142][1.50    ][-0001.50]"},
      {"[%e][%.2E][%g][%G]", {12345.678, 0.000123, 0.0001, 1e20}, "[1.234568e+04][1.23E-04][0.0001][1E+20]"},
      {"%f %d", {3LL, 2.9}, "3.000000 2"},  // ints as floats, floats truncated for %d
      {"%s %s %s %s", {2.0, 0.1, 1e22, -7LL}, "2.0 0.1 1e+22 -7"},
      {"%s %s", {100000.0, 2e6}, "100000.0 2000000.0"},
      {"%*d|%-*d|%.*f", {4LL, 1LL, 3LL, 2LL, 2LL, 3.14159}, "   1|2  |3.14"},
      {"%ld %lld %zu %%", {1LL, 2LL, 3ULL}, "1 2 3 %"},
      {"100%% %s", {std::string("xong")}, "100% xong"},
  };
  for (const auto& c : cases) EXPECT_EQ(format(c.fmt, c.args), c.want) << c.fmt;

  const std::vector<Case> bad = {
      {"%s %s", {std::string("a")}, "too few"},
      {"%s", {std::string("a"), std::string("b")}, "too many"},
      {"no placeholder", {1LL}, "too many"},
      {"%d", {std::string("x")}, "text for a number"},
      {"%x", {1.5}, "float for hex"},
      {"%q", {1LL}, "unknown conversion"},
      {"%", {1LL}, "incomplete"},
  };
  for (const auto& c : bad) EXPECT_THROW(format(c.fmt, c.args), FormatError) << c.want;
}

// The check made when a logging call is compiled applies format's rules to the argument types:
// what format takes builds, what it refuses at run time (the table above) does not.
TEST(LogFormat, CompileTimeCheckFollowsTheFormatter) {
  using detail::format_fault_for;
  using F = detail::FormatFault;
  static_assert(format_fault_for<std::string, long long, int, unsigned>("%s|%d|%i|%u") == F::none);
  static_assert(format_fault_for<int, double>("%f %d") == F::none);
  static_assert(format_fault_for<double, bool, QString, std::exception>("%s %s %s %s") == F::none);
  static_assert(format_fault_for<int, int, int, int, int, double>("%*d|%-*d|%.*f") == F::none);
  static_assert(format_fault_for<long, long long, std::size_t>("%ld %lld %zu %%") == F::none);
  static_assert(format_fault_for<unsigned char, int>("[%#x][%05o]") == F::none);

  static_assert(format_fault_for<const char*>("%s %s") == F::more_placeholders);
  static_assert(format_fault_for<const char*, const char*>("%s") == F::fewer_placeholders);
  static_assert(format_fault_for<int>("no placeholder") == F::fewer_placeholders);
  static_assert(format_fault_for<QString>("%d") == F::needs_number);
  static_assert(format_fault_for<bool>("%d") == F::needs_number);  // a bool goes as "True"/"False"
  static_assert(format_fault_for<double>("%x") == F::needs_number);
  static_assert(format_fault_for<int>("%y") == F::unsupported);
  static_assert(format_fault_for<int>("%") == F::incomplete);
  static_assert(format_fault_for<double, int>("%*d") == F::star_needs_integer);
  static_assert(format_fault_for<int>("%1000000d") == F::width_too_big);
}

TEST_F(LogTest, BadPlaceholdersAreReportedAndTheCallerGoesOn) {
  ::testing::internal::CaptureStderr();
  // Through the unchecked entry: the checked calls refuse such a message when compiled.
  get_logger("korvessa.gui").record(Level::info, "hai chỗ %s %s rtsp://a:Secret@h/", {to_arg("một")});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("không ghi được nhật ký"), std::string::npos) << err;
  EXPECT_EQ(err.find("Secret"), std::string::npos) << err;
  get_logger("korvessa.gui").info("sau đó");
  EXPECT_EQ(read(), "2025-03-14 08:05:09,042 INFO    korvessa.gui: sau đó\n");
}

TEST_F(LogTest, RotatesAtTheLimitKeepingFiveOldFiles) {
  detail::set_rotation_limit(300);
  Logger& log = get_logger("korvessa.disk");
  // Each line is 61 bytes: 4 fit below 300, the 5th would reach it and rotates first.
  for (int i = 0; i < 40; ++i) log.info("bản ghi %03d", i);  // "...korvessa.disk: bản ghi 000\n"

  QStringList files = QDir(logs()).entryList(QDir::Files, QDir::Name);
  EXPECT_EQ(files, QStringList({"events.log", "events.log.1", "events.log.2", "events.log.3",
                                "events.log.4", "events.log.5"}));
  // Newest records in events.log, then .1 (newer) to .5 (older); 24 oldest records are gone.
  std::string all;
  for (const char* name : {"events.log.5", "events.log.4", "events.log.3", "events.log.2",
                           "events.log.1", "events.log"}) {
    std::string part = read(name);
    EXPECT_LT(part.size(), 300u) << name;
    all += part;
  }
  std::string want;
  for (int i = 16; i < 40; ++i) {
    char line[80];
    std::snprintf(line, sizeof line, "2025-03-14 08:05:09,042 INFO    korvessa.disk: bản ghi %03d\n", i);
    want += line;
  }
  EXPECT_EQ(all, want);
}

TEST_F(LogTest, RecordLongerThanTheLimitGoesWholeIntoAFreshFile) {
  detail::set_rotation_limit(100);
  Logger& log = get_logger("korvessa.disk");
  const std::string big(250, 'b');
  log.info("%s", big);  // into the empty file: nothing to rotate away
  EXPECT_FALSE(QFile::exists(logs() + "/events.log.1"));
  log.info("nhỏ");
  log.info("%s", big);
  EXPECT_NE(read("events.log.2").find(big + "\n"), std::string::npos);
  EXPECT_NE(read("events.log.1").find("nhỏ\n"), std::string::npos);
  EXPECT_NE(read("events.log").find(big + "\n"), std::string::npos);
}

// A log that cannot be a regular file (a plain file named "logs", or a FIFO, a folder or a link to
// a device as events.log) never stops the process nor holds it: its records go to standard error,
// the problem names the file, and once the name is free the records reach the file again.
// A link (to a device or to a file elsewhere) or a FIFO in the log's name is taken away and the
// log made afresh: nothing goes through it. Where that cannot be (a folder with an entry, a file
// named logs) the records go to standard error, and the log comes back as soon as the name is
// free, asked for its problem before any new record.
TEST_F(LogTest, ALogNameHeldByAnythingElseIsTakenOrToldUntilItIsFree) {
  using korvessa::testing::NotRegular;
  const QString log = logs() + "/events.log";
  const QString outside = home_.root() + "/outside";
  auto read_file = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
  };
  enum Kind { fifo, dev_zero, link_outside, folder, file_named_logs };
  const struct {
    const char* what;
    Kind kind;
    bool taken;  // the log is made in its place at once
  } cases[] = {{"a FIFO", fifo, true},
               {"a link to /dev/zero", dev_zero, true},
               {"a link to a file elsewhere", link_outside, true},
               {"a folder", folder, false},
               {"a file named logs", file_named_logs, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    detail::reset_sink();
    QDir(logs()).removeRecursively();
    QFile::remove(logs());
    korvessa::testing::write_file(outside, "precious\n");
    if (c.kind == file_named_logs) {
      korvessa::testing::write_file(logs(), "");
    } else {
      ASSERT_TRUE(QDir().mkpath(logs()));
      if (c.kind == link_outside)
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(log).constData()), 0);
      else
        korvessa::testing::make_not_regular(log, c.kind == fifo ? NotRegular::fifo
                                                 : c.kind == folder ? NotRegular::folder
                                                                    : NotRegular::dev_zero);
    }
    // A reader on the FIFO, so a writer that opened it would not wait but write.
    const int reader =
        c.kind == fifo ? ::open(QFile::encodeName(log).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    ::testing::internal::CaptureStderr();
    get_logger("korvessa.gui").info("bản ghi một");
    get_logger("korvessa.gui").info("lần nữa");
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (reader >= 0) {
      char byte = 0;
      EXPECT_LE(::read(reader, &byte, 1), 0);  // nothing went into the FIFO
      ::close(reader);
    }
    EXPECT_EQ(read_file(outside), "precious\n");
    if (c.taken) {
      ASSERT_TRUE(QFileInfo(log).isFile() && !QFileInfo(log).isSymLink());
      EXPECT_EQ(read(),
                "2025-03-14 08:05:09,042 INFO    korvessa.gui: bản ghi một\n"
                "2025-03-14 08:05:09,042 INFO    korvessa.gui: lần nữa\n");
      EXPECT_FALSE(file_problem());
      continue;
    }
    EXPECT_NE(err.find("korvessa.gui: bản ghi một\n"), std::string::npos) << err;
    EXPECT_NE(err.find("korvessa.gui: lần nữa\n"), std::string::npos) << err;
    const std::optional<FileProblem> problem = file_problem();
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->path.startsWith(logs())) << problem->path.toStdString();
    korvessa::testing::remove_any(c.kind == file_named_logs ? logs() : log);
    if (c.kind == file_named_logs) ASSERT_TRUE(QDir().mkpath(logs()));
    EXPECT_FALSE(file_problem());  // taken back without waiting for a record
    EXPECT_TRUE(QFileInfo(log).isFile());
    get_logger("korvessa.gui").info("đã mở");
    EXPECT_EQ(read(), "2025-03-14 08:05:09,042 INFO    korvessa.gui: đã mở\n");
  }
}

// A folder in the name of the oldest log kept stops no rotation: it is moved aside whole, and
// every record reaches the file.
TEST_F(LogTest, AFolderInAnOlderLogsNameIsMovedAsideAtTheRotation) {
  detail::set_rotation_limit(120);
  ASSERT_TRUE(QDir().mkpath(logs()));
  const QString oldest = logs() + "/events.log." + QString::number(BACKUP_COUNT);
  korvessa::testing::make_not_regular(oldest, korvessa::testing::NotRegular::folder);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 2 * BACKUP_COUNT + 2; ++i) get_logger("korvessa.gui").info("bản ghi số %d", i);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "");
  EXPECT_TRUE(QFileInfo(oldest).isFile());
  EXPECT_TRUE(QFile::exists(oldest + ".aside-1/keep"));
  EXPECT_NE(read().find("bản ghi số " + std::to_string(2 * BACKUP_COUNT + 1) + "\n"), std::string::npos);
}

TEST_F(LogTest, WriteFailureIsReportedMaskedAndTheNextRecordIsTried) {
  Logger& log = get_logger("korvessa.events");
  log.info("trước");
  ASSERT_TRUE(QDir(logs()).removeRecursively());
  ::testing::internal::CaptureStderr();
  log.info("mất rtsp://admin:Secret@h/");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("không ghi được nhật ký"), std::string::npos) << err;
  EXPECT_NE(err.find("mất rtsp://admin:***@h/"), std::string::npos) << err;
  EXPECT_EQ(err.find("Secret"), std::string::npos) << err;

  ASSERT_TRUE(QDir().mkpath(logs()));
  log.info("sau");
  EXPECT_EQ(read(), "2025-03-14 08:05:09,042 INFO    korvessa.events: sau\n");
}

TEST_F(LogTest, LoggerMadeBeforeAnySinkInstallsIt) {
  Logger early("korvessa.watchdog");
  early.warning("sớm");
  EXPECT_EQ(read(), "2025-03-14 08:05:09,042 WARNING korvessa.watchdog: sớm\n");
}

TEST_F(LogTest, ThreadsNeverInterleaveLines) {
  detail::set_rotation_limit(60'000);
  Logger& log = get_logger("korvessa.recorder");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 300; ++i) log.info("luồng %d bản ghi %d %s", t, i, std::string(i % 50, 'z'));
    });
  for (auto& th : threads) th.join();

  static const QRegularExpression line(
      "^2025-03-14 08:05:09,042 INFO    korvessa\\.recorder: luồng (\\d) bản ghi (\\d+) z*$");
  std::set<std::string> ids;
  for (const char* name : {"events.log", "events.log.1", "events.log.2", "events.log.3",
                           "events.log.4", "events.log.5"}) {
    for (const QString& l : QString::fromStdString(read(name)).split('\n', Qt::SkipEmptyParts)) {
      auto m = line.match(l);
      ASSERT_TRUE(m.hasMatch()) << l.toStdString();
      ids.insert((m.captured(1) + "-" + m.captured(2)).toStdString());
    }
  }
  EXPECT_EQ(ids.size(), 8u * 300u);
}

// Three processes share the file and rotate it concurrently: every line is whole, none is lost,
// and no password reaches the file.
TEST_F(LogTest, ProcessesShareAndRotateTheFileWithoutLosingLines) {
  constexpr int kRecords = 3000;
  constexpr int kLimit = 250'000;
  const std::string writer =
      (korvessa::testing::test_peers_dir() + "/korvessa-log-writer").toStdString();
  const std::string start = (home_.root() + "/go").toStdString();
  process::Options opts;
  opts.stdout_mode = process::Output::discard;
  opts.env_set = {{"KORVESSA_HOME", home_.data().toStdString()}};
  std::vector<process::Child> kids;
  for (const char* tag : {"a", "b", "c"})
    kids.push_back(process::Child::spawn(
        {writer, tag, std::to_string(kRecords), std::to_string(kLimit), start}, opts));
  { QFile go(QString::fromStdString(start)); ASSERT_TRUE(go.open(QIODevice::WriteOnly)); }
  for (auto& k : kids) {
    std::string err;
    auto st = k.wait_for(120);
    while (k.read_available(process::Pipe::err, err) > 0) {}
    ASSERT_TRUE(st && st->success()) << err;
  }

  // 9,000 lines of about 144 bytes, 1.3 MB: five rotations with all three writing fill the six
  // files with nothing to spare, so a rotation too many (two processes rotating for one full
  // file) pushes records off the end, and a write after another process's size check pushes a
  // file past the limit.
  static const QRegularExpression line(
      "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} INFO    korvessa\\.writer: "
      "id ([abc])-(\\d+) rtsp://admin:\\*\\*\\*@10\\.1\\.2\\.\\d+:554/live\\?password=\\*\\*\\*"
      "&ch=\\d x*$");
  std::map<std::string, std::set<int>> seen;
  int files = 0;
  for (const QString& name : QDir(logs()).entryList(QDir::Files)) {
    ++files;
    std::string text = read(name);
    EXPECT_EQ(text.find("Secret"), std::string::npos) << name.toStdString();
    EXPECT_EQ(text.find("Hidden"), std::string::npos) << name.toStdString();
    ASSERT_TRUE(text.empty() || text.back() == '\n') << name.toStdString();
    EXPECT_LT(text.size(), std::size_t{kLimit}) << name.toStdString();
    for (const QString& l : QString::fromStdString(text).split('\n', Qt::SkipEmptyParts)) {
      auto m = line.match(l);
      ASSERT_TRUE(m.hasMatch()) << name.toStdString() << ": " << l.toStdString();
      EXPECT_TRUE(seen[m.captured(1).toStdString()].insert(m.captured(2).toInt()).second)
          << "duplicate " << l.toStdString();
    }
  }
  EXPECT_EQ(files, 6);
  for (const char* tag : {"a", "b", "c"}) EXPECT_EQ(seen[tag].size(), std::size_t{kRecords}) << tag;
}

}  // namespace
}  // namespace korvessa::log
