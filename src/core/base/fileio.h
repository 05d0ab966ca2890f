#pragma once

#include <sys/types.h>

#include <QString>
#include <string>
#include <string_view>

// Reading whole files and writing them atomically.
namespace korvessa::fileio {

struct AtomicOptions {
  // Permission bits of the new file (use 0600 for files that hold secrets).
  mode_t mode = 0644;
  // fsync the data before the rename.
  bool sync_file = true;
  // fsync the folder after the rename, so the new name itself survives a power cut.
  bool sync_folder = false;
  // A temporary name of its own for every write. Off: the temporary file is exactly `tmp_base`
  // (created, or truncated and given `mode` again), for a file with a single writer whose
  // temporary sibling has a fixed name (the status file's recorder.tmp).
  bool unique_tmp = true;
};

// Writes `bytes` to a fresh temporary sibling of `path` and renames it over `path`; the file gets
// exactly the permission bits `mode` whatever the umask and whatever mode an older file had.
// The temporary name starts with `tmp_base` (the owner's name for it, e.g. "config.tmp"; empty
// means "<path>.tmp") and carries a unique suffix (unless `unique_tmp` is off), so two processes
// saving the same file at once never write into one temporary file: a reader sees a whole old or
// a whole new file.
// Throws std::system_error; on failure `path` is untouched and the temporary file removed.
void write_atomic(const QString& path, std::string_view bytes, const AtomicOptions& opts = {},
                  const QString& tmp_base = {});

// The sibling that the owner names "<name without its last suffix>.tmp" (config.json -> config.tmp).
QString tmp_sibling(const QString& path);

// Reads the whole file as bytes. Throws std::system_error.
std::string read_all(const QString& path);

// fsync of a folder (after creating or renaming entries in it). Throws std::system_error.
void sync_dir(const QString& dir);

}  // namespace korvessa::fileio
