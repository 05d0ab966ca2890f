// The event store: the exact line layout, reading back, the queries and the clean-up.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <thread>

#include "core/base/fileio.h"
#include "core/events/event_store.h"
#include "support/not_regular.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"

namespace korvessa::events {
namespace {

using testing::SimClock;
using testing::TempHome;
using wall::LocalTime;

// Writes a file, making its folder first.
void write_file(const QString& path, const std::string& text) {
  QDir().mkpath(QFileInfo(path).path());
  testing::write_file(path, text);
}

const QDate DAY(2026, 10, 8);

LocalTime at(QDate day, int h, int m, int s = 0, int micro = 0) { return wall::local_time(day, h, m, s, micro); }
LocalTime at(int h, int m, int s = 0, int micro = 0) { return at(DAY, h, m, s, micro); }

Event event(int cam, LocalTime start, LocalTime end, QString src = SRC_ONVIF, QString thumb = {}) {
  Event ev;
  ev.cam = cam;
  ev.start = start;
  ev.end = end;
  ev.src = std::move(src);
  ev.thumb = std::move(thumb);
  return ev;
}

class Store : public ::testing::Test {
 protected:
  TempHome home;
  QString events = home.data() + "/events";
  QString day_file(QDate d = DAY) const { return events + "/" + d.toString(Qt::ISODate) + ".jsonl"; }
  QString watch_file(QDate d = DAY) const { return events + "/watch/" + d.toString(Qt::ISODate) + ".jsonl"; }
  std::string read(const QString& path) const { return fileio::read_all(path); }
};

TEST_F(Store, LinesHaveTheExactLayoutAndReadBackLessTheFraction) {
  const Event onvif = event(1, at(9, 15, 2, 900000), at(9, 15, 40, 100), SRC_ONVIF, "thumbs/2026-10-08/CAM01-091502.jpg");
  Event soft = event(12, at(9, 16, 0), at(9, 16, 5), SRC_SOFTWARE, "thumbs/2026-10-08/Cổng \"A\"\\1.jpg");
  soft.type = PERSON;
  append(onvif);
  append(soft);
  EXPECT_EQ(read(day_file()),
            "{\"cam\": 1, \"type\": \"motion\", \"start\": \"2026-10-08T09:15:02\", \"end\": \"2026-10-08T09:15:40\", "
            "\"thumb\": \"thumbs/2026-10-08/CAM01-091502.jpg\"}\n"
            "{\"cam\": 12, \"type\": \"person\", \"start\": \"2026-10-08T09:16:00\", \"end\": \"2026-10-08T09:16:05\", "
            "\"thumb\": \"thumbs/2026-10-08/Cổng \\\"A\\\"\\\\1.jpg\", \"src\": \"software\"}\n");
  Event expected = onvif;
  expected.start = at(9, 15, 2);
  expected.end = at(9, 15, 40);
  EXPECT_EQ(load(DAY), (std::vector<Event>{expected, soft}));

  append_watch(3, at(10, 0, 0, 500000), at(10, 5, 0), SRC_ONVIF);
  append_watch(3, at(10, 5, 0), at(10, 10, 0), SRC_SOFTWARE);
  EXPECT_EQ(read(watch_file()),
            "{\"cam\": 3, \"start\": \"2026-10-08T10:00:00\", \"end\": \"2026-10-08T10:05:00\"}\n"
            "{\"cam\": 3, \"start\": \"2026-10-08T10:05:00\", \"end\": \"2026-10-08T10:10:00\", \"src\": \"software\"}\n");
}

TEST_F(Store, EmptyCoverageWritesNothingAndCreatesNoFolder) {
  append_watch(1, at(10, 0), at(10, 0));
  append_watch(1, at(10, 0), at(9, 0));
  EXPECT_FALSE(QFileInfo::exists(events + "/watch"));
}

TEST_F(Store, RecordsGoWholeIntoTheFileOfTheirStart) {
  append(event(1, at(23, 58, 30), at(DAY.addDays(1), 0, 1, 10)));
  append_watch(1, at(23, 57), at(DAY.addDays(1), 0, 2));
  append_watch(1, at(DAY.addDays(-1), 8, 0), at(DAY.addDays(-1), 8, 5));  // wholly the day before
  ASSERT_EQ(load(DAY).size(), 1u);
  EXPECT_TRUE(load(DAY.addDays(1)).empty());
  EXPECT_FALSE(QFileInfo::exists(watch_file(DAY.addDays(1))));
  // The next day's query reads the day before too, and gives intervals as stored, sorted.
  const std::vector<Interval> want{{at(DAY.addDays(-1), 8, 0), at(DAY.addDays(-1), 8, 5)},
                                   {at(23, 57), at(DAY.addDays(1), 0, 2)}};
  EXPECT_EQ(load_watch(DAY, 1), want);  // reads the 7th and the 8th
  EXPECT_EQ(load_watch(DAY.addDays(1), 1), std::vector<Interval>{want[1]});
}

TEST_F(Store, LoadSkipsBadLinesKeepsDefaultsAndSortsStably) {
  write_file(day_file(),
             "{\"cam\": 2, \"start\": \"2026-10-08T11:00:00\", \"end\": \"2026-10-08T11:00:09\", \"thumb\": \"b\"}\n"
             "\n"
             "not json\n"
             "[1, 2]\n"
             "{\"cam\": 2, \"start\": \"2026-10-08 10:00\", \"end\": \"2026-10-08T10:00:03.250\"}\n"
             "{\"cam\": \"3\", \"start\": \"2026-10-08T11:00:00\", \"end\": \"2026-10-08T11:00:05\", \"thumb\": \"c\"}\n"
             "{\"cam\": 4.9, \"start\": \"2026-10-08T09:00:00\", \"end\": \"2026-10-08T09:00:01\", \"src\": \"software\"}\n"
             "{\"cam\": \"x\", \"start\": \"2026-10-08T09:00:00\", \"end\": \"2026-10-08T09:00:01\"}\n"
             "{\"cam\": true, \"start\": \"2026-10-08T09:00:00\", \"end\": \"2026-10-08T09:00:01\"}\n"
             "{\"cam\": 5, \"start\": \"08/10/2026 09:00\", \"end\": \"2026-10-08T09:00:01\"}\n"
             "{\"cam\": 5, \"start\": \"2026-10-08T09:00:00\"}\n"
             "{\"cam\": 6, \"start\": \"2026-10-08T09:00:00\", \"end\": \"2026-10-08T09:0\xff\"}\n"
             "{\"cam\": 7, \"start\": \"2026-10-08T09:00:00\", \"end\": \"2026-10");  // half written
  const std::vector<Event> all = load(DAY);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], event(4, at(9, 0), at(9, 0, 1), SRC_SOFTWARE));
  EXPECT_EQ(all[1], event(2, at(10, 0), at(10, 0, 3, 250000)));
  EXPECT_EQ(all[1].type, MOTION);
  EXPECT_EQ(all[2], event(2, at(11, 0), at(11, 0, 9), SRC_ONVIF, "b"));  // same start: file order kept
  EXPECT_EQ(all[3], event(3, at(11, 0), at(11, 0, 5), SRC_ONVIF, "c"));

