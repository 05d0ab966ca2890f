// The smart-recording pass without real media: the day state files, which files are due and when,
// and the pass's bookkeeping of results (decisions that need no media tool, and fake tools on PATH
// for a cut that fails).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/events/event_store.h"
#include "core/events/smart.h"
#include "core/media/recordings.h"
#include "smart_files.h"
#include "support/sim_clock.h"
#include "support/temp_home.h"

namespace korvessa::smart {
namespace {

using testing::SimClock;
using testing::TempHome;
using wall::LocalTime;
using namespace std::chrono_literals;

const QDate TODAY(2026, 12, 16);

LocalTime at(QDate day, int h, int m, int s = 0) { return wall::local_time(day, h, m, s); }

std::shared_ptr<const config::Camera> camera(int number, bool smart = true) {
  auto cam = std::make_shared<config::Camera>(number);
  if (smart) cam->record_mode = "smart";
  return cam;
}

std::string read_text(const QString& path) { return fileio::read_all(path); }

class SmartPass : public ::testing::Test {
 protected:
  TempHome home;
  SimClock clock{QDateTime(TODAY, QTime(10, 0))};
  QString root = home.root() + "/rec";
  config::Settings settings;
  Env env{&clock, {}};

  // A main (or sub) recording file of camera `number` begun at `start` and modified at `end`,
  // in the day folder `day` (its start's day unless given).
  QString recording(int number, LocalTime start, LocalTime end, Tier tier = Tier::main,
                    std::optional<QDate> day = std::nullopt, const QString& on = {}) {
    const QString folder = recordings::day_dir(on.isEmpty() ? root : on, number, day.value_or(wall::date_of(start)), tier);
    QDir().mkpath(folder);
    const QString path = folder + "/" + recordings::segment_name(start, number);
    testing::write_file(path, std::string(4096, 'v'));
    testing::set_mtime(path, end);
    return path;
  }
  void some_event(int number, LocalTime when) {
    events::Event ev;
    ev.cam = number;
    ev.start = when;
    ev.end = when + 5s;
    events::append(ev);
  }
  std::vector<QString> names(const std::vector<PendingEntry>& entries) {
    std::vector<QString> out;
    for (const auto& e : entries) out.push_back(QFileInfo(e.path).fileName());
    return out;
  }
};

TEST_F(SmartPass, StateFilesKeepOrderAndWriteOneRawLine) {
  mark(TODAY, {"b.mkv", "a.mkv"}, "cut");
  mark(TODAY, {"c.mkv", "b.mkv", "c.mkv"}, "skip:lỗi");
  EXPECT_EQ(read_text(home.data() + "/smart/2026-12-16.json"),
            R"({"b.mkv": "skip:lỗi", "a.mkv": "cut", "c.mkv": "skip:lỗi"})");
  EXPECT_EQ(load_state(TODAY).size(), 3u);

  // Unreadable or not an object: empty, and the next mark holds only its own names.
  for (const char* bad : {"{not json", "[1, 2]", "\xff\xfe"}) {
    testing::write_file(state_file(TODAY), bad);
    EXPECT_TRUE(load_state(TODAY).empty()) << bad;
  }
  mark(TODAY, {"d.mkv"}, "deleted");
  EXPECT_EQ(read_text(state_file(TODAY)), R"({"d.mkv": "deleted"})");
  EXPECT_TRUE(load_state(TODAY.addDays(-1)).empty());
}

TEST_F(SmartPass, CleanupKeepsAtLeastAWeek) {
  QDir().mkpath(home.data() + "/smart");
  for (const char* name : {"2026-12-08.json", "2026-12-09.json", "notes.json", "2026-12-01.tmp"})
    testing::write_file(home.data() + "/smart/" + name, "{}");
  cleanup_state(3, clock);
  EXPECT_EQ(QDir(home.data() + "/smart").entryList(QDir::Files, QDir::Name),
            (QStringList{"2026-12-01.tmp", "2026-12-09.json", "notes.json"}));
  QDir(home.data() + "/smart").removeRecursively();
  cleanup_state(3, clock);  // no folder: nothing to do
}

TEST_F(SmartPass, DueFilesFollowTheCutoffTheWindowAndTheState) {
  settings.smart_keep_hours = 72;  // cutoff 2026-12-13 10:00; window 2026-11-13 .. 2026-12-13
  const QDate last(2026, 12, 13);
  some_event(1, at(TODAY, 9, 0));
  recording(1, at(last, 9, 55), at(last, 10, 0));               // ends at the cutoff: due
  recording(1, at(last, 9, 56), at(last, 10, 0, 1));            // a second later: not yet
  recording(1, at(QDate(2026, 11, 13), 8, 0), at(QDate(2026, 11, 13), 8, 5));  // first day of the window
  recording(1, at(QDate(2026, 11, 12), 8, 0), at(QDate(2026, 11, 12), 8, 5));  // before it: never
  // Begun before midnight, listed by the catalogue for the next day too: due once, under its day.
  recording(1, at(QDate(2026, 12, 1), 23, 50), at(QDate(2026, 12, 2), 0, 10));
  const QString handled = recording(1, at(QDate(2026, 12, 3), 1, 0), at(QDate(2026, 12, 3), 1, 5));
  mark(QDate(2026, 12, 3), {QFileInfo(handled).fileName()}, "keep-all");
  // Another smart camera on a second root, and cameras that are never filtered.
  some_event(2, at(TODAY.addDays(-7), 9, 0));
  const QString root2 = home.root() + "/rec2";
  recording(2, at(QDate(2026, 12, 1), 23, 51), at(QDate(2026, 12, 1), 23, 52), Tier::main, std::nullopt, root2);
  recording(3, at(last, 8, 0), at(last, 8, 5));  // smart, but no event within the week
  some_event(3, at(TODAY.addDays(-8), 9, 0));
  recording(4, at(last, 8, 0), at(last, 8, 5));  // records continuously
  some_event(4, at(TODAY, 9, 0));
  const std::vector cams{camera(4, false), camera(3), camera(2), camera(1)};

  const auto all = pending(cams, {root, root2}, settings, 20, clock);
  EXPECT_EQ(names(all), (std::vector<QString>{"2026-11-13-08-00-00-01.mkv", "2026-12-01-23-50-00-01.mkv",
                                              "2026-12-01-23-51-00-02.mkv", "2026-12-13-09-55-00-01.mkv"}));
  EXPECT_EQ(all[1].day, QDate(2026, 12, 1));
  EXPECT_EQ(all[2].number, 2);
  EXPECT_EQ(names(pending(cams, {root, root2}, settings, 2, clock)),
            (std::vector<QString>{"2026-11-13-08-00-00-01.mkv", "2026-12-01-23-50-00-01.mkv"}));
  EXPECT_TRUE(pending(cams, {root, root2}, settings, 0, clock).empty());
  EXPECT_TRUE(pending(cams, {}, settings, 20, clock).empty());
  EXPECT_TRUE(pending({camera(1, false)}, {root}, settings, 20, clock).empty());
}

TEST_F(SmartPass, NothingCloserThanAQuarterHourWhateverTheSetting) {
  some_event(1, at(TODAY, 9, 0));
  recording(1, at(TODAY, 9, 40), at(TODAY, 9, 45));
  recording(1, at(TODAY, 9, 41), at(TODAY, 9, 45, 1));
  for (int hours : {0, -5}) {
    settings.smart_keep_hours = hours;
    EXPECT_EQ(names(pending({camera(1)}, {root}, settings, 20, clock)),
              (std::vector<QString>{"2026-12-16-09-40-00-01.mkv"}))
        << hours;
  }
}

TEST_F(SmartPass, OneFileLeftAloneWhileItMayGrowOrItsNameOrTimeIsOdd) {
  // No coverage: whatever passes the early tests is kept whole, with no media tool run.
  const LocalTime now = wall::to_local(clock.now());
  const LocalTime start = now - 600s;
  const QString folder = recordings::day_dir(root, 1, TODAY, Tier::main);
  QDir().mkpath(folder);
  struct Case {
    const char* what;
    QString name;
    std::optional<LocalTime> end;  // none: no such file
    QString want;
  };
  const QString name = recordings::segment_name(start, 1);
  const Case cases[] = {
      {"a temporary piece", ".loc-0-" + name, now - 1h, SKIP_NAME},
      {"gone since it was listed", name, std::nullopt, SKIP_UNREADABLE},
      {"modified 179 s ago", name, now - 179s, SKIP_RECORDING},
      {"modified in the future", name, now + 1h, SKIP_RECORDING},
      {"modified at its start", name, start, SKIP_TIME},
      {"modified 180 s ago", name, now - 180s, KEEP_ALL},
  };
  for (const Case& c : cases) {
    const QString path = folder + "/" + c.name;
    QFile::remove(path);
    if (c.end) {
      testing::write_file(path, std::string(4096, 'v'));
      testing::set_mtime(path, *c.end);
    }
    EXPECT_EQ(process_file(path, 1, {root}, settings, nullptr, env), c.want) << c.what;
    EXPECT_EQ(QFile::exists(path), c.end.has_value()) << c.what;
    QFile::remove(path);
  }
}

TEST_F(SmartPass, SweepFinishesPlansAndDiscardsTheRest) {
  const QString folder = recordings::day_dir(root, 1, TODAY, Tier::main);
  QDir().mkpath(folder);
  const auto name = [](int h, int m, int s) { return recordings::segment_name(at(TODAY, h, m, s), 1); };
  const auto put = [&](const QString& n, const std::string& text) { testing::write_file(folder + "/" + n, text); };
  const auto text = [&](const QString& n) { return read_text(folder + "/" + n); };
  const QString source = name(7, 0, 0), kept = name(7, 10, 0), broken = name(7, 20, 0);
  put(source, "source");
  // The plan of `source`: its first piece was being renamed by link and unlink when the process
  // died; the second piece's name was taken since by another recording.
  put(".loc-0-" + source, "piece 0");
  ASSERT_EQ(::link(fileio::path_bytes(folder + "/.loc-0-" + source).c_str(),
                   fileio::path_bytes(folder + "/" + name(7, 0, 10)).c_str()), 0);
  put(".loc-1-" + source, "piece 1");
  put(name(7, 5, 0), "another recording");
  put(".loc-plan-" + source, QStringLiteral(R"({"source": "%1", "pieces": [{"tmp": ".loc-0-%1", "name": "%2"}, )"
                                            R"({"tmp": ".loc-1-%1", "name": "%3"}]})")
                                 .arg(source, name(7, 0, 10), name(7, 5, 0)).toStdString());
  put(".loc-plan-" + source + ".tmp.Ab12Cd", "{");  // a plan never written whole
  // A cut that never reached its plan, and a plan that names a place outside the folder.
  put(kept, "kept");
  put(".loc-0-" + kept, "half a piece");
  put(broken, "broken");
  put(".loc-0-" + broken, "piece");
  put(".loc-plan-" + broken, QStringLiteral(R"({"source": "%1", "pieces": [{"tmp": ".loc-0-%1", "name": "../%2"}]})")
                                 .arg(broken, name(7, 20, 5)).toStdString());

  const auto done = sweep_folder(folder, env);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], (QStringList{source, name(7, 0, 10), name(7, 5, 1)}));
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
            (QStringList{name(7, 0, 10), name(7, 5, 0), name(7, 5, 1), kept, broken}));
  EXPECT_EQ(text(name(7, 0, 10)), "piece 0");
  EXPECT_EQ(text(name(7, 5, 0)), "another recording");
  EXPECT_EQ(text(name(7, 5, 1)), "piece 1");
  EXPECT_EQ(text(kept), "kept");
  EXPECT_EQ(text(broken), "broken");
  EXPECT_FALSE(QFile::exists(QFileInfo(folder).path() + "/" + name(7, 20, 5)));
}

