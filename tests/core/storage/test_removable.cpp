// Removable drives from a mount table written by the test, and safe ejection with fake `sync`
// and `udisksctl` first on PATH.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/storage/removable.h"
#include "support/temp_home.h"

namespace rm = korvessa::removable;
using korvessa::testing::PathPrepend;
using korvessa::testing::write_file;
using korvessa::testing::write_script;

namespace {

// A mount table and the two media folders inside a temporary folder; the real ones come back at
// the end of the test.
struct Table {
  // Declaration order matters: members initialise from top to bottom, so tmp has to exist before
  // the three paths built from tmp.path(). Teardown runs the other way round, so the destructor
  // body resets the module's settings while the folder is still on disk.
  QTemporaryDir tmp;
  QString media = tmp.path() + "/media/an";
  QString run_media = tmp.path() + "/run/media/an";
  QString file = tmp.path() + "/mounts";
  explicit Table(const std::string& text) {
    write_file(file, text);
    rm::detail::set_mount_table(file);
    rm::detail::set_media_bases({media, run_media});
  }
  ~Table() {
    rm::detail::set_mount_table({});
    rm::detail::set_media_bases({});
  }
};

std::string line(const QString& dev, const QString& mount_point, const char* type) {
  QString mp = mount_point;
  // Backslashes are escaped before spaces. The other way round, the backslash of a fresh \040
  // would be escaped too, and "MY STICK" would become MY\134040STICK instead of MY\040STICK.
  mp.replace("\\", "\\134").replace(" ", "\\040");
  return (dev + " " + mp + " " + type + " rw,relatime 0 0\n").toStdString();
}

}  // namespace

TEST(Removable, UnescapeUndoesOnlyOctalEscapes) {
  EXPECT_EQ(rm::unescape("/media/an/MY\\040STICK"), "/media/an/MY STICK");
  EXPECT_EQ(rm::unescape("a\\134b\\011c\\012"), "a\\b\tc\n");
  EXPECT_EQ(rm::unescape("\\134040"), "\\040");  // replaced text is not scanned again
  // A backslash that no octal digits follow stays in the text.
  EXPECT_EQ(rm::unescape("plain\\x"), "plain\\x");
}

TEST(Removable, DrivesAreMountsDirectlyInsideTheMediaFolders) {
  // The table starts out empty because the mount points depend on t.media and t.run_media, which
  // are known only once t exists. The file is filled in below.
  Table t("");
  const QString stick = t.media + "/MY STICK", card = t.run_media + "/CARD", odd = t.media + "/a\\b";
  // Just these three folders are created. PULLED gets a table line but no folder, which is what
  // makes its usage query fail.
  for (const QString& d : {stick, card, odd}) QDir().mkpath(d);
  write_file(t.file, "sysfs /sys sysfs rw 0 0\n" + line("/dev/sda2", "/", "ext4") +
                         line("/dev/sdb1", stick, "vfat") +
                         line("/dev/sdc1", t.media + "/PULLED", "exfat") +  // usage fails
                         line("/dev/sdd1", t.media, "ext4") +                 // the base itself
                         line("/dev/sde1", stick + "/inner", "ext4") +        // deeper
                         line("/dev/sdf1", t.tmp.path() + "/media/CARD", "vfat") +
                         line("/dev/mmcblk0p1", card, "exfat") + line("/dev/sdg1", odd, "ntfs"));

  const auto drives = rm::removable_drives();
  // ASSERT rather than EXPECT, since the lines below index up to drives[2] and would read past the
  // end of a shorter list.
  ASSERT_EQ(drives.size(), 3u);
  // Drives keep the order of the table: sdb1, mmcblk0p1, sdg1. Sorting by path would put a\b ahead
  // of CARD.
  EXPECT_EQ(drives[0].path, stick);
  EXPECT_EQ(drives[0].label, "MY STICK");
  EXPECT_EQ(drives[0].device, "/dev/sdb1");
  EXPECT_EQ(drives[0].fstype, "vfat");
  // Nothing is really mounted, so the figure comes from the file system that holds the temporary
  // folder.
  EXPECT_GT(drives[0].free, 0);
  EXPECT_TRUE(drives[0].removable);
  EXPECT_EQ(drives[1].path, card);
  EXPECT_EQ(drives[2].label, "a\\b");
  // mounts() does not filter: the sysfs line and the eight built by line() are all counted,
  // including the six that are not drives.
  EXPECT_EQ(rm::mounts().size(), 9u);
}