  struct Case {
    std::optional<std::vector<int>> cams;
    std::vector<int> want;
  } cases[] = {{std::nullopt, {4, 2, 2, 3}}, {std::vector<int>{}, {}}, {std::vector<int>{2, 9}, {2, 2}}};
  for (const Case& c : cases) {
    std::vector<int> got;
    for (const Event& ev : load(DAY, c.cams)) got.push_back(ev.cam);
    EXPECT_EQ(got, c.want);
  }
  EXPECT_TRUE(load(DAY.addDays(3)).empty());
}

TEST_F(Store, SecondsAndThumbPath) {
  struct Case {
    LocalTime end;
    int seconds;
  } cases[] = {{at(10, 0, 0, 400000), 1}, {at(10, 0, 59, 900000), 59}, {at(10, 0), 1}, {at(9, 59), 1}, {at(10, 2), 120}};
  for (const Case& c : cases) EXPECT_EQ(event(1, at(10, 0), c.end).seconds(), c.seconds);
  EXPECT_EQ(event(1, at(10, 0), at(10, 1)).thumb_path(), std::nullopt);
  EXPECT_EQ(event(1, at(10, 0), at(10, 1), SRC_ONVIF, "thumbs/2026-10-08/CAM01-100000.jpg").thumb_path(),
            events + "/thumbs/2026-10-08/CAM01-100000.jpg");
}

