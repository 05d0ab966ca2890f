#include "core/storage/disk_commands.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>

#include "core/base/fileio.h"
#include "core/base/paths.h"
#include "core/storage/locations.h"

namespace korvessa::disks {

QString format_script() { return paths::data_dir() + QStringLiteral("/format_disk.sh"); }
QString attach_script() { return paths::data_dir() + QStringLiteral("/attach_disk.sh"); }

// ---------------------------------------------------------------- trusted scripts

void require_trusted_script(const QString& script) {
  try {
    privileged::require_trusted_script(script);
  } catch (const privileged::UntrustedScript& e) {
    throw DiskCommandError(e.what());
  }
}

// ---------------------------------------------------------------- command lines

QStringList format_command(const Disk& disk, const QString& label, const QString& mountpoint, uid_t uid,
                           gid_t gid) {
  if (disk.is_system()) throw DiskCommandError("Không được định dạng ổ hệ thống");
  return {PKEXEC,
          format_script(),
          disk.path,
          label,
          mountpoint,
          QString::number(qulonglong(uid)),
          QString::number(qulonglong(gid)),
          disk.serial};
}

QStringList attach_command(const Partition& part, const QString& mountpoint, uid_t uid, gid_t gid) {
  bool system = false;
  for (const QString& m : part.mountpoints) system = system || SYSTEM_MOUNTS.contains(m);
  if (part.fstype != "ext4" || system)
    throw DiskCommandError("Chỉ gắn lại được phân vùng ext4 không phải hệ thống");
  return {PKEXEC, attach_script(), part.path, mountpoint, QString::number(qulonglong(uid)),
          QString::number(qulonglong(gid))};
}

// ---------------------------------------------------------------- a new disk's mount point

namespace {

// The mount points (second field) of /etc/fstab, with its \040-style escapes undone.
std::set<QString> fstab_mountpoints(const QString& fstab) {
  std::set<QString> out;
  std::string text;
  try {
    text = fileio::read_all(fstab);
  } catch (const std::exception&) {
    return out;
  }
  static const QRegularExpression blanks(QStringLiteral("[ \t]+"));
  static const QRegularExpression octal(QStringLiteral("\\\\([0-7]{3})"));
  for (const QString& raw : QString::fromUtf8(text.data(), qsizetype(text.size())).split('\n')) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QStringList f = line.split(blanks, Qt::SkipEmptyParts);
    if (f.size() < 2) continue;
    QString mount = f[1];
    QRegularExpressionMatch m;
    while ((m = octal.match(mount)).hasMatch())
      mount.replace(m.capturedStart(), m.capturedLength(), QChar(m.captured(1).toInt(nullptr, 8)));
    out.insert(mount);
  }
  return out;
}

// An absent folder, or an empty one, is free to mount on.
bool free_folder(const QString& path) {
  struct stat st {};
  if (::lstat(fileio::path_bytes(path).c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return false;
  return QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace

NewMount next_mount(const std::vector<Disk>& disks, const QString& fstab, const QString& mnt_dir) {
  std::set<QString> taken = fstab_mountpoints(fstab);
  for (const Disk& d : disks)
    for (const QString& m : d.mountpoints()) taken.insert(m);
  for (int i = 1; i <= 9; ++i) {
    const QString mount = mnt_dir + QStringLiteral("/dvr") + QString::number(i);
    if (taken.count(mount) == 0 && free_folder(mount)) return {QStringLiteral("DVR%1").arg(i), mount};
  }
  return {QStringLiteral("DVR9"), mnt_dir + QStringLiteral("/dvr9")};
}

// ---------------------------------------------------------------- old recording disks

namespace {

// Components as a path splits: "/" first for an absolute path; empty and "." parts dropped.
QStringList components(const QString& path) {
  QStringList out;
  if (path.startsWith('/')) out << QStringLiteral("/");
  for (const QString& c : path.split('/', Qt::SkipEmptyParts))
    if (c != ".") out << c;
  return out;
}

bool exists(const QString& path) {
  struct stat st {};
  return ::lstat(fileio::path_bytes(path).c_str(), &st) == 0;
}

bool is_folder(const QString& path) {
  struct stat st {};
  return ::stat(fileio::path_bytes(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString joined(const QString& base, const QString& rel) {
  if (rel.isEmpty()) return base;
  return base.endsWith('/') ? base + rel : base + '/' + rel;
}

}  // namespace

QString mount_root(const QString& path) {
  static const QRegularExpression plain(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_-]+")));
  const QStringList c = components(locations::expand_user(path));
  if (c.size() < 3 || c[0] != "/" || c[1] != "mnt" || !plain.match(c[2]).hasMatch()) return {};
  return QStringLiteral("/mnt/") + c[2];
}

std::vector<OldDrive> find_old_drives(const QStringList& paths) { return find_old_drives(paths, list_disks()); }

std::vector<OldDrive> find_old_drives(const QStringList& paths, const std::vector<Disk>& disks) {
  std::vector<OldDrive> out;
  std::set<QString> claimed;
  for (const QString& given : paths) {
    const QString mnt = mount_root(given);
    const QString path = locations::expand_user(given);
    if (mnt.isEmpty() || exists(path)) continue;
    const QString rel = components(path).mid(3).join('/');
    const QString name = mnt.mid(5).toLower();
    bool found = false;
    for (const Disk& disk : disks) {
      if (found) break;
      if (disk.is_system()) continue;
      for (const Partition& part : disk.partitions) {
        if (part.fstype != "ext4" || claimed.count(part.path) || part.mountpoints.contains(mnt)) continue;
        bool hit = !part.label.isEmpty() && part.label.toLower() == name;
        for (const QString& m : part.mountpoints) {
          if (hit) break;
          hit = m.startsWith('/') && is_folder(joined(m, rel));
        }
        if (!hit) continue;
        out.push_back({mnt, part, disk});
        claimed.insert(part.path);
        found = true;
        break;
      }
    }
  }
  return out;
}

}  // namespace korvessa::disks
