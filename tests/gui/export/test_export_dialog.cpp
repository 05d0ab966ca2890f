#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <fcntl.h>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

#include "core/base/local_time.h"
#include "core/base/process.h"
#include "core/media/exporter.h"
#include "core/media/recordings.h"
#include "core/model/config.h"
#include "core/storage/removable.h"
#include "gui/export/export_dialog.h"
#include "gui/export/export_texts.h"
#include "support/fake_prompt.h"
#include "support/recording_fixture.h"
#include "support/service_recording.h"
#include "support/temp_home.h"
#include "support/x11_helpers.h"

namespace korvessa::gui {
namespace {

using testing::FakePrompter;
using testing::TempHome;
using wall::LocalTime;
namespace text = export_text;
namespace proc = korvessa::process;

// ---------------------------------------------------------------------------------------------
// Helpers

bool wait_until(const std::function<bool()>& done, double seconds) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > seconds * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void set_mtime(const QString& path, LocalTime t) {
  const double epoch = wall::to_epoch(t);
  timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(epoch);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), ts, 0), 0) << path.toStdString();
}

LocalTime whole_seconds_ago(int seconds) {
  const QDateTime now = QDateTime::currentDateTime();
  return wall::to_local(now.addMSecs(-now.time().msec()).addSecs(-seconds));
}

// Recording files of camera `number` as the recorder leaves them, made by ffmpeg from a test
// pattern.
void record_fixture(const QString& root, int number, LocalTime start, int count, int seconds,
                    int width = 320, int height = 240) {
  testing::ClipShape shape;
  shape.width = width;
  shape.height = height;
  testing::write_recordings(root, number, Tier::main, start, count, seconds, shape);
}

// Removable drives for the dialog: folders under a private media base, listed by a private
// mount table that a test rewrites to plug and pull sticks.
class FakeDrives {
 public:
  FakeDrives() {
    removable::detail::set_media_bases({base()});
    removable::detail::set_mount_table(dir_.path() + "/mounts");
    set({});
  }
  ~FakeDrives() {
    removable::detail::set_media_bases({});
    removable::detail::set_mount_table({});
  }
  QString base() const { return dir_.path() + "/media/tester"; }
  QString path(const QString& label) const { return base() + "/" + label; }
  struct Stick {
    QString label, device, fstype;
  };
  // The table lists exactly these sticks (their folders are made).
  void set(const std::vector<Stick>& sticks) {
    std::string table = "/dev/root / ext4 rw 0 0\n";
    for (const auto& s : sticks) {
      QDir().mkpath(path(s.label));
      table += (s.device + " " + path(s.label) + " " + s.fstype + " rw 0 0\n").toStdString();
    }
    testing::write_file(dir_.path() + "/mounts", table);
  }

 private:
  QTemporaryDir dir_;
};

std::shared_ptr<config::Camera> cam(int n, const QString& name = {}, bool enabled = true) {
  auto c = std::make_shared<config::Camera>(n);
  c->name = name;
  c->enabled = enabled;
  return c;
}

QStringList entries(QComboBox* combo) {
  QStringList out;
  for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
  return out;
}