TEST_F(Store, CoverageBySource) {
  write_file(watch_file(),
             "{\"cam\": 1, \"start\": \"2026-10-08T10:00:00\", \"end\": \"2026-10-08T10:05:00\"}\n"
             "{\"cam\": 1, \"start\": \"2026-10-08T10:01:00\", \"end\": \"2026-10-08T10:06:00\", \"src\": \"software\"}\n"
             "{\"cam\": 1, \"start\": \"2026-10-08T10:02:00\", \"end\": \"2026-10-08T10:03:00\", \"src\": \"onvif\"}\n"
             "{\"cam\": 2, \"start\": \"2026-10-08T10:00:00\", \"end\": \"2026-10-08T10:05:00\"}\n"
             "{\"cam\": 1, \"start\": \"2026-10-08T10:00:00\"}\n");
  struct Case {
    std::optional<QString> src;
    std::vector<int> start_minutes;
  } cases[] = {{std::nullopt, {0, 1, 2}}, {SRC_ONVIF, {0, 2}}, {SRC_SOFTWARE, {1}}};
  for (const Case& c : cases) {
    std::vector<int> got;
    for (const Interval& iv : load_watch(DAY, 1, c.src)) got.push_back(int(wall::seconds_between(at(10, 0), iv.first) / 60));
    EXPECT_EQ(got, c.start_minutes);
  }
}

TEST_F(Store, WatchedSeconds) {
  const QDate yday = DAY.addDays(-1);
  write_file(watch_file(yday),
             "{\"cam\": 1, \"start\": \"2026-10-07T11:00:00\", \"end\": \"2026-10-07T11:10:00\"}\n"
             "{\"cam\": 1, \"start\": \"2026-10-07T10:00:00\", \"end\": \"2026-10-07T11:04:00\"}\n"
             "{\"cam\": 1, \"start\": \"2026-10-07T23:58:00\", \"end\": \"2026-10-08T00:03:00\"}\n");
  write_file(watch_file(),
             "{\"cam\": 1, \"start\": \"2026-10-08T10:00:00\", \"end\": \"2026-10-08T10:05:00\"}\n"
             "{\"cam\": 1, \"start\": \"2026-10-08T10:01:00\", \"end\": \"2026-10-08T10:06:00\", \"src\": \"software\"}\n"
             "{\"cam\": 1, \"start\": \"2026-10-08T10:01:00\", \"end\": \"2026-10-08T10:06:00\"}\n");
  SimClock clock(QDateTime(DAY, QTime(11, 4)));
  // since = 11:04 yesterday: 360 s of the 11:00-11:10 stretch, nothing of the one ending at 11:04,
  // the midnight stretch once (300) though two days' reads return it, today 300 + 300: the
  // software and onvif stretches with equal ends count once.
  EXPECT_DOUBLE_EQ(watched_seconds(1, 1, std::nullopt, clock), 360 + 300 + 300 + 300);
  EXPECT_DOUBLE_EQ(watched_seconds(1, 1, SRC_ONVIF, clock), 360 + 300 + 300 + 300);
  EXPECT_DOUBLE_EQ(watched_seconds(1, 1, SRC_SOFTWARE, clock), 300);
  EXPECT_DOUBLE_EQ(watched_seconds(2, 30, std::nullopt, clock), 0);
}

