#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/process.h"
#include "core/host/backup.h"
#include "core/model/config.h"
#include "core/storage/disk_commands.h"
#include "core/storage/removable.h"
#include "gui/common/prompt.h"

class QWidget;

// Backing the configuration up to a file, and restoring it: pick an archive (starting near the
// newest daily copy), confirm its manifest, import it, make the cipher read the restored key,
// re-attach the old recording disks whose folders are missing here, and report. GUI thread; the
// privileged mount runs off the GUI thread behind a busy box.
namespace korvessa::gui {

// What the flow reaches outside; tests replace the disks and the privileged run.
struct RestoreEnv {
  std::function<std::vector<removable::Drive>()> removable_drives;
  std::function<QStringList(const config::Settings*)> find_backups;
  std::function<std::vector<disks::OldDrive>(const QStringList&)> find_old_drives;
  std::function<process::RunResult(const std::vector<std::string>&, double)> run_attach;
  std::function<void(const QString&)> check_script;  // throws when root must not run it
};

inline constexpr double ATTACH_TIMEOUT = 180.0;

namespace restore_view {

// 1.0 TB from 10^12 bytes up, else whole GB (powers of 1000, halves to even).
QString gb(long long bytes);
// "<model or device> <size> – phân vùng <partition>[ nhãn “<label>”]".
QString describe(const disks::OldDrive& drive);
// The confirmation asked before an import.
QString question_text(const backup::Json& manifest);

// How one privileged attach run ended.
struct AttachOutcome {
  bool attached = false;
  bool silent = false;  // the password prompt was dismissed
  QString detail;       // the warning's detail otherwise
};
AttachOutcome attach_outcome(const process::RunResult& run);

// The box for a restore that failed other than by a refused archive (the file system, the safety
// copy): "Không khôi phục được:\n" and what went wrong, said in Vietnamese by its kind.
QString failure_text(const std::exception& error);

QString result_message(const backup::RestoreResult& result, const QStringList& attached,
                       const QStringList& still_missing);

}  // namespace restore_view

// Offers each old recording partition found for `paths` and mounts the accepted ones at their
// old mount points; returns those mounted. Never throws for a disk problem.
QStringList reattach(QWidget* parent, Prompter& prompter, const QStringList& paths, const RestoreEnv& env = {});

// The whole restore. nullopt when cancelled or refused (nothing changed on disk); otherwise the
// import's record with "missing" narrowed to what is still missing after the re-attachment.
std::optional<backup::RestoreResult> restore(QWidget* parent, Prompter& prompter,
                                             const config::Settings* settings = nullptr, RestoreEnv env = {});
// The same from the confirmation on, for an archive already chosen (the newest daily copy).
// Reading and importing the archive run off the GUI thread behind a busy box.
std::optional<backup::RestoreResult> restore_file(QWidget* parent, Prompter& prompter, const QString& file,
                                                  RestoreEnv env = {});

namespace backup_view {

// "<app_name>-YYYY-MM-DD.krvs-cauhinh"; a "/" of the name cannot reach the path as a folder.
QString proposed_name(const QString& app_name, const QDate& today);
// The success box: the path written, what the file holds (the logo only when there is one) and
// what it does not, the warning.
QString success_text(const QString& written, int cameras, bool logo);
// The failure box: "Không lưu được:\n" and what went wrong, said in Vietnamese by its kind.
QString failure_text(const std::system_error& error);

}  // namespace backup_view

// What the backup command reaches outside; tests replace the drives and the date.
struct BackupEnv {
  std::function<std::vector<removable::Drive>()> removable_drives;
  std::function<QDate()> today;
};

// The backup command, over the configuration already saved: says plainly that the file holds the
// camera passwords, asks where to save (on the first removable drive, listed off the GUI thread
// behind a busy box, else in the home folder),
// writes the archive and says what it holds. `cameras` is the number the success box names.
// Returns the path written, or empty when cancelled or failed with an operating-system error
// (shown, the raw text logged); any other failure reaches the caller.
QString backup_to_file(QWidget* parent, Prompter& prompter, const QString& app_name, int cameras,
                       BackupEnv env = {});

}  // namespace korvessa::gui
