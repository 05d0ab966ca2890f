#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/process.h"
#include "core/storage/disks.h"

// The disk dialog's decisions, without widgets: what a row shows, which disk holds a folder,
// which actions the selected disk allows, the typed confirmation, and how the format script's
// output lines and end are read.
namespace korvessa::gui::disk_rules {

// Steps the format script numbers (the step bar's maximum).
inline constexpr int STEPS = 6;
// What the operator types to confirm a format, in capitals without diacritics.
inline const QString CONFIRM_WORD = QStringLiteral("DINH DANG");

// "Hiện trạng": the summary, after "🔒 Ổ hệ thống – " for a system disk, after
// "⏺ Đang lưu bản ghi – " for the disk of the main recording folder.
QString state_text(const disks::Disk& d, bool recording);
// The six cells of a disk's table row.
QStringList row_cells(const disks::Disk& d, bool recording);

// Index in `list` of the disk holding `folder` ("~" expanded, made absolute, links resolved as far
// as it exists): the deepest mount point that contains it at a folder boundary; on a tie the disk
// listed first. nullopt when none does.
std::optional<std::size_t> disk_holding(const std::vector<disks::Disk>& list, const QString& folder);

// A row's identity across listings: same device path, serial and size.
bool same_disk(const disks::Disk& a, const disks::Disk& b);
// The two listings show the same disks in the same rows.
bool same_rows(const std::vector<disks::Disk>& a, const std::vector<disks::Disk>& b);

// The mount point that "use this disk" takes: the first mount point beginning with "/" of the first
// ext4 or xfs partition that has one; empty when no such partition is mounted.
QString use_mount(const disks::Disk& d);

// Enabled actions and the information line for the selected disk (null: none selected).
struct Actions {
  bool format = false;
  bool use = false;
  QString info;
};
Actions actions_for(const disks::Disk* d, bool busy);

// The question of the typed confirmation (rich text; every device text escaped).
QString confirm_text(const disks::Disk& d, const QString& mount);
// The typed text, blanks trimmed at both ends and in capitals, is the confirmation word.
bool confirmed(const QString& typed);

// One line of the format script's output.
struct ScriptLine {
  enum class Kind { blank, step, info, error, done, plain };
  Kind kind = Kind::blank;
  int number = 0;  // the step's number
  QString text;   // message (step, info, error), folder (done), stripped line (plain)
};
// Trailing blanks removed first; keywords are case-sensitive and need their following space. A
// STEP line without a numeric step and a message, and a DONE line without a folder, are plain.
ScriptLine parse_line(const QString& raw);

// The step label for a STEP line: "Bước n/6: message…", or "message…" for step 0.
QString step_label(int step, const QString& message);

// The failure message of a run that did not succeed: the last ERROR message when there was one;
// else the cancelled text for pkexec's 126/127 (authentication dismissed or refused); else
// "Lỗi không rõ (mã N)." (or the description of a crash or a launch failure).
QString failure_message(const process::ExitStatus& status, const QString& last_error);

// The format script cannot have touched the disk: it never ran, or pkexec's authentication was
// dismissed or refused (126/127) before any ERROR line.
bool disk_untouched(const process::ExitStatus& status, const QString& last_error);

// One log-pane line: time, the level's icon, the text.
QString log_line(const QString& hhmmss, const QString& level, const QString& text);

}  // namespace korvessa::gui::disk_rules
