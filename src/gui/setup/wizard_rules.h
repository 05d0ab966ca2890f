#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/model/config.h"
#include "core/storage/disks.h"
#include "core/storage/removable.h"

// The decisions of the setup wizard's pages, free of widgets: what the storage list offers and
// selects, the free-space line, a camera's line, and how the account page writes the accounts.
namespace korvessa::gui::wizard_rules {

// A byte count as "932 GB" (whole gibibytes, ties to even) or, from one tebibyte on, "1.0 TB".
QString gb(std::int64_t bytes);

// One offered recording folder.
struct Candidate {
  QString label;
  QString folder;
  bool operator==(const Candidate&) const = default;
};

// Free bytes at a path; throws when the file system cannot be asked.
using FreeBytes = std::function<std::int64_t(const QString&)>;

// The data disks' folders: every mount point below "/mnt/" or "/media/" of a disk that is
// neither a system disk nor attached over USB, as "<mount>/DVR". A mount point whose free space
// cannot be read is left out (it is mounted but not usable now).
std::vector<Candidate> disk_candidates(const std::vector<disks::Disk>& disks, const FreeBytes& free_at);
// When the disks cannot be listed: mount points directly below /mnt, whatever disk they are on.
std::vector<Candidate> mount_candidates(const std::vector<removable::Mount>& mounts,
                                        const FreeBytes& free_at);

// The storage list: entries in order and the one selected.
struct StorageList {
  std::vector<Candidate> entries;
  int index = 0;
};
// `current`: the configured folder; `custom`: the folder picked by hand (empty: none); `home`:
// the trial folder on the system disk, always last. A hand-picked folder wins the selection over
// the configured one; while the configured folder is the home folder and nothing was picked, the
// first entry is selected.
StorageList storage_list(const std::vector<Candidate>& candidates, const QString& current,
                         const QString& custom, const QString& home);

// The nearest existing folder on the way up from `path` (the root at worst; "" stands for ".").
QString existing_ancestor(const QString& path, const std::function<bool(const QString&)>& exists);
// The free-space line under the list (rich text). `system`: the place lies on the system disk:
// `probe` starts with the home folder's text, or is "/".
bool on_system_disk(const QString& probe, const QString& home_dir);
QString free_hint(std::int64_t free_bytes, bool system);

// A camera's line on the cameras page: display name, "  –  ", then the host or else the masked
// main stream address.
QString camera_line(const config::Camera& cam);

// The account page's check of what was typed. The name is a new name (accounts::name_problem);
// `viewer`: the auto-login viewer is wanted too, so its reserved name cannot be the administrator's.
enum class AccountProblem { none, missing, hidden_character, too_long, mismatch, reserved_name };
AccountProblem check_account(const QString& name, const QString& password, const QString& repeat,
                             bool viewer);
QString account_problem_text(AccountProblem problem);
// Writes the administrator `name` (already trimmed) and, with `viewer`, the auto-login viewer
// "nguoixem": records under either name are replaced, the others keep their order ahead.
void write_accounts(config::Settings& settings, const QString& name, const QString& password, bool viewer);

// What the finishing host steps ended with. `failures`: the texts of the step that failed (the
// rest skipped); `linger_off`: the unit was installed but lingering is still off, so the service
// runs only while someone is logged in (`linger_why`: the raw cause, for the log).
struct HostOutcome {
  QStringList failures;
  bool linger_off = false;
  std::string linger_why;
  // The start of the recording service failed (the raw cause, for the log; the window tries
  // again at its start and tells the service is off).
  std::string start_why;
};
// The warning after the host steps (empty: no warning).
QString host_outcome_text(const HostOutcome& outcome);

inline const QString VIEWER_NAME = QStringLiteral("nguoixem");

}  // namespace korvessa::gui::wizard_rules
