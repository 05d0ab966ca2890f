#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>
#include <stdexcept>
#include <string>

// What can stand in a stored file's place that is no regular file of a sensible size: the cases
// every reader and writer of the data folder is tried against.
namespace korvessa::testing {

enum class NotRegular { fifo, folder, dev_zero, oversize };

inline const char* name_of(NotRegular kind) {
  switch (kind) {
    case NotRegular::fifo: return "a FIFO";
    case NotRegular::folder: return "a folder with an entry";
    case NotRegular::dev_zero: return "a link to /dev/zero";
    case NotRegular::oversize: return "a sparse 1 GiB file";
  }
  return "?";
}

inline constexpr NotRegular ALL_NOT_REGULAR[] = {NotRegular::fifo, NotRegular::folder, NotRegular::dev_zero,
                                                 NotRegular::oversize};

// Puts `kind` at `path` (which must not exist). The folder holds one file, so it cannot simply be
// removed; the oversized file is sparse (1 GiB of zeros, no disk used).
inline void make_not_regular(const QString& path, NotRegular kind) {
  const QByteArray p = QFile::encodeName(path);
  bool ok = false;
  switch (kind) {
    case NotRegular::fifo: ok = ::mkfifo(p.constData(), 0600) == 0; break;
    case NotRegular::folder:
      ok = QDir().mkdir(path) && QFile(path + "/keep").open(QIODevice::WriteOnly);
      break;
    case NotRegular::dev_zero: ok = ::symlink("/dev/zero", p.constData()) == 0; break;
    case NotRegular::oversize: {
      const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ok = fd >= 0 && ::ftruncate(fd, std::int64_t(1) << 30) == 0;
      if (fd >= 0) ::close(fd);
      break;
    }
  }
  if (!ok) throw std::runtime_error("cannot make " + std::string(name_of(kind)) + " at " + p.toStdString());
}

// Removes whatever `make_not_regular` (or a program) left at `path`.
inline void remove_any(const QString& path) {
  const QByteArray p = QFile::encodeName(path);
  struct stat st {};
  if (::lstat(p.constData(), &st) != 0) return;
  if (S_ISDIR(st.st_mode))
    QDir(path).removeRecursively();
  else
    ::unlink(p.constData());
}

}  // namespace korvessa::testing
