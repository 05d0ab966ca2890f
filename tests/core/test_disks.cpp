/*
 * Checks how lsblk's JSON output becomes a list of whole disks with their partitions, mount
 * points, used bytes and system flag. Tests of the parser feed it literal JSON together with a
 * table standing in for file system usage, so their results do not depend on the machine's disks.
 * Others go one step closer to the system: real usage of a temporary folder, a written mount
 * table, and a stub lsblk placed ahead on the PATH. The last one compares the live listing with
 * what sysfs and lsblk's inverse tree say about the root device, and skips itself where that
 * device cannot be traced.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <map>

#include "core/base/jsonio.h"
#include "core/base/process.h"
#include "core/storage/disks.h"
#include "support/temp_home.h"

namespace disks = korvessa::disks;
using disks::Disk;
using disks::DiskListError;
using disks::MountUsage;
using disks::Partition;

namespace {

std::string u8(const QString& s) { return s.toStdString(); }

// Usage that lsblk fixtures point at: mount point → (file system, bytes); others unreadable.
disks::UsageReader fake_usage(std::map<QString, MountUsage> table) {
  // The reader owns its table, so it stays usable after the caller's map is gone. A mount point
  // missing from the table gives nullopt, which is how a test marks a mount as unreadable.
  return [table = std::move(table)](const QString& m) -> std::optional<MountUsage> {
    auto it = table.find(m);
    if (it == table.end()) return std::nullopt;
    return it->second;
  };
}

// With the default empty table no mount is readable, so tests that leave usage out can check only
// structure, mount points and the system flag.
std::vector<Disk> parse(const std::string& json, std::map<QString, MountUsage> usage = {}) {
  return disks::parse_listing(json, fake_usage(std::move(usage)));
}

// Keeps the order of the listing, so comparing the result with a fixed list checks order as well
// as content.
QStringList paths_of(const std::vector<Disk>& ds) {
  QStringList out;
  for (const Disk& d : ds) out << d.path;
  return out;
}

// One machine with most of what lsblk prints on real PCs.
const char* const MACHINE = R"({"blockdevices": [
  {"name":"loop0","path":"/dev/loop0","size":4096,"type":"loop","mountpoints":["/snap/core/1"]},
  {"name":"sr0","path":"/dev/sr0","size":1073741312,"type":"rom","tran":"sata","rota":true,"mountpoints":[null]},
  {"name":"zram0","path":"/dev/zram0","size":0,"type":"disk","mountpoints":["[SWAP]"]},
  {"name":"nvme0n1","path":"/dev/nvme0n1","size":512110190592,"type":"disk","tran":"nvme","rota":false,
   "model":"Samsung SSD 980 ","serial":" S64DNX0R","mountpoints":[null],
   "children":[
     {"name":"nvme0n1p1","path":"/dev/nvme0n1p1","size":536870912,"type":"part","fstype":"vfat","label":null,"mountpoints":["/boot/efi"]},
     {"name":"nvme0n1p2","path":"/dev/nvme0n1p2","size":"511571206144","type":"part","fstype":"ext4","label":null,"mountpoints":["/"]},
     {"name":"nvme0n1p3","path":"/dev/nvme0n1p3","size":null,"type":"part","fstype":"swap","mountpoints":["[SWAP]"]}
   ]},
  {"name":"sda","path":"/dev/sda","size":4000787030016,"type":"disk","tran":"usb","rota":false,
   "model":null,"serial":"  ABC123  ","mountpoints":[null],
   "children":[
     {"name":"sda1","path":"/dev/sda1","size":4000785104896,"type":"part","fstype":"ntfs","label":" Data ",
      "mountpoints":["/media/u/Data", null, "", "/mnt/data"]}
   ]},
  {"name":"sdb","path":"/dev/sdb","size":"","type":"disk","tran":null,"rota":true,"mountpoints":[null]}
]})";

}  // namespace

TEST(DiskInventory, WholeDisksOnlyWithTheirRecords) {
  const std::vector<Disk> ds = parse(MACHINE, {{"/", {1, 1000}},
                                               {"/boot/efi", {2, 50}},
                                               {"/media/u/Data", {3, 7000}},
                                               {"/mnt/data", {3, 7000}}});
  // loop0 and sr0 go by their type, but zram0 reports type "disk" like a real drive, so a filter
  // on type alone would let it through.
  ASSERT_EQ(paths_of(ds), (QStringList{"/dev/nvme0n1", "/dev/sda", "/dev/sdb"}));

  const Disk& nvme = ds[0];
  EXPECT_EQ(nvme.size, 512110190592);
  // The fixture pads the model and the serial with blanks; both must come out trimmed, unlike a
  // label.
  EXPECT_EQ(u8(nvme.model), "Samsung SSD 980");
  EXPECT_EQ(u8(nvme.serial), "S64DNX0R");
  // rota false gives "SSD", and the transport follows in capitals.
  EXPECT_EQ(u8(nvme.kind()), "SSD NVME");
  ASSERT_EQ(nvme.partitions.size(), 3u);
  EXPECT_EQ(nvme.partitions[1].size, 511571206144);  // a size printed as a string
  EXPECT_EQ(nvme.partitions[2].size, 0);             // a null size
  EXPECT_EQ(nvme.partitions[2].mountpoints, QStringList{"[SWAP]"});
  // Swap has no entry in the usage table, so it adds nothing instead of failing the disk.
  EXPECT_EQ(nvme.partitions[2].used, 0);
  // 1000 for / plus 50 for /boot/efi; their device numbers 1 and 2 differ, so both count.
  EXPECT_EQ(nvme.used(), 1050);
  EXPECT_TRUE(nvme.is_system());
  // One piece for each partition in listing order, joined by "; ". A null label leaves no empty
  // quotes behind.
  EXPECT_EQ(u8(nvme.summary()), "vfat tại /boot/efi; ext4 tại /; swap tại [SWAP]");

  const Disk& usb = ds[1];
  EXPECT_EQ(u8(usb.model), "");
  EXPECT_EQ(u8(usb.serial), "ABC123");
  EXPECT_EQ(u8(usb.kind()), "SSD USB");
  EXPECT_EQ(u8(usb.partitions[0].label), " Data ");  // a label keeps its blanks
  // The null and the empty string between the two real paths are dropped.
  EXPECT_EQ(usb.mountpoints(), (QStringList{"/media/u/Data", "/mnt/data"}));
  // Both paths report device 3, so the sum is 7000 and not 14000.
  EXPECT_EQ(usb.used(), 7000);  // one file system at two places counts once
  EXPECT_FALSE(usb.is_system());
  EXPECT_EQ(u8(usb.summary()), "ntfs “ Data ” tại /media/u/Data, /mnt/data");

  const Disk& bare = ds[2];
  // An empty size string reads as 0, as a null does; text that is not a number is an error, see
  // ListingsThatAreNotUsableFail.
  EXPECT_EQ(bare.size, 0);
  // A null transport leaves the kind without a suffix.
  EXPECT_EQ(u8(bare.kind()), "HDD");
  EXPECT_TRUE(bare.partitions.empty());
  EXPECT_TRUE(bare.mountpoints().isEmpty());
  EXPECT_EQ(bare.used(), 0);
  EXPECT_FALSE(bare.is_system());
  // The text for a disk with neither partitions nor a file system of its own.
  EXPECT_EQ(u8(bare.summary()), "chưa phân vùng");
}

// sr1 claims type "disk" and is still left out, so an optical drive must be recognised by more
// than its type.
TEST(DiskInventory, NothingButLoopOpticalAndZramGivesNoDisk) {
  const char* json = R"({"blockdevices":[
    {"name":"loop3","path":"/dev/loop3","type":"loop"},
    {"name":"sr0","path":"/dev/sr0","type":"rom"},
    {"name":"zram0","path":"/dev/zram0","type":"disk","mountpoints":["[SWAP]"]},
    {"name":"sr1","path":"/dev/sr1","type":"disk"}]})";
  EXPECT_TRUE(parse(json).empty());
  // Valid JSON without a "blockdevices" key counts as an empty listing, not as an error.
  EXPECT_TRUE(parse(R"({})").empty());
}

// Where the system lies decides which disk may be wiped: every way a mount can sit on a disk.
TEST(DiskInventory, SystemDiskWhereverTheSystemMountSits) {
  struct Case {
    const char* name;
    const char* disk_json;
    bool system;
    QStringList mountpoints;
  };
  // Only the exact mount points decide: "/home" makes a system disk, "/home/user/data" does not.
  // The nested cases put the mount two or three levels below the disk, so a search that stopped at
  // partitions would report a system disk as free to wipe.
  const Case cases[] = {
      {"partition at /home",
       R"({"name":"sdb","path":"/dev/sdb","type":"disk","children":[
           {"name":"sdb1","path":"/dev/sdb1","type":"part","mountpoints":["/home"]}]})",
       true, {"/home"}},
      {"partition below /home only",
       R"({"name":"sdb","path":"/dev/sdb","type":"disk","children":[
           {"name":"sdb1","path":"/dev/sdb1","type":"part","mountpoints":["/home/user/data"]}]})",
       false, {"/home/user/data"}},
      {"/srv, /opt and /var/lib/x are not the system",
       R"({"name":"sdb","path":"/dev/sdb","type":"disk","children":[
           {"name":"sdb1","path":"/dev/sdb1","type":"part","mountpoints":["/srv","/opt","/var/lib/x"]}]})",
       false, {"/srv", "/opt", "/var/lib/x"}},
      {"file system on the whole disk",
       R"({"name":"vda","path":"/dev/vda","type":"disk","fstype":"ext4","mountpoints":["/"]})",
       true, {"/"}},
      {"root inside an LVM volume",
       R"({"name":"sdb","path":"/dev/sdb","type":"disk","children":[
           {"name":"sdb1","path":"/dev/sdb1","type":"part","fstype":"LVM2_member","mountpoints":[null],"children":[
             {"name":"vg-root","path":"/dev/mapper/vg-root","type":"lvm","fstype":"ext4","mountpoints":["/"]}]}]})",
       true, {"/"}},
      {"/home in LVM inside LUKS",
       R"({"name":"sdb","path":"/dev/sdb","type":"disk","children":[
           {"name":"sdb2","path":"/dev/sdb2","type":"part","fstype":"crypto_LUKS","children":[
             {"name":"luks","path":"/dev/mapper/luks","type":"crypt","fstype":"LVM2_member","children":[
               {"name":"vg-home","path":"/dev/mapper/vg-home","type":"lvm","mountpoints":["/home"]},
               {"name":"vg-swap","path":"/dev/mapper/vg-swap","type":"lvm","mountpoints":["[SWAP]"]}]}]}]})",
       true, {"/home", "[SWAP]"}},
      {"member of the RAID array holding /",
       R"({"name":"sdc","path":"/dev/sdc","type":"disk","children":[
           {"name":"sdc1","path":"/dev/sdc1","type":"part","fstype":"linux_raid_member","children":[
             {"name":"md0","path":"/dev/md0","type":"raid1","fstype":"ext4","mountpoints":["/"]}]}]})",
       true, {"/"}},
      {"whole-disk LVM member with a recording volume",
       R"({"name":"sdd","path":"/dev/sdd","type":"disk","fstype":"LVM2_member","children":[
           {"name":"vg-rec","path":"/dev/mapper/vg-rec","type":"lvm","fstype":"ext4","mountpoints":["/mnt/dvr1"]}]})",
       false, {"/mnt/dvr1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Disk> ds = parse(std::string(R"({"blockdevices":[)") + c.disk_json + "]}");
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].is_system(), c.system);
    // Mount points are gathered from every level in listing order, swap included: the LUKS case
    // gives /home and then [SWAP].
    EXPECT_EQ(ds[0].mountpoints(), c.mountpoints);
  }
}

// A disk formatted without a partition table has no children, so its own path, size, label and
// mounts have to appear as a single partition; otherwise it would look unpartitioned although it
// holds data.
TEST(DiskInventory, WholeDiskFileSystemShowsAsItsOnlyPartition) {
  const std::vector<Disk> ds = parse(
      R"({"blockdevices":[{"name":"sdb","path":"/dev/sdb","size":1000,"type":"disk",
          "fstype":"ext4","label":"DVR1","mountpoints":["/mnt/dvr1"]}]})",
      {{"/mnt/dvr1", {9, 300}}});
  ASSERT_EQ(ds.size(), 1u);
  ASSERT_EQ(ds[0].partitions.size(), 1u);
  EXPECT_EQ(ds[0].partitions[0], (Partition{"/dev/sdb", 1000, "ext4", "DVR1", {"/mnt/dvr1"}, 300}));
  EXPECT_EQ(u8(ds[0].summary()), "ext4 “DVR1” tại /mnt/dvr1");
}

TEST(DiskInventory, UsageCountsEachFileSystemOnceAndSkipsUnreadableMounts) {
  // Two volumes below one partition are two file systems; a bind mount of one is not a third.
  const char* json = R"({"blockdevices":[{"name":"sdb","path":"/dev/sdb","type":"disk","children":[
      {"name":"sdb1","path":"/dev/sdb1","type":"part","fstype":"LVM2_member","children":[
        {"name":"a","path":"/dev/mapper/a","type":"lvm","mountpoints":["/mnt/a","/srv/a"]},
        {"name":"b","path":"/dev/mapper/b","type":"lvm","mountpoints":["/mnt/b"]},
        {"name":"c","path":"/dev/mapper/c","type":"lvm","mountpoints":["/mnt/gone"]}]}]}]})";
  const std::vector<Disk> ds = parse(json, {{"/mnt/a", {1, 100}}, {"/srv/a", {1, 100}}, {"/mnt/b", {2, 20}}});
  // The volumes are folded into the partition that carries them. Device 1 counts 100 once for
  // /mnt/a and /srv/a, device 2 adds 20, and /mnt/gone is not in the table and adds nothing: 120.
  EXPECT_EQ(ds[0].partitions[0].used, 120);
  EXPECT_EQ(ds[0].used(), 120);
}

// A device without a path is refused at the top level and among children alike, and a size must be
// a number or a string holding one. Throwing for the whole listing keeps a half-understood disk
// from being offered with wrong data.
TEST(DiskInventory, ListingsThatAreNotUsableFail) {
  const char* bad[] = {
      "not json",
      R"({"blockdevices":[{"name":"sdb","type":"disk"}]})",
      R"({"blockdevices":[{"name":"sdb","path":"/dev/sdb","type":"disk","children":[{"name":"sdb1"}]}]})",
      R"({"blockdevices":[{"name":"sdb","path":"/dev/sdb","type":"disk","size":"12 GB"}]})",
      R"({"blockdevices":[{"name":"sdb","path":"/dev/sdb","type":"disk","size":true}]})",
  };
  for (const char* json : bad) {
    SCOPED_TRACE(json);
    EXPECT_THROW(parse(json), DiskListError);
  }
}

TEST(DiskInventory, RealUsageOfOneFileSystemAtTwoPaths) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto a = disks::read_usage(dir.path());
  // The trailing "/." makes a different string for the same folder, so equal device numbers show
  // that identity comes from the file system and not from the path text.
  const auto b = disks::read_usage(dir.path() + "/.");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->device, b->device);
  EXPECT_GE(a->used_bytes, 0);
  // A path that does not exist gives an empty result, not zero bytes used.
  EXPECT_FALSE(disks::read_usage(dir.path() + "/missing"));
}

// A dead file server must not freeze the disk listing: nothing on or below it is queried.
TEST(DiskInventory, RemoteFileSystemsAreToldFromTheMountTable) {
  QTemporaryDir dir;
  const QString info = dir.path() + "/mountinfo";
  // In mountinfo the mount point is the fifth field, while the type follows the lone "-". The
  // optional fields before that dash vary here from none to two, so the type cannot be read at a
  // fixed position. The kernel writes a blank in a path as \040, which must be decoded before
  // comparing.
  korvessa::testing::write_file(
      info,
      "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
      "40 22 0:50 / /mnt/nas rw,relatime shared:20 - nfs4 srv:/export rw,vers=4.2\n"
      "41 22 0:51 / /media/u/My\\040Share rw,nosuid - cifs //srv/share rw\n"
      "42 22 0:52 / /home/u/remote rw master:3 propagation:x - fuse.sshfs u@srv: rw\n"
      "43 22 8:17 / /media/u/USB rw - fuseblk /dev/sdb1 rw\n"
      "44 22 8:33 / /mnt/nasty rw - ext4 /dev/sdc1 rw\n");
  // Matching has to respect path components: /mnt/nasty is not below /mnt/nas, and /media/u/My is
  // not the share "My Share". The type matters in full too, since fuseblk is a local disk while
  // fuse.sshfs is remote.
  const struct {
    const char* path;
    bool remote;
  } cases[] = {
      {"/mnt/nas", true},          {"/mnt/nas/DVR/x", true},    {"/mnt/nasty", false},
      {"/media/u/My Share", true}, {"/media/u/My", false},      {"/home/u/remote/a", true},
      {"/media/u/USB", false},     {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(disks::on_remote_file_system(c.path, info), c.remote) << c.path;
  // Without a readable mount table the answer is "not remote".
  EXPECT_FALSE(disks::on_remote_file_system("/mnt/nas", dir.path() + "/none"));
}

TEST(DiskInventory, ListingToolFailuresReachTheCaller) {
  korvessa::testing::TempHome home;
  const QString bin = home.root() + "/bin";
  QDir().mkpath(bin);
  korvessa::testing::write_script(bin, "lsblk", "#!/bin/sh\necho 'lsblk: unknown column: MOUNTPOINTS' >&2\nexit 1\n");
  // Both list_disks calls below must run while this object lives, or they would reach the
  // machine's real lsblk.
  korvessa::testing::PathPrepend path(bin);
  try {
    disks::list_disks();
    FAIL() << "an exit status of 1 must not read as no disks";
  } catch (const DiskListError& e) {
    // The tool's own stderr text has to be carried in the exception, so the user can see why the
    // listing failed.
    EXPECT_NE(std::string(e.what()).find("MOUNTPOINTS"), std::string::npos) << e.what();
  }
  // The second stub exits with 0 but its JSON is cut off: a successful status alone must not be
  // taken as a usable listing.
  korvessa::testing::write_script(bin, "lsblk", "#!/bin/sh\necho '{\"blockdevices\": [' \nexit 0\n");
  EXPECT_THROW(disks::list_disks(), DiskListError);
}

// The disk that holds "/" on this very machine must come out as a system disk, however the root
// file system sits on it (partition, whole disk, LVM, RAID, encryption).
TEST(DiskInventory, ThisMachinesRootDiskIsASystemDisk) {
  struct stat st {};
  ASSERT_EQ(::stat("/", &st), 0);
  // sysfs names block devices by major:minor, so the device number of "/" leads to its kernel
  // name. A root on an anonymous device, such as an overlay in a container, has no entry there.
  const QString sys = QStringLiteral("/sys/dev/block/%1:%2/uevent").arg(major(st.st_dev)).arg(minor(st.st_dev));
  QFile uevent(sys);
  if (!uevent.open(QIODevice::ReadOnly)) GTEST_SKIP() << "the root file system is on no block device here";
  QString devname;
  // "DEVNAME=" is 8 characters long, so a line "DEVNAME=sda2" gives /dev/sda2.
  for (const QByteArray& line : uevent.readAll().split('\n'))
    if (line.startsWith("DEVNAME=")) devname = "/dev/" + QString::fromUtf8(line.mid(8));
  ASSERT_FALSE(devname.isEmpty());
  // In a chroot the root file system is a folder of another mount: no device shows "/" there, and
  // the rule (a system mount on the disk) has nothing to go by.
  const auto mounts = korvessa::process::run({"lsblk", "-J", "-o", "PATH,MOUNTPOINTS", u8(devname)}, 20);
  if (!mounts.status.success()) GTEST_SKIP() << "lsblk does not show " << u8(devname);
  bool root_shown = false;
  const korvessa::jsonio::Json listing = korvessa::jsonio::parse(mounts.out);
  // A device may lack the key, which the empty array covers, and an entry may be null, so the
  // string check must come before get.
  for (const auto& dev : listing["blockdevices"])
    for (const auto& m : dev.value("mountpoints", korvessa::jsonio::Json::array()))
      root_shown = root_shown || (m.is_string() && m.get<std::string>() == "/");
  if (!root_shown) GTEST_SKIP() << u8(devname) << " is not mounted at / here (a chroot)";
  // lsblk's inverse tree from the root device down to the whole disks that carry it.
  const auto r = korvessa::process::run({"lsblk", "-s", "-J", "-o", "PATH,TYPE", u8(devname)}, 20);
  if (!r.status.success()) GTEST_SKIP() << "lsblk does not show " << u8(devname);
  QStringList root_disks;
  // The lambda calls itself, which needs the named std::function captured by reference. Layers
  // such as raid1 or lvm are only passed through; a RAID root can end in several disks, and each
  // of them is checked below.
  std::function<void(const korvessa::jsonio::Json&)> walk = [&](const korvessa::jsonio::Json& list) {
    for (const auto& dev : list) {
      if (dev.value("type", "") == "disk") root_disks << QString::fromStdString(dev.value("path", ""));
      if (dev.contains("children")) walk(dev["children"]);
    }
  };
  walk(korvessa::jsonio::parse(r.out)["blockdevices"]);
  if (root_disks.isEmpty()) GTEST_SKIP() << "lsblk shows no whole disk below " << u8(devname);

  const std::vector<Disk> ds = disks::list_disks();
  for (const QString& path : root_disks) {
    SCOPED_TRACE(u8(path));
    // The listing leaves these devices out by design, so looking them up would fail the assertion
    // below.
    if (path.contains("zram") || path.contains("loop")) continue;
    auto it = std::find_if(ds.begin(), ds.end(), [&](const Disk& d) { return d.path == path; });
    // Has to stop the test here, because the next line dereferences the iterator.
    ASSERT_NE(it, ds.end());
    EXPECT_TRUE(it->is_system()) << u8(it->summary());
  }
}
