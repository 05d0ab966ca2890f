// The catalogue on files that real ffmpeg wrote: the test camera's main and sub streams recorded
// with 10-second clock-aligned segments (the shortest length the service takes, through
// KORVESSA_SEGMENT_SECONDS, is any number of seconds; the catalogue depends on no length) through
// the tree's own strftime pattern, one main file deleted, and the playable list fills the hole
// from the sub tier.
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/base/local_time.h"
#include "core/base/process.h"
#include "core/media/recordings.h"
#include "support/test_camera.h"

namespace rec = korvessa::recordings;
namespace wall = korvessa::wall;
namespace proc = korvessa::process;
using wall::LocalTime;
using rec::Tier;
using namespace std::chrono_literals;

namespace {

// Short segments keep the test's real-time wait short; the camera sends a key frame every second.
constexpr std::chrono::seconds SEGMENT{10};

LocalTime now_local() { return wall::to_local(QDateTime::currentDateTime()); }

// The clock-aligned cuts after `start` up to and including `until`: multiples of SEGMENT counted
// from midnight (SEGMENT divides a day, so every midnight is one of them).
std::vector<LocalTime> cuts_between(LocalTime start, LocalTime until) {
  std::vector<LocalTime> out;
  const LocalTime midnight = wall::day_start(wall::date_of(start));
  LocalTime t = midnight + (std::chrono::floor<std::chrono::seconds>(start - midnight) / SEGMENT + 1) * SEGMENT;
  for (; t <= until; t += SEGMENT) out.push_back(t);
  return out;
}

proc::Child record(const QString& url, const QString& pattern) {
  proc::Options opts;
  opts.stdout_mode = proc::Output::discard;
  opts.stderr_mode = proc::Output::discard;
  return proc::Child::spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp", "-i",
                             url.toStdString(), "-c", "copy", "-f", "segment", "-segment_time", std::to_string(SEGMENT.count()),
                             "-segment_atclocktime", "1", "-reset_timestamps", "1", "-strftime", "1",
                             pattern.toStdString()},
                            opts);
}

std::vector<rec::FileInfo> files_of(const std::vector<rec::FileInfo>& all, Tier tier) {
  std::vector<rec::FileInfo> out;
  for (const auto& f : all) {
    if (f.tier == tier) out.push_back(f);
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  return out;
}

}  // namespace

TEST(CatalogueFfmpeg, SubFillsADeletedMainFileAndNamesFollowTheCuts) {
  if (proc::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  korvessa::testing::TestCamera cam;
  QTemporaryDir tmp;
  const QString root = tmp.path() + "/100% rec";  // a '%' in the root must reach the disk as is
  // Both recorders start just after a cut, so both begin their first file within the same
  // segment even when connecting takes a few seconds on a loaded machine: the two tiers then
  // hold the same number of files.
  const LocalTime next_cut = cuts_between(now_local(), now_local() + SEGMENT).front();
  std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                std::chrono::duration_cast<std::chrono::microseconds>(next_cut - now_local()) +
                                300ms);
  const LocalTime began = now_local();
  for (QDate day : {wall::date_of(began), wall::date_of(began).addDays(1)}) {
    for (Tier tier : {Tier::main, Tier::sub}) ASSERT_TRUE(QDir().mkpath(rec::day_dir(root, 1, day, tier)));
  }

  proc::Child main = record(cam.url("/main"), rec::segment_pattern(root, 1, Tier::main));
  proc::Child sub = record(cam.url("/sub"), rec::segment_pattern(root, 1, Tier::sub));
  // Two cuts give one whole file in the middle; the first lies far enough ahead for ffmpeg to be
  // connected by then, and a little time after the second lets both close it.
  const LocalTime first_cut = cuts_between(began + 10s, began + 10s + SEGMENT).front();
  const LocalTime second_cut = first_cut + SEGMENT;
  while (now_local() < second_cut + 4s) {
    ASSERT_TRUE(main.running() && !main.poll()) << "ffmpeg (main) ended early";
    ASSERT_TRUE(sub.running() && !sub.poll()) << "ffmpeg (sub) ended early";
    std::this_thread::sleep_for(200ms);
  }
  main.send_signal(SIGINT);
  sub.send_signal(SIGINT);
  ASSERT_TRUE(main.wait_for(20));
  ASSERT_TRUE(sub.wait_for(20));

  const auto all = rec::all_files(root);
  const auto mains = files_of(all, Tier::main), subs = files_of(all, Tier::sub);
  ASSERT_GE(mains.size(), 3u);
  ASSERT_EQ(subs.size(), mains.size());

  // Every file after the first begins at a clock-aligned cut (ffmpeg names a file when the first
  // key frame after the boundary arrives: up to a second or two late).
  std::size_t middle = 0;  // the file begun at first_cut
  for (const auto* files : {&mains, &subs}) {
    const auto cuts = cuts_between(files->front().start, files->back().start);
    ASSERT_EQ(cuts.size(), files->size() - 1);
    for (std::size_t i = 1; i < files->size(); ++i) {
      const LocalTime start = (*files)[i].start;
      EXPECT_TRUE(start >= cuts[i - 1] && start <= cuts[i - 1] + 2s) << (*files)[i].path.toStdString();
      if (cuts[i - 1] == first_cut) middle = i;
    }
  }
  ASSERT_GT(middle, 0u);
  ASSERT_LT(middle + 1, mains.size());

  ASSERT_TRUE(QFile::remove(mains[middle].path));
  const auto segs = rec::playable_segments(root, 1, wall::date_of(first_cut));
  std::vector<rec::Segment> pieces;
  for (const auto& s : segs) {
    if (s.tier == Tier::sub) pieces.push_back(s);
  }
  ASSERT_EQ(pieces.size(), 1u);
  const rec::Segment& piece = pieces[0];
  EXPECT_EQ(piece.path, subs[middle].path);
  EXPECT_EQ(piece.file_start, subs[middle].start);
  // The piece spans the deleted segment, starting where the first main file stopped (or where the
  // sub file began), so playback seeks into the sub file by start - file_start.
  EXPECT_GT(piece.duration(), SEGMENT.count() - 5);
  EXPECT_LE(wall::seconds_between(*piece.file_start, piece.start), 2);
  EXPECT_GE(piece.start, *piece.file_start);
  // The other main files and the sub piece in their place: nothing uncovered for 2 s or more.
  ASSERT_EQ(segs.size(), mains.size());
  EXPECT_EQ(segs[middle], piece);
  EXPECT_EQ(segs[middle - 1].path, mains[middle - 1].path);
  EXPECT_EQ(segs[middle + 1].path, mains[middle + 1].path);
  for (std::size_t i = 1; i < segs.size(); ++i) {
    EXPECT_LT(wall::seconds_between(segs[i - 1].end, segs[i].start), 2);
  }
}
