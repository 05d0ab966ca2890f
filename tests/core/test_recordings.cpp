#include "core/base/local_time.h"
#include "core/media/recordings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <filesystem>
#include <random>
#include <gtest/gtest.h>
#include <thread>
#include <tuple>
#include <unordered_set>

namespace rec = korvessa::recordings;
namespace wall = korvessa::wall;
using wall::LocalTime;
using rec::Segment;
using rec::Tier;
using namespace std::chrono_literals;

namespace {

LocalTime at(int y, int mo, int d, int h = 0, int mi = 0, double s = 0) {
  const auto whole = static_cast<int>(s);
  return wall::local_time(QDate(y, mo, d), h, mi, whole, static_cast<int>(std::lround((s - whole) * 1e6)));
}
// 1 October 2026 at h:mi:s, the day most cases use.
LocalTime oct1(int h, int mi, double s = 0) { return at(2026, 10, 1, h, mi, s); }

// Writes a sparse file of `size` bytes whose modification time is the local time `mtime`.
void make_file(const QString& path, qint64 size, LocalTime mtime) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  const QByteArray p = QFile::encodeName(path);
  const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << p.constData();
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  const double e = wall::to_epoch(mtime);
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(std::floor(e));
  ts[0].tv_nsec = ts[1].tv_nsec = static_cast<long>(std::lround((e - std::floor(e)) * 1e9));
  ASSERT_EQ(::utimensat(AT_FDCWD, p.constData(), ts, 0), 0);
}

// A recording of camera `cam` begun at `start` whose last write was at `end`, in its day folder.
QString add(const QString& root, int cam, Tier tier, LocalTime start, LocalTime end, qint64 size = 4096) {
  const QString path = rec::day_dir(root, cam, wall::date_of(start), tier) + "/" + rec::segment_name(start, cam);
  make_file(path, size, end);
  return path;
}

struct Span {
  LocalTime start, end;
  Tier tier;
  std::optional<LocalTime> file_start;
  bool operator==(const Span&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Span& s) {
  return os << wall::to_qdatetime(s.start).toString("dd HH:mm:ss.zzz").toStdString() << " - "
            << wall::to_qdatetime(s.end).toString("dd HH:mm:ss.zzz").toStdString()
            << (s.tier == Tier::sub ? " sub" : " main")
            << (s.file_start ? " from " + wall::to_qdatetime(*s.file_start).toString("HH:mm").toStdString() : "");
}
std::vector<Span> spans(const std::vector<Segment>& segs) {
  std::vector<Span> out;
  for (const auto& s : segs) out.push_back({s.start, s.end, s.tier, s.file_start});
  return out;
}

Segment seg(LocalTime a, LocalTime b, const QString& path = "p", Tier tier = Tier::main) {
  return Segment{1, a, b, path, tier, std::nullopt};
}

}  // namespace

TEST(RecordingNames, FoldersAndNames) {
  EXPECT_EQ(rec::camera_folder(7), "CAM07");
  EXPECT_EQ(rec::camera_folder(7, Tier::sub), "CAM07-SUB");
  EXPECT_EQ(rec::camera_folder(123), "CAM123");
  EXPECT_EQ(rec::day_dir("/r/", 7, QDate(2026, 10, 1), Tier::sub), "/r/2026-10-01/CAM07-SUB");
  EXPECT_EQ(rec::segment_name(oct1(14, 30, 0.75), 1), "2026-10-01-14-30-00-01.mkv");
  EXPECT_EQ(rec::segment_name(oct1(14, 30, 0.999), 1), "2026-10-01-14-30-00-01.mkv");
  EXPECT_EQ(rec::segment_name(oct1(14, 30), 123, "mp4"), "2026-10-01-14-30-00-123.mp4");
}

TEST(RecordingNames, ParseNameAgreesWithPattern) {
  struct Case {
    const char* name;
    std::optional<rec::ParsedName> want;
  };
  const Case cases[] = {
      {"2026-10-01-14-30-00-01.mkv", rec::ParsedName{oct1(14, 30), 1}},
      {"2026-10-01-14-30-00-123.mp4", rec::ParsedName{oct1(14, 30), 123}},
      {"2026-10-01-14-30-00-001.mkv", rec::ParsedName{oct1(14, 30), 1}},
      {"2026-10-01-14-30-00-00.mkv", rec::ParsedName{oct1(14, 30), 0}},
      {"2024-02-29-23-59-59-05.mkv", rec::ParsedName{at(2024, 2, 29, 23, 59, 59), 5}},
      {"2026-10-01-14-30-00-1.mkv", std::nullopt},
      {"2026-10-01-14-30-00-1234.mkv", std::nullopt},
      {"2026-10-01-14-30-00-01.MKV", std::nullopt},
      {"2026-10-01-14-30-00-01.repair.mkv", std::nullopt},
      {".2026-10-01-14-30-00-01.mkv", std::nullopt},
      {"2026-10-01-14-30-00-01.mkv.part", std::nullopt},
      {"2026-10-01-14-30-00-01.avi", std::nullopt},
      {"2026-02-30-10-00-00-01.mkv", std::nullopt},
      {"2023-02-29-10-00-00-01.mkv", std::nullopt},
      {"2026-10-01-24-00-00-01.mkv", std::nullopt},
      {"2026-10-01-10-60-00-01.mkv", std::nullopt},
      {"2026-10-01-10-00-60-01.mkv", std::nullopt},
      {"0000-10-01-10-00-00-01.mkv", std::nullopt},
      {"2026-13-01-10-00-00-01.mkv", std::nullopt},
      {"2026-10-01 14-30-00-01.mkv", std::nullopt},
      {"2026-10-01-14-30-00-0a.mkv", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rec::parse_name(QString::fromUtf8(c.name)), c.want);
    // The hand-written matcher accepts exactly what the pattern accepts (dates aside).
    const bool pattern = rec::NAME_RE.match(QString::fromUtf8(c.name)).hasMatch();
    if (c.want) {
      EXPECT_TRUE(pattern);
    }
    if (!pattern) {
      EXPECT_FALSE(c.want);
    }
  }
  EXPECT_FALSE(rec::parse_name(u"2026-10-01-14-30-00-0١.mkv"));
}