QString read_text(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool has_temp_folder(const QString& folder) {
  return !QDir(folder).entryList({".korvessa-xuat-*"}, QDir::AllEntries | QDir::Hidden).isEmpty();
}

// A configuration with its own recordings folder, and a dialog over it.
struct Fixture {
  TempHome home;
  FakeDrives drives;
  config::Config cfg;
  std::shared_ptr<FakePrompter> prompter = std::make_shared<FakePrompter>();
  QString root = home.root() + "/rec";

  Fixture() {
    cfg.settings.recordings_dir = root;
    QDir().mkpath(root);
    cfg.cameras = {cam(1, "Cổng"), cam(2)};
  }
  // A listing of the drives still on the pool reads the private mount table: it ends before the
  // table goes.
  ~Fixture() { wait_until([] { return pending_tasks() == 0; }, 30); }
  std::unique_ptr<ExportDialog> open(std::vector<int> numbers, LocalTime a, LocalTime b,
                                     ExportPlanner planner = {}, DriveLister drives = {}) {
    return std::make_unique<ExportDialog>(cfg, numbers, wall::to_qdatetime(a), wall::to_qdatetime(b),
                                          nullptr, prompter, std::move(planner), std::move(drives));
  }
};

// Waits for the drives (listed on the pool) to have answered.
[[nodiscard]] bool drives_listed(const ExportDialog& dlg) {
  return wait_until([&] { return !dlg.reading_drives(); }, 30);
}

// Waits for the estimate of the current choice (made on the pool) to be shown.
[[nodiscard]] bool settle(const ExportDialog& dlg) {
  return wait_until([&] { return dlg.info()->text() != text::WORKING; }, 30);
}

// What the calls of a gate share: each call records its thread and waits until the test lets it
// through. The state outlives the test's scope (a pool thread may still be inside).
struct GateState {
  std::mutex mu;
  std::condition_variable cv;
  int permits = 0;
  bool open = false;
  std::vector<std::thread::id> threads;
  // Under `lock`.
  void pass(std::unique_lock<std::mutex>& lock) {
    threads.push_back(std::this_thread::get_id());
    cv.wait(lock, [&] { return open || permits > 0; });
    if (!open) --permits;
  }
};

template <class State>
class Gate {
 public:
  ~Gate() { open_all(); }
  void let_through(int calls) {
    std::lock_guard lock(st_->mu);
    st_->permits += calls;
    st_->cv.notify_all();
  }
  void open_all() {
    std::lock_guard lock(st_->mu);
    st_->open = true;
    st_->cv.notify_all();
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(st_->mu);
    return st_->threads;
  }

 protected:
  std::shared_ptr<State> st_ = std::make_shared<State>();
};

struct PlanState : GateState {
  bool recorded = true;
  bool real = false;
  std::vector<int> numbers;
};

// A recording of 130 s that the gate's pieces stand on: the estimate counts what a file shows.
const QString& long_recording() {
  static QTemporaryDir dir;
  static const QString path = [] {
    testing::ClipShape flat{64, 48, QStringLiteral("libx264"), false, QStringLiteral("color=c=0x808080")};
    return testing::write_recordings(dir.path(), 9, Tier::main, wall::local_time(QDate(2026, 1, 5), 8, 0, 0), 1,
                                     130, flat)
        .value(0);
  }();
  return path;
}

// A planner that stops at every call until the test lets it through, and records each call's
// camera and thread.
class PlanGate : public Gate<PlanState> {
 public:
  ExportPlanner planner() {
    long_recording();
    return [st = st_](const QStringList& roots, int number, LocalTime a, LocalTime b) {
      std::unique_lock lock(st->mu);
      st->numbers.push_back(number);
      st->pass(lock);
      if (st->real) {
        lock.unlock();
        return exporting::plan(roots, number, a, b);
      }
      std::vector<exporting::Piece> pieces;
      if (st->recorded) {  // the whole stretch, 1 MiB a minute
        exporting::Piece p;
        p.path = long_recording();
        p.start = a;
        p.duration = wall::seconds_between(a, b);
        p.size = static_cast<std::int64_t>(p.duration / 60 * 1048576);
        pieces.push_back(p);
      }
      return pieces;
    };
  }
  void set_recorded(bool on) {
    std::lock_guard lock(st_->mu);
    st_->recorded = on;
  }
  // The real plan of the recording folders, once let through.
  void use_real_plan() {
    std::lock_guard lock(st_->mu);
    st_->real = true;
  }
  std::vector<int> numbers() const {
    std::lock_guard lock(st_->mu);
    return st_->numbers;
  }
};

struct DriveState : GateState {
  std::vector<removable::Drive> drives;
};

// A drive lister that stops at every call until the test lets it through; each call answers with
// the sticks set when it began, as a read of the mount table would.
class DriveGate : public Gate<DriveState> {
 public:
  DriveLister lister() {
    return [st = st_] {
      std::unique_lock lock(st->mu);
      const auto answer = st->drives;
      st->pass(lock);
      return answer;
    };
  }
  void set(const QStringList& labels) {
    std::lock_guard lock(st_->mu);
    st_->drives.clear();
    for (const auto& l : labels)
      st_->drives.push_back({"/media/tester/" + l, l, "/dev/sdb1", "exfat", std::int64_t{1} << 34, true});
  }
  size_t calls() const { return threads().size(); }
};

// ---------------------------------------------------------------------------------------------
// Texts

TEST(ExportTexts, SizesAndDurations) {
  const double G = 1073741824.0, M = 1048576.0;
  const std::pair<double, const char*> sizes[] = {
      {0, "0 MB"},          {300 * M, "300 MB"},  {G - 1, "1024 MB"}, {G, "1.0 GB"},
      {1.5 * G, "1.5 GB"},  {2.5 * M, "2 MB"},    {3.5 * M, "4 MB"},   {15262000000, "14.2 GB"},
  };
  for (const auto& [n, want] : sizes) EXPECT_EQ(text::gb(n), QString(want)) << n;
  const std::pair<double, const char*> durations[] = {
      {0, "0 phút 00 giây"},     {59.9, "0 phút 59 giây"},  {125, "2 phút 05 giây"},
      {3600, "1 giờ 00 phút"},   {7199, "1 giờ 59 phút"},   {90000, "25 giờ 00 phút"},
  };
  for (const auto& [s, want] : durations) EXPECT_EQ(text::dur(s), QString(want)) << s;
}

TEST(ExportTexts, EstimateOfTheWorkedExample) {
  // CAM01 with 1 h 30 min of main recording (2,000,000,000 bytes), CAM03 with none.
  const std::vector<text::CameraPlanSummary> cams = {
      {"CAM01", 5400, 2000000000, true, false},
      {"CAM03", 0, 0, false, false},
  };
  auto e = text::estimate(cams, false, 5000000000);
  EXPECT_EQ(e.text, "• CAM01: 1 giờ 30 phút có hình<br>• CAM03: không có bản ghi"
                    "<br>Dung lượng ước tính: <b>1.9 GB</b> · nơi lưu còn trống 4.7 GB");
  EXPECT_TRUE(e.can_start);

  e = text::estimate(cams, true, 5000000000);
  EXPECT_EQ(e.text, "• CAM01: 1 giờ 30 phút có hình<br>• CAM03: không có bản ghi"
                    "<br>Dung lượng ước tính: <b>2.4 GB</b> · nơi lưu còn trống 4.7 GB"
                    "<br>Thời gian chèn giờ ước tính: khoảng 45 phút 00 giây");
  EXPECT_TRUE(e.can_start);

  e = text::estimate(cams, false, 1000000000);
  EXPECT_EQ(e.text, "• CAM01: 1 giờ 30 phút có hình<br>• CAM03: không có bản ghi"
                    "<br>Dung lượng ước tính: <b>1.9 GB</b> · nơi lưu còn trống 954 MB"
                    "<br>⚠ <b>Không đủ chỗ trống.</b>");
  EXPECT_FALSE(e.can_start);
}

TEST(ExportTexts, EstimateEdgesAndRangeRules) {
  EXPECT_EQ(text::estimate({}, true, 100).text, "Chưa chọn camera.");
  EXPECT_FALSE(text::estimate({}, true, 100).can_start);

  const auto none = text::estimate({{"CAM01", 0, 0, false, false}, {"7", 0, 0, false, false}}, false, 1);
  EXPECT_EQ(none.text, "• CAM01: không có bản ghi<br>• 7: không có bản ghi");
  EXPECT_FALSE(none.can_start);

  const text::CameraPlanSummary sub{"CAM02", 65, 1000, true, true};
  EXPECT_TRUE(text::estimate({sub}, false, 1000).text.startsWith(
      "• CAM02: 1 phút 05 giây có hình (có đoạn chỉ còn bản nhẹ)<br>"));
  EXPECT_TRUE(text::estimate({sub}, false, 1000).can_start);   // exactly the free space
  EXPECT_FALSE(text::estimate({sub}, false, 999).can_start);   // one byte more than free
  EXPECT_TRUE(text::estimate({sub}, false, 999).text.endsWith("<br>⚠ <b>Không đủ chỗ trống.</b>"));

  const std::pair<double, const char*> spans[] = {
      {0, "⚠ Giờ kết thúc phải sau giờ bắt đầu."}, {-5, "⚠ Giờ kết thúc phải sau giờ bắt đầu."},
      {86400, ""}, {86401, "⚠ Mỗi lần xuất tối đa 24 giờ."}, {1, ""},
  };
  for (const auto& [span, want] : spans)
    EXPECT_EQ(text::range_problem(span).value_or(QString()), QString(want)) << span;
}

TEST(ExportTexts, ResultMessageShowsEachNoteOnceInOrder) {
  EXPECT_EQ(text::result_message(3, 300 * 1048576LL, "/media/an/USB/Korvessa-xuat-video",
                                 {"CAM01: thiếu 2 phút", "CAM02: không có tiếng", "CAM01: thiếu 2 phút"}),
            "✅ Đã xuất 3 file (300 MB) vào /media/an/USB/Korvessa-xuat-video"
            "\nℹ CAM01: thiếu 2 phút\nℹ CAM02: không có tiếng");
  EXPECT_EQ(text::result_message(0, 0, "/x", {}), "✅ Đã xuất 0 file (0 MB) vào /x");
}

// Each camera under the heading of what happened to it; a run where every camera was written
// whole needs no list.
TEST(ExportTexts, ResultListsEachCameraUnderItsOutcome) {
  using C = text::CameraResult;
  const C whole{"CAM01", 2, 0, std::nullopt, 3725}, holed{"CAM02", 1, 1, std::nullopt, 65.9},
      part{"CAM03", 1, 0, QString("ổ đích đã đầy"), 12}, none{"CAM04", 0, 0, QString("lỗi đọc/ghi ổ đĩa")};
  const QString head = "✅ Đã xuất 4 file (1 MB) vào /x";
  const struct {
    std::vector<C> cameras;
    QString want;
  } cases[] = {
      {{whole}, head},
      {{whole, whole}, head},
      {{holed, whole, none, part},
       head + "\nĐã xuất đủ:\n• CAM01: 2 file, 1 giờ 02 phút có hình"
              "\nĐã xuất, có chỗ không có hình:\n• CAM02: 1 file, 1 phút 05 giây có hình"
              "\n⚠ Chỉ xuất được một phần:\n• CAM03: 1 file, 0 phút 12 giây có hình, rồi dừng – ổ đích đã đầy"
              "\n⚠ Không xuất được:\n• CAM04: lỗi đọc/ghi ổ đĩa"},
      {{part}, head + "\n⚠ Chỉ xuất được một phần:\n• CAM03: 1 file, 0 phút 12 giây có hình, rồi dừng – ổ đích đã đầy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::result_message(4, 1048576, "/x", {"CAM02: có 1 chỗ không có hình"}, c.cameras),
              c.want + "\nℹ CAM02: có 1 chỗ không có hình");
  }
  EXPECT_EQ(text::nothing_written({none, {"CAM05", 0, 0, QString("ổ đích đã đầy")}}),
            "Không xuất được:\n• CAM04: lỗi đọc/ghi ổ đĩa\n• CAM05: ổ đích đã đầy");
  EXPECT_EQ(text::estimate({{"CAM01", 0, 0, false, false, true}}, false, 1).text,
            "• CAM01: bản ghi hỏng, không đọc được hình");
}

// ---------------------------------------------------------------------------------------------
// Construction, destinations, estimate

TEST(ExportDialogConstruction, ListsEveryCameraAndStartsIdle) {
  Fixture f;
  f.cfg.cameras = {cam(1, "Cổng"), cam(2, {}, false), cam(3, "Kho")};
  f.cfg.settings.export_burn_time = false;
  const LocalTime start = whole_seconds_ago(600);
  const LocalTime future = whole_seconds_ago(-7200);
  auto dlg = f.open({3, 99}, start, future);

  EXPECT_EQ(dlg->windowTitle(), "Xuất đoạn video");
  ASSERT_EQ(dlg->cam_list()->count(), 3);  // the disabled camera too; 99 adds nothing
  EXPECT_EQ(dlg->cam_list()->item(0)->text(), "CAM01 - Cổng");
  EXPECT_EQ(dlg->cam_list()->item(1)->text(), "CAM02");
  EXPECT_EQ(dlg->numbers(), std::vector<int>{3});
  EXPECT_EQ(dlg->from_edit()->displayFormat(), "dd/MM/yyyy  HH:mm:ss");
  EXPECT_EQ(dlg->from_edit()->dateTime(), wall::to_qdatetime(start));
  // A later end is held to the moment the dialog was made.
  EXPECT_LE(dlg->to_edit()->dateTime(), QDateTime::currentDateTime());
  EXPECT_GT(dlg->to_edit()->dateTime(), QDateTime::currentDateTime().addSecs(-60));
  EXPECT_FALSE(dlg->burn()->isChecked());
  EXPECT_EQ(dlg->bar()->maximum(), 1000);
  for (QWidget* w : std::initializer_list<QWidget*>{dlg->bar(), dlg->cancel_btn(), dlg->open_btn(),
                                                    dlg->eject_btn()})
    EXPECT_TRUE(w->isHidden());
  EXPECT_EQ(dlg->status()->objectName(), "ResultLine");  // readable in every theme
  EXPECT_TRUE(dlg->status()->text().isEmpty());
  EXPECT_TRUE(dlg->usb_timer()->isActive());
  EXPECT_EQ(dlg->usb_timer()->interval(), 3000);
  // CAM03 has nothing recorded.
  ASSERT_TRUE(settle(*dlg));
  EXPECT_EQ(dlg->info()->text(), "• CAM03: không có bản ghi");
  EXPECT_FALSE(dlg->start_btn()->isEnabled());

  // Escape and "Đóng" both end the modal run through one close, without a question when idle.
  QTimer::singleShot(0, dlg.get(), [&] { dlg->reject(); });
  EXPECT_EQ(dlg->exec(), QDialog::Rejected);
  EXPECT_FALSE(dlg->usb_timer()->isActive());
  QTimer::singleShot(0, dlg.get(), [&] { dlg->close_btn()->click(); });
  EXPECT_EQ(dlg->exec(), QDialog::Rejected);
  EXPECT_TRUE(f.prompter->boxes.empty());
}

TEST(ExportDialogDestinations, DrivesComeFirstAndTheChoiceFollowsPlugsAndPulls) {
  Fixture f;
  const LocalTime a = whole_seconds_ago(600);
  const QString local = QDir(f.home.root()).filePath("Videos/Korvessa");

  // No stick: this computer, then the another-folder entry.
  auto dlg = f.open({1}, a, whole_seconds_ago(0));
  ASSERT_TRUE(drives_listed(*dlg));
  EXPECT_EQ(entries(dlg->dest_combo()),
            (QStringList{"💻 Máy này – " + local, "📁 Chọn thư mục khác…"}));
  EXPECT_EQ(dlg->dest_root(), local);
  EXPECT_EQ(dlg->dest(), local + "/Korvessa-xuat-video");
  EXPECT_FALSE(dlg->is_usb());

  // Two sticks plugged in: listed within a poll, the choice stays on this computer.
  f.drives.set({{"DATA", "/dev/sdb1", "vfat"}, {"BIG", "/dev/sdc1", "exfat"}});
  dlg->watch_drives();
  ASSERT_TRUE(drives_listed(*dlg));
  const QStringList listed = entries(dlg->dest_combo());
  ASSERT_EQ(listed.size(), 4);
  EXPECT_TRUE(listed[0].startsWith("🔌 USB «DATA» – trống ")) << listed[0].toStdString();
  EXPECT_TRUE(listed[0].endsWith(" (FAT32: tự chia file < 4 GB)"));
  EXPECT_TRUE(listed[1].startsWith("🔌 USB «BIG» – trống "));
  EXPECT_FALSE(listed[1].contains("FAT32"));
  EXPECT_EQ(dlg->dest_root(), local);

  // The second stick chosen, the first pulled: the second stays chosen.
  dlg->dest_combo()->setCurrentIndex(1);
  EXPECT_TRUE(dlg->is_usb());
  f.drives.set({{"BIG", "/dev/sdc1", "exfat"}});
  dlg->watch_drives();
  ASSERT_TRUE(drives_listed(*dlg));
  EXPECT_EQ(dlg->dest_combo()->count(), 3);
  EXPECT_EQ(dlg->dest_root(), f.drives.path("BIG"));

  // The chosen stick pulled: this computer is chosen and the estimate is made afresh.
  f.drives.set({});
  dlg->watch_drives();
  ASSERT_TRUE(drives_listed(*dlg));
  EXPECT_EQ(dlg->dest_root(), local);
  EXPECT_TRUE(f.prompter->boxes.empty());
}

TEST(ExportDialogDestinations, AnotherFolderGetsItsOwnEntry) {
  Fixture f;
  f.drives.set({{"DATA", "/dev/sdb1", "vfat"}});
  auto dlg = f.open({1}, whole_seconds_ago(600), whole_seconds_ago(0));
  ASSERT_TRUE(drives_listed(*dlg));
  EXPECT_EQ(dlg->dest_root(), f.drives.path("DATA"));  // a mounted stick is chosen first

  // A folder inside the stick: its own entry, chosen, and no USB for the eject.
  const QString inner = f.drives.path("DATA") + "/inner";
  QDir().mkpath(inner);
  f.prompter->directory = inner;
  dlg->dest_combo()->setCurrentIndex(dlg->dest_combo()->count() - 1);
  ASSERT_EQ(f.prompter->boxes.size(), 1u);
  EXPECT_EQ(f.prompter->boxes[0].title, "Chọn thư mục lưu video");
  EXPECT_EQ(f.prompter->boxes[0].text, f.home.root());
  EXPECT_EQ(entries(dlg->dest_combo()).value(2), "📁 " + inner);
  EXPECT_EQ(entries(dlg->dest_combo()).last(), "📁 Chọn thư mục khác…");
  EXPECT_EQ(dlg->dest(), inner + "/Korvessa-xuat-video");
  EXPECT_FALSE(dlg->is_usb());

  // The folder picker cancelled: the first entry (the stick) is chosen, the folder stays listed.
  f.prompter->directory.clear();
  dlg->dest_combo()->setCurrentIndex(dlg->dest_combo()->count() - 1);
  EXPECT_EQ(dlg->dest_root(), f.drives.path("DATA"));
  EXPECT_EQ(entries(dlg->dest_combo()).value(2), "📁 " + inner);

  // The picked folder is the stick's own mount point: the stick's entry, listed first, wins.
  f.prompter->directory = f.drives.path("DATA");
  dlg->dest_combo()->setCurrentIndex(dlg->dest_combo()->count() - 1);
  EXPECT_EQ(dlg->dest_combo()->currentIndex(), 0);
  EXPECT_TRUE(dlg->is_usb());
}

// Listing the drives asks each for its free space, which a stick that stops answering holds: it
// is made on the pool while the dialog keeps turning, one listing at a time, and an answer that a
// later request overtook is never shown.
TEST(ExportDialogDestinations, DrivesAreListedOffTheGuiThreadOneAtATime) {
  Fixture f;
  DriveGate gate;
  gate.set({"DATA"});
  const QString local = QDir(f.home.root()).filePath("Videos/Korvessa");
  auto dlg = f.open({1}, whole_seconds_ago(600), whole_seconds_ago(0), {}, gate.lister());
  dlg->usb_timer()->stop();  // the polls are made by hand here
  ASSERT_TRUE(wait_until([&] { return gate.calls() == 1; }, 10));

  // Held: the window turns, this computer is offered, the estimate waits for the destination and
  // a poll starts no second listing.
  int ticks = 0;
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
  beat.start(10);
  wait_until([] { return false; }, 0.3);
  EXPECT_GE(ticks, 2);
  EXPECT_TRUE(dlg->reading_drives());
  EXPECT_EQ(entries(dlg->dest_combo()), (QStringList{"💻 Máy này – " + local, "📁 Chọn thư mục khác…"}));
  EXPECT_EQ(dlg->info()->text(), text::WORKING);
  EXPECT_FALSE(dlg->start_btn()->isEnabled());
  dlg->watch_drives();
  wait_until([] { return false; }, 0.1);
  EXPECT_EQ(gate.calls(), 1u);

  // The answer: the stick is listed first and chosen, and the estimate is made for it.
  gate.let_through(1);
  ASSERT_TRUE(drives_listed(*dlg));
  EXPECT_EQ(dlg->dest_root(), "/media/tester/DATA");
  EXPECT_TRUE(dlg->is_usb());
  ASSERT_TRUE(settle(*dlg));
  EXPECT_EQ(dlg->info()->text(), "• CAM01: không có bản ghi");

  // A poll finds BIG plugged in, which is pulled before its answer; the refresh meanwhile waits
  // for that listing, drops its answer and lists again.
  gate.set({"DATA", "BIG"});
  dlg->watch_drives();
  ASSERT_TRUE(wait_until([&] { return gate.calls() == 2; }, 10));
  gate.set({"DATA"});
  dlg->fill_destinations();
  EXPECT_EQ(gate.calls(), 2u);
  gate.let_through(1);
  ASSERT_TRUE(wait_until([&] { return gate.calls() == 3; }, 10));
  QCoreApplication::processEvents();
  EXPECT_EQ(dlg->dest_combo()->count(), 3) << entries(dlg->dest_combo()).join(" | ").toStdString();
  EXPECT_TRUE(dlg->reading_drives());
  gate.let_through(1);
  ASSERT_TRUE(drives_listed(*dlg));
  EXPECT_EQ(dlg->dest_combo()->count(), 3);
  EXPECT_EQ(dlg->dest_root(), "/media/tester/DATA");
  for (const auto& id : gate.threads()) EXPECT_NE(id, std::this_thread::get_id());

  // A folder the operator picks before the first answer stays chosen when the stick comes in.
  DriveGate later;
  later.set({"DATA"});
  auto second = f.open({1}, whole_seconds_ago(600), whole_seconds_ago(0), {}, later.lister());
  ASSERT_TRUE(wait_until([&] { return later.calls() == 1; }, 10));
  const QString picked = f.home.root() + "/chon";
  QDir().mkpath(picked);
  f.prompter->directory = picked;
  second->dest_combo()->setCurrentIndex(second->dest_combo()->count() - 1);
  EXPECT_EQ(second->dest_root(), picked);
  ASSERT_TRUE(settle(*second));  // the estimate for the folder picked does not wait for the drives
  EXPECT_TRUE(second->reading_drives());
  later.let_through(1);
  ASSERT_TRUE(drives_listed(*second));
  EXPECT_TRUE(entries(second->dest_combo()).value(0).startsWith("🔌 USB «DATA»"));
  EXPECT_EQ(second->dest_root(), picked);

  // A drive listing that never answers holds the first estimate only for a while; this computer
  // stays chosen when the drives answer at last.
  DriveGate stuck;
  stuck.set({"DATA"});
  auto third = f.open({1}, whole_seconds_ago(600), whole_seconds_ago(0), {}, stuck.lister());
  ASSERT_TRUE(wait_until([&] { return stuck.calls() == 1; }, 10));
  ASSERT_TRUE(wait_until([&] { return third->info()->text() != text::WORKING; }, FIRST_DRIVES_WAIT_MS / 1000.0 + 10));
  EXPECT_TRUE(third->reading_drives());
  EXPECT_EQ(third->dest_root(), local);
  EXPECT_EQ(third->info()->text(), "• CAM01: không có bản ghi");
  stuck.let_through(1);
  ASSERT_TRUE(drives_listed(*third));
  EXPECT_TRUE(entries(third->dest_combo()).value(0).startsWith("🔌 USB «DATA»"));
  EXPECT_EQ(third->dest_root(), local);
}

TEST(ExportDialogEstimate, CountsRecordedFilesAndGuardsTheRange) {
  Fixture f;
  // CAM01: two files of 60 s on the main recording; CAM02: one file that is no recording.
  const LocalTime a = whole_seconds_ago(3600);
  record_fixture(f.root, 1, a, 2, 60, 64, 48);
  const QString dir = recordings::day_dir(f.root, 2, wall::date_of(a));
  QDir().mkpath(dir);
  const QString file = dir + "/" + recordings::segment_name(a, 2);
  testing::write_file(file, std::string(1048576, 'x'));
  set_mtime(file, a + std::chrono::seconds(60));
  auto dlg = f.open({1, 2}, a, a + std::chrono::seconds(120));
  dlg->burn()->setChecked(false);
  ASSERT_TRUE(settle(*dlg));
  const QStringList lines = dlg->info()->text().split("<br>");
  ASSERT_EQ(lines.size(), 3) << dlg->info()->text().toStdString();
  EXPECT_EQ(lines[0], "• CAM01: 2 phút 00 giây có hình");
  // Its megabyte is not promised: the size is CAM01's files alone.
  EXPECT_EQ(lines[1], "• CAM02: bản ghi hỏng, không đọc được hình");
  qint64 cam01_bytes = 0;
  for (const QFileInfo& fi : QDir(recordings::day_dir(f.root, 1, wall::date_of(a))).entryInfoList(QDir::Files))
    cam01_bytes += fi.size();
  EXPECT_TRUE(lines[2].startsWith("Dung lượng ước tính: <b>" + text::gb(static_cast<double>(cam01_bytes)) + "</b>"))
      << lines[2].toStdString();
  EXPECT_FALSE(lines[2].startsWith("Dung lượng ước tính: <b>" + text::gb(static_cast<double>(cam01_bytes + 1048576)) + "</b>"))
      << lines[2].toStdString();
  EXPECT_TRUE(dlg->start_btn()->isEnabled());

  dlg->burn()->setChecked(true);
  ASSERT_TRUE(settle(*dlg));
  EXPECT_TRUE(dlg->info()->text().contains("<br>Thời gian chèn giờ ước tính: khoảng 1 phút 00 giây"));

  dlg->to_edit()->setDateTime(dlg->from_edit()->dateTime());
  EXPECT_EQ(dlg->info()->text(), "⚠ Giờ kết thúc phải sau giờ bắt đầu.");
  EXPECT_FALSE(dlg->start_btn()->isEnabled());
  dlg->from_edit()->setDateTime(dlg->to_edit()->dateTime().addSecs(-86401));
  EXPECT_EQ(dlg->info()->text(), "⚠ Mỗi lần xuất tối đa 24 giờ.");

  dlg->from_edit()->setDateTime(wall::to_qdatetime(a));
  dlg->to_edit()->setDateTime(wall::to_qdatetime(a + std::chrono::seconds(120)));
  ASSERT_TRUE(settle(*dlg));
  EXPECT_TRUE(dlg->start_btn()->isEnabled());
  for (int i = 0; i < dlg->cam_list()->count(); ++i)
    dlg->cam_list()->item(i)->setCheckState(Qt::Unchecked);
  ASSERT_TRUE(settle(*dlg));
  EXPECT_FALSE(dlg->start_btn()->isEnabled());
  EXPECT_EQ(dlg->info()->text(), "Chưa chọn camera.");
}

// The estimate walks folders and reads files: made on the pool while the dialog keeps turning,
// "Đang tính…" meanwhile, the start refused until the answer for the choice shown is in, and an
// answer for an earlier choice never shown.
TEST(ExportDialogEstimate, IsMadeOffTheGuiThreadAndOnlyTheNewestChoiceCounts) {
  Fixture f;
  PlanGate gate;
  const LocalTime a = whole_seconds_ago(3600);
  auto dlg = f.open({1}, a, a + std::chrono::seconds(120), gate.planner());
  ASSERT_TRUE(wait_until([&] { return !gate.numbers().empty(); }, 10));
  EXPECT_EQ(dlg->info()->text(), text::WORKING);
  EXPECT_FALSE(dlg->start_btn()->isEnabled());
  int ticks = 0;
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&] { ++ticks; });
  beat.start(10);
  wait_until([] { return false; }, 0.3);
  EXPECT_GE(ticks, 2);  // the event loop turns while the plan is held
  dlg->start();         // Enter while working: nothing starts
  EXPECT_FALSE(dlg->running());

  // CAM02 ticked while CAM01 alone is being planned: that answer is dropped and the newest
  // choice is planned once it is out of the way.
  dlg->cam_list()->item(1)->setCheckState(Qt::Checked);
  EXPECT_EQ(dlg->info()->text(), text::WORKING);
  const size_t before = gate.numbers().size();
  gate.let_through(static_cast<int>(before));
  ASSERT_TRUE(wait_until([&] { return gate.numbers().size() > before; }, 10));
  QCoreApplication::processEvents();
  EXPECT_EQ(dlg->info()->text(), text::WORKING);
  EXPECT_FALSE(dlg->start_btn()->isEnabled());
  EXPECT_FALSE(dlg->estimate_ready());

  gate.let_through(2);
  ASSERT_TRUE(settle(*dlg));
  const QStringList lines = dlg->info()->text().split("<br>");
  ASSERT_GE(lines.size(), 3) << dlg->info()->text().toStdString();
  EXPECT_EQ(lines[0], "• CAM01: 2 phút 00 giây có hình");
  EXPECT_EQ(lines[1], "• CAM02: 2 phút 00 giây có hình");
  EXPECT_TRUE(dlg->start_btn()->isEnabled());
  EXPECT_TRUE(dlg->estimate_ready());

  // A range warning while a plan is held stays when that plan's answer comes in.
  dlg->cam_list()->item(1)->setCheckState(Qt::Unchecked);
  ASSERT_TRUE(wait_until([&] { return gate.numbers().size() == before + 3; }, 10));
  dlg->to_edit()->setDateTime(dlg->from_edit()->dateTime());
  gate.let_through(1);
  ASSERT_TRUE(wait_until([] { return pending_tasks() == 0; }, 10));
  EXPECT_EQ(dlg->info()->text(), "⚠ Giờ kết thúc phải sau giờ bắt đầu.");
  EXPECT_FALSE(dlg->start_btn()->isEnabled());

  for (const auto& id : gate.threads()) EXPECT_NE(id, std::this_thread::get_id());
}

