// Putting a disk to use for recordings: the DVR folder on a mounted disk, or the folder a format
// reported, becomes the main recording folder or an extra location.
#include <QDir>
#include <QFileInfo>
#include <cstring>

#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/storage/locations.h"
#include "gui/storage/disk_dialog.h"
#include "gui/storage/disk_rules.h"

namespace korvessa::gui {

namespace {

// The main folder holds recordings when it has a day folder (a directory whose name begins
// with "20"); a missing or unreadable folder holds none.
bool holds_recordings(const QString& folder) {
  const QDir dir(locations::expand_user(folder));
  for (const QFileInfo& fi :
       dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
    if (fi.fileName().startsWith(QLatin1String("20"))) return true;
  return false;
}

// The name of an added extra disk: the mount point's own name (dvr2 for /mnt/dvr2/DVR).
QString extra_name(const QString& folder) {
  QString parent = QFileInfo(locations::normalized(folder)).path();
  const QString name = parent == QLatin1String("/") ? QString() : QFileInfo(parent).fileName();
  return name.isEmpty() ? QStringLiteral("Ổ phụ") : name;
}

}  // namespace

void DiskDialog::use_existing() {
  const disks::Disk* d = selected();
  if (!d || d->is_system() || busy()) return;
  // Only a mounted ext4/xfs partition takes recordings; another mounted partition of the same
  // disk (a FAT stick half, say) is not where they go.
  const QString mount = disk_rules::use_mount(*d);
  if (mount.isEmpty()) return;
  const QString folder = QDir(mount).filePath(QStringLiteral("DVR"));
  if (const std::error_code ec = fileio::try_make_folders(folder)) {
    prompter_->warning(this, QStringLiteral("Không ghi được"),
                       QStringLiteral("Không tạo được ") + folder + QStringLiteral(": ") +
                           QString::fromLocal8Bit(std::strerror(ec.value())));
    return;
  }
  switch_storage(folder);
}

void DiskDialog::switch_storage(const QString& folder) {
  config::Settings& s = config_.settings;
  const QString real = locations::canonical_path(folder);
  const auto locs = locations::locations(s);
  const locations::Location* same = nullptr;
  for (const auto& loc : locs)
    if (locations::canonical_path(loc.path) == real) {
      same = &loc;
      break;
    }

  if (same && same->is_main()) {
    replace_main(folder);
    return;
  }
  if (same) {
    // Already an extra location, with its own cameras: becoming the main folder is a choice.
    const bool yes = prompter_->question(
        this, QStringLiteral("Dùng ổ này thế nào?"),
        QStringLiteral("Thư mục: ") + folder + QStringLiteral("\n\nThư mục này đã là ổ phụ “") +
            same->name + QStringLiteral("”. Thay làm ổ CHÍNH?"));
    if (yes) replace_main(folder);
    else refresh();
    return;
  }
  if (!holds_recordings(s.recordings_dir)) {
    replace_main(folder);
    return;
  }
  const int choice = prompter_->choose(
      this, QStringLiteral("Dùng ổ này thế nào?"),
      QStringLiteral("Thư mục: ") + folder +
          QStringLiteral("\n\nThêm làm ổ PHỤ (tăng dung lượng, chọn camera nào lưu sang ổ này), "
                         "hay thay làm ổ CHÍNH?"),
      {QStringLiteral("Thêm làm ổ phụ"), QStringLiteral("Thay làm ổ chính"),
       QStringLiteral("Để sau")},
      2);
  if (choice == 1) {
    replace_main(folder);
    return;
  }
  if (choice != 0) {
    refresh();
    return;
  }
  locations::add_storage(s, extra_name(folder), folder);
  if (!save_config()) return;
  restart_service();
  result_dir_.clear();
  prompter_->information(
      this, QStringLiteral("Đã thêm ổ phụ"),
      QStringLiteral("Đã thêm ổ phụ. Vào Cài đặt → Lưu trữ → “Thêm ổ lưu trữ / chọn ổ cho từng "
                     "camera…” để chọn camera lưu sang ổ này."));
  refresh();
}

void DiskDialog::replace_main(const QString& folder) {
  config::Settings& s = config_.settings;
  s.recordings_dir = folder;
  s.storage_limit_gb = 0;
  if (!save_config()) return;
  result_dir_ = folder;
  log::get_logger("korvessa.disk").info("đổi thư mục bản ghi sang %s", folder);
  // Saved first, then started: the service reads the new folder when it starts.
  hold_service_ = false;
  restart_service();
  QString text = QStringLiteral("Bản ghi từ giờ lưu vào:\n") + folder +
                 QStringLiteral("\n\nDung lượng tối đa: dùng hết ổ (chừa 2 GB).");
  // A service this dialog stopped for the format counts as running: it was started again.
  bool running = run_ && run_->stopped_service;
  try {
    running = running || env_.service_running();
  } catch (const std::exception&) {
  }
  if (running) text += QStringLiteral("\nDịch vụ ghi hình sẽ tự chuyển sang ổ mới.");
  prompter_->information(this, QStringLiteral("Đã chọn ổ lưu trữ"), text);
  refresh();
}

}  // namespace korvessa::gui