TEST(Removable, MediaBasesFollowTheUser) {
  const QByteArray old_user = qgetenv("USER");
  korvessa::testing::TempHome home;
  qputenv("USER", "binh");
  EXPECT_EQ(rm::media_bases(), (QStringList{"/media/binh", "/run/media/binh"}));
  // With USER empty, the name comes from the last component of the home folder.
  qputenv("USER", "");
  const QString name = QDir(home.root()).dirName();
  EXPECT_EQ(rm::media_bases(), (QStringList{"/media/" + name, "/run/media/" + name}));
  qputenv("USER", old_user);
}

TEST(Removable, FileSystemOfAPathIsTheDeepestCoveringMountTheLaterOnATie) {
  Table t("");
  const QString stick = t.media + "/STICK";
  QDir().mkpath(stick);
  write_file(t.file, line("/dev/sda2", "/", "ext4") + line("tmpfs", t.tmp.path(), "tmpfs") +
                         line("/dev/sdb1", stick, "ext4") + line("/dev/sdc1", stick, "vfat"));
  // The export folder does not exist yet.
  EXPECT_EQ(rm::fs_type(stick + "/Korvessa-xuat-video/x"), "vfat");
  EXPECT_EQ(rm::device_of(stick + "/Korvessa-xuat-video"), "/dev/sdc1");
  // Both "/" and the temporary folder cover this path, and the longer mount point wins.
  EXPECT_EQ(rm::fs_type(t.media), "tmpfs");
  EXPECT_EQ(rm::fs_type(t.tmp.path() + "-other"), "ext4");  // a name prefix is no ancestor
  EXPECT_EQ(rm::fs_type("/"), "ext4");

  // A table that cannot be read counts as an empty one: the queries give empty results and eject()
  // answers with a message, none of them throwing.
  rm::detail::set_mount_table(t.tmp.path() + "/missing");
  EXPECT_TRUE(rm::mounts().empty());
  EXPECT_TRUE(rm::removable_drives().empty());
  EXPECT_EQ(rm::fs_type(stick), "");
  EXPECT_EQ(rm::device_of(stick), "");
  EXPECT_EQ(rm::eject(stick), "Không tìm thấy thiết bị USB");
}

TEST(Removable, WholeDiskOfAPartition) {
  // Each pair is a device and its expected disk. In sdp1 the p is part of the disk's name, so just
  // the 1 goes; in mmcblk0p1 the p follows a digit and goes with the partition number.
  const char* cases[][2] = {
      {"/dev/sdb1", "/dev/sdb"},           {"/dev/sdp1", "/dev/sdp"},
      {"/dev/mmcblk0p1", "/dev/mmcblk0"},  {"/dev/nvme0n1p2", "/dev/nvme0n1"},
      {"/dev/sdb", "/dev/sdb"},            {"/dev/mapper/stick", "/dev/mapper/stick"},
      {"/dev/sdab12", "/dev/sdab"},
  };
  for (const auto& c : cases) EXPECT_EQ(rm::whole_disk(c[0]), c[1]) << c[0];
}