// The estimate's lines come and go with the choice; the dialog keeps its size and its fields
// their places, so a date being set never moves under the pointer.
TEST(ExportDialogEstimate, TheDialogKeepsItsSizeAsTheEstimateChanges) {
  Fixture f;
  for (int n = 3; n <= 8; ++n) f.cfg.cameras.push_back(cam(n));
  PlanGate gate;
  gate.open_all();
  const LocalTime a = whole_seconds_ago(3600);
  auto dlg = f.open({1}, a, a + std::chrono::seconds(120), gate.planner());
  dlg->burn()->setChecked(false);
  dlg->show();
  ASSERT_TRUE(settle(*dlg));
  wait_until([] { return false; }, 0.1);
  const QSize size = dlg->size();
  const QPoint to_at = dlg->to_edit()->mapTo(dlg.get(), QPoint());
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"seven more cameras", [&] { for (int i = 1; i < 8; ++i) dlg->cam_list()->item(i)->setCheckState(Qt::Checked); }},
      {"the time drawn in", [&] { dlg->burn()->setChecked(true); }},
      {"an end before the start", [&] { dlg->to_edit()->setDateTime(dlg->from_edit()->dateTime().addSecs(-60)); }},
      {"no camera", [&] {
         dlg->to_edit()->setDateTime(wall::to_qdatetime(a + std::chrono::seconds(120)));
         for (int i = 0; i < 8; ++i) dlg->cam_list()->item(i)->setCheckState(Qt::Unchecked);
       }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    change();
    ASSERT_TRUE(settle(*dlg));
    wait_until([] { return false; }, 0.1);
    EXPECT_EQ(dlg->size(), size) << dlg->info()->text().toStdString();
    EXPECT_EQ(dlg->to_edit()->mapTo(dlg.get(), QPoint()), to_at);
  }
}

