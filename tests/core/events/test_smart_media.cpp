// Smart recording on files that real ffmpeg's segment muxer wrote (a test pattern with a key frame
// every second, Matroska, named and timed as the recorder names and times its files): the pass's
// three outcomes over midnight and beside a main hole the sub stream fills, the pieces' names,
// times and pictures, names already taken, and a kill between any two steps of a cut.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <map>

#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/process.h"
#include "core/events/event_store.h"
#include "core/events/smart.h"
#include "core/media/recordings.h"
#include "smart_files.h"
#include "support/ffprobe.h"
#include "support/planted.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"

namespace korvessa::smart {
namespace {

using testing::SimClock;
using testing::TempHome;
using wall::LocalTime;
using namespace std::chrono_literals;

const QDate DAY(2026, 12, 15);
const QDate EVE = DAY.addDays(-1);
constexpr double GOP = 1.0;  // seconds between key frames of the fixture

// Seconds from the midnight that begins DAY.
LocalTime at(int s) { return wall::day_start(DAY) + std::chrono::seconds(s); }

// The segments ffmpeg cut (seg0..seg4: 120, 120, 120, 120, 180 s), made once for all tests.
QString segments_dir() {
  static QTemporaryDir dir;
  static bool made = false;
  if (!made) {
    const auto r = process::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                 "testsrc=size=96x72:rate=5", "-t", "660", "-c:v", "libx264", "-preset",
                                 "ultrafast", "-pix_fmt", "yuv420p", "-g", "5", "-keyint_min", "5", "-sc_threshold",
                                 "0", "-f", "segment", "-segment_times", "120,240,360,480", "-reset_timestamps", "1",
                                 "-segment_format", "matroska", (dir.path() + "/seg%d.mkv").toStdString()},
                                300);
    made = r.status.success();
    if (!made) ADD_FAILURE() << r.err;
  }
  return dir.path();
}

// Where each segment goes: its start, and whether the main tier has it (the fourth is a hole
// in the main recording that only the sub stream fills).
struct Placed {
  int seg;
  LocalTime start;
  bool main;
};
const Placed PLACED[] = {{0, at(-60), true}, {1, at(60), true}, {2, at(180), true}, {3, at(300), false},
                         {4, at(420), true}};

// The main file names of the fixture.
const QString A = recordings::segment_name(at(-60), 1);  // 23:59:00 the evening before
const QString B = recordings::segment_name(at(60), 1);
const QString C = recordings::segment_name(at(180), 1);
const QString D = recordings::segment_name(at(420), 1);  // 00:07:00, 180 s

std::shared_ptr<const config::Camera> smart_camera() {
  auto cam = std::make_shared<config::Camera>(1);
  cam->record_mode = "smart";
  return cam;
}

// One main-folder file as the catalogue sees it.
struct Listed {
  QString name;
  LocalTime start, end;
};

class SmartMedia : public ::testing::Test {
 protected:
  TempHome home;
  SimClock clock{QDateTime(DAY, QTime(2, 0))};
  QString root = home.root() + "/rec";
  config::Settings settings;