namespace {

// Fake tools that log their arguments; `unmount` and `power_off` are shell snippets run for
// those sub-commands.
struct FakeUdisks {
  QTemporaryDir dir;
  QString log = dir.path() + "/calls";
  PathPrepend path{dir.path()};
  FakeUdisks(const std::string& unmount, const std::string& power_off) {
    const std::string l = log.toStdString();
    write_script(dir.path(), "sync", "#!/bin/sh\necho sync >> '" + l + "'\n");
    // The arguments are logged before the case runs, so a call whose snippet exits with an error
    // is still recorded.
    write_script(dir.path(), "udisksctl",
                 "#!/bin/sh\necho \"$*\" >> '" + l + "'\ncase $1 in\n unmount) " + unmount +
                     " ;;\n power-off) " + power_off + " ;;\nesac\n");
  }
  QStringList calls() const {
    QFile f(log);
    // The log first appears when a fake tool runs, so a missing file means no calls.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }
};

}  // namespace

TEST(Removable, EjectUnmountsThenPowersOffTheWholeDisk) {
  Table t("");
  const QString stick = t.media + "/MY STICK";
  QDir().mkpath(stick);
  write_file(t.file, line("/dev/sda2", "/", "ext4") + line("/dev/sdb1", stick, "vfat"));
  FakeUdisks ok("exit 0", "exit 0");
  // The path given is a folder inside the stick that was never created; eject() still has to find
  // the mount above it. An empty answer means success.
  EXPECT_EQ(rm::eject(stick + "/Korvessa-xuat-video"), "");
  // Unmounting names the partition, sdb1, while powering off names the whole disk, sdb.
  EXPECT_EQ(ok.calls(), (QStringList{"sync", "unmount -b /dev/sdb1", "power-off -b /dev/sdb"}));
}

TEST(Removable, EjectFailures) {
  Table t("");
  const QString stick = t.media + "/STICK", fixed = t.tmp.path() + "/mnt/DATA";
  QDir().mkpath(stick);
  QDir().mkpath(fixed);
  const std::string table = line("/dev/sda2", "/", "ext4") + line("/dev/sdb1", stick, "vfat");
  const struct {
    std::string unmount, power_off, extra_mounts;
    QString answer;
    // Two calls are sync and unmount, showing that a failed unmount stops before power-off; three
    // include power-off.
    int calls;
  } cases[] = {
      {"echo '  Error unmounting /dev/sdb1: target is busy  ' >&2; exit 1", "exit 0", "",
       "Error unmounting /dev/sdb1: target is busy", 2},
      {"echo 'only on stdout'; exit 1", "exit 0", "", "only on stdout", 2},
      {"echo '   '; exit 1", "exit 0", "", "Không tháo được (USB đang được dùng?)", 2},
      // The drive refuses to power off: the unmounted partition is safe to pull.
      {"exit 0", "echo refused >&2; exit 1", "", "", 3},
      // ... unless another partition of the same stick is still mounted.
      {"exit 0", "exit 1", line("/dev/sdb2", t.media + "/STICK2", "ext4"),
       "Đã tháo /dev/sdb1 nhưng chưa tắt được USB: phân vùng /dev/sdb2 vẫn đang gắn tại " +
           t.media + "/STICK2",
       3},
  };
  for (const auto& c : cases) {
    // The fake tools never edit the table, so sdb1 stays listed even after a successful unmount.
    // The refused power-off that still answers "" shows that this leftover line is not taken for
    // another mounted partition.
    write_file(t.file, table + c.extra_mounts);
    // New tools each round give an empty log, so the count covers this case alone.
    FakeUdisks tools(c.unmount, c.power_off);
    EXPECT_EQ(rm::eject(stick), c.answer);
    EXPECT_EQ(tools.calls().size(), c.calls);
  }

  // Nothing that is not a removable drive now is touched: a fixed disk, a RAM file system.
  write_file(t.file, table + line("/dev/sdc1", fixed, "ext4") + line("tmpfs", stick + "/ram", "tmpfs"));
  FakeUdisks tools("exit 0", "exit 0");
  // DATA lies outside both media folders, so its mount is no removable drive.
  EXPECT_EQ(rm::eject(fixed), "Không tìm thấy thiết bị USB");
  // The path is inside the stick's folder, but its deepest mount is the tmpfs. Settling for the
  // stick above it would eject sdb1.
  EXPECT_EQ(rm::eject(stick + "/ram"), "Không tìm thấy thiết bị USB");
  EXPECT_TRUE(tools.calls().isEmpty());

  // A tool that cannot be found is an error the caller shows.
  {
    FakeUdisks none("exit 0", "exit 0");
    QFile::remove(none.dir.path() + "/udisksctl");
    PathPrepend only(none.dir.path());
    // PATH is cut down to the fake folder, otherwise a udisksctl installed on the system could be
    // found in place of the removed one.
    qputenv("PATH", none.dir.path().toUtf8());
    // Here eject() throws, whereas a tool that runs and fails is reported through the returned
    // text.
    EXPECT_THROW(rm::eject(stick), std::runtime_error);
  }
}