// A click into the from or to field picks the part under the pointer, and digits typed there
// replace it: a shop owner clicks on the hour and types "0830", not the arrow keys 600 times.
TEST(ExportDialogEstimate, DigitsTypedIntoATimeFieldReplaceThePartClicked) {
  Fixture f;
  // Two days back, so that 08:30 of that day is before the fields' maximum (now) at any hour.
  const LocalTime a = whole_seconds_ago(2 * 86400);
  auto dlg = f.open({1}, a, a + std::chrono::seconds(7200));
  dlg->show();
  for (QDateTimeEdit* edit : {dlg->from_edit(), dlg->to_edit()}) {
    SCOPED_TRACE(edit == dlg->from_edit() ? "from" : "to");
    const QDateTime before = edit->dateTime();
    QLineEdit* line = edit->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    // Between the two digits of the hour ("dd/MM/yyyy  H|H:mm:ss").
    const QPoint at(line->fontMetrics().horizontalAdvance(edit->text().left(13)) + 2, line->height() / 2);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent click(type, QPointF(at), QPointF(line->mapToGlobal(at)), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(line, &click);
    }
    ASSERT_EQ(edit->currentSection(), QDateTimeEdit::HourSection);
    for (const QChar c : QStringLiteral("0830")) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_0 + (c.unicode() - u'0'), Qt::NoModifier, QString(c));
      QApplication::sendEvent(edit, &key);
    }
    EXPECT_EQ(edit->dateTime(), QDateTime(before.date(), QTime(8, 30, before.time().second())))
        << edit->text().toStdString();
  }
}