TEST_F(SmartPass, EveryPassSweepsEveryCamerasFoldersWhateverTheirMode) {
  // Camera 1 records continuously now; a cut of its smart days stopped after its first piece took
  // its name, so that footage is there twice. Camera 7 is no longer configured and left a piece
  // whose plan was never written, on a second location.
  const QString other = home.root() + "/rec2";
  const QDate day = TODAY.addDays(-5);
  const QString folder = recordings::day_dir(root, 1, day, Tier::main);
  const QString stray = recordings::day_dir(other, 7, day, Tier::main);
  for (const QString& f : {folder, stray}) QDir().mkpath(f);
  const QString source = recordings::segment_name(at(day, 7, 0), 1), piece = recordings::segment_name(at(day, 7, 0, 30), 1);
  testing::write_file(folder + "/" + source, "source");
  testing::write_file(folder + "/" + piece, "piece");
  testing::write_file(folder + "/.loc-plan-" + source,
                      QStringLiteral(R"({"source": "%1", "pieces": [{"tmp": ".loc-0-%1", "name": "%2"}]})")
                          .arg(source, piece).toStdString());
  const QString stray_source = recordings::segment_name(at(day, 8, 0), 7);
  testing::write_file(stray + "/" + stray_source, "whole");
  testing::write_file(stray + "/.loc-0-" + stray_source, "half");

  EXPECT_EQ(run_once({camera(1, false)}, {root, other}, settings, log::get_logger("korvessa.test"), {}, 20, env), 0);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{piece});
  EXPECT_EQ(QDir(stray).entryList(QDir::Files | QDir::Hidden), QStringList{stray_source});
  const std::vector<std::pair<QString, QString>> want{{source, CUT}, {piece, CUT}};
  EXPECT_EQ(load_state(day), want);
}

