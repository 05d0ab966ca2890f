// The export plan on a recording tree of plain files (the plan opens no recording file), names.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "core/base/fileio.h"
#include "core/media/export_plan.h"
#include "core/media/recordings.h"
#include "support/temp_home.h"

namespace ex = korvessa::exporting;
namespace wall = korvessa::wall;
namespace rec = korvessa::recordings;
using korvessa::Tier;
using wall::LocalTime;
using namespace std::chrono_literals;

namespace {

// A fixed day keeps the folder names, the file names and the expected output names the same on
// each run.
const QDate DAY(2026, 12, 16);

LocalTime at(QDate day, int h, int m, int s) { return wall::local_time(day, h, m, s); }

// A recording file of `bytes` bytes named by `start` and last modified at `end`.
QString file(const QString& root, int cam, Tier tier, LocalTime start, LocalTime end,
             std::size_t bytes = 60000) {
  // The folder follows the day the file starts on, so one that runs past midnight still lies under
  // the earlier day.
  const QString dir = rec::day_dir(root, cam, wall::date_of(start), tier);
  // mkpath also succeeds when the folder is already there, so several files of one day can share
  // it.
  QDir().mkpath(dir);
  const QString path = dir + "/" + rec::segment_name(start, cam);
  korvessa::testing::write_file(path, std::string(bytes, 'x'));
  // The times are set after the write, which would otherwise leave the current time as the end of
  // the recording. The cast drops fractions, so ends are whole seconds.
  const double e = wall::to_epoch(end);
  timespec t[2];
  t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(e);
  t[0].tv_nsec = t[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, korvessa::fileio::path_bytes(path).c_str(), t, 0);
  return path;
}

}  // namespace

TEST(ExportPlan, RangeInsideOneFileGivesOnePieceWithOffsetAndProratedSize) {
  QTemporaryDir tmp;
  const QString f = file(tmp.path(), 1, Tier::main, at(DAY, 8, 0, 0), at(DAY, 9, 0, 0), 360000);
  // The file holds 360000 bytes over 3600 s. The range starts 900 s in and lasts 1800 s, half the
  // file, so its piece is put at 180000 bytes.
  const auto p = ex::plan({tmp.path()}, 1, at(DAY, 8, 15, 0), at(DAY, 8, 45, 0));
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0], (ex::Piece{f, Tier::main, at(DAY, 8, 15, 0), 900.0, 1800.0, 180000}));
  EXPECT_EQ(p[0].end(), at(DAY, 8, 45, 0));
  EXPECT_DOUBLE_EQ(ex::covered_seconds(p), 1800.0);
  EXPECT_DOUBLE_EQ(ex::covered_seconds({}), 0.0);
}

TEST(ExportPlan, EdgesOfTheRangeAndOfFiles) {
  QTemporaryDir tmp;
  const QString r = tmp.path();
  file(r, 1, Tier::main, at(DAY, 10, 0, 0), at(DAY, 10, 10, 0));
  // Modified before its own start: the file counts as 1 s long, so any piece gets all its bytes.
  const QString odd = file(r, 1, Tier::main, at(DAY, 11, 0, 0), at(DAY, 10, 59, 0), 5000);
  // A piece needs at least one second of overlap: 500 ms gives none, exactly 1 s gives one. What
  // counts is the overlap, not the length of the range, as the last two rows show.
  struct Case {
    LocalTime from, to;
    std::size_t pieces;
  } cases[] = {
      {at(DAY, 10, 5, 0), at(DAY, 10, 5, 0) + 500ms, 0},  // under a second
      {at(DAY, 10, 10, 0), at(DAY, 10, 20, 0), 0},        // meets the file only at its end
      {at(DAY, 10, 9, 59) + 500ms, at(DAY, 10, 20, 0), 0},  // half a second of it
      {at(DAY, 9, 0, 0), at(DAY, 10, 0, 1), 1},           // exactly one second
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ex::plan({r}, 1, c.from, c.to).size(), c.pieces);
  }
  const auto p = ex::plan({r}, 1, at(DAY, 11, 0, 0), at(DAY, 11, 0, 30));
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].path, odd);
  EXPECT_EQ(p[0].size, 5000);
}