// The run plans the cameras chosen when it starts, on the pool: recordings gone since the
// estimate are not exported from a stale plan, and the operator is told there is nothing.
TEST(ExportDialogEstimate, TheRunPlansTheChoiceAfreshOffTheGuiThread) {
  Fixture f;
  PlanGate gate;
  gate.open_all();
  const LocalTime a = whole_seconds_ago(3600);
  auto dlg = f.open({1, 2}, a, a + std::chrono::seconds(120), gate.planner());
  ASSERT_TRUE(settle(*dlg));
  ASSERT_TRUE(dlg->start_btn()->isEnabled()) << dlg->info()->text().toStdString();
  const size_t estimated = gate.numbers().size();
  gate.set_recorded(false);  // the recordings were removed after the estimate
  dlg->start();
  EXPECT_TRUE(dlg->running());
  ASSERT_TRUE(wait_until([&] { return !dlg->running(); }, 30));
  EXPECT_EQ(gate.numbers().size(), estimated + 2);
  EXPECT_EQ(gate.numbers().back(), 2);
  ASSERT_EQ(f.prompter->boxes.size(), 1u);
  EXPECT_EQ(f.prompter->boxes[0].text, "Không xuất được:\nKhông có bản ghi trong khoảng thời gian này");
  EXPECT_FALSE(QDir(f.home.root() + "/Videos/Korvessa/Korvessa-xuat-video").exists());
  for (const auto& id : gate.threads()) EXPECT_NE(id, std::this_thread::get_id());
}

// ---------------------------------------------------------------------------------------------
// Runs on real recordings with the real ffmpeg

// A recording file of camera `number` from `start`, `seconds` long, that is no video: ffmpeg
// refuses it.
void write_no_video(const QString& root, int number, LocalTime start, int seconds) {
  const QString dir = recordings::day_dir(root, number, wall::date_of(start));
  QDir().mkpath(dir);
  const QString file = dir + "/" + recordings::segment_name(start, number);
  testing::write_file(file, std::string(4096, 'x'));
  set_mtime(file, start + std::chrono::seconds(seconds));
}

class ExportDialogRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (proc::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  }
};