// What ffmpeg's strftime makes of the pattern is the folder and name the catalogue reads back,
// even when the root itself holds a '%'.
TEST(RecordingNames, SegmentPatternExpandsToTheNames) {
  const LocalTime t = oct1(9, 5, 7);
  for (const QString& root : {QStringLiteral("/rec/disk1"), QStringLiteral("/rec/100%Y %d/"),
                             QStringLiteral("/rec/%%")}) {
    for (Tier tier : {Tier::main, Tier::sub}) {
      const QString pattern = rec::segment_pattern(root, 7, tier);
      const time_t e = static_cast<time_t>(wall::to_epoch(t));
      struct tm tm {};
      localtime_r(&e, &tm);
      char buf[512];
      ASSERT_GT(strftime(buf, sizeof buf, pattern.toUtf8().constData(), &tm), 0u);
      EXPECT_EQ(QString::fromUtf8(buf),
                rec::day_dir(root, 7, QDate(2026, 10, 1), tier) + "/" + rec::segment_name(t, 7));
    }
  }
}

TEST(RecordingNames, MigrateOldLayout) {
  QTemporaryDir tmp;
  const QString r = tmp.path();
  make_file(r + "/CAM01/2026-10-01/2026-10-01-10-00-00-01.mkv", 4096, oct1(10, 30));
  make_file(r + "/CAM01-SUB/2026-10-01/2026-10-01-10-00-00-01.mkv", 4096, oct1(10, 30));
  make_file(r + "/CAM02/2026-10-01/2026-10-01-11-00-00-02.mkv", 4096, oct1(11, 30));
  make_file(r + "/2026-10-01/CAM02/2026-10-01-11-00-00-02.mkv", 10, oct1(11, 30));  // clash
  make_file(r + "/CAM02/notes.txt", 10, oct1(11, 30));
  make_file(r + "/_SaoLuuCauHinh/a.krvs-cauhinh", 10, oct1(11, 30));
  make_file(r + "/loose.txt", 10, oct1(11, 30));

  EXPECT_EQ(rec::migrate_old_layout(r), 2);
  EXPECT_TRUE(QFile::exists(r + "/2026-10-01/CAM01/2026-10-01-10-00-00-01.mkv"));
  EXPECT_TRUE(QFile::exists(r + "/2026-10-01/CAM01-SUB/2026-10-01-10-00-00-01.mkv"));
  EXPECT_FALSE(QFile::exists(r + "/CAM01"));
  EXPECT_FALSE(QFile::exists(r + "/CAM01-SUB"));
  // The clash stays where it was, with its folders; nothing is overwritten.
  EXPECT_TRUE(QFile::exists(r + "/CAM02/2026-10-01/2026-10-01-11-00-00-02.mkv"));
  EXPECT_EQ(QFileInfo(r + "/2026-10-01/CAM02/2026-10-01-11-00-00-02.mkv").size(), 10);
  EXPECT_TRUE(QFile::exists(r + "/CAM02/notes.txt"));
  EXPECT_TRUE(QFile::exists(r + "/_SaoLuuCauHinh/a.krvs-cauhinh"));
  EXPECT_TRUE(QFile::exists(r + "/loose.txt"));
  EXPECT_EQ(rec::migrate_old_layout(r), 0);
  EXPECT_EQ(rec::migrate_old_layout(r + "/missing"), 0);
}

