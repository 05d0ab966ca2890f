#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/storage/disks.h"

// The recording-folder disk choice of the storage tab without widgets: the folder proposed on each
// mounted partition, which listed disk holds a folder, and the texts shown for it.
namespace korvessa::gui::disk_choice {

// "<mount>/DVR"; for the root mount point the default recordings folder in the home folder.
QString proposed_folder(const QString& mount);

// One entry of the "Ổ lưu trữ:" list.
struct Entry {
  QString text;
  QString folder;
};
// Every mount point that begins with "/" of every disk, in listing order; of the system disk only
// "/". `free_bytes` gives the free space at a mount point (nullopt: unreadable, shown as "?").
std::vector<Entry> entries(const std::vector<disks::Disk>& disks,
                           const std::function<std::optional<std::int64_t>(const QString&)>& free_bytes);

// The longest listed mount point that holds `path` ("~" expanded, made absolute, links followed,
// missing parts taken literally); the first found wins a tie. disk and partition are null when
// none holds it.
struct Holder {
  const disks::Disk* disk = nullptr;
  const disks::Partition* partition = nullptr;
  QString mount;
};
Holder disk_of(const std::vector<disks::Disk>& disks, const QString& path);

// The label text, "<b>name</b> – model size kind (gắn tại mount)…" (outside texts escaped), and
// whether it reads as an error (no disk found, or the system disk).
struct Label {
  QString html;
  bool error = false;
};
Label current_label(const Holder& holder, const QString& folder);

// The partition's label, else its file-system type (else its device path when `or_path`).
QString partition_name(const disks::Partition& p, bool or_path);

// Choosing this folder means the whole disk: it lies below /mnt/ or /media/.
bool whole_disk(const QString& folder);

// The folder chooser's side bar: the home folder, then every "/…" mount point of the disks that
// do not carry the system.
QList<QUrl> mount_urls(const std::vector<disks::Disk>& disks, const QString& home);

}  // namespace korvessa::gui::disk_choice