TEST_F(ExportDialogRun, ProgressBarReachesItsEndAndTheChoiceIsRemembered) {
  Fixture f;
  const LocalTime a = whole_seconds_ago(1800);
  record_fixture(f.root, 1, a, 3, 4);
  f.cfg.settings.export_burn_time = true;
  f.cfg.save();
  auto dlg = f.open({1, 2}, a, a + std::chrono::seconds(12));
  dlg->burn()->setChecked(false);
  dlg->show();
  ASSERT_TRUE(settle(*dlg));
  ASSERT_TRUE(dlg->start_btn()->isEnabled()) << dlg->info()->text().toStdString();
  wait_until([] { return false; }, 0.1);
  const QSize size = dlg->size();
  const QPoint close_at = dlg->close_btn()->mapTo(dlg.get(), QPoint());
  const QPoint to_at = dlg->to_edit()->mapTo(dlg.get(), QPoint());

  std::vector<int> bar_values;
  QObject::connect(dlg->bar(), &QProgressBar::valueChanged, [&](int v) { bar_values.push_back(v); });
  dlg->start();
  EXPECT_TRUE(dlg->running());
  EXPECT_FALSE(dlg->start_btn()->isEnabled());
  EXPECT_FALSE(dlg->close_btn()->isEnabled());
  EXPECT_FALSE(dlg->cam_list()->isEnabled());
  EXPECT_FALSE(dlg->cancel_btn()->isHidden());
  EXPECT_FALSE(config::Config::load().settings.export_burn_time);  // saved at the start

  ASSERT_TRUE(wait_until([&] { return !dlg->running(); }, 120));
  EXPECT_TRUE(f.prompter->boxes.empty()) << f.prompter->boxes[0].text.toStdString();
  EXPECT_EQ(dlg->bar()->value(), 1000);
  EXPECT_FALSE(dlg->bar()->isHidden());
  ASSERT_FALSE(bar_values.empty());
  EXPECT_TRUE(std::is_sorted(bar_values.begin(), bar_values.end()));
  const QString folder = f.home.root() + "/Videos/Korvessa/Korvessa-xuat-video";
  const QStringList files = QDir(folder).entryList({"*.mp4"}, QDir::Files);
  ASSERT_EQ(files.size(), 1);
  EXPECT_TRUE(dlg->status()->text().startsWith("✅ Đã xuất 1 file (")) << dlg->status()->text().toStdString();
  EXPECT_TRUE(dlg->status()->text().contains(") vào " + folder));
  EXPECT_FALSE(has_temp_folder(folder));
  EXPECT_FALSE(dlg->open_btn()->isHidden());
  EXPECT_TRUE(dlg->eject_btn()->isHidden());  // this computer: nothing to eject
  EXPECT_TRUE(dlg->start_btn()->isEnabled());
  EXPECT_TRUE(dlg->close_btn()->isEnabled());
  EXPECT_TRUE(dlg->cancel_btn()->isHidden());
  // The bar and the result of an ordinary run take the room kept for them: nothing moves (but
  // for a pixel or two the button row may gain from the emoji of the folder button now shown).
  wait_until([] { return false; }, 0.1);
  EXPECT_EQ(dlg->size(), size);
  for (auto [w, was] : {std::pair<QWidget*, QPoint>{dlg->to_edit(), to_at}, {dlg->close_btn(), close_at}})
    EXPECT_LE((w->mapTo(dlg.get(), QPoint()) - was).manhattanLength(), 2) << w->metaObject()->className();
}

TEST_F(ExportDialogRun, AFailedRunIsToldInAWarningAndLeavesTheDialogIdle) {
  Fixture f;
  const LocalTime a = whole_seconds_ago(1800);
  write_no_video(f.root, 1, a, 10);
  auto dlg = f.open({1}, a, a + std::chrono::seconds(10));
  dlg->burn()->setChecked(false);
  ASSERT_TRUE(settle(*dlg));
  dlg->start();
  ASSERT_TRUE(dlg->running());
  ASSERT_TRUE(wait_until([&] { return !dlg->running(); }, 60));
  ASSERT_EQ(f.prompter->boxes.size(), 1u);
  EXPECT_EQ(f.prompter->boxes[0].kind, "warning");
  EXPECT_EQ(f.prompter->boxes[0].title, "Xuất video");
  EXPECT_TRUE(f.prompter->boxes[0].text.startsWith("Không xuất được:\n"));
  EXPECT_GT(f.prompter->boxes[0].text.size(), QString("Không xuất được:\n").size());
  EXPECT_TRUE(dlg->status()->text().isEmpty());
  EXPECT_TRUE(dlg->bar()->isHidden());
  EXPECT_TRUE(dlg->open_btn()->isHidden());
  EXPECT_TRUE(dlg->start_btn()->isEnabled());
  EXPECT_TRUE(dlg->cam_list()->isEnabled());
}

TEST_F(ExportDialogRun, ACameraThatFailsDoesNotKeepTheNextFromBeingExported) {
  Fixture f;
  // Camera 1's only recording is no video, so nothing of it can be shown; camera 2 records well.
  const LocalTime a = whole_seconds_ago(1800);
  write_no_video(f.root, 1, a, 8);
  record_fixture(f.root, 2, a, 2, 4);
  auto dlg = f.open({1, 2}, a, a + std::chrono::seconds(8));
  dlg->burn()->setChecked(false);
  ASSERT_TRUE(settle(*dlg));
  dlg->start();
  ASSERT_TRUE(wait_until([&] { return !dlg->running(); }, 120));
  EXPECT_TRUE(f.prompter->boxes.empty()) << f.prompter->boxes[0].text.toStdString();
  const QString folder = f.home.root() + "/Videos/Korvessa/Korvessa-xuat-video";
  const QStringList files = QDir(folder).entryList({"*.mp4"}, QDir::Files);
  ASSERT_EQ(files.size(), 1);
  EXPECT_TRUE(files[0].startsWith("CAM02_"));
  const QString text = dlg->status()->text();
  EXPECT_TRUE(text.startsWith("✅ Đã xuất 1 file (")) << text.toStdString();
  EXPECT_TRUE(text.contains("\nĐã xuất đủ:\n• CAM02: 1 file, 0 phút 08 giây có hình\n⚠ Không xuất được:\n• CAM01: " +
                            exporting::NO_PICTURE))
      << text.toStdString();
  // ffmpeg's own English stays in the log.
  EXPECT_FALSE(text.contains("Invalid data")) << text.toStdString();
  EXPECT_FALSE(dlg->open_btn()->isHidden());
}

// A damaged file and one cut to half in the middle of CAM01's stretch: the estimate promises
// only what can be shown, the export writes the rest, and CAM01's line stands under the heading
// of a camera written with holes, CAM02's under the one of a camera written whole.
// With many cameras the result (a line each) scrolls in a box of bounded height: the dialog
// stays within a small screen, its buttons in reach, and every line is still there.
TEST_F(ExportDialogRun, AResultOfManyCamerasKeepsTheDialogWithinTheScreen) {
  Fixture f;
  const LocalTime a = whole_seconds_ago(1800);
  record_fixture(f.root, 1, a, 1, 4);
  f.cfg.cameras = {cam(1)};
  std::vector<int> numbers{1};
  for (int n = 2; n <= 24; ++n) {
    f.cfg.cameras.push_back(cam(n));
    write_no_video(f.root, n, a, 4);
    numbers.push_back(n);
  }
  auto dlg = f.open(numbers, a, a + std::chrono::seconds(4));
  dlg->burn()->setChecked(false);
  dlg->show();
  ASSERT_TRUE(settle(*dlg));
  const int before = dlg->sizeHint().height();
  dlg->start();
  ASSERT_TRUE(wait_until([&] { return !dlg->running(); }, 120));
  ASSERT_TRUE(f.prompter->boxes.empty()) << f.prompter->boxes[0].text.toStdString();
  const QString text = dlg->status()->text();
  ASSERT_TRUE(text.startsWith("✅ Đã xuất 1 file (")) << text.toStdString();
  for (int n = 2; n <= 24; ++n) EXPECT_TRUE(text.contains(QString("• CAM%1: ").arg(n, 2, 10, QChar('0')))) << n;
  wait_until([] { return false; }, 0.1);
  const int line = dlg->status()->fontMetrics().lineSpacing();
  // The progress bar, shown at the end, and at most eight lines of the result.
  EXPECT_LE(dlg->sizeHint().height(), before + dlg->bar()->sizeHint().height() + 9 * line);
  EXPECT_LE(dlg->height(), 700);
  const QRect inside = dlg->rect();
  for (QWidget* b : {static_cast<QWidget*>(dlg->close_btn()), static_cast<QWidget*>(dlg->open_btn())})
    EXPECT_TRUE(inside.contains(QRect(b->mapTo(dlg.get(), QPoint()), b->size())));
  if (QGuiApplication::platformName() == "xcb") testing::screenshot("export-many-cameras", "dialog-screens");
}