// After a pass that ended whole only the smart cameras' folders are swept: a leftover there is
// finished, the folders of a camera recorded whole are not even listed (their leftovers stay for a
// sweep of every camera).
TEST_F(SmartPass, ASweepOfTheSmartCamerasListsOnlyTheirFolders) {
  const QDate day = TODAY.addDays(-3);
  const auto leftover = [&](int number) {
    const QString folder = recordings::day_dir(root, number, day, Tier::main);
    QDir().mkpath(folder);
    const QString source = recordings::segment_name(at(day, 7, 0), number);
    testing::write_file(folder + "/" + source, "whole");
    testing::write_file(folder + "/.loc-0-" + source, "half");
    return folder;
  };
  const QString smart_folder = leftover(2), whole_folder = leftover(3), gone_folder = leftover(9);
  const auto hidden = [](const QString& folder) { return QDir(folder).entryList({".loc-*"}, QDir::Files | QDir::Hidden); };
  // Camera 3 records whole; camera 9 is no longer configured.
  const std::vector<std::shared_ptr<const config::Camera>> cams{camera(2), camera(3, false)};
  run_once(cams, {root}, settings, log::get_logger("korvessa.test"), {}, 20, env, Sweep::smart_cameras);
  EXPECT_TRUE(hidden(smart_folder).isEmpty());
  EXPECT_EQ(hidden(whole_folder).size(), 1);
  EXPECT_EQ(hidden(gone_folder).size(), 1);
  run_once(cams, {root}, settings, log::get_logger("korvessa.test"), {}, 20, env, Sweep::every_camera);
  EXPECT_TRUE(hidden(whole_folder).isEmpty());
  EXPECT_TRUE(hidden(gone_folder).isEmpty());
}