  void SetUp() override {
    if (process::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_FALSE(segments_dir().isEmpty());
    settings.smart_keep_hours = 1;
    for (const Placed& p : PLACED) {
      for (Tier tier : {Tier::main, Tier::sub}) {
        if (tier == Tier::main && !p.main) continue;
        const QString folder = recordings::day_dir(root, 1, wall::date_of(p.start), tier);
        QDir().mkpath(folder);
        const QString path = folder + "/" + recordings::segment_name(p.start, 1);
        ASSERT_TRUE(QFile::copy(QString("%1/seg%2.mkv").arg(segments_dir()).arg(p.seg), path));
        testing::set_mtime(path, p.start + std::chrono::seconds(p.seg == 4 ? 180 : 120));
      }
    }
    // Events were received all along; motion: one event from before midnight into the first file
    // after it, two short ones in the last file.
    events::append_watch(1, at(-3600), at(3600));
    for (auto [a, b] : {std::pair{-30, 80}, {440, 445}, {560, 565}}) {
      events::Event ev;
      ev.cam = 1;
      ev.start = at(a);
      ev.end = at(b);
      events::append(ev);
    }
  }

  QString main_dir(QDate day = DAY) const { return recordings::day_dir(root, 1, day, Tier::main); }

  std::vector<Listed> listed(QDate day = DAY) const {
    std::vector<Listed> out;
    for (const auto& s : recordings::segments_in(main_dir(day), 1))
      out.push_back({QFileInfo(s.path).fileName(), s.start, testing::mtime_of(s.path)});
    return out;
  }
  QStringList hidden(QDate day = DAY) const {
    return QDir(main_dir(day)).entryList({".loc-*"}, QDir::Files | QDir::Hidden);
  }

  // Every stretch in `keep` lies in some file of the folder, and every file there plays.
  void expect_nothing_lost(const std::vector<std::pair<int, int>>& keep, const std::string& when) {
    const auto files = listed();
    for (const Listed& f : files)
      EXPECT_GT(testing::probe_duration(main_dir() + "/" + f.name), 0) << f.name.toStdString() << " " << when;
    for (auto [a, b] : keep) {
      bool held = false;
      for (const Listed& f : files) held = held || (f.start <= at(a) && f.end >= at(b) - 1500ms);
      EXPECT_TRUE(held) << a << ".." << b << " " << when;
    }
  }
};

// The first picture of a file and the picture at `offset` seconds of another, as frame hashes.
std::string first_frame(const QString& path, double offset = 0) {
  const auto r = process::run({"ffmpeg", "-nostdin", "-v", "error", "-ss", std::to_string(offset), "-i",
                               path.toStdString(), "-frames:v", "1", "-f", "framemd5", "-"},
                              60);
  const auto line = r.out.substr(r.out.rfind(',') + 1);
  return r.status.success() ? line : std::string("?");
}

TEST_F(SmartMedia, PassKeepsCutsAndDeletes) {
  log::detail::reset_sink();
  const Env env{&clock, {}};
  EXPECT_EQ(run_once({smart_camera()}, {root}, settings, log::get_logger("korvessa.test"), {}, 20, env), 4);

  // The file before midnight is mostly motion: whole. The first after midnight keeps the tail of
  // the event begun before it, from its own start: its one piece takes its own name.
  ASSERT_EQ(listed(EVE).size(), 1u);
  EXPECT_EQ(load_state(EVE), (std::vector<std::pair<QString, QString>>{{A, "keep-all"}}));
  const auto files = listed();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, B);
  EXPECT_NEAR(wall::seconds_between(files[0].start, files[0].end), 50, GOP);

  // No motion in C: gone. D: two pieces, each beginning on the key frame at or before its
  // stretch (15 s before its event), named by it, modified at its end, showing the picture the
  // source showed at that moment.
  const QString seg4 = segments_dir() + "/seg4.mkv";
  for (std::size_t i = 1; i < 3; ++i) {
    const LocalTime want = at(i == 1 ? 425 : 545);
    const Listed& f = files[i];
    EXPECT_LE(f.start, want) << f.name.toStdString();
    EXPECT_GT(f.start, want - std::chrono::milliseconds(static_cast<int>(GOP * 1000))) << f.name.toStdString();
    const double got = testing::probe_duration(main_dir() + "/" + f.name);
    EXPECT_NEAR(wall::seconds_between(f.start, f.end), got, 0.01);
    EXPECT_NEAR(wall::seconds_between(f.start, want + 50s), got, GOP + 0.3);
    EXPECT_EQ(first_frame(main_dir() + "/" + f.name), first_frame(seg4, wall::seconds_between(at(420), f.start)));
  }
  EXPECT_EQ(first_frame(main_dir() + "/" + B), first_frame(segments_dir() + "/seg1.mkv"));
  EXPECT_TRUE(hidden().isEmpty());
  EXPECT_EQ(recordings::segments_in(recordings::day_dir(root, 1, DAY, Tier::sub), 1, Tier::sub).size(), 4u);

