#include "core/storage/config_backups.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <set>

#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/host/backup.h"
#include "core/storage/locations.h"

namespace korvessa::backup {

namespace {

const log::Logger& blog() { return log::get_logger("korvessa.backup"); }

const QString PREFIX = QStringLiteral("cauhinh-");

// Regular files of `dir` named cauhinh-*<EXT> (case-sensitive); nothing when it cannot be listed.
// A link named like an archive is not one: it could lead anywhere (another user's file, a
// device), and pruning would delete the link rather than an archive.
QStringList archives_in(const QString& dir) {
  QStringList out;
  QDir d(dir);
  for (const QString& name : d.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
    if (!name.startsWith(PREFIX) || !name.endsWith(EXT) || name.size() < PREFIX.size() + EXT.size()) continue;
    struct stat st {};
    const QString path = d.filePath(name);
    if (::lstat(fileio::path_bytes(path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out << path;
  }
  return out;
}

// An archive the finders offer: named after a real date that is not after `today`. A name with
// a date still to come (a stick from a machine with a wrong clock, or made up) would otherwise
// be offered first as the newest backup.
bool trusted_name(const QString& name, const QDate& today) {
  if (name.size() != PREFIX.size() + 10 + EXT.size()) return false;
  const QString date = name.mid(PREFIX.size(), 10);
  for (int i = 0; i < date.size(); ++i)
    if ((i == 4 || i == 7) ? date[i] != u'-' : !date[i].isDigit() || date[i].unicode() > u'9') return false;
  const QDate d = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
  return d.isValid() && d <= today;
}

QStringList trusted(const QStringList& archives, const QDate& today) {
  QStringList out;
  for (const QString& a : archives)
    if (trusted_name(QFileInfo(a).fileName(), today)) out << a;
  return out;
}

double mtime_of(const QString& path) {
  struct stat st {};
  if (::stat(fileio::path_bytes(path).c_str(), &st) != 0) return -1;
  return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

QString name_of(const QString& path) { return QFileInfo(path).fileName(); }

void prune(const QString& dir) {
  QStringList all = archives_in(dir);
  std::sort(all.begin(), all.end(), [](const QString& a, const QString& b) { return name_of(a) > name_of(b); });
  for (int i = AUTO_KEEP; i < all.size(); ++i)
    if (::unlink(fileio::path_bytes(all[i]).c_str()) != 0 && errno != ENOENT)
      throw std::system_error(errno, std::generic_category(), "xoá " + all[i].toStdString());
}

// Sub-folders of `dir` (links to folders count), or nothing when it cannot be listed.
QStringList subdirs(const QString& dir) {
  QStringList out;
  QDir d(dir);
  for (const QString& name : d.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) out << d.filePath(name);
  return out;
}

}  // namespace

QStringList auto_dirs(const config::Settings& settings) {
  QStringList out;
  for (const QString& root : locations::roots(settings))
    if (QFileInfo(root).isDir() && !locations::mount_missing(root)) out << root + "/" + AUTO_DIR;
  return out;
}

double sources_mtime() {
  const QString data = paths::base_dir();
  QStringList files;
  for (const QString& name : FILES) files << data + "/" + name;
  QDir osd(data + "/" + OSD_DIR);
  if (QFileInfo(osd.path()).isDir())
    for (const QString& name : osd.entryList({QStringLiteral("*.xml")}, QDir::Files | QDir::Hidden))
      files << osd.filePath(name);
  double newest = 0;
  for (const QString& f : files) newest = std::max(newest, mtime_of(f));
  return newest;
}

std::vector<QString> auto_backup(const config::Settings& settings, std::optional<QDateTime> now,
                                 const Clock& clock) {
  std::vector<QString> written;
  if (!QFileInfo(paths::config_file()).isFile()) return written;
  const QDateTime when = now ? *now : clock.now();
  const double src = sources_mtime();
  const QString name = PREFIX + when.date().toString(QStringLiteral("yyyy-MM-dd")) + EXT;
  for (const QString& dir : auto_dirs(settings)) {
    const QString today = dir + "/" + name;
    if (mtime_of(today) >= src && QFileInfo(today).isFile()) continue;
    // One disk that fails (full, read-only, a file where the folder should be) must not keep the
    // configuration off the others.
    try {
      // The folder is ours, on a disk that may come from another PC: a link in its place would
      // put the archive (and its key) where the link points and let the pruning delete there, so
      // the link goes (itself, never its target), as a FIFO or a device would. A plain file stays
      // and fails this disk alone.
      struct stat st {};
      if (::lstat(fileio::path_bytes(dir).c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        if (const std::error_code e = fileio::clear_name(dir)) throw std::system_error(e, "thay " + dir.toStdString());
      if (::mkdir(fileio::path_bytes(dir).c_str(), 0777) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "tạo " + dir.toStdString());
      written.push_back(export_config(today, clock));
      prune(dir);
    } catch (const std::exception& e) {
      blog().warning("không tự sao lưu được cấu hình vào %s: %s", dir, std::string(e.what()));
    }
  }
  return written;
}

QStringList auto_backups(const config::Settings& settings, const Clock& clock) {
  const QDate today = clock.now().date();
  QStringList all;
  for (const QString& dir : auto_dirs(settings))
    if (QFileInfo(dir).isDir()) all << trusted(archives_in(dir), today);
  std::stable_sort(all.begin(), all.end(), [](const QString& a, const QString& b) { return name_of(a) > name_of(b); });
  return all;
}

QStringList find_auto_backups(const config::Settings* settings, const SearchRoots& where, const Clock& clock) {
  const QDate today = clock.now().date();
  QStringList dirs = settings ? auto_dirs(*settings) : QStringList{};
  QStringList level1 = subdirs(where.mnt);
  QStringList level2;
  for (const QString& d : level1) level2 << subdirs(d);
  QStringList media2;
  for (const QString& user : subdirs(where.media)) media2 << subdirs(user);
  QStringList media3;
  for (const QString& d : media2) media3 << subdirs(d);
  for (const QStringList* group : {&level1, &level2, &media2, &media3})
    for (const QString& d : *group) dirs << d + "/" + AUTO_DIR;

  std::set<QString> seen;
  QStringList found;
  for (const QString& dir : dirs) {
    if (!seen.insert(dir).second || !QFileInfo(dir).isDir()) continue;
    found << trusted(archives_in(dir), today);
  }
  return newest_first({found});
}

QStringList newest_first(const std::vector<QStringList>& lists) {
  std::set<QString> seen;
  std::vector<std::pair<QString, double>> found;
  for (const QStringList& list : lists)
    for (const QString& f : list) {
      if (!seen.insert(f).second) continue;
      const double t = mtime_of(f);
      if (t >= 0) found.emplace_back(f, t);
    }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    const QString na = name_of(a.first), nb = name_of(b.first);
    return na != nb ? na > nb : a.second > b.second;
  });
  QStringList out;
  for (const auto& [path, t] : found) out << path;
  return out;
}

}  // namespace korvessa::backup