TEST_F(SmartPass, RunRecordsEachOutcome) {
  log::detail::reset_sink();
  settings.smart_keep_hours = 1;
  const QDate day = TODAY;
  some_event(1, at(day, 9, 50));
  // Coverage and sub recording over the morning: only motion decides.
  events::append_watch(1, at(day, 6, 0), at(day, 10, 0));
  for (int h : {6, 7, 8}) recording(1, at(day, h, 0), at(day, h + 1, 0), Tier::sub);
  // No motion at all: deleted without any media tool.
  const QString quiet = recording(1, at(day, 7, 0), at(day, 7, 10));
  // Motion over most of it: kept whole.
  const QString busy = recording(1, at(day, 7, 10), at(day, 7, 20));
  events::Event ev;
  ev.cam = 1;
  ev.start = at(day, 7, 10, 30);
  ev.end = at(day, 7, 19, 0);
  events::append(ev);
  // Motion in a corner: needs a cut, which fails here (fake tools): recorded as an error.
  const QString failing = recording(1, at(day, 7, 20), at(day, 7, 30));
  ev.start = at(day, 7, 25);
  ev.end = at(day, 7, 26);
  events::append(ev);
  settings.smart_keep_hours = 0;
  clock.set_now(QDateTime(day, QTime(10, 15)));

  const QString bin = home.root() + "/bin";
  QDir().mkpath(bin);
  testing::write_script(bin, "ffprobe",
                        "#!/bin/sh\ncase \"$*\" in *format=duration*) echo 600.0;; *) printf '0.000000,K__\\n1.0,___\\n';; esac\n");
  testing::write_script(bin, "ffmpeg", "#!/bin/sh\necho 'Invalid data found when processing input' >&2; exit 1\n");
  testing::PathPrepend path(bin);

  EXPECT_EQ(run_once({camera(1)}, {root}, settings, log::get_logger("korvessa.test"), [] { return true; }, 20, env), 0);
  EXPECT_EQ(run_once({camera(1)}, {root}, settings, log::get_logger("korvessa.test"), {}, 0, env), 0);
  EXPECT_EQ(run_once({camera(1)}, {root}, settings, log::get_logger("korvessa.test"), {}, 20, env), 3);

  const auto state = load_state(day);
  const std::vector<std::pair<QString, QString>> want{{QFileInfo(quiet).fileName(), "deleted"},
                                                      {QFileInfo(busy).fileName(), "keep-all"},
                                                      {QFileInfo(failing).fileName(), "skip:lỗi"}};
  EXPECT_EQ(state, want);
  EXPECT_FALSE(QFile::exists(quiet));
  EXPECT_TRUE(QFile::exists(busy));
  EXPECT_TRUE(QFile::exists(failing));
  EXPECT_EQ(QDir(QFileInfo(failing).path()).entryList({".loc-*"}, QDir::Files | QDir::Hidden), QStringList{});
  const QString log = QString::fromStdString(read_text(home.data() + "/logs/events.log"));
  EXPECT_TRUE(log.contains("ghi thông minh: lỗi khi lọc " + QFileInfo(failing).fileName() +
                           ": Invalid data found when processing input – giữ nguyên"))
      << log.toStdString();
  EXPECT_EQ(run_once({camera(1)}, {root}, settings, log::get_logger("korvessa.test"), {}, 20, env), 0);
  log::detail::reset_sink();
}