TEST_F(ExportDialogRun, DamagedFilesAreHolesAndEachCameraIsListedUnderWhatHappened) {
  Fixture f;
  const LocalTime a = whole_seconds_ago(1800);
  testing::ClipShape shape;
  shape.width = 160;
  shape.height = 120;
  const QStringList files = testing::write_recordings(f.root, 1, Tier::main, a, 5, 6, shape);
  ASSERT_EQ(files.size(), 5);
  testing::garble(files[1], 0, QFileInfo(files[1]).size());
  {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(files[3]).constData(), &st), 0);
    ASSERT_EQ(::truncate(QFile::encodeName(files[3]).constData(), st.st_size / 2), 0);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(files[3]).constData(), times, 0), 0);
  }
  record_fixture(f.root, 2, a, 1, 30, 160, 120);
  auto dlg = f.open({1, 2}, a, a + std::chrono::seconds(30));
  dlg->burn()->setChecked(false);
  ASSERT_TRUE(settle(*dlg));
  const QStringList lines = dlg->info()->text().split("<br>");
  ASSERT_GE(lines.size(), 2) << dlg->info()->text().toStdString();
  // 6 + 6 + about 3 + 6 seconds, not the 30 the names cover.
  EXPECT_TRUE(lines[0].startsWith("• CAM01: 0 phút 2")) << lines[0].toStdString();
  EXPECT_EQ(lines[1], "• CAM02: 0 phút 30 giây có hình");
  dlg->start();
  ASSERT_TRUE(wait_until([&] { return !dlg->running(); }, 120));
  ASSERT_TRUE(f.prompter->boxes.empty()) << f.prompter->boxes[0].text.toStdString();
  const QString text = dlg->status()->text();
  EXPECT_TRUE(text.startsWith("✅ Đã xuất 2 file (")) << text.toStdString();
  // Each camera's line says what its file holds: what the estimate promised.
  EXPECT_TRUE(text.contains("\nĐã xuất đủ:\n• CAM02: 1 file, 0 phút 30 giây có hình\nĐã xuất, có chỗ không có hình:\n"
                            "• CAM01: 1 file, " + lines[0].mid(QString("• CAM01: ").size()) + "\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("\nℹ CAM01: có 2 chỗ không có hình")) << text.toStdString();
  EXPECT_FALSE(text.contains("không xuất được", Qt::CaseInsensitive)) << text.toStdString();
}

// A camera whose second output fails after its first was written: said to be written in part,
// with the file it has and the reason it stopped, never "not written".
TEST_F(ExportDialogRun, ACameraStoppedAfterItsFirstFileIsSaidToBeWrittenInPart) {
  Fixture f;
  const LocalTime a = whole_seconds_ago(1800);
  record_fixture(f.root, 1, a, 1, 4);
  testing::ClipShape light;
  light.width = 160;
  light.height = 120;
  testing::write_recordings(f.root, 1, Tier::sub, a + std::chrono::seconds(4), 1, 4, light);
  // The real ffmpeg writes the first output (the main recording); the second run fails.
  const QString tools = f.home.root() + "/bin";
  const std::string ffmpeg = proc::find_executable("ffmpeg");
  const std::string ran = (tools + "/ran").toStdString();
  testing::write_script(tools, "ffmpeg",
                        "#!/bin/sh\nif [ -e '" + ran + "' ]; then exit 1; fi\n: > '" + ran + "'\nexec '" + ffmpeg +
                            "' \"$@\"\n");
  testing::PathPrepend path(tools);
  auto dlg = f.open({1}, a, a + std::chrono::seconds(8));
  dlg->burn()->setChecked(false);
  ASSERT_TRUE(settle(*dlg));
  dlg->start();
  ASSERT_TRUE(wait_until([&] { return !dlg->running(); }, 120));
  ASSERT_TRUE(f.prompter->boxes.empty()) << f.prompter->boxes[0].text.toStdString();
  const QString text = dlg->status()->text();
  EXPECT_TRUE(text.startsWith("✅ Đã xuất 1 file (")) << text.toStdString();
  EXPECT_TRUE(text.contains("\n⚠ Chỉ xuất được một phần:\n• CAM01: 1 file, 0 phút 04 giây có hình, rồi dừng – ffmpeg không ghi được file xuất (mã 1)"))
      << text.toStdString();
  EXPECT_FALSE(text.contains("Không xuất được")) << text.toStdString();
}

TEST_F(ExportDialogRun, EjectBelongsToTheDriveWrittenTo) {
  Fixture f;
  f.drives.set({{"DATA", "/dev/sdz1", "exfat"}, {"OTHER", "/dev/sdy1", "exfat"}});
  const QString tools = f.home.root() + "/bin";
  const QString calls = f.home.root() + "/udisksctl.calls";
  testing::write_script(tools, "sync", "#!/bin/sh\nexit 0\n");
  const QString busy = f.home.root() + "/busy";  // while it exists, the unmount is refused
  testing::write_script(tools, "udisksctl",
                        "#!/bin/sh\necho \"$@\" >> '" + calls.toStdString() + "'\n"
                        "if [ -e '" + busy.toStdString() + "' ]; then\n"
                        "  echo '  Error unmounting /dev/sdz1: target is busy  ' >&2; exit 1\nfi\n");
  testing::PathPrepend path(tools);
  const LocalTime a = whole_seconds_ago(1800);
  record_fixture(f.root, 1, a, 1, 4);
  auto dlg = f.open({1}, a, a + std::chrono::seconds(4));
  dlg->burn()->setChecked(false);
  ASSERT_TRUE(settle(*dlg));
  ASSERT_EQ(dlg->dest_root(), f.drives.path("DATA"));
  dlg->start();
  ASSERT_TRUE(wait_until([&] { return !dlg->running(); }, 120));
  ASSERT_TRUE(f.prompter->boxes.empty()) << f.prompter->boxes[0].text.toStdString();
  ASSERT_TRUE(drives_listed(*dlg));  // the run's end asks whether the root is still a mounted stick
  EXPECT_FALSE(dlg->eject_btn()->isHidden());
  EXPECT_FALSE(dlg->open_btn()->isHidden());

  // Another destination chosen: the eject button goes, and does not come back with the stick.
  dlg->dest_combo()->setCurrentIndex(1);
  EXPECT_TRUE(dlg->eject_btn()->isHidden());
  dlg->eject();  // nothing to eject now
  dlg->dest_combo()->setCurrentIndex(0);
  EXPECT_TRUE(dlg->eject_btn()->isHidden());
  EXPECT_FALSE(QFile::exists(calls));

  // A second export to the stick, then the eject: the stick written to is the one unmounted.
  ASSERT_TRUE(settle(*dlg));
  dlg->start();
  ASSERT_TRUE(wait_until([&] { return !dlg->running(); }, 120));
  ASSERT_TRUE(drives_listed(*dlg));
  ASSERT_FALSE(dlg->eject_btn()->isHidden());

  // Refused: the reason in a warning, the buttons as they were, the eject usable again.
  testing::write_file(busy, "");
  dlg->eject();
  ASSERT_TRUE(wait_until([&] { return !f.prompter->boxes.empty(); }, 30));
  EXPECT_EQ(f.prompter->boxes[0].title, "Rút USB");
  EXPECT_EQ(f.prompter->boxes[0].text, "Chưa tháo được USB:\nError unmounting /dev/sdz1: target is busy");
  EXPECT_TRUE(dlg->eject_btn()->isEnabled());
  EXPECT_FALSE(dlg->eject_btn()->isHidden());
  EXPECT_FALSE(dlg->open_btn()->isHidden());
  QFile::remove(busy);
  QFile::remove(calls);

  dlg->eject();
  EXPECT_FALSE(dlg->eject_btn()->isEnabled());
  EXPECT_EQ(dlg->status()->text(), "Đang ghi nốt dữ liệu và tháo USB… (đừng rút USB)");
  ASSERT_TRUE(wait_until([&] { return dlg->status()->text().startsWith("✅ Đã tháo USB"); }, 30));
  EXPECT_EQ(dlg->status()->text(), "✅ Đã tháo USB – có thể rút ra.");
  EXPECT_TRUE(dlg->eject_btn()->isHidden());
  EXPECT_TRUE(dlg->open_btn()->isHidden());
  EXPECT_EQ(read_text(calls), "unmount -b /dev/sdz1\npower-off -b /dev/sdz\n");
}

TEST_F(ExportDialogRun, CancelEndsTheRunAsCancelled) {
  Fixture f;
  const LocalTime a = whole_seconds_ago(1800);
  record_fixture(f.root, 1, a, 3, 20, 640, 480);
  auto dlg = f.open({1}, a, a + std::chrono::seconds(60));
  dlg->burn()->setChecked(true);  // re-encoding: long enough to cancel in the middle
  ASSERT_TRUE(settle(*dlg));
  dlg->start();
  ASSERT_TRUE(wait_until([&] { return !dlg->status()->text().isEmpty() || !dlg->running(); }, 60));
  dlg->cancel();
  EXPECT_TRUE(dlg->status()->text() == "Đang hủy…" || !dlg->running());
  ASSERT_TRUE(wait_until([&] { return !dlg->running(); }, 60));
  EXPECT_EQ(dlg->status()->text(), "Đã hủy xuất video.");
  EXPECT_EQ(dlg->bar()->value(), 0);
  EXPECT_TRUE(dlg->bar()->isHidden());
  EXPECT_TRUE(f.prompter->boxes.empty());
  const QString folder = f.home.root() + "/Videos/Korvessa/Korvessa-xuat-video";
  EXPECT_FALSE(has_temp_folder(folder));
  EXPECT_TRUE(QDir(folder).entryList({"*.mp4"}, QDir::Files).isEmpty());
}

TEST_F(ExportDialogRun, ClosingDuringARunCancelsAndLetsGoOfIt) {
  Fixture f;
  const LocalTime a = whole_seconds_ago(1800);
  record_fixture(f.root, 1, a, 3, 20, 640, 480);
  const QString folder = f.home.root() + "/Videos/Korvessa/Korvessa-xuat-video";

  // Answering No keeps the dialog and the run.
  auto dlg = f.open({1}, a, a + std::chrono::seconds(60));
  dlg->burn()->setChecked(true);
  ASSERT_TRUE(settle(*dlg));
  dlg->show();
  dlg->start();
  f.prompter->questions = {false};
  dlg->reject();  // Escape asks like the window's close button
  ASSERT_EQ(f.prompter->boxes.size(), 1u);
  EXPECT_EQ(f.prompter->boxes[0].title, "Xuất video");
  EXPECT_EQ(f.prompter->boxes[0].text, "Đang xuất – hủy và đóng?");
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_TRUE(dlg->running());

  // Yes: closed at once, the run cancelled and let go; its end never reaches the dialog.
  ASSERT_TRUE(wait_until([&] { return !dlg->status()->text().isEmpty(); }, 60));
  f.prompter->questions = {true};
  EXPECT_TRUE(dlg->close());
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_FALSE(dlg->usb_timer()->isActive());
  const auto token = dlg->run_token();
  EXPECT_FALSE(token.expired());
  EXPECT_EQ(dlg->status()->text(), "Đã hủy xuất video.");
  EXPECT_TRUE(dlg->bar()->isHidden());
  EXPECT_TRUE(dlg->start_btn()->isEnabled());
  dlg->status()->setText("(không ai xem)");  // any later report or end would overwrite it
  ASSERT_TRUE(wait_until([&] { return token.expired(); }, 60));
  QCoreApplication::processEvents();
  EXPECT_EQ(dlg->status()->text(), "(không ai xem)");
  EXPECT_TRUE(dlg->bar()->isHidden());
  EXPECT_EQ(f.prompter->boxes.size(), 2u);  // no warning after the close
  EXPECT_FALSE(has_temp_folder(folder));

  // The dialog destroyed right after the close, as the main window's dialog is: no crash, and the
  // run still cleans up behind itself.
  dlg = f.open({1}, a, a + std::chrono::seconds(60));
  dlg->burn()->setChecked(true);
  ASSERT_TRUE(settle(*dlg));
  dlg->show();
  dlg->start();
  ASSERT_TRUE(wait_until([&] { return !dlg->status()->text().isEmpty(); }, 60));
  f.prompter->questions = {true};
  dlg->close();
  dlg.reset();
  // What the application's end waits for: no background work left, the temporary folder gone.
  ASSERT_TRUE(wait_for_background_work(60000));
  EXPECT_FALSE(has_temp_folder(folder));
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace korvessa::gui

namespace korvessa::gui {
namespace {

// Every label and shown button of the dialog at least as wide as it asks, a wrapped label as
// tall as its text needs at its width, and the whole dialog on the screen.
void expect_fits(ExportDialog& dlg) {
  for (QLabel* l : dlg.findChildren<QLabel*>()) {
    if (!l->isVisible()) continue;
    if (!l->wordWrap()) {
      EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
    } else {
      EXPECT_GE(l->height(), l->heightForWidth(l->width())) << l->text().toStdString();
    }
  }
  for (QPushButton* b : dlg.findChildren<QPushButton*>()) {
    if (b->isVisible()) {
      EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
    }
  }
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_LE(dlg.frameGeometry().height(), screen.height());
  EXPECT_LE(dlg.frameGeometry().width(), screen.width());
}

// The dialog as the operator sees it at 1366x768, with a long camera list, a FAT stick, an
// estimate and a result with notes: every text must fit.
TEST(ExportDialogOnX11, EveryTextFits) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display (xvfb-run)";
  Fixture f;
  f.drives.set({{"USB_KHO_HANG", "/dev/sdb1", "vfat"}});
  f.cfg.cameras.clear();
  for (int n = 1; n <= 8; ++n) f.cfg.cameras.push_back(cam(n, QStringLiteral("Camera cửa hàng số %1").arg(n)));
  const LocalTime a = whole_seconds_ago(1800);
  for (int n : {1, 3}) {
    const QString dir = recordings::day_dir(f.root, n, wall::date_of(a));
    QDir().mkpath(dir);
    const QString file = dir + "/" + recordings::segment_name(a, n);
    testing::write_file(file, std::string(3 * 1048576, 'x'));
    set_mtime(file, a + std::chrono::seconds(600));
  }
  auto dlg = f.open({1, 2, 3}, a, a + std::chrono::seconds(600));
  dlg->burn()->setChecked(true);
  ASSERT_TRUE(settle(*dlg));
  dlg->status()->setText(text::result_message(
      3, 5 * 1048576, *dlg->dest(),
      {"CAM01: có 1 chỗ không có hình (ngắt ghi / mất kết nối) – video được nối liền", "CAM03: không có tiếng"},
      {{"CAM01", 1, 1, std::nullopt},
       {"CAM02", 0, 0, exporting::NO_PICTURE},
       {"CAM03", 2, 0, QStringLiteral("ffmpeg không ghi được file xuất (mã 1) – chi tiết trong nhật ký")}}));
  dlg->open_btn()->show();
  dlg->eject_btn()->show();
  dlg->bar()->setValue(1000);
  dlg->bar()->show();
  dlg->show();
  testing::pump_for(1.0);
  const QImage shot = testing::screenshot("export-dialog", "dialog-screens");
  ASSERT_FALSE(shot.isNull());
  expect_fits(*dlg);
}

// Over what the recording service wrote from the test camera: the estimate while it is made and
// when it is in, then the per-camera list of a run in which one camera fails, each at the
// screen's own size (1366x768, or 1280x720 under xvfb-run), every text fitting.
TEST(ExportDialogOnX11, TheEstimateAndAFailedCamerasResultFit) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display (xvfb-run)";
  if (proc::find_executable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  Fixture f;
  const auto files = testing::record_with_service(f.root, 1, 6, 2);
  ASSERT_FALSE(files.empty());
  const LocalTime a = files.front().start;
  const LocalTime b =
      wall::to_local(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(files.back().mtime)));
  write_no_video(f.root, 2, a, 8);  // ffmpeg refuses CAM02's only file
  f.cfg.cameras = {cam(1, "Cổng trước"), cam(2, "Kho hàng phía sau"), cam(3, "Quầy thu ngân")};
  PlanGate gate;
  gate.use_real_plan();
  auto dlg = f.open({1, 2}, a, b, gate.planner());
  dlg->burn()->setChecked(false);
  dlg->show();
  const QSize size = QGuiApplication::primaryScreen()->size();
  const QString at = QStringLiteral("-%1x%2").arg(size.width()).arg(size.height());
  testing::pump_for(0.5);
  EXPECT_EQ(dlg->info()->text(), text::WORKING);
  testing::screenshot("export-estimate-working" + at, "dialog-screens");
  expect_fits(*dlg);

  gate.open_all();
  ASSERT_TRUE(settle(*dlg));
  ASSERT_TRUE(dlg->start_btn()->isEnabled()) << dlg->info()->text().toStdString();
  testing::pump_for(0.3);
  testing::screenshot("export-estimate-done" + at, "dialog-screens");
  expect_fits(*dlg);

  dlg->start();
  ASSERT_TRUE(wait_until([&] { return !dlg->running(); }, 120));
  ASSERT_TRUE(f.prompter->boxes.empty()) << f.prompter->boxes[0].text.toStdString();
  EXPECT_TRUE(dlg->status()->text().contains("\n⚠ Không xuất được:\n• CAM02: ")) << dlg->status()->text().toStdString();
  testing::pump_for(0.3);
  testing::screenshot("export-one-camera-failed" + at, "dialog-screens");
  expect_fits(*dlg);
}


}  // namespace
}  // namespace korvessa::gui