  std::vector<std::pair<QString, QString>> want{{B, "cut"}, {C, "deleted"}, {D, "cut"}};
  for (std::size_t i = 1; i < 3; ++i) want.push_back({files[i].name, "cut"});
  EXPECT_EQ(load_state(DAY), want);
  EXPECT_EQ(run_once({smart_camera()}, {root}, settings, log::get_logger("korvessa.test"), {}, 20, env), 0);
  log::detail::reset_sink();
}

TEST_F(SmartMedia, PiecesNeverTakeTheNameOfAnotherRecording) {
  const Env env{&clock, {}};
  // Two recordings already named where D's first piece would go (00:07:04 and 00:07:05).
  std::map<QString, std::string> others;
  for (int s : {424, 425}) {
    const QString name = recordings::segment_name(at(s), 1);
    others[name] = "other recording " + std::to_string(s) + std::string(2048, '.');
    testing::write_file(main_dir() + "/" + name, others[name]);
  }
  const QString result = process_file(main_dir() + "/" + D, 1, {root}, settings, nullptr, env);
  ASSERT_TRUE(result.startsWith("cut:2:")) << result.toStdString();
  for (const auto& [name, bytes] : others) {
    EXPECT_FALSE(result.contains(name));
    EXPECT_EQ(fileio::read_all(main_dir() + "/" + name), bytes);
  }
  EXPECT_EQ(result.section(':', 2).section(',', 0, 0), recordings::segment_name(at(426), 1));
}

// The pieces are cut into files made afresh: a link, FIFO or folder someone put under the names
// the pieces' temporary files once had is never written through, and the cut goes on.
TEST_F(SmartMedia, NothingIsWrittenThroughANamePutBesideTheSource) {
  const Env env{&clock, {}, {}};
  const QString pristine = home.root() + "/pristine";
  ASSERT_TRUE(process::run({"cp", "-a", root.toStdString(), pristine.toStdString()}, 60).status.success());
  const QString outside = home.root() + "/outside.txt";
  for (const testing::Planted kind : testing::ALL_PLANTED) {
    SCOPED_TRACE(testing::name_of(kind));
    QDir(root).removeRecursively();
    ASSERT_TRUE(process::run({"cp", "-a", pristine.toStdString(), root.toStdString()}, 60).status.success());
    for (int i : {0, 1}) testing::plant(main_dir() + "/.loc-" + QString::number(i) + "-" + D, kind, outside);
    const QString result = process_file(main_dir() + "/" + D, 1, {root}, settings, nullptr, env);
    EXPECT_TRUE(result.startsWith("cut:2:")) << result.toStdString();
    if (kind == testing::Planted::link_to_file) {
      EXPECT_TRUE(testing::untouched(outside));
    }
    EXPECT_EQ(listed().size(), 4u);  // B, C and D's two pieces
  }
}

// Runs `path` through the filter in a child process that dies at its `kill_at`-th step; true when
// the filter finished before that step came.
bool filter_until(const QString& path, const config::Settings& settings, const QString& root, const Clock& clock,
                  int kill_at) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int steps = 0;
    Env env{&clock, [&] {
              if (++steps == kill_at) ::_exit(0);
            }};
    try {
      process_file(path, 1, {root}, settings, nullptr, env);
    } catch (...) {
      ::_exit(4);
    }
    ::_exit(3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 4) << "the filter failed";
  return WIFEXITED(status) && WEXITSTATUS(status) == 3;
}