TEST_F(SmartPass, AStopKillsACutUnderWayAndRecordsNothing) {
  settings.smart_keep_hours = 0;
  const QDate day = TODAY;
  events::append_watch(1, at(day, 6, 0), at(day, 10, 0));
  recording(1, at(day, 7, 0), at(day, 8, 0), Tier::sub);
  // Motion in a corner of the file: it needs a cut, and the cut hangs.
  const QString file = recording(1, at(day, 7, 20), at(day, 7, 30));
  events::Event ev;
  ev.cam = 1;
  ev.start = at(day, 7, 25);
  ev.end = at(day, 7, 26);
  events::append(ev);
  clock.set_now(QDateTime(day, QTime(10, 15)));

  const QString bin = home.root() + "/bin";
  const QString started = home.root() + "/cut-started";
  QDir().mkpath(bin);
  testing::write_script(bin, "ffprobe",
                        "#!/bin/sh\ncase \"$*\" in *format=duration*) echo 600.0;; *) printf '0.000000,K__\\n1.0,___\\n';; esac\n");
  testing::write_script(bin, "ffmpeg", "#!/bin/sh\ntouch '" + started.toStdString() + "'\nexec sleep 600\n");
  testing::PathPrepend path(bin);

  const auto begun = std::chrono::steady_clock::now();
  const int done = run_once({camera(1)}, {root}, settings, log::get_logger("korvessa.test"),
                            [&] { return QFile::exists(started); }, 20, env);
  EXPECT_EQ(done, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(60));  // not the cut's 600 s
  EXPECT_TRUE(load_state(day).empty());  // filtered again by a later pass
  EXPECT_TRUE(QFile::exists(file));
  EXPECT_EQ(QDir(QFileInfo(file).path()).entryList({".loc-*"}, QDir::Files | QDir::Hidden), QStringList{});
}

}  // namespace
}  // namespace korvessa::smart
