#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The machine's whole disks as the block-device listing (`lsblk`) reports them, with what lies
// on each and whether it carries the running system.
//
// Threads: any thread; nothing is shared or cached, every call lists afresh and the records
// belong to the caller.
namespace korvessa::disks {

// Mount points that mark the disk holding the operating system (exact text).
inline const QStringList SYSTEM_MOUNTS = {"/",    "/boot", "/boot/efi", "/home",
                                          "/usr", "/var",  "[SWAP]"};

// How long the listing may take before it counts as failed (a dying disk can stall lsblk).
inline constexpr double LSBLK_TIMEOUT_SECONDS = 20.0;

// One partition: a direct child of a disk in lsblk's tree. A file system made on the whole disk
// (no partition table) is shown as one record whose `path` is the disk's own path, before the
// disk's children.
struct Partition {
  QString path;           // device path, e.g. /dev/sdb1
  std::int64_t size = 0;  // bytes
  QString fstype;         // ext4, vfat, ntfs, swap, crypto_LUKS …; empty when none
  QString label;          // as printed (not trimmed); empty when none
  // Where it is mounted, in lsblk's order, never an empty entry; "[SWAP]" for active swap. After
  // its own mount points come those of the devices nested below it (LVM volumes, LUKS mappings,
  // RAID arrays, recursively, depth first), so a disk whose system lives inside a volume is still
  // known as a system disk.
  QStringList mountpoints;
  // Bytes in use on the file systems mounted at `mountpoints`, each file system counted once.
  std::int64_t used = 0;

  bool operator==(const Partition&) const = default;
};

// One whole disk.
struct Disk {
  QString path;           // e.g. /dev/sda, /dev/nvme0n1
  std::int64_t size = 0;  // bytes
  QString model;          // trimmed; empty when none
  QString serial;         // trimmed; empty when none
  bool rotational = false;
  QString transport;  // sata, usb, nvme … as printed; empty when none
  std::vector<Partition> partitions;

  // A mount point of any partition (nested devices included) is one of SYSTEM_MOUNTS.
  bool is_system() const;
  // "HDD"/"SSD", then a blank and the transport in capitals when there is one: "SSD USB".
  QString kind() const;
  // Sum of the partitions' `used`.
  std::int64_t used() const;
  // Every partition's mount points, partition by partition ("[SWAP]" included).
  QStringList mountpoints() const;
  // One line: "chưa phân vùng", or per partition "ext4 “DVR1” tại /mnt/dvr1", joined by "; ".
  QString summary() const;

  bool operator==(const Disk&) const = default;
};

// Any failure of the listing: lsblk missing, failing, timing out, or printing something that is
// not a listing. The message is readable as it stands (callers prefix their own text).
struct DiskListError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What one mount point holds: the file system's device (st_dev), so two mount points of one file
// system count once, and its bytes in use ((blocks − free blocks) × fragment size).
struct MountUsage {
  std::uint64_t device = 0;
  std::int64_t used_bytes = 0;
};
using UsageReader = std::function<std::optional<MountUsage>(const QString& mountpoint)>;

// True when `path` is or lies below the mount point of a network or user-space file system (NFS,
// CIFS, sshfs and other FUSE, …) listed in `mountinfo` (the kernel's mountinfo format; an
// unreadable file lists none).
bool on_remote_file_system(const QString& path,
                           const QString& mountinfo = QStringLiteral("/proc/self/mountinfo"));

// The usage at a mount point, or nullopt when it cannot be read (no access, gone) or when it lies
// on or below a network file system (NFS, CIFS, sshfs …): a dead server would freeze the caller.
std::optional<MountUsage> read_usage(const QString& mountpoint);

// Whole disks (type "disk"; names beginning with loop, zram or sr left out) in listing order.
// Runs `lsblk -J -b -o NAME,PATH,SIZE,TYPE,TRAN,ROTA,MODEL,SERIAL,FSTYPE,LABEL,MOUNTPOINTS` (found
// on PATH) on the caller's thread, at most LSBLK_TIMEOUT_SECONDS, then reads each mount point's
// usage. Throws DiskListError.
std::vector<Disk> list_disks();

// The same from lsblk's JSON text, with `usage` asked for every mount point beginning with "/".
// Throws DiskListError (not JSON, a device without "path", a "size" that is no number).
std::vector<Disk> parse_listing(const std::string& json_text, const UsageReader& usage = read_usage);

}  // namespace korvessa::disks
