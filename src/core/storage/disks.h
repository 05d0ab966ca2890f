#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

// The machine's disks as the block-device listing (`lsblk`) reports them.
namespace korvessa::disks {

// Mount points that mark the disk holding the operating system.
inline const QStringList SYSTEM_MOUNTS = {"/",    "/boot", "/boot/efi", "/home",
                                          "/usr", "/var",  "[SWAP]"};

struct Partition {
  QString name;
  QString path;
  QString fstype;  // "ext4", "vfat", ...; empty when none
  QString label;   // empty when none
  // In listing order, empty and absent entries left out; "[SWAP]" for a swap partition in use.
  QStringList mountpoints;
};

struct Disk {
  QString name;
  QString path;
  QString model;  // blanks trimmed; empty when the listing has none
  // Direct children in listing order (a file system made on the whole disk gives none, nor do
  // volumes nested below a partition).
  std::vector<Partition> partitions;
  // A partition is mounted at one of SYSTEM_MOUNTS.
  bool is_system = false;
};

struct DiskListError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Whole disks (type "disk"; loop, zram and sr devices left out) in listing order. Runs lsblk
// synchronously on the caller's thread, without a time limit. Throws DiskListError when lsblk
// cannot start, fails or prints no valid listing.
std::vector<Disk> list_disks();

// The same from lsblk's JSON text (throws DiskListError when it is no listing).
std::vector<Disk> parse_listing(const std::string& json_text);

}  // namespace korvessa::disks