TEST(RecordingSegments, OneFolderTakesEndsFromFileTimes) {
  QTemporaryDir tmp;
  const QString dir = tmp.path() + "/CAM01";
  auto file = [&](const char* name, qint64 size, LocalTime mtime) { make_file(dir + "/" + name, size, mtime); };
  file("2026-10-01-01-00-00-01.mkv", 1023, oct1(1, 10));        // too small
  file("2026-10-01-02-00-00-01.mkv", 1024, oct1(2, 10));        // just enough
  file("2026-10-01-03-00-00-01.mkv", 4096, oct1(2, 59, 59));    // mtime before start: 1 s
  file("2026-10-01-04-00-00-01.mkv", 4096, oct1(4, 0));         // mtime at start: 1 s
  file("2026-10-01-05-00-00-01.mkv", 4096, oct1(5, 0, 0.5));    // half a second stays
  file("2026-10-01-06-00-00-01.mkv", 4096, oct1(7, 5));         // exactly MAX_SEGMENT
  file("2026-10-01-08-00-00-01.mkv", 4096, oct1(9, 5, 0.4));    // capped
  file("2026-10-01-10-00-00-01.mkv", 4096, at(2026, 10, 2, 10, 0));  // capped a day later
  file("2026-10-01-14-00-00-01.mkv", 4096, oct1(14, 31));       // cut where the next begins
  file("2026-10-01-14-30-00-01.mp4", 4096, oct1(15, 0));
  file("2026-10-01-16-00-00-02.mkv", 4096, oct1(16, 10));       // other camera
  file("2026-10-01-16-00-00-01.repair.mkv", 4096, oct1(16, 10));
  file("2026-02-30-16-00-00-01.mkv", 4096, oct1(16, 10));
  QDir().mkpath(dir + "/2026-10-01-17-00-00-01.mkv");           // a folder is no recording

  const std::vector<Span> want = {
      {oct1(2, 0), oct1(2, 10), Tier::sub, {}},
      {oct1(3, 0), oct1(3, 0, 1), Tier::sub, {}},
      {oct1(4, 0), oct1(4, 0, 1), Tier::sub, {}},
      {oct1(5, 0), oct1(5, 0, 0.5), Tier::sub, {}},
      {oct1(6, 0), oct1(7, 5), Tier::sub, {}},
      {oct1(8, 0), oct1(9, 5), Tier::sub, {}},
      {oct1(10, 0), oct1(11, 5), Tier::sub, {}},
      {oct1(14, 0), oct1(14, 30), Tier::sub, {}},
      {oct1(14, 30), oct1(15, 0), Tier::sub, {}},
  };
  const auto got = rec::segments_in(dir, 1, Tier::sub);
  EXPECT_EQ(spans(got), want);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].path, dir + "/2026-10-01-02-00-00-01.mkv");
  EXPECT_EQ(got[0].camera, 1);
  EXPECT_TRUE(rec::segments_in(tmp.path() + "/missing", 1).empty());
}

TEST(RecordingSegments, DayViewTakesTheFileThatRunsPastMidnight) {
  QTemporaryDir tmp;
  const QString r = tmp.path();
  add(r, 1, Tier::main, oct1(22, 0), oct1(23, 0));
  add(r, 1, Tier::main, oct1(23, 30), at(2026, 10, 2, 0, 0));  // ends exactly at midnight: left out
  add(r, 1, Tier::main, oct1(23, 40), at(2026, 10, 2, 0, 10));
  add(r, 1, Tier::main, at(2026, 10, 2, 0, 5), at(2026, 10, 2, 0, 30));
  add(r, 1, Tier::main, at(2026, 10, 2, 23, 50), at(2026, 10, 3, 0, 20));
  add(r, 1, Tier::sub, at(2026, 10, 2, 1, 0), at(2026, 10, 2, 1, 30));

  const auto got = rec::segments(r, 1, QDate(2026, 10, 2));
  EXPECT_EQ(spans(got), (std::vector<Span>{
                            {oct1(23, 40), at(2026, 10, 2, 0, 10), Tier::main, {}},
                            {at(2026, 10, 2, 0, 5), at(2026, 10, 2, 0, 30), Tier::main, {}},
                            {at(2026, 10, 2, 23, 50), at(2026, 10, 3, 0, 20), Tier::main, {}},
                        }));
  EXPECT_TRUE(rec::segments(r, 1, QDate(2026, 10, 5)).empty());

  // Only a file begun less than MAX_SEGMENT before midnight can reach into the day.
  add(r, 2, Tier::sub, oct1(22, 54, 59), at(2026, 10, 2, 1, 0));  // capped at 23:59:59
  EXPECT_TRUE(rec::segments(r, 2, QDate(2026, 10, 2), Tier::sub).empty());
  add(r, 3, Tier::sub, oct1(22, 55, 30), at(2026, 10, 2, 1, 0));  // capped at 00:00:30
  EXPECT_EQ(spans(rec::segments(r, 3, QDate(2026, 10, 2), Tier::sub)),
            (std::vector<Span>{{oct1(22, 55, 30), at(2026, 10, 2, 0, 0, 30), Tier::sub, {}}}));
}

