// The two root scripts, run for real: refusals as an unprivileged user (they come before anything
// needs root), and a whole format and re-attach on a loop device inside a private mount namespace
// with a private fstab, where the machine allows it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core/base/process.h"
#include "core/storage/disks.h"
#include "support/temp_home.h"

namespace process = korvessa::process;
namespace disks = korvessa::disks;
using korvessa::testing::test_data_dir;

namespace {

std::string u8(const QString& s) { return s.toStdString(); }

std::string script(const char* name) { return u8(test_data_dir() + "/" + name); }

struct Outcome {
  int code = -1;
  QStringList lines;
  QString all;
  bool has(const QString& prefix) const {
    for (const QString& l : lines)
      if (l.startsWith(prefix)) return true;
    return false;
  }
};

Outcome run(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env = {}) {
  process::Options opts;
  opts.merge_stderr = true;
  opts.cwd = "/";
  opts.env_set = std::move(env);
  const process::RunResult r = process::run(argv, 300, opts);
  Outcome o;
  o.code = r.status.kind == process::ExitKind::normal ? r.status.code : -1;
  o.all = QString::fromStdString(r.out);
  o.lines = o.all.split('\n', Qt::SkipEmptyParts);
  return o;
}

// As an unprivileged user when this runs as root, so a refusal that failed to happen could not
// touch a disk either.
std::vector<std::string> unprivileged(std::vector<std::string> argv) {
  if (::geteuid() != 0) return argv;
  argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  return argv;
}

bool have(const char* tool) { return !process::find_executable(tool).empty(); }

// The whole disk that holds "/" as the inventory sees it, or "".
QString system_disk() {
  try {
    for (const disks::Disk& d : disks::list_disks())
      if (d.mountpoints().contains("/")) return d.path;
  } catch (const disks::DiskListError&) {
  }
  return {};
}

}  // namespace