TEST(ExportPlan, AcrossMidnightAFileRunningPastItIsTakenOnceAndPiecesAreSorted) {
  QTemporaryDir tmp;
  const QString r = tmp.path();
  const QDate next = DAY.addDays(1);
  // Ends exactly where the range begins, so it must add no piece.
  file(r, 1, Tier::main, at(DAY, 23, 40, 0), at(DAY, 23, 50, 0));
  // Runs past midnight; its last write overlaps the next file by a few seconds (a hand-over).
  const QString late = file(r, 1, Tier::main, at(DAY, 23, 50, 0), at(next, 0, 0, 5));
  const QString early = file(r, 1, Tier::main, at(next, 0, 0, 0), at(next, 0, 10, 0));
  // The range touches two day folders, and the file that crosses midnight is stored in the first.
  const auto p = ex::plan({r}, 1, at(DAY, 23, 50, 0), at(next, 0, 10, 0));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].path, late);
  EXPECT_EQ(p[0].start, at(DAY, 23, 50, 0));
  EXPECT_EQ(p[0].end(), at(next, 0, 0, 0));  // cut where the next file begins, not 00:00:05
  EXPECT_EQ(p[1].path, early);
  // 600 s from each file; counting the five shared seconds twice would give 1205.
  EXPECT_DOUBLE_EQ(ex::covered_seconds(p), 1200.0);
}

TEST(ExportPlan, SubPieceInAMainHoleIsMeasuredFromTheSubFilesOwnStart) {
  QTemporaryDir tmp;
  const QString r = tmp.path();
  file(r, 1, Tier::main, at(DAY, 12, 0, 0), at(DAY, 12, 10, 0));
  file(r, 1, Tier::main, at(DAY, 12, 20, 0), at(DAY, 12, 30, 0));
  // Overlaps both main files, but only the hole from 12:10 to 12:20 may be filled from it.
  const QString sub = file(r, 1, Tier::sub, at(DAY, 12, 5, 0), at(DAY, 12, 25, 0));
  const auto p = ex::plan({r}, 1, at(DAY, 12, 0, 0), at(DAY, 12, 30, 0));
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[1].path, sub);
  EXPECT_EQ(p[1].tier, Tier::sub);
  EXPECT_EQ(p[1].start, at(DAY, 12, 10, 0));
  // 12:10 is 300 s after this file's start at 12:05, though 600 s after the start of the range.
  EXPECT_DOUBLE_EQ(p[1].offset, 300.0);
  // Stops at 12:20, where main resumes, although the sub file runs on to 12:25.
  EXPECT_DOUBLE_EQ(p[1].duration, 600.0);
}

TEST(ExportPlan, OutputNames) {
  // Parts count from 0 but are named from 1, so part 1 of 3 ends in _phan2; with a total of 1
  // there is no suffix, whatever the part. The end carries its date only when it differs from the
  // start's, and fractions of a second are cut, not rounded: 999 ms past 09:00:00 stays 09-00-00.
  const struct {
    LocalTime from, to;
    int part, total;
    const char* name;
  } cases[] = {
      {at(DAY, 8, 0, 0), at(DAY, 9, 30, 0), 0, 1, "CAM01_16-12-2026_08-00-00_den_09-30-00.mp4"},
      {at(DAY, 23, 0, 0), at(DAY.addDays(1), 1, 0, 0), 1, 3,
       "CAM01_16-12-2026_23-00-00_den_17-12-2026_01-00-00_phan2.mp4"},
      {at(DAY, 8, 0, 0), at(DAY, 9, 0, 0), 4, 1, "CAM01_16-12-2026_08-00-00_den_09-00-00.mp4"},
      {at(DAY, 8, 0, 0), at(DAY, 9, 0, 0), 0, 2, "CAM01_16-12-2026_08-00-00_den_09-00-00_phan1.mp4"},
      {at(DAY, 8, 0, 0) + 700ms, at(DAY, 9, 0, 0) + 999ms, 1, 2,
       "CAM01_16-12-2026_08-00-00_den_09-00-00_phan2.mp4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ex::output_name("CAM01", c.from, c.to, c.part, c.total), c.name);
  }
}