TEST(RecordingSegments, MergeCutsAtTheNextStart) {
  const LocalTime t10 = oct1(10, 0);
  // A long segment of the first root is cut at a shorter one of the second; what lies after the
  // shorter one is not given back.
  auto merged = rec::merge({seg(t10, oct1(11, 0), "a"), seg(oct1(10, 10), oct1(10, 20), "b"),
                            seg(oct1(10, 30), oct1(10, 40), "b")});
  EXPECT_EQ(spans(merged), (std::vector<Span>{{t10, oct1(10, 10), Tier::main, {}},
                                              {oct1(10, 10), oct1(10, 20), Tier::main, {}},
                                              {oct1(10, 30), oct1(10, 40), Tier::main, {}}}));
  // Two copies of one file: the later in the input is kept.
  const std::vector<Segment> copies{seg(t10, oct1(10, 30), "/disk1/f"), seg(t10, oct1(10, 30), "/disk2/f")};
  merged = rec::merge(copies);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].path, "/disk2/f");
  EXPECT_EQ(copies.size(), 2u);
  EXPECT_TRUE(rec::merge({}).empty());
  EXPECT_EQ(rec::merge({seg(t10, oct1(10, 30))}), std::vector<Segment>{seg(t10, oct1(10, 30))});
}

TEST(RecordingSegments, HalfOpenSpansAndValueSemantics) {
  const Segment s = seg(oct1(14, 0), oct1(14, 30));
  EXPECT_TRUE(s.contains(oct1(14, 0)));
  EXPECT_TRUE(s.contains(oct1(14, 29, 59.9)));
  EXPECT_FALSE(s.contains(oct1(14, 30)));
  EXPECT_EQ(s.origin(), s.start);
  EXPECT_DOUBLE_EQ(s.duration(), 1800.0);
  Segment piece = s;
  piece.file_start = oct1(13, 50);
  EXPECT_EQ(piece.origin(), oct1(13, 50));
  const std::unordered_set<Segment> set{s, piece, s};
  EXPECT_EQ(set.size(), 2u);
}

TEST(RecordingPlayable, SubFillsHolesOfTheMainTier) {
  QTemporaryDir d1, d2;
  const QString r1 = d1.path(), r2 = d2.path();
  // Main on the first disk, sub of the same hours on the second.
  add(r1, 3, Tier::main, oct1(10, 0), oct1(10, 30));
  add(r2, 3, Tier::sub, oct1(9, 50), oct1(10, 40));
  add(r1, 3, Tier::main, oct1(12, 0), oct1(12, 29, 58.5));  // 1.5 s hole: not filled
  add(r1, 3, Tier::main, oct1(12, 30), oct1(12, 59, 58));   // 2 s hole: filled
  add(r1, 3, Tier::main, oct1(13, 0), oct1(13, 30));
  add(r2, 3, Tier::sub, oct1(12, 0), oct1(13, 30));
  add(r2, 3, Tier::sub, oct1(14, 0), oct1(14, 0, 1.5));     // too short alone
  add(r1, 3, Tier::main, oct1(15, 0), oct1(16, 0));
  add(r2, 3, Tier::sub, oct1(15, 10), oct1(15, 20));         // wholly inside main
  add(r2, 3, Tier::sub, oct1(17, 0), oct1(17, 30));          // no main at all

  const auto got = rec::playable_segments(QStringList{r1, r2}, 3, QDate(2026, 10, 1));
  EXPECT_EQ(spans(got), (std::vector<Span>{
                            {oct1(9, 50), oct1(10, 0), Tier::sub, oct1(9, 50)},
                            {oct1(10, 0), oct1(10, 30), Tier::main, {}},
                            {oct1(10, 30), oct1(10, 40), Tier::sub, oct1(9, 50)},
                            {oct1(12, 0), oct1(12, 29, 58.5), Tier::main, {}},
                            {oct1(12, 30), oct1(12, 59, 58), Tier::main, {}},
                            {oct1(12, 59, 58), oct1(13, 0), Tier::sub, oct1(12, 0)},
                            {oct1(13, 0), oct1(13, 30), Tier::main, {}},
                            {oct1(15, 0), oct1(16, 0), Tier::main, {}},
                            {oct1(17, 0), oct1(17, 30), Tier::sub, oct1(17, 0)},
                        }));
  EXPECT_TRUE(got[0].path.startsWith(r2 + "/2026-10-01/CAM03-SUB/"));
  EXPECT_EQ(got[0].camera, 3);

  // Without sub recordings the merged main tier comes back unchanged.
  const auto main_only = rec::playable_segments(r1, 3, QDate(2026, 10, 1));
  EXPECT_EQ(main_only, rec::merge(rec::segments(r1, 3, QDate(2026, 10, 1))));
  EXPECT_EQ(main_only.size(), 5u);
}

