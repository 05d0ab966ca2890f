#pragma once

#include <QDate>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

// The configuration backup and restore the window offers: where the archive is proposed, what the
// operator is told, and the run of each through the archive operations it is handed. GUI thread.
namespace korvessa::gui::backup_ui {

inline const QString TITLE = QStringLiteral("Sao lưu cấu hình");
inline const QString RESTORE_TITLE = QStringLiteral("Khôi phục cấu hình");
inline const QString ARCHIVE_EXT = QStringLiteral(".krvs-cauhinh");

// "<app_name>-<YYYY-MM-DD>.krvs-cauhinh" in the first removable drive's folder, else `home`.
QString proposed_path(const QString& app_name, const QDate& today, const std::vector<QString>& removable,
                      const QString& home);
// The box shown after a backup written to `path` with `cameras` cameras.
QString done_text(const QString& path, int cameras);

// What a backup or restore uses of the world.
struct Env {
  // Writes the archive of the saved configuration to the path (the extension added when
  // missing) and returns the path written; throws std::system_error on a file-system failure.
  std::function<QString(const QString&)> export_config;
  // Lets the operator pick an archive and restores it, with its own messages; true when the
  // configuration on disk was replaced, nullopt when cancelled or failed.
  std::function<std::optional<bool>(QWidget*)> restore;
  // The save-file dialog: parent, title, proposed path, filter; empty when cancelled.
  std::function<QString(QWidget*, const QString&, const QString&, const QString&)> save_file;
};

}  // namespace korvessa::gui::backup_ui
