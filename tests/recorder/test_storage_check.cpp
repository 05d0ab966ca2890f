// Storage availability: one location's problem pauses only its cameras; recovery is logged once
// and journalled.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fcntl.h>

#include "core/base/fd.h"
#include "core/base/process.h"
#include "core/ipc/outages.h"
#include "core/ipc/status_file.h"
#include "fixture.h"
#include "support/not_regular.h"
#include "support/planted.h"

namespace korvessa::recorder::test {
namespace {

using korvessa::testing::Planted;

TEST_F(RecorderTest, StorageProblemTexts) {
  const QString blocker = home.root() + "/plain-file";
  QFile f(blocker);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // Unmounted disks: nothing is created on the system disk below their mount point.
  EXPECT_EQ(storage_problem("/mnt/korvessa-none/DVR"),
            "Ổ lưu trữ /mnt/korvessa-none chưa được gắn (ổ bị tháo, hỏng hoặc chưa sẵn sàng)");
  EXPECT_FALSE(QDir("/mnt/korvessa-none").exists());
  EXPECT_EQ(storage_problem("/media/someone/usb-none/DVR"),
            "Ổ lưu trữ /media/someone/usb-none chưa được gắn (ổ bị tháo, hỏng hoặc chưa sẵn sàng)");
  // A link into an unmounted disk is tested on the resolved path.
  ASSERT_TRUE(QFile::link("/mnt/korvessa-none/DVR", home.root() + "/link"));
  EXPECT_TRUE(storage_problem(home.root() + "/link").startsWith("Ổ lưu trữ /mnt/korvessa-none "));
  EXPECT_TRUE(storage_problem(blocker + "/DVR").startsWith("Không tạo được thư mục " + blocker + "/DVR: "));
  // A usable folder is created.
  EXPECT_EQ(storage_problem(rec_root + "/a/b"), "");
  EXPECT_TRUE(QDir(rec_root + "/a/b").exists());
}

TEST_F(RecorderTest, AProblemLocationPausesOnlyItsCameras) {
  auto rec = make();
  const QString extra = home.root() + "/disk2/DVR";
  QDir().mkpath(home.root());
  QFile block(home.root() + "/disk2");  // a file where the disk's folder should be
  ASSERT_TRUE(block.open(QIODevice::WriteOnly));
  block.close();
  config::Config cfg = base_config();
  cfg.settings.extra_storages = config::Json::parse(
      QStringLiteral(R"([{"id": "d2", "name": "Ổ 2", "path": "%1"}])").arg(extra).toStdString());
  cfg.cameras = {camera(1, "rtsp://127.0.0.1/c1"), camera(2, "rtsp://127.0.0.1/c2")};
  cfg.cameras[1]->storage_id = "d2";
  save(cfg, 1700000000);
  rec->reload_if_changed();
  rec->supervise();
  Job& on_main = inside(rec).jobs.at({1, Tier::main});
  Job& on_extra = inside(rec).jobs.at({2, Tier::main});
  ASSERT_FALSE(on_main.proc.empty());
  EXPECT_TRUE(on_extra.proc.empty());  // never started

  on_extra.next_start = 99;
  EXPECT_TRUE(rec->check_storage());
  EXPECT_TRUE(rec->check_storage());  // a lasting problem is logged once
  ASSERT_EQ(inside(rec).storage_errors.size(), 1u);
  EXPECT_TRUE(inside(rec).storage_errors.at(extra).text.startsWith("Ổ 2: Không tạo được thư mục "));
  EXPECT_EQ(on_extra.next_start, 0.0);
  EXPECT_FALSE(on_main.proc.empty());
  EXPECT_EQ(log_text().count("tạm dừng ghi các camera trên Ổ 2: Không tạo được thư mục"), 1);
  EXPECT_TRUE(inside(rec).storage_since.count(extra));

  QFile::remove(home.root() + "/disk2");
  clk.advance(300);
  EXPECT_TRUE(rec->check_storage());
  EXPECT_TRUE(inside(rec).storage_errors.empty());
  EXPECT_TRUE(inside(rec).storage_since.empty());
  EXPECT_EQ(log_text().count("ổ lưu trữ sẵn sàng: Ổ 2 (" + extra + ")"), 1);
  const auto journal = outages::load();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0]["reason"], ("Ổ 2 (" + extra + ") bị tháo / mất kết nối – camera trên ổ này ngừng ghi").toStdString());
  EXPECT_EQ(journal[0]["minutes"], 5.0);