// The playable list, step by step as its definition reads: every sub segment minus every main
// segment, pieces of at least 2 s kept. The catalogue's own version skips work; it must give the
// same list on any tree.
std::vector<Segment> reference_playable(const QStringList& roots, int cam, QDate day) {
  auto tier_view = [&](Tier tier) {
    std::vector<Segment> all;
    for (const QString& root : roots) {
      for (const auto& s : rec::segments_in(rec::day_dir(root, cam, day.addDays(-1), tier), cam, tier)) {
        if (s.end > wall::day_start(day)) all.push_back(s);
      }
      for (const auto& s : rec::segments_in(rec::day_dir(root, cam, day, tier), cam, tier)) all.push_back(s);
    }
    return rec::merge(all);
  };
  const auto main = tier_view(Tier::main);
  auto out = main;
  for (const Segment& s : tier_view(Tier::sub)) {
    std::vector<std::pair<LocalTime, LocalTime>> pieces{{s.start, s.end}};
    for (const Segment& m : main) {
      std::vector<std::pair<LocalTime, LocalTime>> next;
      for (auto [a, b] : pieces) {
        if (m.end <= a || m.start >= b) {
          next.emplace_back(a, b);
          continue;
        }
        if (a < m.start) next.emplace_back(a, m.start);
        if (m.end < b) next.emplace_back(m.end, b);
      }
      pieces = next;
    }
    for (auto [a, b] : pieces) {
      if (b - a >= 2s) out.push_back(Segment{cam, a, b, s.path, Tier::sub, s.start});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.start < y.start; });
  return out;
}

TEST(RecordingPlayable, SameAsTheStepByStepDefinitionOnAMessyTree) {
  QTemporaryDir d1, d2, d3;
  const QStringList roots{d1.path(), d2.path(), d3.path()};
  std::mt19937 rng(20261001);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (Tier tier : {Tier::main, Tier::sub}) {
    LocalTime t = at(2026, 9, 30, 21, 0);
    while (t < at(2026, 10, 2, 3, 0)) {
      const auto length = std::chrono::seconds{pick(1, 4) == 1 ? pick(20, 4200) : pick(50, 70)};
      if (pick(1, tier == Tier::main ? 150 : 12) > 1) {  // else a hole
        const qint64 sizes[] = {500, 1023, 1024, 4096, 4096, 4096};
        // Last writes a little before or after the next start: holes of up to 3 s, overlaps.
        LocalTime end = t + length + std::chrono::milliseconds{pick(-3000, 3000)};
        // Now and then a file written on past the next start (a second writer, a late touch).
        if (pick(1, 8) == 1) end += std::chrono::seconds{pick(1, 3600)};
        const QString root = roots[pick(0, 2)];
        add(root, 4, tier, t, end, sizes[pick(0, 5)]);
        if (pick(1, 30) == 1) add(roots[pick(0, 2)], 4, tier, t, end + 5s);  // a copy on another disk
      }
      t += length;
    }
  }
  size_t sub_pieces = 0;
  for (QDate day : {QDate(2026, 9, 30), QDate(2026, 10, 1), QDate(2026, 10, 2)}) {
    const auto want = reference_playable(roots, 4, day);
    sub_pieces += std::count_if(want.begin(), want.end(), [](const auto& s) { return s.tier == Tier::sub; });
    EXPECT_EQ(rec::playable_segments(roots, 4, day), want) << day.toString().toStdString();
  }
  EXPECT_GT(sub_pieces, 20u);
}

// A small random tree of one camera on two disks around [from, to): files of every length up to
// past the longest span a file is taken to cover, holes, overlaps, undersized files and copies.
void random_tree(const QStringList& roots, std::mt19937& rng, LocalTime from, LocalTime to) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (Tier tier : {Tier::main, Tier::sub}) {
    LocalTime t = from + std::chrono::seconds{pick(0, 900)};
    while (t < to) {
      const int kind = pick(1, 3);
      const auto length = std::chrono::seconds{kind == 1 ? pick(20, 300) : kind == 2 ? pick(300, 1800) : pick(1800, 4200)};
      if (pick(1, tier == Tier::main ? 5 : 4) > 1) {  // else a hole
        const qint64 sizes[] = {500, 4096, 4096, 4096, 4096};
        LocalTime end = t + length + std::chrono::milliseconds{pick(-3000, 3000)};
        // Now and then a file written on past the next start (a second writer, a late touch).
        if (pick(1, 8) == 1) end += std::chrono::seconds{pick(1, 3600)};
        add(roots[pick(0, 1)], 4, tier, t, end, sizes[pick(0, 4)]);
        if (pick(1, 15) == 1) add(roots[pick(0, 1)], 4, tier, t, end + std::chrono::seconds{pick(-60, 60)});
      }
      t += length;
    }
  }
}

