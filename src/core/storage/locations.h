#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/model/config.h"

// Storage locations: the main recording folder of the settings and the extra folders of
// `extra_storages`, turned into one ordered list that the service, the storage report and the
// dialogs all share. Stateless: every call reads the settings record it is given.
//
// Threads: any thread, on records it owns (the GUI edits the live configuration, so a worker thread
// gets a clone).
namespace korvessa::locations {

inline const QString MAIN_ID = QStringLiteral("main");
inline const QString MAIN_NAME = QStringLiteral("Ổ chính");
inline constexpr std::int64_t GIB = 1073741824;

// One storage location. Plain value: equal (and hashed alike) when all four fields are equal.
struct Location {
  QString id;
  QString name;
  // The folder as configured: "~" expanded and normalised (no trailing or doubled separators, no
  // "." components), but neither made absolute nor resolved through symbolic links.
  QString path;
  // Most bytes recordings may occupy here; 0 = no limit of its own (so is a negative figure in
  // the settings, for the main location as for the extra ones).
  std::int64_t limit_bytes = 0;

  bool is_main() const { return id == MAIN_ID; }
  bool operator==(const Location&) const = default;
};

size_t qHash(const Location& loc, size_t seed = 0) noexcept;

// The main location first, then the usable extra locations in settings order. An extra entry is
// left out when it has no "id" or no "path", or when its folder (by canonical path) is the main
// folder or an earlier extra folder.
std::vector<Location> locations(const config::Settings& settings);

// The camera's location: the first whose id is the camera's storage_id ("" = main); the main
// location when no location has that id.
Location location_for(const config::Settings& settings, const config::Camera& cam);

// The folders of locations(settings), main first.
QStringList roots(const config::Settings& settings);

// Appends {"id", "name", "path"} with a fresh id of eight lowercase hex digits to
// settings.extra_storages and returns the id. Does not save; does not check for repeats.
QString add_storage(config::Settings& settings, const QString& name, const QString& path);

// The folder that must be a mount point for a recording folder to be on its own disk:
// /mnt/<name> or /media/<user>/<name> at the start of `resolved` (a canonical path), else "".
// An unmounted disk leaves that folder empty on the system disk.
QString required_mount(const QString& resolved);

// True when required_mount of the folder (with "~" expanded and canonical) is set and is not a
// mount point now (also when it does not exist). Folders elsewhere: false. Never throws.
bool mount_missing(const QString& path);

// --- file-system facts shared by the storage report, the locations dialog and the service ---

// A leading "~" or "~user" replaced by the home folder.
QString expand_user(const QString& path);
// Lexical clean-up: no doubled or trailing separators, no "." components ("..", symlinks and
// relative paths stay as written). "" stays "".
QString normalized(const QString& path);
// Absolute, with "." and ".." resolved and symbolic links followed as far as the path exists;
// the components that do not exist stay as written. Never throws.
QString canonical_path(const QString& path);
// True when the folder exists and is the root of a mounted file system.
bool is_mount_point(const QString& path);

// Usage of the file system that holds `path` (statvfs): total = blocks × fragment size,
// free = blocks available to an unprivileged user × fragment size, root_only = the free blocks
// that only the administrator may fill (ext4 keeps 5 % back) × fragment size.
struct DiskUsage {
  std::int64_t total = 0;
  std::int64_t free = 0;
  std::int64_t root_only = 0;
};
// Throws std::system_error when the query fails (missing path, no permission).
DiskUsage disk_usage(const QString& path);

// Whether other data fills the disk of a location: its recordings (`recordings_bytes`) and the
// free space together stay within `reserve_bytes`, and without the other data they would not.
// A disk too small to hold more than the reserve even when empty is not filled by other data;
// that is the size of the disk, which freeing space cannot mend.
bool filled_by_other_data(std::int64_t recordings_bytes, const DiskUsage& usage,
                          std::int64_t reserve_bytes);

}  // namespace korvessa::locations
