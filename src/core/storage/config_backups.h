#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/base/clock.h"
#include "core/model/config.h"

// The daily configuration archive on every recording disk, and finding archives again for a
// restore. Each archive is an ordinary backup archive (core/host/backup) named
// "cauhinh-<yyyy-MM-dd>.krvs-cauhinh" in the folder AUTO_DIR at the root of a storage location.
//
// Threads: any; the service calls auto_backup from its health thread while the application may
// export, restore or search at the same time (archives appear only by atomic rename).
namespace korvessa::backup {

inline constexpr int AUTO_KEEP = 30;  // archives kept in each auto-backup folder
inline const QString AUTO_DIR = QStringLiteral("_SaoLuuCauHinh");

// The auto-backup folders of the storage locations present now (root is a folder and its disk is
// not missing), in location order. The folders themselves need not exist.
QStringList auto_dirs(const config::Settings& settings);

// Newest modification time (epoch seconds) of config.json, secret.key, logo.png and
// osd_backup/*.xml in the data folder; 0 when none exists.
double sources_mtime();

// Writes today's archive (the date of `now`, default the clock's) into every auto-backup folder
// where it is missing or older than the configuration sources, then keeps the AUTO_KEEP archives
// with the highest names there. A folder that fails is logged and skipped; the others are still
// brought up to date. Nothing happens without config.json. Returns the archives written.
std::vector<QString> auto_backup(const config::Settings& settings, std::optional<QDateTime> now = {},
                                 const Clock& clock = system_clock());

// The archives of the configured locations' auto-backup folders, highest name first (stable).
// Both finders offer only archives named after a real date not after the clock's today.
QStringList auto_backups(const config::Settings& settings, const Clock& clock = system_clock());

// Where to look besides the configured locations: <mnt>/*/AUTO_DIR, <mnt>/*/*/AUTO_DIR,
// <media>/*/*/AUTO_DIR and <media>/*/*/*/AUTO_DIR.
struct SearchRoots {
  QString mnt = QStringLiteral("/mnt");
  QString media = QStringLiteral("/media");
};

// Archives in the configured locations (when `settings` is given) and at the usual mount places,
// by (name, modification time) greatest first. Folders that cannot be listed give nothing.
QStringList find_auto_backups(const config::Settings* settings = nullptr, const SearchRoots& where = {},
                              const Clock& clock = system_clock());

// The archives of several finds as one list: each path once, by (name, modification time)
// greatest first; a file whose time cannot be read is left out.
QStringList newest_first(const std::vector<QStringList>& lists);

}  // namespace korvessa::backup