TEST(DiskScripts, RefuseBadArgumentsBeforeNeedingRoot) {
  if (::geteuid() == 0 && !have("setpriv")) GTEST_SKIP() << "setpriv is needed to drop root for the refusals";
  const std::string fmt = script("format_disk.sh");
  const std::string att = script("attach_disk.sh");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
  };
  const std::string ok_disk = "/dev/null";  // passes the name rule, is no block device
  std::vector<Case> cases = {
      {"too few", {fmt, "/dev/sdb", "DVR1", "/mnt/dvr1", "1000", "1000"}, 2},
      {"dots in the disk", {fmt, "/dev/../dev/sdb", "DVR1", "/mnt/dvr1", "1000", "1000", ""}, 2},
      {"disk outside /dev", {fmt, "/tmp/sdb", "DVR1", "/mnt/dvr1", "1000", "1000", ""}, 2},
      {"newline in the disk", {fmt, "/dev/sdb\n", "DVR1", "/mnt/dvr1", "1000", "1000", ""}, 2},
      {"long label", {fmt, "/dev/sdb", "DVR1234567890ABCD", "/mnt/dvr1", "1000", "1000", ""}, 2},
      {"empty label", {fmt, "/dev/sdb", "", "/mnt/dvr1", "1000", "1000", ""}, 2},
      {"label with a blank", {fmt, "/dev/sdb", "DVR 1", "/mnt/dvr1", "1000", "1000", ""}, 2},
      {"label with a newline", {fmt, "/dev/sdb", "DVR1\nx", "/mnt/dvr1", "1000", "1000", ""}, 2},
      {"label with diacritics", {fmt, "/dev/sdb", "Ổ1", "/mnt/dvr1", "1000", "1000", ""}, 2},
      {"dots in the mount point", {fmt, "/dev/sdb", "DVR1", "/mnt/../etc", "1000", "1000", ""}, 2},
      {"mount point deeper", {fmt, "/dev/sdb", "DVR1", "/mnt/dvr1/x", "1000", "1000", ""}, 2},
      {"mount point outside /mnt", {fmt, "/dev/sdb", "DVR1", "/media/u/x", "1000", "1000", ""}, 2},
      {"newline after the mount point", {fmt, "/dev/sdb", "DVR1", "/mnt/dvr1\n", "1000", "1000", ""}, 2},
      {"negative uid", {fmt, "/dev/sdb", "DVR1", "/mnt/dvr1", "-1", "1000", ""}, 2},
      {"uid with text", {fmt, "/dev/sdb", "DVR1", "/mnt/dvr1", "1000;id", "1000", ""}, 2},
      {"huge gid", {fmt, "/dev/sdb", "DVR1", "/mnt/dvr1", "1000", "99999999999", ""}, 2},
      {"serial with a newline", {fmt, "/dev/sdb", "DVR1", "/mnt/dvr1", "1000", "1000", "A\nB"}, 2},
      {"not a block device", {fmt, ok_disk, "DVR1", "/mnt/dvr1", "1000", "1000", ""}, 2},
      {"attach: too many", {att, "/dev/sdb1", "/mnt/dvr1", "1000", "1000", "x"}, 2},
      {"attach: dots", {att, "/dev/mapper/../sda1", "/mnt/dvr1", "1000", "1000"}, 2},
      {"attach: newline", {att, "/dev/sdb1\n", "/mnt/dvr1", "1000", "1000"}, 2},
      {"attach: mount point", {att, "/dev/sdb1", "/mnt/a b", "1000", "1000"}, 2},
      {"attach: gid", {att, "/dev/sdb1", "/mnt/dvr1", "1000", ""}, 2},
      {"attach: not a block device", {att, ok_disk, "/mnt/dvr1", "1000", "1000"}, 2},
  };
  // The disk of the running system, refused as such (a wrong serial and the lack of root stand
  // behind, should that refusal ever fail).
  const QString sys = system_disk();
  if (!sys.isEmpty()) {
    cases.push_back({"system disk", {fmt, u8(sys), "DVR1", "/mnt/korvessa-none", "1000", "1000", "no-such-serial"}, 3});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {"/bin/bash"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Outcome o = run(unprivileged(argv));
    EXPECT_EQ(o.code, c.code) << u8(o.all);
    ASSERT_FALSE(o.lines.isEmpty());
    EXPECT_TRUE(o.lines.last().startsWith("ERROR ")) << u8(o.all);
    EXPECT_FALSE(o.has("STEP 2")) << u8(o.all);
  }
  if (sys.isEmpty()) GTEST_SKIP() << "lsblk shows no disk holding / here: the system-disk refusal was not tried";
}

// The program may go away while a script runs and close its end of the output pipe: the script
// goes on to its own end instead of dying at its next line of output, halfway through its work.
TEST(DiskScripts, GoOnWhenTheirOutputIsGone) {
  if (::geteuid() == 0 && !have("setpriv")) GTEST_SKIP() << "setpriv is needed to drop root for the refusals";
  for (const char* name : {"format_disk.sh", "attach_disk.sh"}) {
    SCOPED_TRACE(name);
    // Too few arguments: the refusal line is the first write, after the reader has gone.
    const Outcome o = run(unprivileged(
        {"/bin/bash", "-c", "(sleep 0.5; exec /bin/bash \"$0\" only-one) | true; echo \"rc ${PIPESTATUS[0]}\"",
         script(name)}));
    EXPECT_TRUE(o.has("rc 2")) << u8(o.all);
  }
}