// The rare trees where skipping sub files far from main holes once changed the list show up only
// over many trees: 2000 random trees around a midnight, each compared on both days (four threads,
// as the trees are independent).
TEST(RecordingPlayable, SameAsTheStepByStepDefinitionOnManyRandomTrees) {
  constexpr unsigned TREES = 2000, THREADS = 4;
  std::atomic<int> differing{0};
  auto run = [&](unsigned first) {
    for (unsigned seed = first; seed <= TREES && differing < 3; seed += THREADS) {
      QTemporaryDir d1, d2;
      const QStringList roots{d1.path(), d2.path()};
      std::mt19937 rng(seed);
      random_tree(roots, rng, at(2026, 9, 30, 21, 30), at(2026, 10, 1, 2, 0));
      for (QDate day : {QDate(2026, 9, 30), QDate(2026, 10, 1)}) {
        const auto want = reference_playable(roots, 4, day);
        const auto got = rec::playable_segments(roots, 4, day);
        if (got == want) continue;
        ++differing;
        ADD_FAILURE() << "seed " << seed << ", " << day.toString(Qt::ISODate).toStdString() << ":\n"
                      << ::testing::PrintToString(spans(got)) << "\nwanted\n"
                      << ::testing::PrintToString(spans(want));
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t <= THREADS; ++t) threads.emplace_back(run, t);
  for (auto& t : threads) t.join();
}

// The smallest such tree: a sub file begun before midnight and written on past it is cut by the
// next sub file before midnight, so it does not reach into the day; the next one lies wholly on
// main recordings and must not be skipped in a way that lets the first run on.
TEST(RecordingPlayable, ALateSubFileCutBeforeMidnightStaysOut) {
  QTemporaryDir d;
  add(d.path(), 4, Tier::sub, at(2026, 9, 30, 23, 13, 1), at(2026, 10, 1, 0, 20));
  add(d.path(), 4, Tier::sub, at(2026, 9, 30, 23, 40), at(2026, 9, 30, 23, 59));
  add(d.path(), 4, Tier::main, at(2026, 9, 30, 23, 30), at(2026, 10, 1, 0, 30));
  add(d.path(), 4, Tier::main, at(2026, 10, 1, 0, 30), at(2026, 10, 1, 1, 30));
  const QDate day(2026, 10, 1);
  const auto got = rec::playable_segments(d.path(), 4, day);
  EXPECT_EQ(got, reference_playable({d.path()}, 4, day));
  EXPECT_EQ(spans(got), (std::vector<Span>{{at(2026, 9, 30, 23, 30), at(2026, 10, 1, 0, 30), Tier::main, {}},
                                           {at(2026, 10, 1, 0, 30), at(2026, 10, 1, 1, 30), Tier::main, {}}}));
}

TEST(RecordingPlayable, FindAtAndNextAfter) {
  const std::vector<Segment> segs{seg(oct1(10, 0), oct1(10, 30), "a"), seg(oct1(10, 40), oct1(11, 0), "b")};
  struct Case {
    LocalTime t;
    int at, next;  // index into segs, -1 = absent
  } cases[] = {{oct1(10, 0), 0, -1},  {oct1(10, 10), 0, -1}, {oct1(10, 30), -1, 1},
               {oct1(10, 35), -1, 1}, {oct1(9, 0), -1, 0},   {oct1(11, 0), -1, -1},
               {oct1(12, 0), -1, -1}};
  for (const auto& c : cases) {
    const auto found = rec::find_at(segs, c.t);
    EXPECT_EQ(found.at, c.at < 0 ? std::nullopt : std::optional(segs[c.at]));
    EXPECT_EQ(found.next, c.next < 0 ? std::nullopt : std::optional(segs[c.next]));
  }
  const std::vector<Segment> touching{seg(oct1(10, 0), oct1(10, 30), "a"), seg(oct1(10, 30), oct1(11, 0), "b")};
  EXPECT_EQ(rec::find_at(touching, oct1(10, 30)).at, touching[1]);
  EXPECT_EQ(rec::find_at({}, oct1(10, 30)).next, std::nullopt);

  // Sub piece, main, second sub piece of the same file.
  Segment p1 = seg(oct1(9, 50), oct1(10, 0), "s", Tier::sub);
  p1.file_start = oct1(9, 50);
  const Segment m = seg(oct1(10, 0), oct1(10, 30), "m");
  Segment p2 = seg(oct1(10, 30), oct1(10, 40), "s", Tier::sub);
  p2.file_start = oct1(9, 50);
  const std::vector<Segment> list{p1, m, p2};
  EXPECT_EQ(rec::next_after(list, p1), m);
  EXPECT_EQ(rec::next_after(list, m), p2);
  EXPECT_EQ(rec::next_after(list, p2), std::nullopt);
  Segment longer = m;
  longer.end = oct1(10, 30, 0.8);
  EXPECT_EQ(rec::next_after(list, longer), p2);
  longer.end = oct1(10, 31, 0.1);
  EXPECT_EQ(rec::next_after(list, longer), std::nullopt);
}

TEST(RecordingInventory, AllFilesListsTheTree) {
  QTemporaryDir tmp;
  const QString r = tmp.path();
  const QString main1 = add(r, 1, Tier::main, oct1(10, 0), oct1(10, 30), 5000);
  make_file(r + "/2026-10-01/CAM01-SUB/2026-10-01-10-00-00-02.mkv", 100, oct1(10, 30, 0.25));
  make_file(r + "/2026-10-01/CAM01/2026-10-01-11-00-00-01.mp4", 2000, oct1(11, 30));
  make_file(r + "/2026-02-30/CAM001/2026-10-01-12-00-00-04.mkv", 3000, oct1(12, 30));
  for (const char* skipped : {"/2026-10-01/CAM01/2026-10-01-13-00-00-01.repair.mkv",
                              "/2026-10-01/CAM01/.2026-10-01-13-00-00-01.mkv",
                              "/2026-10-01/CAM01/2026-10-01-13-00-00-01.MKV",
                              "/2026-10-01/CAM1/2026-10-01-13-00-00-01.mkv",
                              "/2026-10-01/cam01/2026-10-01-13-00-00-01.mkv",
                              "/CAM01/2026-10-01-13-00-00-01.mkv",
                              "/misc/CAM01/2026-10-01-13-00-00-01.mkv"}) {
    make_file(r + skipped, 4096, oct1(13, 30));
  }
  QFile::link(r + "/nowhere", r + "/2026-10-01/CAM01/2026-10-01-14-00-00-01.mkv");  // broken link

  auto files = rec::all_files(r);
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return std::tie(a.start, a.tier) < std::tie(b.start, b.tier);
  });
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], (rec::FileInfo{1, Tier::main, oct1(10, 0), main1, 5000, wall::to_epoch(oct1(10, 30))}));
  // The camera comes from the name, the tier from the folder.
  EXPECT_EQ(files[1].camera, 2);
  EXPECT_EQ(files[1].tier, Tier::sub);
  EXPECT_EQ(files[1].size, 100);
  EXPECT_NEAR(files[1].mtime, wall::to_epoch(oct1(10, 30, 0.25)), 1e-6);
  EXPECT_EQ(files[2].path, r + "/2026-10-01/CAM01/2026-10-01-11-00-00-01.mp4");
  EXPECT_EQ(files[3].path, r + "/2026-02-30/CAM001/2026-10-01-12-00-00-04.mkv");
  EXPECT_EQ(files[3].camera, 4);
  EXPECT_TRUE(rec::all_files(r + "/missing").empty());
}

