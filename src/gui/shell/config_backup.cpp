/*
 * Builds two texts for a configuration backup, the path offered for the archive and the message
 * shown once it is written, without touching the disk.
 */
#include "gui/shell/config_backup.h"

#include <QDir>

namespace korvessa::gui::backup_ui {

QString proposed_path(const QString& app_name, const QDate& today, const std::vector<QString>& removable,
                      const QString& home) {
  const QString folder = removable.empty() ? home : removable.front();
  // "App" on 5 March 2025 with "/media/usb" gives "/media/usb/App-2025-03-05.krvs-cauhinh".
  return QDir(folder).filePath(app_name + QLatin1Char('-') + today.toString(QStringLiteral("yyyy-MM-dd")) + ARCHIVE_EXT);
}

QString done_text(const QString& path, int cameras) {
  return QStringLiteral("Đã lưu ") + path + QStringLiteral("\n\nGồm: ") + QString::number(cameras) +
         QStringLiteral(" camera (kèm mật khẩu), cài đặt, lịch, tài khoản, logo.\nKhông gồm: bản ghi.\n\n"
                        "⚠ File chứa mật khẩu camera – cất giữ cẩn thận.");
}

}  // namespace korvessa::gui::backup_ui