// Root, a loop device, a mount namespace: the real thing, with nothing of it left on the machine.
class DiskScriptsOnLoop : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  QString loop;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "formatting a loop device needs root";
    for (const char* tool : {"unshare", "losetup", "sfdisk", "mkfs.ext4", "blkid", "findmnt", "truncate"})
      if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_TRUE(tmp.isValid());
    if (run({"unshare", "-m", "--propagation", "private", "true"}).code != 0)
      GTEST_SKIP() << "no mount namespaces here";
    const std::string image = u8(tmp.path() + "/disk.img");
    ASSERT_EQ(run({"truncate", "-s", "300M", image}).code, 0);
    const Outcome o = run({"losetup", "-f", "--show", "-P", image});
    if (o.code != 0 || o.lines.isEmpty()) GTEST_SKIP() << "no loop device: " << u8(o.all);
    loop = o.lines.first().trimmed();
  }
  void TearDown() override {
    if (!loop.isEmpty()) run({"losetup", "-d", u8(loop)});
  }

  // Runs `body` (bash) in a private mount namespace with an empty tmpfs on /mnt.
  Outcome in_namespace(const QString& body) {
    return run({"unshare", "-m", "--propagation", "private", "/bin/bash", "-c",
                u8("mount -t tmpfs korvessa-test /mnt || exit 99\n" + body)},
               {{"KORVESSA_FSTAB", u8(tmp.path() + "/fstab")}});
  }

  QString fstab() const {
    QFile f(tmp.path() + "/fstab");
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
};