// A link that leads in a circle is no folder, like a broken one: a storage location or camera
// folder made of one gives nothing instead of failing every query over all locations.
TEST(RecordingInventory, LoopingLinksAreNoFolders) {
  QTemporaryDir tmp;
  const QString r = tmp.path() + "/disk", loop = tmp.path() + "/loop";
  add(r, 1, Tier::main, oct1(10, 0), oct1(10, 30));
  ASSERT_TRUE(QFile::link(loop, loop));
  ASSERT_TRUE(QFile::link(r + "/2026-10-01/CAM02", r + "/2026-10-01/CAM02"));
  make_file(r + "/2026-10-02/CAM01-SUB/x", 1, oct1(1, 0));
  ASSERT_TRUE(QFile::link(r + "/2026-10-02/CAM01", r + "/2026-10-02/CAM01"));

  EXPECT_TRUE(rec::all_files(loop).empty());
  EXPECT_EQ(rec::all_files(r).size(), 1u);
  EXPECT_EQ(rec::playable_segments(QStringList{r, loop}, 1, QDate(2026, 10, 1)).size(), 1u);
  EXPECT_TRUE(rec::playable_segments(QStringList{r, loop}, 2, QDate(2026, 10, 1)).empty());
  EXPECT_TRUE(rec::playable_segments(r, 1, QDate(2026, 10, 2)).empty());
  EXPECT_EQ(rec::days_with_recordings(QStringList{loop, r}, {1, 2}, 2026, 10),
            (std::set<QDate>{QDate(2026, 10, 1), QDate(2026, 10, 2)}));
}

TEST(RecordingInventory, CalendarMarksDaysWithRecordings) {
  QTemporaryDir d1, d2;
  const QString r1 = d1.path(), r2 = d2.path();
  add(r1, 5, Tier::main, at(2026, 9, 30, 23, 50), oct1(0, 20));   // previous month: not 1 October
  QDir().mkpath(r1 + "/2026-10-02/CAM05");                          // empty: not marked
  make_file(r1 + "/2026-10-03/CAM05-SUB/notes.txt", 1, oct1(1, 0)); // any entry marks
  make_file(r1 + "/2026-02-30/CAM05/x", 1, oct1(1, 0));
  make_file(r1 + "/2026-10-31/CAM005/x", 1, oct1(1, 0));            // not the canonical folder
  add(r2, 5, Tier::main, at(2026, 10, 7, 8, 0), at(2026, 10, 7, 8, 30));
  add(r2, 6, Tier::main, at(2026, 10, 8, 8, 0), at(2026, 10, 8, 8, 30));
  add(r2, 5, Tier::main, at(2026, 11, 1, 8, 0), at(2026, 11, 1, 8, 30));

  EXPECT_EQ(rec::days_with_recordings(QStringList{r1, r2}, {5}, 2026, 10),
            (std::set<QDate>{QDate(2026, 10, 3), QDate(2026, 10, 7)}));
  EXPECT_EQ(rec::days_with_recordings(r2, {1, 6}, 2026, 10), (std::set<QDate>{QDate(2026, 10, 8)}));
  EXPECT_EQ(rec::days_with_recordings(r1, {5}, 2026, 2), std::set<QDate>{});
  EXPECT_TRUE(rec::days_with_recordings(QStringList{r1, r2}, {}, 2026, 10).empty());
  EXPECT_TRUE(rec::days_with_recordings(r1 + "/missing", {5}, 2026, 10).empty());
}

