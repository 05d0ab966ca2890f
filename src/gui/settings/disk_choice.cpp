/*
 * Turns a list of disks, their partitions and mount points into the folders, labels and links of
 * the recording-folder choice. The system disk is treated apart throughout: it offers only its
 * root mount, its label is flagged as an error, and the side bar leaves it out. disk_of() finds
 * the disk behind a folder, and current_label() words that result.
 */
#include "gui/settings/disk_choice.h"

#include "core/model/config.h"
#include "core/storage/locations.h"
#include "core/storage/storage.h"

namespace korvessa::gui::disk_choice {

// A mount at /mnt/a gives /mnt/a/DVR; the root is handled apart because recordings belong in the
// default folder there, and appending would give //DVR.
QString proposed_folder(const QString& mount) {
  if (mount == QStringLiteral("/")) return config::default_recordings_dir();
  return mount + QStringLiteral("/DVR");
}

QString partition_name(const disks::Partition& p, bool or_path) {
  if (!p.label.isEmpty()) return p.label;
  if (!p.fstype.isEmpty() || !or_path) return p.fstype;
  return p.path;
}

std::vector<Entry> entries(const std::vector<disks::Disk>& disks,
                           const std::function<std::optional<std::int64_t>(const QString&)>& free_bytes) {
  std::vector<Entry> out;
  for (const auto& d : disks) {
    const bool system = d.is_system();
    for (const auto& p : d.partitions) {
      for (const QString& m : p.mountpoints) {
        if (!m.startsWith('/')) continue;
        // Further mounts of the system disk, /home for example, are not offered.
        if (system && m != QStringLiteral("/")) continue;
        const QString folder = proposed_folder(m);
        const auto free = free_bytes(m);
        const QString kind = system ? QStringLiteral("ổ hệ thống")
                                    : partition_name(p, false) + QStringLiteral(" – ") + d.model;
        out.push_back({folder + QStringLiteral("   (") + kind + QStringLiteral(", còn trống ") +
                           (free ? storage::human(double(*free)) : QStringLiteral("?")) +
                           QStringLiteral(")"),
                       folder});
      }
    }
  }
  return out;
}

// The result points into `disks`, so it is valid only while that vector is neither changed nor
// destroyed.
Holder disk_of(const std::vector<disks::Disk>& disks, const QString& path) {
  const QString real = locations::canonical_path(locations::expand_user(path));
  Holder best;
  for (const auto& d : disks) {
    for (const auto& p : d.partitions) {
      for (const QString& m : p.mountpoints) {
        if (!m.startsWith('/')) continue;
        // Without its trailing slash "/" becomes empty, so the test below matches any absolute
        // path. Adding the slash again keeps /mnt/ab from counting as inside /mnt/a.
        QString stripped = m;
        while (stripped.endsWith('/')) stripped.chop(1);
        const bool holds = real == m || real.startsWith(stripped + '/');
        // For /mnt/a/DVR both "/" and "/mnt/a" match and the longer one wins, whatever the listing
        // order.
        if (holds && m.size() > best.mount.size()) best = {&d, &p, m};
      }
    }
  }
  return best;
}

Label current_label(const Holder& h, const QString& folder) {
  // Must be tested first: without a disk the partition is null too, and both are dereferenced
  // below.
  if (!h.disk)
    return {folder.toHtmlEscaped() + QStringLiteral(" – ⚠ không tìm thấy ổ chứa thư mục này"), true};
  const bool system = h.disk->is_system();
  QString html = QStringLiteral("<b>") + partition_name(*h.partition, true).toHtmlEscaped() +
                 QStringLiteral("</b> – ") + h.disk->model.toHtmlEscaped() + ' ' +
                 storage::human(double(h.disk->size)) + ' ' + h.disk->kind().toHtmlEscaped() +
                 QStringLiteral(" (gắn tại ") + h.mount.toHtmlEscaped() + ')' +
                 (system ? QStringLiteral(" – ổ hệ thống (chỉ nên dùng thử)") : QString());
  return {html, system};
}

// The closing slash matters: /mnt itself does not count.
bool whole_disk(const QString& folder) {
  return folder.startsWith(QStringLiteral("/mnt/")) || folder.startsWith(QStringLiteral("/media/"));
}

QList<QUrl> mount_urls(const std::vector<disks::Disk>& disks, const QString& home) {
  QList<QUrl> out{QUrl::fromLocalFile(home)};
  for (const auto& d : disks) {
    if (d.is_system()) continue;
    for (const QString& m : d.mountpoints())
      if (m.startsWith('/')) out << QUrl::fromLocalFile(m);
  }
  return out;
}

}  // namespace korvessa::gui::disk_choice