TEST_F(DiskScriptsOnLoop, FormatsThenAttachesAgainUnderAnotherName) {
  const QString victim = tmp.path() + "/victim";
  korvessa::testing::write_file(victim, "root's file\n");
  korvessa::testing::write_file(tmp.path() + "/fstab",
                                "# static file system information\n"
                                "UUID=0000 / ext4 errors=remount-ro 0 1\n"
                                "UUID=dead-beef /mnt/dvr2 ext4 defaults 0 2\n"
                                "/dev/sdz1 /mnt/dvr20 ext4 defaults 0 2\n");
  const QString fmt = test_data_dir() + "/format_disk.sh";
  const Outcome f = in_namespace(
      "bash '" + fmt + "' " + loop + " DVR2 /mnt/dvr2 1234 2345 ''\n"
      "rc=$?\n"
      "echo \"TEST options $(findmnt -rno OPTIONS --mountpoint /mnt/dvr2)\"\n"
      "echo \"TEST owner $(stat -c %u:%g /mnt/dvr2/DVR)\"\n"
      "mkdir -p /mnt/dvr2/DVR/2026-01-01 && echo x > /mnt/dvr2/DVR/2026-01-01/a.mkv\n"
      "ln -s '" + victim + "' /mnt/dvr2/DVR/link\n"
      "exit $rc\n");
  ASSERT_EQ(f.code, 0) << u8(f.all);
  QStringList steps;
  for (const QString& l : f.lines)
    if (l.startsWith("STEP ")) steps << l.section(' ', 1, 1);
  EXPECT_EQ(steps, (QStringList{"1", "2", "3", "4", "5", "6"})) << u8(f.all);
  const QRegularExpression done("^DONE ([0-9a-f-]{36}) /mnt/dvr2/DVR$");
  QString uuid;
  for (const QString& l : f.lines)
    if (auto m = done.match(l); m.hasMatch()) uuid = m.captured(1);
  ASSERT_FALSE(uuid.isEmpty()) << u8(f.all);
  for (const char* opt : {"noatime", "nosuid", "nodev", "noexec"}) EXPECT_TRUE(f.all.contains(opt)) << opt;
  EXPECT_TRUE(f.has("TEST owner 1234:2345")) << u8(f.all);

  // One whole line replaced, the others kept as they were.
  EXPECT_EQ(u8(fstab()), "# static file system information\n"
                         "UUID=0000 / ext4 errors=remount-ro 0 1\n"
                         "/dev/sdz1 /mnt/dvr20 ext4 defaults 0 2\n"
                         "UUID=" + u8(uuid) + " /mnt/dvr2 ext4 noatime,nofail,nosuid,nodev,noexec 0 2\n");

  // What the disk holds now: GPT, one ext4 partition labelled DVR2 with nothing reserved.
  const QString part = run({"lsblk", "-nlpo", "NAME,TYPE", u8(loop)}).all.section('\n', 1, 1).section(' ', 0, 0);
  ASSERT_FALSE(part.isEmpty());
  EXPECT_EQ(run({"blkid", "-p", "-s", "PTTYPE", "-o", "value", u8(loop)}).all.trimmed(), "gpt");
  EXPECT_EQ(run({"blkid", "-p", "-s", "LABEL", "-o", "value", u8(part)}).all.trimmed(), "DVR2");
  EXPECT_TRUE(run({"tune2fs", "-l", u8(part)}).all.contains(QRegularExpression("Reserved block count:\\s+0\\n")));

  // After a reinstall the disk comes back under another name, for another user id.
  korvessa::testing::write_file(tmp.path() + "/fstab", "UUID=0000 / ext4 errors=remount-ro 0 1\n");
  const QString att = test_data_dir() + "/attach_disk.sh";
  const Outcome a = in_namespace(
      "bash '" + att + "' " + part + " /mnt/dvr5 4321 4321\n"
      "rc=$?\n"
      "echo \"TEST options $(findmnt -rno OPTIONS --mountpoint /mnt/dvr5)\"\n"
      "echo \"TEST owners $(stat -c %u /mnt/dvr5/DVR /mnt/dvr5/DVR/2026-01-01/a.mkv | tr '\\n' ' ')\"\n"
      "exit $rc\n");
  ASSERT_EQ(a.code, 0) << u8(a.all);
  EXPECT_TRUE(a.has("DONE " + uuid + " /mnt/dvr5/DVR")) << u8(a.all);
  EXPECT_TRUE(a.has("TEST owners 4321 4321 ")) << u8(a.all);
  for (const char* opt : {"noatime", "nosuid", "nodev", "noexec"}) EXPECT_TRUE(a.all.contains(opt)) << opt;
  EXPECT_EQ(u8(fstab()), "UUID=0000 / ext4 errors=remount-ro 0 1\n"
                         "UUID=" + u8(uuid) + " /mnt/dvr5 ext4 noatime,nofail,nosuid,nodev,noexec 0 2\n");
  struct stat st {};
  ASSERT_EQ(::stat(u8(victim).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "a link in the old recordings handed its target to the user";

  // Nothing is left mounted outside the namespaces.
  EXPECT_NE(run({"findmnt", "-rn", "--source", u8(part)}).code, 0);
}

TEST_F(DiskScriptsOnLoop, RefusalsThatNeedTheDevice) {
  const QString fmt = test_data_dir() + "/format_disk.sh";
  const QString att = test_data_dir() + "/attach_disk.sh";
  const Outcome o = in_namespace(
      "mkdir -p /mnt/dvr1 && echo keep > /mnt/dvr1/file\n"
      "bash '" + fmt + "' " + loop + " DVR1 /mnt/dvr1 0 0 ''; echo \"TEST busy $?\"\n"
      "bash '" + fmt + "' " + loop + " DVR3 /mnt/dvr3 0 0 'OTHER-SERIAL'; echo \"TEST serial $?\"\n"
      "bash '" + att + "' " + loop + " /mnt/dvr3 0 0; echo \"TEST blank $?\"\n"
      "cat /mnt/dvr1/file\n");
  EXPECT_TRUE(o.has("TEST busy 2")) << u8(o.all);
  EXPECT_TRUE(o.has("TEST serial 2")) << u8(o.all);
  EXPECT_TRUE(o.has("TEST blank 2")) << u8(o.all);
  EXPECT_TRUE(o.has("keep"));
  EXPECT_FALSE(o.has("STEP 2")) << u8(o.all);
  EXPECT_EQ(run({"blkid", "-p", u8(loop)}).code, 2) << "the blank device was written to";
}

// An old disk whose recording folder is a link or a file is refused before its fstab line is
// written, and the mount the run made and the mount point it created are gone again.
TEST_F(DiskScriptsOnLoop, AttachRefusesARecordingFolderThatIsNoFolderAndUndoesItsMount) {
  ASSERT_EQ(run({"mkfs.ext4", "-q", "-F", u8(loop)}).code, 0);
  const std::string fstab_text = "UUID=0000 / ext4 errors=remount-ro 0 1\n";
  const QString att = test_data_dir() + "/attach_disk.sh";
  for (const char* make : {"ln -s /etc /mnt/prep/DVR", "echo x > /mnt/prep/DVR"}) {
    SCOPED_TRACE(make);
    korvessa::testing::write_file(tmp.path() + "/fstab", fstab_text);
    const Outcome o = in_namespace(
        "mkdir /mnt/prep && mount " + loop + " /mnt/prep && rm -rf /mnt/prep/DVR && " + make +
        " && umount /mnt/prep || exit 98\n"
        "bash '" + att + "' " + loop + " /mnt/dvr8 0 0; echo \"TEST rc $?\"\n"
        "findmnt -rn --mountpoint /mnt/dvr8 >/dev/null && echo 'TEST still mounted'\n"
        "[ -e /mnt/dvr8 ] && echo 'TEST mount point left'\n"
        "true\n");
    EXPECT_TRUE(o.has("TEST rc 1")) << u8(o.all);
    EXPECT_TRUE(o.all.contains("ERROR /mnt/dvr8/DVR")) << u8(o.all);
    EXPECT_FALSE(o.has("STEP 3")) << u8(o.all);
    EXPECT_FALSE(o.has("TEST still mounted")) << u8(o.all);
    EXPECT_FALSE(o.has("TEST mount point left")) << u8(o.all);
    EXPECT_EQ(u8(fstab()), fstab_text);
  }
}

// The fstab lines of the file systems about to be wiped leave before the wipe, so a run that fails
// afterwards leaves none waiting for a file system that is gone; a line whose UUID another device
// carries too (a disk cloned from the system's) and every line of a system mount point stay.
TEST_F(DiskScriptsOnLoop, FstabLosesTheOldLinesBeforeTheWipeAndKeepsTheSystemOnes) {
  if (!have("partx")) GTEST_SKIP() << "partx is not installed";
  const std::string own = "11111111-2222-3333-4444-555555555555";
  const std::string cloned = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
  // The disk: two partitions, one with a UUID of its own, one with the clone's; the clone beside.
  ASSERT_EQ(run({"/bin/bash", "-c", "printf 'label: gpt\\n,100M,L\\n,,L\\n' | sfdisk -q " + u8(loop) +
                                        " && partx -u " + u8(loop) + "; udevadm settle 2>/dev/null; true"})
                .code,
            0);
  QStringList parts;
  for (int i = 0; i < 50 && parts.size() < 2; ++i) {
    parts.clear();
    for (const QString& l : run({"lsblk", "-nlpo", "NAME,TYPE", u8(loop)}).lines)
      if (l.simplified().endsWith(" part") && QFileInfo::exists(l.section(' ', 0, 0))) parts << l.section(' ', 0, 0);
    if (parts.size() < 2) ::usleep(100000);
  }
  if (parts.size() < 2) GTEST_SKIP() << "the loop device shows no partitions here";
  const std::string clone_image = u8(tmp.path() + "/clone.img");
  ASSERT_EQ(run({"truncate", "-s", "20M", clone_image}).code, 0);
  const Outcome c = run({"losetup", "-f", "--show", clone_image});
  ASSERT_EQ(c.code, 0) << u8(c.all);
  const std::string clone = u8(c.lines.first().trimmed());
  struct Detach {
    std::string dev;
    ~Detach() { run({"losetup", "-d", dev}); }
  } detach{clone};
  const std::vector<std::pair<std::string, std::string>> made = {
      {u8(parts[0]), own}, {u8(parts[1]), cloned}, {clone, cloned}};
  for (const auto& [dev, uuid] : made)
    ASSERT_EQ(run({"mkfs.ext4", "-q", "-F", "-U", uuid, dev}).code, 0) << dev;

  const std::string lines = "UUID=" + cloned + " / ext4 defaults 0 1\n"
                            "UUID=" + cloned + " /data ext4 defaults 0 2\n"
                            "UUID=" + own + " /home ext4 defaults 0 2\n"
                            "# UUID=" + own + " /mnt/old ext4 defaults 0 2\n";
  korvessa::testing::write_file(tmp.path() + "/fstab", (
                                                           "UUID=" + own + " /mnt/old ext4 defaults 0 2\n" + lines));
  // No folder can be made under a read-only /mnt: the run gets as far as mounting the new file
  // system and fails there, after the wipe.
  const QString fmt = test_data_dir() + "/format_disk.sh";
  const Outcome f = in_namespace("mount -o remount,ro /mnt || exit 98\n"
                                 "bash '" + fmt + "' " + loop + " DVR7 /mnt/dvr7 0 0 ''\n");
  ASSERT_TRUE(f.has("STEP 4")) << u8(f.all);
  EXPECT_EQ(f.code, 1) << u8(f.all);
  EXPECT_EQ(u8(fstab()), lines);
}

// A disk mounted at the chosen mount point over a folder that is not empty is refused before
// anything is wiped (what lies beneath shows only once the disk is unmounted).
TEST_F(DiskScriptsOnLoop, FolderBeneathTheDisksOwnMountIsCheckedBeforeTheWipe) {
  ASSERT_EQ(run({"mkfs.ext4", "-q", "-F", u8(loop)}).code, 0);
  const Outcome o = in_namespace(
      "mkdir -p /mnt/dvr7 && echo x > /mnt/dvr7/under && mount " + loop + " /mnt/dvr7 || exit 98\n"
      "bash '" + test_data_dir() + "/format_disk.sh' " + loop + " DVR7 /mnt/dvr7 0 0 ''\n");
  EXPECT_EQ(o.code, 2) << u8(o.all);
  EXPECT_FALSE(o.has("STEP 2")) << u8(o.all);
  EXPECT_EQ(run({"blkid", "-p", "-s", "TYPE", "-o", "value", u8(loop)}).all.trimmed(), "ext4");
}

// A disk that carries a device-mapper volume is refused with that volume still mounted: nothing of
// it is unmounted for a run that is refused anyway.
TEST_F(DiskScriptsOnLoop, VolumeOnTheDiskIsRefusedBeforeAnythingIsUnmounted) {
  if (!have("dmsetup")) GTEST_SKIP() << "dmsetup is not installed";
  const std::string name = "korvessa-test-" + std::to_string(::getpid());
  if (run({"dmsetup", "create", name, "--table", "0 204800 linear " + u8(loop) + " 0"}).code != 0)
    GTEST_SKIP() << "no device mapper here";
  struct Remove {
    std::string name;
    ~Remove() { run({"dmsetup", "remove", name}); }
  } remove{name};
  const std::string volume = "/dev/mapper/" + name;
  ASSERT_EQ(run({"mkfs.ext4", "-q", "-F", volume}).code, 0);
  const Outcome o = in_namespace(
      "mkdir -p /mnt/data && mount " + QString::fromStdString(volume) + " /mnt/data || exit 98\n"
      "bash '" + test_data_dir() + "/format_disk.sh' " + loop + " DVR1 /mnt/dvr1 0 0 ''\n"
      "rc=$?; findmnt -rn --mountpoint /mnt/data >/dev/null && echo 'TEST still mounted'; exit $rc\n");
  EXPECT_EQ(o.code, 1) << u8(o.all);
  EXPECT_TRUE(o.has("TEST still mounted")) << u8(o.all);
  EXPECT_FALSE(o.has("STEP 2")) << u8(o.all);
}

// Re-attaching a partition whose UUID the system's own fstab lines name (a clone of the system
// disk) leaves those lines alone.
TEST_F(DiskScriptsOnLoop, AttachKeepsTheSystemLinesOfAClonedUuid) {
  const std::string uuid = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
  ASSERT_EQ(run({"mkfs.ext4", "-q", "-F", "-U", uuid, u8(loop)}).code, 0);
  const std::string system = "UUID=" + uuid + " / ext4 errors=remount-ro 0 1\n";
  korvessa::testing::write_file(tmp.path() + "/fstab",
                                (system + "UUID=" + uuid + " /mnt/dvr5 ext4 defaults 0 2\n"));
  const Outcome a = in_namespace("bash '" + test_data_dir() + "/attach_disk.sh' " + loop + " /mnt/dvr5 0 0\n");
  ASSERT_EQ(a.code, 0) << u8(a.all);
  EXPECT_EQ(u8(fstab()), system + "UUID=" + uuid + " /mnt/dvr5 ext4 noatime,nofail,nosuid,nodev,noexec 0 2\n");
}

// pkexec's caller cannot end a root run, so each script ends itself at its time limit: a tool that
// hangs is cut off, the run ends through its own error path, and nothing is left mounted.
TEST_F(DiskScriptsOnLoop, AHungToolEndsAtTheScriptsOwnTimeLimit) {
  const QString hang = tmp.path() + "/hang";
  QFile f(hang);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("#!/bin/sh\nexec sleep 120\n");
  f.close();
  ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  const QString fmt = test_data_dir() + "/format_disk.sh", att = test_data_dir() + "/attach_disk.sh";
  struct Case {
    const char* what;
    QString command;
    int code;
  };
  const Case cases[] = {
      {"format", "bash '" + fmt + "' " + loop + " DVR1 /mnt/dvr1 0 0 ''", 2},
      {"attach", "bash '" + att + "' " + loop + " /mnt/dvr1 0 0", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = in_namespace("mount --bind '" + hang + "' \"$(command -v lsblk)\" || exit 98\n"
                                   "KORVESSA_TIME_LIMIT=1 " + c.command + "; echo \"TEST rc $?\"\n"
                                   "findmnt -rn --mountpoint /mnt/dvr1 >/dev/null && echo 'TEST still mounted'\n");
    EXPECT_TRUE(o.has(QStringLiteral("TEST rc %1").arg(c.code))) << u8(o.all);
    EXPECT_TRUE(o.has("ERROR Quá 1 giây chưa xong: ")) << u8(o.all);
    EXPECT_FALSE(o.has("TEST still mounted")) << u8(o.all);
  }
}

// An attach cut off at its time limit after its fstab line was written (the owners of a large
// old recording folder take long) puts the old fstab back and undoes its mount before the limit
// can take the script: a line left behind would mount a half-attached disk at every start. So
// also when the tool ignores TERM, and when the undo's own unmount hangs as well.
TEST_F(DiskScriptsOnLoop, AttachCutOffAfterItsFstabLineUndoesTheLineAndTheMount) {
  ASSERT_EQ(run({"mkfs.ext4", "-q", "-F", u8(loop)}).code, 0);
  const QString hang = tmp.path() + "/hang", deaf = tmp.path() + "/deaf", umount_hang = tmp.path() + "/umount";
  const QString real_umount = tmp.path() + "/umount.real";
  korvessa::testing::write_file(hang, "#!/bin/sh\nexec sleep 120\n");
  korvessa::testing::write_file(deaf, "#!/bin/sh\ntrap '' TERM\nexec sleep 120\n");
  // The tool itself takes TERM, but a child of it ignores TERM and keeps the output pipe open.
  const QString holder = tmp.path() + "/holder";
  korvessa::testing::write_file(holder, "#!/bin/sh\n(trap '' TERM; exec sleep 120) &\nexec sleep 120\n");
  // Only the plain unmount hangs (and ignores TERM); the lazy one works.
  korvessa::testing::write_file(umount_hang, "#!/bin/sh\n[ \"$1\" = -l ] && exec '" + u8(real_umount) +
                                                 "' \"$@\"\ntrap '' TERM\nexec sleep 120\n");
  for (const QString& f : {hang, deaf, umount_hang, holder})
    ASSERT_TRUE(QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  struct Case {
    const char* what;
    QString chown, umount;
  };
  const Case cases[] = {
      {"tool takes TERM", hang, {}},
      {"tool ignores TERM", deaf, {}},
      {"tool and unmount ignore TERM", deaf, umount_hang},
      {"a child of the tool holds its output and ignores TERM", holder, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fstab_text = "UUID=0000 / ext4 errors=remount-ro 0 1\n";
    korvessa::testing::write_file(tmp.path() + "/fstab", fstab_text);
    QString setup = "mount --bind '" + c.chown + "' \"$(command -v chown)\" || exit 98\n";
    if (!c.umount.isEmpty())
      setup += "cp \"$(command -v umount)\" '" + real_umount + "' && mount --bind '" + c.umount +
               "' \"$(command -v umount)\" || exit 97\n";
    const auto t0 = std::chrono::steady_clock::now();
    const Outcome o = in_namespace(setup + "KORVESSA_TIME_LIMIT=10 bash '" + test_data_dir() + "/attach_disk.sh' " +
                                   loop + " /mnt/dvr9 0 0; echo \"TEST rc $?\"\n"
                                   "findmnt -rn --mountpoint /mnt/dvr9 >/dev/null && echo 'TEST still mounted'\n"
                                   "[ -e /mnt/dvr9 ] && echo 'TEST mount point left'\n"
                                   "true\n");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(o.has("STEP 4")) << u8(o.all);
    EXPECT_TRUE(o.has("TEST rc 1")) << u8(o.all);
    EXPECT_TRUE(o.has("ERROR Quá 10 giây chưa xong: ")) << u8(o.all);
    EXPECT_FALSE(o.has("DONE")) << u8(o.all);
    EXPECT_FALSE(o.has("TEST still mounted")) << u8(o.all);
    EXPECT_FALSE(o.has("TEST mount point left")) << u8(o.all);
    EXPECT_EQ(u8(fstab()), fstab_text);
    EXPECT_LT(took, 10.5) << "the run outlived its own time limit";
  }
}

// A mount that mounts and then hangs past the work's time: the undo goes by the mount table, so
// the mount and the mount point it made go although the tool never said it had mounted.
TEST_F(DiskScriptsOnLoop, AttachUndoesAMountWhoseToolHungAfterMounting) {
  ASSERT_EQ(run({"mkfs.ext4", "-q", "-F", u8(loop)}).code, 0);
  const QString fake = tmp.path() + "/mount", real = tmp.path() + "/mount.real";
  korvessa::testing::write_file(fake, "#!/bin/sh\n'" + u8(real) + "' \"$@\" || exit $?\ntrap '' TERM\nexec sleep 120\n");
  ASSERT_TRUE(QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  const std::string fstab_text = "UUID=0000 / ext4 errors=remount-ro 0 1\n";
  korvessa::testing::write_file(tmp.path() + "/fstab", fstab_text);
  const auto t0 = std::chrono::steady_clock::now();
  const Outcome o = in_namespace("cp \"$(command -v mount)\" '" + real + "' && mount --bind '" + fake +
                                 "' \"$(command -v mount)\" || exit 98\n"
                                 "KORVESSA_TIME_LIMIT=5 bash '" + test_data_dir() + "/attach_disk.sh' " + loop +
                                 " /mnt/dvr6 0 0; echo \"TEST rc $?\"\n"
                                 "findmnt -rn --mountpoint /mnt/dvr6 >/dev/null && echo 'TEST still mounted'\n"
                                 "[ -e /mnt/dvr6 ] && echo 'TEST mount point left'\n"
                                 "true\n");
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_TRUE(o.has("TEST rc 1")) << u8(o.all);
  EXPECT_TRUE(o.has("ERROR Quá 5 giây chưa xong: Không gắn được ")) << u8(o.all);
  EXPECT_FALSE(o.has("STEP 3")) << u8(o.all);
  EXPECT_FALSE(o.has("TEST still mounted")) << u8(o.all);
  EXPECT_FALSE(o.has("TEST mount point left")) << u8(o.all);
  EXPECT_EQ(u8(fstab()), fstab_text);
  EXPECT_LT(took, 5.5) << "the run outlived its own time limit";
}