TEST_F(Store, LastEventTime) {
  SimClock clock(QDateTime(DAY, QTime(12, 0)));
  append(event(1, at(8, 0), at(12, 0), SRC_SOFTWARE));
  append(event(1, at(9, 0), at(9, 5), SRC_SOFTWARE));
  append(event(2, at(10, 0), at(11, 0)));
  append(event(1, at(DAY.addDays(-2), 9, 0), at(DAY.addDays(-2), 9, 30)));
  append(event(3, at(DAY.addDays(-7), 9, 0), at(DAY.addDays(-7), 9, 1)));
  append(event(4, at(DAY.addDays(-8), 9, 0), at(DAY.addDays(-8), 9, 1)));
  struct Case {
    int cam;
    std::optional<QString> src;
    std::optional<LocalTime> want;
  } cases[] = {
      {1, std::nullopt, at(12, 0)},                           // latest end of the newest date, not the last start
      {1, SRC_ONVIF, at(DAY.addDays(-2), 9, 30)},             // today's software events passed over
      {2, std::nullopt, at(11, 0)},
      {3, std::nullopt, at(DAY.addDays(-7), 9, 1)},           // 7 days back still counts
      {4, std::nullopt, std::nullopt},                        // 8 days back does not
      {5, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(last_event_time(c.cam, 7, c.src, clock), c.want) << c.cam;
}

TEST_F(Store, DaysWithEvents) {
  write_file(events + "/2026-03-02.jsonl", "{}\n");
  write_file(events + "/2026-03-15.jsonl", "");
  write_file(events + "/2026-03-xx.jsonl", "");
  write_file(events + "/2026-04-01.jsonl", "");
  write_file(events + "/watch/2026-03-20.jsonl", "");
  EXPECT_EQ(days_with_events(2026, 3), (std::set<QDate>{QDate(2026, 3, 2), QDate(2026, 3, 15)}));
}

TEST_F(Store, CleanupKeepsTodayAndTheDaysBefore) {
  SimClock clock(QDateTime(QDate(2026, 10, 31), QTime(12, 0)));
  const QStringList names{"2026-09-30", "2026-10-01", "2026-09-01"};
  for (const QString& n : names) {
    write_file(events + "/" + n + ".jsonl", "x\n");
    write_file(events + "/watch/" + n + ".jsonl", "x\n");
    write_file(events + "/thumbs/" + n + "/CAM01-100000.jpg", "jpg");
  }
  write_file(events + "/notes.jsonl", "");
  write_file(events + "/thumbs/misc/a.jpg", "");
  write_file(home.root() + "/outside/keep.jpg", "");
  ASSERT_EQ(::symlink(QFile::encodeName(home.root() + "/outside").constData(),
                      QFile::encodeName(events + "/thumbs/2020-01-01").constData()), 0);

  for (int keep : {0, -5}) cleanup(keep, clock);
  EXPECT_TRUE(QFileInfo::exists(events + "/2026-09-01.jsonl"));

  cleanup(30, clock);
  for (const char* gone : {"2026-09-30", "2026-09-01"}) {
    EXPECT_FALSE(QFileInfo::exists(events + "/" + gone + ".jsonl"));
    EXPECT_FALSE(QFileInfo::exists(events + "/watch/" + gone + ".jsonl"));
    EXPECT_FALSE(QFileInfo::exists(events + "/thumbs/" + gone));
  }
  for (const QString& kept : {events + "/2026-10-01.jsonl", events + "/watch/2026-10-01.jsonl",
                              events + "/thumbs/2026-10-01/CAM01-100000.jpg", events + "/notes.jsonl",
                              events + "/thumbs/misc/a.jpg", home.root() + "/outside/keep.jpg"})
    EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
  EXPECT_TRUE(QFileInfo(events + "/thumbs/2020-01-01").isSymLink());
}

TEST_F(Store, CleanupRaisesWhenADayFileCannotBeDeleted) {
  SimClock clock(QDateTime(QDate(2026, 10, 31), QTime(12, 0)));
  ASSERT_TRUE(QDir().mkpath(events + "/2026-01-01.jsonl"));  // a folder named like a day file
  write_file(events + "/thumbs/2026-01-02/a.jpg", "");
  EXPECT_THROW(cleanup(30, clock), std::system_error);
  EXPECT_TRUE(QFileInfo::exists(events + "/thumbs/2026-01-02/a.jpg"));
}

TEST_F(Store, ConcurrentAppendsNeverInterleave) {
  constexpr int THREADS = 8, EACH = 200;
  std::vector<std::thread> writers;
  for (int t = 1; t <= THREADS; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < EACH; ++i) {
        append(event(t, at(10, 0, i % 60), at(10, 1), SRC_SOFTWARE, QString(300, QChar('a' + t))));
        append_watch(t, at(10, 0), at(10, 0, 1 + i % 50));
      }
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(load(DAY).size(), std::size_t(THREADS * EACH));
  std::size_t coverage = 0;
  for (int t = 1; t <= THREADS; ++t) coverage += load_watch(DAY, t).size();
  EXPECT_EQ(coverage, std::size_t(THREADS * EACH));
}

// A day or coverage file that is no regular file is refused at once by the writer (a FIFO never
// holds a watcher in open(), nor takes its lines) and reads as no events; a day file grown past
// the cap is read from its newest lines, within the cap.
TEST_F(Store, DayFilesAreTakenOnlyAsRegularFilesWithinTheirCap) {
  QDir().mkpath(events + "/watch");
  const struct {
    QString path;
    std::function<void()> write;
    std::function<bool()> reads_none;
  } files[] = {{day_file(), [] { append(event(1, at(9, 0), at(9, 1))); }, [] { return load(DAY).empty(); }},
               {watch_file(), [] { append_watch(1, at(9, 0), at(9, 1)); }, [] { return load_watch(DAY, 1).empty(); }}};
  for (const testing::NotRegular kind : testing::ALL_NOT_REGULAR) {
    if (kind == testing::NotRegular::oversize) continue;  // a file too big is still written to
    for (const auto& f : files) {
      SCOPED_TRACE(std::string(testing::name_of(kind)) + " at " + f.path.toStdString());
      testing::make_not_regular(f.path, kind);
      // A reader on the FIFO, so a writer that opened it blocking would not wait but write.
      const int reader = kind == testing::NotRegular::fifo
                             ? ::open(QFile::encodeName(f.path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                             : -1;
      // A FIFO or a link goes and the day file starts afresh in its place; a folder with an
      // entry stays and the write fails.
      const bool folder = kind == testing::NotRegular::folder;
      if (folder)
        EXPECT_THROW(f.write(), std::system_error);
      else
        EXPECT_NO_THROW(f.write());
      char c = 0;
      if (reader >= 0) EXPECT_LE(::read(reader, &c, 1), 0);  // nothing reached the FIFO
      EXPECT_EQ(QFileInfo(f.path).isFile() && !QFileInfo(f.path).isSymLink(), !folder);
      EXPECT_EQ(f.reads_none(), folder);
      if (reader >= 0) ::close(reader);
      testing::remove_any(f.path);
    }
  }

  // The morning's event, then more than the cap of lines that are no events (a sparse run of
  // zero bytes stands for them), then the evening's: only the evening's is read.
  append(event(1, at(8, 0), at(8, 1)));
  {
    QFile f(day_file());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(f.size() + qint64(MAX_DAY_FILE_BYTES) + 100));
    ASSERT_TRUE(f.seek(f.size()));
    ASSERT_EQ(f.write("\n"), 1);
  }
  append(event(2, at(20, 0), at(20, 1)));
  const std::vector<Event> read_back = load(DAY);
  ASSERT_EQ(read_back.size(), 1u);
  EXPECT_EQ(read_back[0].cam, 2);
  // Lines written after the cut are read whole, and a file within the cap is read whole.
  append(event(3, at(21, 0), at(21, 1)));
  EXPECT_EQ(load(DAY).size(), 2u);
  QFile::remove(day_file());
  append(event(1, at(8, 0), at(8, 1)));
  append(event(2, at(20, 0), at(20, 1)));
  EXPECT_EQ(load(DAY).size(), 2u);
}

}  // namespace
}  // namespace korvessa::events
