#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <stdexcept>
#include <string>

#include "core/base/fileio.h"

// What someone may put in the place of a name the program writes on a recordings disk or in an
// export's target: a link to a file elsewhere (whose bytes must never change), a FIFO, a folder.
namespace korvessa::testing {

enum class Planted { link_to_file, fifo, empty_folder, folder_with_entry };

inline constexpr Planted ALL_PLANTED[] = {Planted::link_to_file, Planted::fifo, Planted::empty_folder,
                                          Planted::folder_with_entry};

inline const char* name_of(Planted kind) {
  switch (kind) {
    case Planted::link_to_file: return "a link to a file outside";
    case Planted::fifo: return "a FIFO";
    case Planted::empty_folder: return "an empty folder";
    case Planted::folder_with_entry: return "a folder with an entry";
  }
  return "?";
}

// What a file a link points at holds; it must hold it still after the program wrote its name.
inline const std::string OUTSIDE_BYTES = "the key of another program, not to be overwritten\n";

// Puts `kind` at `path` (which must not exist); a link points at `outside`, which is written with
// OUTSIDE_BYTES here.
inline void plant(const QString& path, Planted kind, const QString& outside) {
  const QByteArray p = QFile::encodeName(path);
  bool ok = false;
  switch (kind) {
    case Planted::link_to_file: {
      QFile f(outside);
      ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(OUTSIDE_BYTES.data(), static_cast<qint64>(OUTSIDE_BYTES.size())) ==
               static_cast<qint64>(OUTSIDE_BYTES.size());
      f.close();
      ok = ok && ::symlink(QFile::encodeName(outside).constData(), p.constData()) == 0;
      break;
    }
    case Planted::fifo: ok = ::mkfifo(p.constData(), 0600) == 0; break;
    case Planted::empty_folder: ok = QDir().mkdir(path); break;
    case Planted::folder_with_entry:
      ok = QDir().mkdir(path) && QFile(path + "/keep").open(QIODevice::WriteOnly);
      break;
  }
  if (!ok) throw std::runtime_error(std::string("cannot plant ") + name_of(kind) + " at " + p.toStdString());
}

// The bytes of `outside` as plant left them (read without following a link in its place).
inline bool untouched(const QString& outside) {
  struct stat st {};
  if (::lstat(QFile::encodeName(outside).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return fileio::read_all(outside) == OUTSIDE_BYTES;
}

// Whether `path` holds a regular file of its own (no link, FIFO or folder).
inline bool regular_file(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace korvessa::testing
