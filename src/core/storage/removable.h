#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "core/media/exporter.h"

// The drives an export is written to. A drive counts as removable by where the desktop mounted
// it, not by any property of the device: a mount point directly inside /media/<user> or
// /run/media/<user> (where desktop auto-mounting puts USB sticks and memory cards) is one.
//
// No state and no cache: every call reads the kernel's mount table afresh, so a stick plugged in
// or pulled shows at the next call. `removable_drives` asks every drive for its free space, which
// a drive that stops answering (or a hung mount) holds: call it off the GUI thread. The others
// but `eject` read the mount table only and return at once.
namespace korvessa::removable {

// One line of the mount table.
struct Mount {
  QString device;       // as the table gives it ("/dev/sdb1", "tmpfs")
  QString mount_point;  // with the table's octal escapes undone
  QString fstype;       // "vfat", "ext4", ...
  bool operator==(const Mount&) const = default;
};

// One mounted removable drive.
struct Drive {
  QString path;    // the mount point ("/media/an/MY STICK")
  QString label;   // its last component ("MY STICK"), the name shown to the operator
  QString device;  // "/dev/sdb1"
  QString fstype;  // "vfat", "exfat", "ntfs", "ext4", ...
  std::int64_t free = 0;  // bytes an unprivileged user may still write, when the list was made
  bool removable = true;
  bool operator==(const Drive&) const = default;
};

// The mounted file systems, in table order; empty when the table cannot be read.
std::vector<Mount> mounts();
// Undoes the kernel's octal escapes ("\040" -> blank, "\134" -> backslash); the rest stays.
QString unescape(const QString& s);

// The folders whose direct sub-folders are removable drives: /media/<user> and
// /run/media/<user>, the user from $USER, else the last component of the home folder.
QStringList media_bases();

// The removable drives mounted now, in table order. A mount whose usage cannot be queried
// (pulled meanwhile, no permission) is left out.
std::vector<Drive> removable_drives();

// The file-system type and the device of the mount that holds `path` (which need not exist yet):
// the deepest covering mount point, the later table entry on a tie. Empty when none covers it.
QString fs_type(const QString& path);
QString device_of(const QString& path);

// The whole disk of a partition device: /dev/sdb1 -> /dev/sdb, /dev/mmcblk0p1 -> /dev/mmcblk0,
// /dev/nvme0n1p2 -> /dev/nvme0n1; any other device unchanged.
QString whole_disk(const QString& device);

// Safely removes the USB drive that holds `path` (normally the export's destination root): flush
// (`sync`), unmount its partition and power the disk off (`udisksctl`, found on PATH). The drive
// is checked as removable at this moment; nothing else is ever unmounted. Returns the empty text
// on success, else a Vietnamese message for the operator. Blocks for up to four minutes: call it
// off the GUI thread. A tool that cannot start or runs past its time limit throws
// std::runtime_error with a text that can be shown.
QString eject(const QString& path);

// The destination seams of an exporter (core/media) on this machine's file systems.
exporting::DestinationFs destination_fs();

namespace detail {
// Tests only: the file read in place of /proc/mounts, and the folders used in place of
// media_bases() (empty restores the real ones). Not thread-safe; set before the calls.
void set_mount_table(const QString& path);
void set_media_bases(const QStringList& bases);
}  // namespace detail

}  // namespace korvessa::removable
