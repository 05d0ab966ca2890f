#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/jsonio.h"

// The configuration backup archive: one zip file (deflate, names relative with "/") holding the
// manifest, config.json, secret.key, logo.png and osd_backup/*.xml of the data folder. It carries
// the camera-password key on purpose: a restore on a new machine must decrypt the passwords, so
// whoever holds the file holds the cameras' passwords.
//
// Archives from outside are read with limits (file size, member count and sizes, names checked
// on the exact bytes used to pick targets) and the configuration inside is checked with the real
// loader before anything is written. Every function may run on any thread; nothing is shared.
namespace korvessa::backup {

using Json = jsonio::Json;

inline const QString EXT = QStringLiteral(".krvs-cauhinh");
inline const QString MANIFEST = QStringLiteral("korvessa-cauhinh.json");
inline const QStringList FILES = {QStringLiteral("config.json"), QStringLiteral("secret.key"),
                                  QStringLiteral("logo.png")};
inline const QString OSD_DIR = QStringLiteral("osd_backup");

// Limits for archives read from outside, far above any real configuration.
inline constexpr qint64 MAX_ARCHIVE_BYTES = 64LL << 20;
inline constexpr qint64 MAX_MEMBER_BYTES = 16LL << 20;
inline constexpr qint64 MAX_TOTAL_BYTES = 64LL << 20;
inline constexpr int MAX_MEMBERS = 2000;

// A refused or damaged archive; the message is the Vietnamese sentence to show, as it is, naming
// the archive member or the setting at fault. `detail` keeps the library's or the system's own
// text, for the log only (it may be English or name a file of this machine).
struct BackupError : std::runtime_error {
  explicit BackupError(const std::string& shown, std::string raw = {})
      : std::runtime_error(shown), detail(std::move(raw)) {}
  std::string detail;
};

inline constexpr const char* NOT_A_BACKUP = "Không phải file sao lưu cấu hình Korvessa";
inline constexpr const char* DAMAGED = "File sao lưu bị lỗi: ";

// Writes an archive of the current configuration to `dest` (EXT appended unless the name already
// ends in it, case-sensitive) by one atomic rename of a synced temporary sibling; mode 0600.
// Returns the path written. File-system errors are std::system_error; a configuration file that
// does not load throws the loader's error. `clock` gives the manifest's "created".
QString export_config(const QString& dest, const Clock& clock = system_clock());

// Checks `src` and returns its manifest object with "has_key" (a secret.key member exists) and
// "settings" (the archived configuration's settings object) set. The key that would be in force
// after the restore (the archive's secret.key, or this machine's when the archive has none) must
// decrypt at least one camera password of the archived configuration, unless it holds none.
// Throws BackupError.
Json read_manifest(const QString& src);

// The outcome of an import.
struct RestoreResult {
  std::optional<QString> backup;  // the safety archive written first; none without config.json
  QStringList missing;            // recording paths of the restored settings that do not exist here
  // Cameras (code and name, made printable) whose stored password the key in force does not
  // decrypt: restored as stored, to be typed again.
  QStringList unreadable_passwords;
};

// Puts the archive's configuration in place of the data folder's: checks it (BackupError before
// anything is written), writes a safety archive "truoc-khi-khoi-phuc-<time>" of the current
// configuration into the data folder, writes every file to a synced temporary, then renames the
// key before the configuration (a reader never pairs a new configuration with the old key),
// then the logo; an archive without a logo removes the current one. Overlay files are added
// only where none exists. On a failure after the first rename the previous files are put back
// from the safety archive and the error is thrown (std::system_error or BackupError).
RestoreResult import_config(const QString& src, const Clock& clock = system_clock());

// True when the archive holds a secret.key that this machine lacks or whose bytes differ from
// this machine's (or this machine's cannot be read). Throws BackupError for an unreadable archive.
bool key_changes(const QString& src);

// The recording paths of a settings object (recordings_dir, then each extra storage's path) that
// are not empty and name nothing here (leading "~" expanded for the test), as stored.
QStringList missing_paths(const Json& settings);

// An outside text made safe for one line of a message: control characters as \xNN, capped.
QString printable(const std::string& bytes, int max_chars = 200);

}  // namespace korvessa::backup