  // Every location failing: nothing may be supervised, and every job is stopped.
  inside(rec).locations.resize(1);
  inside(rec).locations[0].path = "/mnt/korvessa-none/DVR";
  for (auto& [key, job] : inside(rec).jobs) job.root = inside(rec).locations[0].path;
  EXPECT_FALSE(rec->check_storage());
  EXPECT_TRUE(on_main.proc.empty());
}

// A disk that turns read-only while it stays mounted (as a file system does after an error) is a
// storage problem within a few passes, alerted and pausing its cameras, and recording comes back
// when it takes writes again. A tmpfs in a mount namespace of this thread stands in for the disk.
TEST_F(RecorderTest, ADiskThatTurnsReadOnlyWhileMountedPausesItsCamerasWithinSeconds) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespaces here";
  // A root that is no mount of its own (a chroot) cannot be made private: nothing to test on.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) GTEST_SKIP() << "/ is no mount point here";
  ASSERT_TRUE(QDir().mkpath(rec_root));
  const QByteArray root = QFile::encodeName(rec_root);
  // Sized so that it is not nearly full; a tmpfs takes memory only for what is written to it.
  ASSERT_EQ(::mount("korvessa-test", root.constData(), "tmpfs", 0, "size=4g"), 0);
  struct Unmount {
    QByteArray path;
    ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
  } unmount{root};

  auto rec = make();
  config::Config cfg = base_config();
  cfg.cameras = {camera(1, "rtsp://127.0.0.1/c1")};
  save(cfg, 1700000000);
  rec->reload_if_changed();
  ASSERT_TRUE(rec->check_storage());
  rec->supervise();
  Job& job = inside(rec).jobs.at({1, Tier::main});
  ASSERT_FALSE(job.proc.empty());
  // Passes every half second of real time (the probes run on their own threads, in real time).
  auto passes_until = [&](const std::function<bool()>& done) {
    return eventually([&] {
      rec->check_storage();
      return done();
    }, 20);
  };

  ASSERT_EQ(::mount(nullptr, root.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  ASSERT_TRUE(passes_until([&] { return inside(rec).storage_errors.count(rec_root) != 0; }));
  EXPECT_EQ(inside(rec).storage_errors.at(rec_root).text,
            "Ổ chính: Ổ chứa " + rec_root + " đã chuyển sang chỉ đọc (ổ có thể đang hỏng)");
  EXPECT_TRUE(job.proc.empty());
  rec->write_status();
  EXPECT_TRUE(QString::fromUtf8(fileio::read_all(recorder_status::path()))
                  .contains("alert bad Ổ chính: Ổ chứa " + rec_root + " đã chuyển sang chỉ đọc"));

  ASSERT_EQ(::mount(nullptr, root.constData(), nullptr, MS_REMOUNT, nullptr), 0);
  ASSERT_TRUE(passes_until([&] { return inside(rec).storage_errors.empty(); }));
  EXPECT_EQ(log_text().count("ổ lưu trữ sẵn sàng: Ổ chính (" + rec_root + ")"), 1);
}

// A disk that fails its writes while mounted with room to spare: an ext4 file system on a loop
// device whose backing file lies on a small tmpfs, which is then filled, so that the device
// refuses every write that reaches it.
TEST_F(RecorderTest, ADiskThatFailsItsWritesWhileMountedPausesItsCameras) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  for (const char* tool : {"losetup", "mkfs.ext4", "truncate"})
    if (process::find_executable(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespaces here";
  // A root that is no mount of its own (a chroot) cannot be made private: nothing to test on.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) GTEST_SKIP() << "/ is no mount point here";
  const QString back = home.root() + "/back";
  ASSERT_TRUE(QDir().mkpath(back) && QDir().mkpath(rec_root));
  ASSERT_EQ(::mount("korvessa-back", QFile::encodeName(back).constData(), "tmpfs", 0, "size=40m"), 0);
  const std::string image = (back + "/disk.img").toStdString();
  ASSERT_TRUE(process::run({"truncate", "-s", "2G", image}, 30).status.success());
  ASSERT_TRUE(process::run({"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=1,lazy_journal_init=1", image}, 60)
                  .status.success());
  const process::RunResult lo = process::run({"losetup", "-f", "--show", image}, 30);
  if (!lo.status.success()) GTEST_SKIP() << "no loop device: " << lo.out << lo.err;
  const std::string loop = QString::fromStdString(lo.out).trimmed().toStdString();
  const QByteArray root = QFile::encodeName(rec_root);
  struct Teardown {
    QByteArray root, back;
    std::string loop;
    ~Teardown() {
      ::umount2(root.constData(), MNT_DETACH);
      process::run({"losetup", "-d", loop}, 30);
      ::umount2(back.constData(), MNT_DETACH);
    }
  } teardown{root, QFile::encodeName(back), loop};
  ASSERT_EQ(::mount(loop.c_str(), root.constData(), "ext4", 0, "errors=continue"), 0);

  auto rec = make();
  config::Config cfg = base_config();
  cfg.cameras = {camera(1, "rtsp://127.0.0.1/c1")};
  save(cfg, 1700000000);
  rec->reload_if_changed();
  ASSERT_TRUE(rec->check_storage());
  rec->supervise();
  ASSERT_FALSE(inside(rec).jobs.at({1, Tier::main}).proc.empty());

  {  // the device's backing store fills up: nothing written to the disk lands any more
    QFile fill(back + "/fill");
    ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
    const QByteArray chunk(1 << 20, 'x');
    while (fill.write(chunk) == chunk.size() && fill.flush()) {
    }
  }
  ASSERT_TRUE(eventually([&] {
    rec->check_storage();
    return inside(rec).storage_errors.count(rec_root) != 0;
  }, 20));
  // The write fails, or (when the journal's own write failed first) the file system has already
  // turned itself read-only: a failing disk either way.
  const StorageIssue& issue = inside(rec).storage_errors.at(rec_root);
  EXPECT_EQ(issue.kind, StorageKind::failing);
  EXPECT_TRUE(issue.text.startsWith("Ổ chính: Không ghi được vào " + rec_root + ": ") ||
              issue.text == "Ổ chính: Ổ chứa " + rec_root + " đã chuyển sang chỉ đọc (ổ có thể đang hỏng)")
      << issue.text.toStdString();
  EXPECT_TRUE(inside(rec).jobs.at({1, Tier::main}).proc.empty());
}

// What a probe that could not write says, as the status line shows it.
TEST(StorageProbeTexts, EachFindingHasItsProblem) {
  using write_probe::Health;
  struct Case {
    Health health;
    std::error_code error;
    StorageKind kind;
    const char* text;
  };
  const Case cases[] = {
      {Health::ok, {}, StorageKind::usable, ""},
      {Health::read_only, std::make_error_code(std::errc::read_only_file_system), StorageKind::failing,
       "Ổ chứa /mnt/d/DVR đã chuyển sang chỉ đọc (ổ có thể đang hỏng)"},
      {Health::failing, std::make_error_code(std::errc::io_error), StorageKind::failing,
       "Không ghi được vào /mnt/d/DVR: Input/output error"},
      {Health::not_answering, {}, StorageKind::failing, "Ổ chứa /mnt/d/DVR không phản hồi khi ghi thử"},
  };
  for (const Case& c : cases) {
    write_probe::Finding found;
    found.health = c.health;
    found.error = c.error;
    const StorageProblem p = probe_problem("/mnt/d/DVR", found);
    EXPECT_EQ(p.kind, c.kind) << c.text;
    EXPECT_EQ(p.text, QString::fromUtf8(c.text));
  }
}

// Whatever stands in the probe's name is cleared (a link itself, never its target) and the disk
// reads as taking writes; a folder with entries stays, is named, and the disk is probed under a
// name of its own.
TEST_F(RecorderTest, WhatStandsInTheProbesNameIsClearedNeverWrittenThrough) {
  ASSERT_TRUE(QDir().mkpath(rec_root));
  const QString name = rec_root + "/.korvessa-probe";
  const QString outside = home.root() + "/secret.key";
  for (const Planted kind : korvessa::testing::ALL_PLANTED) {
    SCOPED_TRACE(korvessa::testing::name_of(kind));
    korvessa::testing::plant(name, kind, outside);
    // A reader on the FIFO: a probe that opened it for writing would not wait, but fail its sync.
    const UniqueFd reader(kind == Planted::fifo ? ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1);
    const write_probe::Finding found = write_probe::probe(rec_root);
    EXPECT_EQ(found.health, write_probe::Health::ok) << found.error.message();
    if (kind == Planted::link_to_file) {
      EXPECT_TRUE(korvessa::testing::untouched(outside));
    }
    const bool stays = kind == Planted::folder_with_entry;
    EXPECT_EQ(found.blocked, stays ? name : QString());
    EXPECT_EQ(found.blocked_error, stays ? std::make_error_code(std::errc::is_a_directory) : std::error_code());
    // Nothing of the probe's is left behind; a folder with entries is left as it was.
    const QStringList left = QDir(rec_root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_EQ(left, stays ? QStringList{".korvessa-probe"} : QStringList{});
    if (stays) {
      EXPECT_TRUE(QFile::exists(name + "/keep"));
    }
    korvessa::testing::remove_any(name);
  }
}

// A name of the probe's that cannot be cleared is named in a warning while the disk records.
TEST_F(RecorderTest, AProbeNameThatCannotBeClearedIsNamedWhileTheDiskRecords) {
  ASSERT_TRUE(QDir().mkpath(rec_root));
  const QString name = rec_root + "/.korvessa-probe";
  korvessa::testing::plant(name, Planted::folder_with_entry, {});
  auto rec = make();
  config::Config cfg = base_config();
  cfg.cameras = {camera(1, "rtsp://127.0.0.1/c1")};
  save(cfg, 1700000000);
  rec->reload_if_changed();
  const QString warning = "Ổ chính: Không ghi được " + name +
                          " (là thư mục) – vẫn ghi hình, ổ được ghi thử bằng tên khác; hãy xóa nó";
  // The probe runs on its own thread: its finding shows from a later pass.
  ASSERT_TRUE(eventually([&] {
    rec->check_storage();
    for (const Alert& a : rec->alerts())
      if (a.level == AlertLevel::warn && a.text == warning) return true;
    return false;
  }, 20));
  EXPECT_TRUE(inside(rec).storage_errors.empty());
  rec->supervise();
  EXPECT_FALSE(inside(rec).jobs.at({1, Tier::main}).proc.empty());
  EXPECT_EQ(log_text().count(warning.mid(QStringLiteral("Ổ chính: ").size())), 1);
}

// The day and camera folders inside a recordings folder are the service's own: a link (even to a
// folder elsewhere), a file or a FIFO in their place is removed and a real folder made, so no
// recording lands through it; one that cannot be removed is the stream's error, which its alert
// shows. The recordings folder itself may be a link to another disk.
TEST_F(RecorderTest, DayAndCameraFoldersAreRealFoldersOfTheirOwn) {
  const QString other_disk = home.root() + "/other-disk";
  const QString outside = home.root() + "/outside";
  ASSERT_TRUE(QDir().mkpath(other_disk) && QDir().mkpath(outside));
  ASSERT_TRUE(QFile::link(other_disk, rec_root));  // the folder the user chose: a link, kept
  const QString day = rec_root + "/2025-03-14", cam = day + "/CAM01";
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"the day folder a link to a folder elsewhere", [&] { ASSERT_TRUE(QFile::link(outside, day)); }},
      {"the camera folder a link to a folder elsewhere",
       [&] { ASSERT_TRUE(QDir().mkpath(day) && QFile::link(outside, cam)); }},
      {"the day folder a link to a file elsewhere",
       [&] { korvessa::testing::plant(day, Planted::link_to_file, home.root() + "/outside-file"); }},
      {"the camera folder a FIFO", [&] { ASSERT_TRUE(QDir().mkpath(day) && ::mkfifo(QFile::encodeName(cam).constData(), 0600) == 0); }},
      {"the camera folder a file", [&] { ASSERT_TRUE(QDir().mkpath(day)); korvessa::testing::write_file(cam, "x"); }},
  };
  // A service with camera 1 that has had one supervision pass to start its stream.
  const auto supervised = [&] {
    auto rec = make();
    config::Config cfg = base_config();
    cfg.cameras = {camera(1, "rtsp://127.0.0.1/c1")};
    save(cfg, 1700000000);
    rec->reload_if_changed();
    rec->supervise();
    return rec;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    auto rec = supervised();
    const Job& job = inside(rec).jobs.at({1, Tier::main});
    EXPECT_FALSE(job.proc.empty()) << job.last_error.toStdString();
    struct stat st {};
    for (const QString& dir : {day, cam})
      EXPECT_TRUE(::lstat(QFile::encodeName(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode)) << dir.toStdString();
    EXPECT_TRUE(QDir(outside).isEmpty());
    if (QFile::exists(home.root() + "/outside-file")) {
      EXPECT_TRUE(korvessa::testing::untouched(home.root() + "/outside-file"));
    }
    rec.reset();
    QDir(day).removeRecursively();
  }
  EXPECT_TRUE(QFileInfo(rec_root).isSymLink());

  if (::geteuid() == 0) return;  // root removes what it likes
  // A link in a day folder the service may not write to stays: the stream waits with its cause.
  ASSERT_TRUE(QDir().mkpath(day) && QFile::link(outside, cam));
  ASSERT_EQ(::chmod(QFile::encodeName(day).constData(), 0500), 0);
  auto rec = supervised();
  const Job& job = inside(rec).jobs.at({1, Tier::main});
  EXPECT_TRUE(job.proc.empty());
  EXPECT_EQ(job.last_error, "Không tạo được thư mục " + cam + " (không có quyền)");
  ::chmod(QFile::encodeName(day).constData(), 0700);
}

// In the service's loop a nearly full disk is never cleaned by the loop itself: the cleaning
// (and its walk of the archive) runs on its own thread and the cameras record on meanwhile; a
// disk that run could not free is paused like any full one. A small tmpfs is the full disk.
TEST_F(RecorderTest, InTheLoopANearlyFullDiskIsCleanedOnItsThreadWhileItRecords) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespaces here";
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) GTEST_SKIP() << "/ is no mount point here";
  ASSERT_TRUE(QDir().mkpath(rec_root));
  const QByteArray root = QFile::encodeName(rec_root);
  ASSERT_EQ(::mount("korvessa-test", root.constData(), "tmpfs", 0, "size=64m"), 0);  // far under the reserve
  struct Unmount {
    QByteArray path;
    ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
  } unmount{root};

  auto rec = make();
  config::Config cfg = base_config();
  cfg.cameras = {camera(1, "rtsp://127.0.0.1/c1")};
  save(cfg, 1700000000);
  rec->reload_if_changed();
  inside(rec).clean_in_background = true;
  const QString cleaning = QStringLiteral("Ổ chính: Ổ ") + rec_root +
                           QStringLiteral(" gần đầy – đang xóa bản ghi cũ nhất để lấy chỗ, camera vẫn ghi");
  const auto has_alert = [&](AlertLevel level, const QString& text) {
    for (const Alert& a : rec->alerts())
      if (a.level == level && a.text.startsWith(text)) return true;
    return false;
  };
  EXPECT_TRUE(rec->check_storage());
  EXPECT_TRUE(inside(rec).storage_errors.empty());
  EXPECT_TRUE(has_alert(AlertLevel::warn, cleaning));  // told at once, while it records
  ASSERT_TRUE(inside(rec).clean_thread.has_value());
  inside(rec).clean_thread->join();

  EXPECT_FALSE(rec->check_storage());
  ASSERT_TRUE(inside(rec).storage_errors.count(rec_root));
  EXPECT_EQ(inside(rec).storage_errors.at(rec_root).kind, StorageKind::nearly_full);
  EXPECT_FALSE(has_alert(AlertLevel::warn, cleaning));  // now paused, and said so
  EXPECT_TRUE(has_alert(AlertLevel::bad, QStringLiteral("Ổ chính: Ổ ") + rec_root + QStringLiteral(" gần đầy")));
  EXPECT_FALSE(rec->check_storage());  // stays paused while cleaning is tried again
}

}  // namespace
}  // namespace korvessa::recorder::test
