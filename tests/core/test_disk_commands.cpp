/*
 * Checks how a chosen disk or partition becomes a pkexec command line, how a free mount point is
 * picked, and how drives that missing recording paths once lived on are found again. Most tests
 * build Disk and Partition values by hand through part() and disk() and compare what comes back,
 * so nothing is formatted or mounted. What would come from the machine is replaced by temporary
 * folders, a temporary fstab and a fake lsblk on PATH. The last test works on real file modes and
 * owners, changing one at a time and putting it back before the next.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/base/paths.h"
#include "core/storage/disk_commands.h"
#include "support/temp_home.h"

namespace disks = korvessa::disks;
using disks::Disk;
using disks::DiskCommandError;
using disks::NewMount;
using disks::OldDrive;
using disks::Partition;
using korvessa::testing::TempHome;
using korvessa::testing::write_file;

namespace {

std::string u8(const QString& s) { return s.toStdString(); }

// Defaults describe an unlabelled partition mounted nowhere; an entry in mounts is what makes it
// look in use or part of the system.
Partition part(const QString& path, const QString& fstype, const QString& label = {},
               const QStringList& mounts = {}) {
  return Partition{path, 1000, fstype, label, mounts, 0};
}

Disk disk(const QString& path, std::vector<Partition> parts, const QString& serial = "SER1") {
  Disk d;
  d.path = path;
  d.size = 2000;
  d.model = "WD";
  d.serial = serial;
  d.partitions = std::move(parts);
  return d;
}

// Turns a refusal into its message so that a test can compare the exact text. Only
// DiskCommandError is caught: any other exception escapes and fails the test, and "(accepted)"
// can't be mistaken for a real message.
template <class F>
std::string refusal(F&& f) {
  try {
    f();
  } catch (const DiskCommandError& e) {
    return e.what();
  }
  return "(accepted)";
}

}  // namespace

TEST(DiskCommands, FormatCommandNamesTheDiskAndItsSerialForTheScript) {
  // The user and group numbers differ (1000, 1001) so that swapping them would show. The partition
  // is mounted under /media and holds ntfs, and neither stops the disk from being formatted.
  const QStringList cmd = disks::format_command(disk("/dev/sdb", {part("/dev/sdb1", "ntfs", "", {"/media/u/X"})}),
                                                "DVR2", "/mnt/dvr2", 1000, 1001);
  EXPECT_EQ(cmd, (QStringList{"/usr/bin/pkexec", korvessa::paths::data_dir() + "/format_disk.sh",
                              "/dev/sdb", "DVR2", "/mnt/dvr2", "1000", "1001", "SER1"}));
}

TEST(DiskCommands, NoCommandForASystemDiskOrASystemPartition) {
  // One system mount point condemns the whole disk: /dev/sda2 is unmounted, yet /boot/efi on sda1
  // is enough. Active swap counts as well, and so does a file system placed straight on the disk,
  // where the partition has the disk's own path.
  const std::vector<Disk> system = {
      disk("/dev/sda", {part("/dev/sda1", "vfat", "", {"/boot/efi"}), part("/dev/sda2", "ext4")}),
      disk("/dev/sda", {part("/dev/sda3", "swap", "", {"[SWAP]"})}),
      disk("/dev/vda", {part("/dev/vda", "ext4", "", {"/"})}),  // whole-disk file system
  };
  for (const Disk& d : system)
    EXPECT_EQ(refusal([&] { disks::format_command(d, "DVR1", "/mnt/dvr1", 1000, 1000); }),
              "Không được định dạng ổ hệ thống");

  const std::string not_attachable = "Chỉ gắn lại được phân vùng ext4 không phải hệ thống";
  // The first entry has the right file system but is mounted at /home; the others fail on the
  // type, which is compared with case, so "EXT4" is refused like ext3 or an empty type.
  for (const Partition& p : {part("/dev/sdb1", "ext4", "", {"/home"}), part("/dev/sdb1", "EXT4"),
                             part("/dev/sdb1", "ext3"), part("/dev/sdb1", "ntfs"), part("/dev/sdb1", "")})
    EXPECT_EQ(refusal([&] { disks::attach_command(p, "/mnt/dvr1", 1000, 1000); }), not_attachable) << u8(p.fstype);

  // Being mounted under /media does not block attaching. Unlike the format command, this one names
  // the partition and carries neither label nor serial.
  EXPECT_EQ(disks::attach_command(part("/dev/sdb1", "ext4", "DVR1", {"/media/u/DVR1"}), "/mnt/dvr1", 1000, 100),
            (QStringList{"/usr/bin/pkexec", korvessa::paths::data_dir() + "/attach_disk.sh",
                         "/dev/sdb1", "/mnt/dvr1", "1000", "100"}));
}

TEST(DiskCommands, MountRootOnlyForAPlainNameBelowMnt) {
  TempHome home;
  // Doubled slashes and "." are folded before the name is taken, so "/mnt//dvr2/" gives
  // "/mnt/dvr2", while ".." must not lead out of /mnt. The newline case matters because a pattern
  // ending in "$" can accept a name with a line end after it.
  const struct {
    QString path;
    const char* root;
  } cases[] = {
      {"/mnt/dvr1/DVR", "/mnt/dvr1"},     {"/mnt/dvr1", "/mnt/dvr1"},
      {"/mnt//dvr2/", "/mnt/dvr2"},       {"/mnt/./dvr_3/x/y", "/mnt/dvr_3"},
      {"/mnt", ""},                       {"/mnt/", ""},
      {"/media/user/DVR1/DVR", ""},       {"~/DVR_Recordings", ""},
      {"mnt/dvr1", ""},                   {"/mnt/../etc/DVR", ""},
      {"/mnt/..", ""},                    {"/mnt/dvr 1/DVR", ""},
      {"/mnt/dvr1\n/DVR", ""},            {"/mnt/ổ1/DVR", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(u8(disks::mount_root(c.path)), c.root) << u8(c.path);
}

TEST(DiskCommands, NextMountSkipsListedFstabAndOccupiedNames) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString mnt = tmp.path() + "/mnt";
  const QString fstab = tmp.path() + "/fstab";
  QDir().mkpath(mnt);
  auto at = [&](int n) { return mnt + "/dvr" + QString::number(n); };
  // Builds a single disk with one ext4 partition mounted at each given number: {1, 3} occupies
  // dvr1 and dvr3 and leaves dvr2 as the first gap.
  auto mounted = [&](std::initializer_list<int> ns) {
    std::vector<Partition> parts;
    for (int n : ns) parts.push_back(part("/dev/sdx" + QString::number(n), "ext4", "", {at(n)}));
    return std::vector<Disk>{disk("/dev/sdx", parts)};
  };

  write_file(fstab, "");
  EXPECT_EQ(disks::next_mount({}, fstab, mnt), (NewMount{"DVR1", at(1)}));
  EXPECT_EQ(disks::next_mount(mounted({1, 3}), fstab, mnt), (NewMount{"DVR2", at(2)}));
  // The disk about to be formatted counts too: its own mount point is taken.
  EXPECT_EQ(disks::next_mount(mounted({1}), fstab, mnt), (NewMount{"DVR2", at(2)}));
  // Nothing free: the last name all the same (the script refuses a busy mount point).
  EXPECT_EQ(disks::next_mount(mounted({1, 2, 3, 4, 5, 6, 7, 8, 9}), fstab, mnt), (NewMount{"DVR9", at(9)}));
  // dvr10 lies outside the names tried, and it must not be taken for dvr1 just because it starts
  // the same way.
  EXPECT_EQ(disks::next_mount(mounted({10}), fstab, mnt), (NewMount{"DVR1", at(1)}));

  // A disk that is not plugged in keeps its fstab entry; comments and other names do not count.
  QString escaped = at(2);
  // fstab writes a blank inside a path as \040, so the dvr2 entry is escaped in case the temporary
  // folder's path has one. Entries separated by tabs must be read like those separated by blanks.
  // With dvr1 and dvr2 listed, dvr3 is next.
  write_file(fstab, "# " + u8(at(1)) + "\nUUID=1 " + u8(at(1)) + " ext4 noatime,nofail 0 2\n" +
                        "UUID=2\t" + u8(escaped.replace(" ", "\\040")) + "\text4 defaults 0 2\n" +
                        "UUID=3 " + u8(at(10)) + " ext4 defaults 0 2\n");
  EXPECT_EQ(disks::next_mount({}, fstab, mnt), (NewMount{"DVR3", at(3)}));

  // A folder with something in it (an unlisted mount, leftovers) or a file in the way is taken;
  // an empty folder is free.
  write_file(fstab, "");
  // dvr1 is a folder with content, dvr2 a plain file and dvr3 an empty folder, so the search
  // passes over two kinds of obstacle. A missing fstab then gives the same answer as an empty one.
  QDir().mkpath(at(1) + "/DVR");
  write_file(at(2), "x");
  QDir().mkpath(at(3));
  EXPECT_EQ(disks::next_mount({}, fstab, mnt), (NewMount{"DVR3", at(3)}));
  EXPECT_EQ(disks::next_mount({}, tmp.path() + "/no-fstab", mnt), (NewMount{"DVR3", at(3)}));
}

TEST(DiskCommands, OldDrivesFoundByLabelOrContentInOrder) {
  TempHome home;
  const QString media = home.root() + "/media";
  QDir().mkpath(media + "/Backup/DVR");
  QDir().mkpath(media + "/Other/DVR");
  QDir().mkpath(media + "/Empty");

  // sda2 carries a matching label and is not mounted, but its neighbour sda1 is mounted at "/",
  // which rules out the whole disk.
  const Disk sys = disk("/dev/sda", {part("/dev/sda1", "ext4", "dvr1", {"/"}), part("/dev/sda2", "ext4", "DVR1")});
  // Only sdb1 can match by content, since its mount point has a DVR folder. sdb2 can match by
  // label alone, and sdb3 is ntfs.
  const Disk usb = disk("/dev/sdb", {part("/dev/sdb1", "ext4", "Backup", {media + "/Backup"}),
                                     part("/dev/sdb2", "ext4", "dvr1"), part("/dev/sdb3", "ntfs", "DVR2")});
  // sdc1 is mounted but its folder is empty, so it must be passed over in favour of sdc2, which
  // has no label but does hold DVR.
  const Disk other = disk("/dev/sdc", {part("/dev/sdc1", "ext4", "x", {media + "/Empty"}),
                                       part("/dev/sdc2", "ext4", "", {media + "/Other"})});
  const std::vector<Disk> all = {sys, usb, other};

  // Flattens each hit to "mount root=partition", so one comparison covers the pairing, the order
  // and the number of hits.
  auto found = [&](const QStringList& paths, const std::vector<Disk>& ds) {
    QStringList out;
    for (const OldDrive& d : disks::find_old_drives(paths, ds)) out << d.mount_root + "=" + d.partition.path;
    return out;
  };
  // Content first in disk order: the Backup partition holds DVR, whatever its label.
  EXPECT_EQ(found({"/mnt/dvr3/DVR"}, all), QStringList{"/mnt/dvr3=/dev/sdb1"});
  // A label match on a later partition does not beat an earlier content match.
  EXPECT_EQ(found({"/mnt/dvr1/DVR"}, all), QStringList{"/mnt/dvr1=/dev/sdb1"});
  // No partition twice: the second path gets the next match; the system disk never.
  EXPECT_EQ(found({"/mnt/dvr1/DVR", "/mnt/dvr4/DVR", "/mnt/dvr5/DVR"}, all),
            (QStringList{"/mnt/dvr1=/dev/sdb1", "/mnt/dvr4=/dev/sdc2"}));
  // With nothing mounted there is no content to look at, so the label DVR1 alone ties sdb2 to the
  // mount name dvr1. The system disk comes first in the list with the same label and is still
  // skipped.
  EXPECT_EQ(found({"/mnt/dvr1/DVR"}, {sys, disk("/dev/sdb", {part("/dev/sdb2", "ext4", "DVR1")})}),
            QStringList{"/mnt/dvr1=/dev/sdb2"});
  // The mount root itself: any mount point of an ext4 partition passes; one already mounted at
  // the root is not found again.
  EXPECT_EQ(found({"/mnt/dvr7"}, {disk("/dev/sdb", {part("/dev/sdb1", "ext4", "", {"/mnt/dvr7"}),
                                                    part("/dev/sdb2", "ext4", "", {media + "/Empty"})})}),
            QStringList{"/mnt/dvr7=/dev/sdb2"});
  // Paths that exist, lie outside /mnt or are none at all find nothing.
  EXPECT_TRUE(found({home.root(), "/media/u/DVR1/DVR", "~/x", "/mnt/../dvr1"}, all).isEmpty());
  EXPECT_TRUE(found({}, all).isEmpty());
  // A hit carries its whole disk as well as the partition, here the one that owns sdb1.
  const auto hits = disks::find_old_drives({"/mnt/dvr3/DVR"}, all);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].disk, usb);
}

TEST(DiskCommands, OldDriveSearchListsTheDisksItselfFirst) {
  TempHome home;
  const QString bin = home.root() + "/bin";
  QDir().mkpath(bin);
  const QString calls = home.root() + "/calls";
  // The fake lsblk adds a line to the calls file at each run, then prints one disk whose partition
  // is unmounted and can be found only by its label.
  korvessa::testing::write_script(
      bin, "lsblk",
      "#!/bin/sh\necho run >> '" + u8(calls) +
          "'\ncat <<'EOF'\n{\"blockdevices\":[{\"name\":\"sdb\",\"path\":\"/dev/sdb\",\"type\":\"disk\",\"children\":["
          "{\"name\":\"sdb1\",\"path\":\"/dev/sdb1\",\"type\":\"part\",\"fstype\":\"ext4\",\"label\":\"DVR1\"}]}]}\nEOF\n");
  korvessa::testing::PathPrepend path(bin);
  EXPECT_TRUE(disks::find_old_drives({}).empty());
  const auto hits = disks::find_old_drives({"/mnt/dvr1/DVR"});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(u8(hits[0].partition.path), "/dev/sdb1");
  QFile f(calls);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Two lines for two searches: the disks are listed afresh each time, even when no paths were
  // given.
  EXPECT_EQ(f.readAll(), "run\nrun\n");
}

TEST(DiskCommands, OnlyRootsOwnClosedScriptsAreTrusted) {
  EXPECT_NO_THROW(disks::require_trusted_script("/bin/sh"));  // a link to a root-owned program
  EXPECT_THROW(disks::require_trusted_script("/nonexistent/format_disk.sh"), DiskCommandError);
  EXPECT_THROW(disks::require_trusted_script("/usr/bin"), DiskCommandError);  // not a file

  QTemporaryDir in_tmp;  // under the world-writable /tmp: anyone could swap the file
  write_file(in_tmp.path() + "/s.sh", "exit 0\n");
  EXPECT_THROW(disks::require_trusted_script(in_tmp.path() + "/s.sh"), DiskCommandError);

  if (::geteuid() != 0) GTEST_SKIP() << "the remaining cases need files owned by root";
  // The folder is made in the build tree because below /tmp every case would be refused for its
  // location, whatever the script's own mode or owner.
  QTemporaryDir dir(korvessa::testing::test_bin_dir() + "/trust-XXXXXX");
  ASSERT_TRUE(dir.isValid());
  const QString s = dir.path() + "/s.sh";
  write_file(s, "exit 0\n");
  const std::string sb = u8(s);
  ::chmod(u8(dir.path()).c_str(), 0755);
  ::chmod(sb.c_str(), 0755);
  // The unchanged script must pass first. If a parent folder already caused a refusal, each check
  // below would succeed for the wrong reason, so the test is skipped instead.
  try {
    disks::require_trusted_script(s);
  } catch (const DiskCommandError& e) {
    GTEST_SKIP() << "the build tree is not closed to others here: " << e.what();
  }
  ::chmod(sb.c_str(), 0775);
  // Writable by the group is enough to refuse; the next mode, 0757, tests writing by others on its
  // own.
  EXPECT_THROW(disks::require_trusted_script(s), DiskCommandError);
  ::chmod(sb.c_str(), 0757);
  EXPECT_THROW(disks::require_trusted_script(s), DiskCommandError);
  ::chmod(sb.c_str(), 0755);
  // The mode is back at 0755, so only the owner can cause this refusal.
  ASSERT_EQ(::chown(sb.c_str(), 65534, 65534), 0);
  EXPECT_THROW(disks::require_trusted_script(s), DiskCommandError);
  // Ownership goes back to root before the folder is opened to all, which leaves the folder's mode
  // as the single reason: whoever can write there can replace the script.
  ASSERT_EQ(::chown(sb.c_str(), 0, 0), 0);
  ::chmod(u8(dir.path()).c_str(), 0777);
  EXPECT_THROW(disks::require_trusted_script(s), DiskCommandError);
  ::chmod(u8(dir.path()).c_str(), 0755);
  const QString link = dir.path() + "/link.sh";
  ASSERT_TRUE(QFile::link(in_tmp.path() + "/s.sh", link));  // a trusted place linking out
  // The link's own folder would pass, so the refusal has to come from following it to the target
  // under /tmp.
  EXPECT_THROW(disks::require_trusted_script(link), DiskCommandError);
}