// The service's cleaning deletes folders while the catalogue lists them: a folder or file that
// vanishes mid-listing is passed over, never failing the whole query.
TEST(RecordingInventory, FoldersVanishingDuringListingAreSkipped) {
  QTemporaryDir tmp;
  const std::string r = tmp.path().toStdString();
  add(tmp.path(), 1, Tier::main, oct1(10, 0), oct1(10, 30));
  std::atomic<bool> stop{false};
  std::thread cleaner([&] {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (int round = 0; !stop; ++round) {
      for (int cam = 2; cam <= 9; ++cam) {
        for (const char* day : {"2026-10-01", "2026-09-30"}) {
          const fs::path dir = fs::path(r) / day / ("CAM0" + std::to_string(cam) + (round % 2 ? "-SUB" : ""));
          fs::create_directories(dir, ec);
          for (int f = 0; f < 3; ++f) {
            const int fd = ::open((dir / ("2026-10-01-0" + std::to_string(f) + "-00-00-0" + std::to_string(cam) + ".mkv")).c_str(),
                                  O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) {
              (void)::ftruncate(fd, 2048);
              ::close(fd);
            }
          }
        }
      }
      for (int cam = 2; cam <= 9; ++cam) {
        for (const char* day : {"2026-10-01", "2026-09-30"}) {
          fs::remove_all(fs::path(r) / day / ("CAM0" + std::to_string(cam) + (round % 2 ? "-SUB" : "")), ec);
        }
      }
      fs::remove(fs::path(r) / "2026-09-30", ec);
    }
  });
  for (int i = 0; i < 400; ++i) {
    EXPECT_NO_THROW({
      rec::all_files(tmp.path());
      rec::days_with_recordings(tmp.path(), {2, 3, 4, 5, 6, 7, 8, 9}, 2026, 10);
      for (int cam = 2; cam <= 9; ++cam) rec::playable_segments(tmp.path(), cam, QDate(2026, 10, 1));
    });
  }
  stop = true;
  cleaner.join();
  EXPECT_EQ(rec::playable_segments(tmp.path(), 1, QDate(2026, 10, 1)).size(), 1u);
}

// The streaming walks: day folders oldest first, a visitor that ends the walk, and a day folder
// removed while the walk is under way.
TEST(RecordingWalks, OldestDayFirstUntilStoppedAndPastAVanishedDay) {
  QTemporaryDir tmp;
  const QString r = tmp.path();
  for (int d : {30, 29}) add(r, 1, Tier::main, at(2026, 9, d, 10, 0), at(2026, 9, d, 10, 30));
  add(r, 1, Tier::sub, at(2026, 9, 29, 11, 0), at(2026, 9, 29, 11, 30));
  add(r, 1, Tier::main, oct1(10, 0), oct1(10, 30));
  QDir().mkpath(r + "/notes");
  EXPECT_EQ(rec::day_folders(r), (QStringList{"2026-09-29", "2026-09-30", "2026-10-01"}));

  std::vector<LocalTime> seen;
  const bool finished = rec::walk_files(r, [&](const rec::FileInfo& f) {
    seen.push_back(f.start);
    return f.start >= at(2026, 9, 30) ? rec::Walk::stop : rec::Walk::go_on;
  });
  EXPECT_FALSE(finished);
  ASSERT_EQ(seen.size(), 3u);  // both files of the 29th, then the first of the 30th
  EXPECT_EQ(seen.back(), at(2026, 9, 30, 10, 0));

  // The cleaning removes the 30th while the walk is still in the 29th: the walk goes on to the
  // 1st without failing.
  seen.clear();
  EXPECT_TRUE(rec::walk_files(r, [&](const rec::FileInfo& f) {
    std::filesystem::remove_all(std::filesystem::path(r.toStdString()) / "2026-09-30");
    seen.push_back(f.start);
    return rec::Walk::go_on;
  }));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<LocalTime>{at(2026, 9, 29, 10, 0), at(2026, 9, 29, 11, 0), oct1(10, 0)}));
}

TEST(RecordingWalks, NewestFilesOfAStreamComeFromItsLatestDays) {
  QTemporaryDir tmp;
  const QString r = tmp.path();
  add(r, 1, Tier::main, at(2026, 9, 29, 9, 0), at(2026, 9, 29, 9, 30));
  const QString late = add(r, 1, Tier::main, at(2026, 9, 30, 23, 0), at(2026, 9, 30, 23, 30));
  const QString newest = add(r, 1, Tier::main, oct1(1, 0), oct1(1, 30));
  add(r, 1, Tier::sub, oct1(2, 0), oct1(2, 30));
  auto paths = [&](int count) {
    QStringList out;
    for (const rec::FileInfo& f : rec::newest_files(r, 1, Tier::main, count)) out << f.path;
    return out;
  };
  EXPECT_EQ(paths(1), QStringList{newest});
  EXPECT_EQ(paths(2), (QStringList{newest, late}));  // the second lies a day earlier
  EXPECT_TRUE(paths(0).isEmpty());
  EXPECT_TRUE(rec::newest_files(r, 2, Tier::main, 1).empty());
}
