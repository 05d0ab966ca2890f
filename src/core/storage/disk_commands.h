#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

#include "core/base/privileged.h"
#include "core/storage/disks.h"

// Command lines of the two root scripts that format a recording disk and re-attach an old one,
// the choice of a new disk's label and mount point, and the search for old recording disks.
// Nothing here runs a process or changes the system; the callers run the commands (the format
// dialog as a QProcess, the restore through the process helper).
//
// Threads: any thread; no shared state.
namespace korvessa::disks {

using privileged::PKEXEC;
using privileged::PKEXEC_DISMISSED;
using privileged::PKEXEC_NOT_AUTHORIZED;
using privileged::pkexec_cancelled;

// A refused command (a value the scripts must never see, or a script that root must not run).
// The message is the Vietnamese text to show.
struct DiskCommandError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// data_dir()/format_disk.sh and data_dir()/attach_disk.sh.
QString format_script();
QString attach_script();

// privileged::require_trusted_script, its refusal as a DiskCommandError.
void require_trusted_script(const QString& script);

// {PKEXEC, format_script(), disk.path, label, mountpoint, uid, gid, disk.serial}. The script
// refuses to wipe a disk whose serial is not the one given (the device name may have moved to
// another disk since the listing). Throws DiskCommandError "Không được định dạng ổ hệ thống" for a
// system disk. Label and mount point are passed unchanged (the script checks them).
QStringList format_command(const Disk& disk, const QString& label, const QString& mountpoint,
                           uid_t uid, gid_t gid);

// {PKEXEC, attach_script(), part.path, mountpoint, uid, gid}. Throws DiskCommandError
// "Chỉ gắn lại được phân vùng ext4 không phải hệ thống" unless part.fstype is exactly "ext4" and
// none of its mount points is a system mount.
QStringList attach_command(const Partition& part, const QString& mountpoint, uid_t uid, gid_t gid);

// The label and mount point for a disk about to be formatted.
struct NewMount {
  QString label;       // "DVR" + n
  QString mountpoint;  // mnt_dir + "/dvr" + n
  bool operator==(const NewMount&) const = default;
};

// The first n in 1..9 whose mnt_dir/dvrN is not a mount point of a listed disk, not a mount
// point named in `fstab` (an entry of a disk that is not plugged in), and not an existing
// non-empty folder or a non-folder; ("DVR9", mnt_dir/dvr9) when none is free (the script then
// refuses the busy mount point). An unreadable fstab counts as empty.
NewMount next_mount(const std::vector<Disk>& disks, const QString& fstab = QStringLiteral("/etc/fstab"),
                    const QString& mnt_dir = QStringLiteral("/mnt"));

// "/mnt/<name>" for a path (leading "~" expanded) that lies in the folder <name> below /mnt, where
// <name> is a plain name ([A-Za-z0-9_-]+); "" for anything else (/mnt itself, /media/…, relative
// paths, "..", odd characters). Never throws.
QString mount_root(const QString& path);

// One old recording disk found for a missing recording path.
struct OldDrive {
  QString mount_root;   // where to attach it again, e.g. /mnt/dvr1
  Partition partition;  // the ext4 partition to attach
  Disk disk;            // the disk that holds it
};

// For every path below /mnt (mount_root not empty) that does not exist, in order: the first ext4
// partition of a non-system disk, not yet claimed by an earlier path and not mounted at that
// mount root, whose label equals the mount root's name (case-insensitive) or one of whose mount
// points holds the path's folder below the mount root. At most one hit per path, no partition
// twice. The first form lists the disks itself (before looking at any path) and lets
// DiskListError through.
std::vector<OldDrive> find_old_drives(const QStringList& paths);
std::vector<OldDrive> find_old_drives(const QStringList& paths, const std::vector<Disk>& disks);

}  // namespace korvessa::disks