TEST_F(SmartMedia, AKillBetweenAnyTwoStepsLosesNothing) {
  // D is cut into two pieces beside its source; B's one piece replaces it under its own name;
  // with motion at its very start, D's first piece takes its name and the second lies beside it.
  struct Case {
    QString source;
    std::vector<std::pair<int, int>> keep;
    bool own_name;             // the first piece bears the source's name
    bool motion_at_start = false;
  };
  const Case cases[] = {{D, {{425, 475}, {545, 595}}, false},
                        {B, {{60, 110}}, true},
                        {D, {{420, 475}, {545, 595}}, true, true}};
  const QString pristine = home.root() + "/pristine";
  ASSERT_TRUE(process::run({"cp", "-a", root.toStdString(), pristine.toStdString()}, 60).status.success());
  for (const Case& c : cases) {
    if (c.motion_at_start) {
      events::Event ev;
      ev.cam = 1;
      ev.start = at(420);
      ev.end = at(421);
      events::append(ev);
    }
    using Folder = std::set<std::pair<QString, long>>;  // names and whole seconds
    const auto folder = [&] {
      Folder out;
      for (const Listed& f : listed()) out.emplace(f.name, std::lround(wall::seconds_between(f.start, f.end)));
      return out;
    };
    Folder before, complete;  // the folder untouched, and after an uninterrupted cut
    std::vector<std::pair<int, Folder>> outcomes;
    bool finished = false;
    for (int k = 1; !finished; ++k) {
      ASSERT_LT(k, 20);
      QDir(root).removeRecursively();
      ASSERT_TRUE(process::run({"cp", "-a", pristine.toStdString(), root.toStdString()}, 60).status.success());
      if (k == 1) before = folder();
      finished = filter_until(main_dir() + "/" + c.source, settings, root, clock, k);
      const std::string when = c.source.toStdString() + " killed at step " + std::to_string(k);
      expect_nothing_lost(c.keep, when + ", before the sweep");

      const auto swept = sweep_folder(main_dir(), {&clock, {}});
      EXPECT_TRUE(hidden().isEmpty()) << when;
      expect_nothing_lost(c.keep, when + ", after the sweep");
      const Folder now = folder();
      if (finished) complete = now;
      outcomes.emplace_back(k, now);
      if (!swept.empty()) {
        // A finished cut accounts for the source and every piece.
        ASSERT_EQ(swept.size(), 1u) << when;
        EXPECT_EQ(swept.front().front(), c.source) << when;
        EXPECT_EQ(swept.front().size(), static_cast<qsizetype>(c.keep.size() + (c.own_name ? 0 : 1))) << when;
      }
    }
    // After the sweep the folder is as before the cut when the kill came while pieces were being
    // cut (one step each), else as after a whole cut; never in between.
    for (const auto& [k, now] : outcomes)
      EXPECT_EQ(now, k <= static_cast<int>(c.keep.size()) ? before : complete) << c.source.toStdString() << " " << k;
    EXPECT_NE(complete, before);
    EXPECT_EQ(std::any_of(complete.begin(), complete.end(), [&](const auto& f) { return f.first == c.source; }),
              c.own_name)
        << c.source.toStdString();
  }
}

// Pieces are planned only from a whole key-frame listing: one past its cap, or from an ffprobe
// that dies on the way, fails the file, which stays as it was.
TEST_F(SmartMedia, AKeyFrameListingThatIsNotWholeLeavesTheFileAlone) {
  const QString seg1 = segments_dir() + "/seg1.mkv";
  EXPECT_EQ(keyframes(seg1).size(), 120u);
  EXPECT_THROW(keyframes(seg1, {}, 1000), std::runtime_error);

  // An ffprobe that dies after part of the listing (the other questions go to the real one).
  QTemporaryDir fakes;
  testing::write_script(fakes.path(), "ffprobe",
                        "#!/bin/sh\ncase \"$*\" in *packet=*) printf '0.000000,K__\\n1.000000,K__\\n'; kill -SEGV $$;; esac\n"
                        "exec '" + process::find_executable("ffprobe") + "' \"$@\"\n");
  const testing::PathPrepend first(fakes.path());
  const qint64 size = QFileInfo(main_dir() + "/" + D).size();
  log::detail::reset_sink();
  const Env env{&clock, {}};
  run_once({smart_camera()}, {root}, settings, log::get_logger("korvessa.test"), {}, 20, env);
  log::detail::reset_sink();
  EXPECT_EQ(QFileInfo(main_dir() + "/" + D).size(), size);
  EXPECT_EQ(QFileInfo(main_dir() + "/" + B).size(), QFileInfo(seg1).size());
  EXPECT_TRUE(hidden().isEmpty());
  for (const auto& [name, value] : load_state(DAY))
    if (name == B || name == D) EXPECT_EQ(value, SKIP_ERROR) << name.toStdString();
}

}  // namespace
}  // namespace korvessa::smart
