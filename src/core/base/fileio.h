#pragma once

#include <sys/types.h>

#include <QString>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/fd.h"

// File work on paths: the bytes of a path, making folders, reading whole files and writing them
// atomically. Errors are std::system_error of the generic category (errors::kind_of sorts them).
namespace korvessa::fileio {

// The bytes the kernel takes for `path` (QFile::encodeName: UTF-8 on this system). Every POSIX
// call on a QString path goes through this.
std::string path_bytes(const QString& path);

// The target of a symbolic link as stored (bytes), or nullopt when `bytes` names no link or it
// cannot be read.
std::optional<std::string> read_link(const std::string& bytes);

// Creates the folder and any missing parents (mode 0777 before the umask; `leaf_mode` for the
// folder itself when it is created here). An existing folder, or a link to one, is success and
// keeps its mode. Returns the first failure: not_a_directory when a component
// exists and is no folder, invalid_argument for an empty path, else the errno of mkdir.
std::error_code try_make_folders(const QString& path, mode_t leaf_mode = 0777) noexcept;
// The same, throwing std::system_error(code, what) on failure ("<what>: <reason>").
void make_folders(const QString& path, const std::string& what, mode_t leaf_mode = 0777);
// Takes from `path` (a folder or file that exists) every permission bit beyond `mode`, as a
// folder an older version made for everyone is made private (0700) when the program starts.
// Nothing when it has no such bit or does not exist; errors are returned, never thrown.
std::error_code restrict_mode(const QString& path, mode_t mode) noexcept;

struct AtomicOptions {
  // Permission bits of the new file: the owner's alone unless a file is meant for others
  // (a desktop entry).
  mode_t mode = 0600;
  // fsync the data before the rename.
  bool sync_file = true;
  // fsync the folder after the rename, so the new name itself survives a power cut.
  bool sync_folder = false;
  // A temporary name of its own for every write. Off: the temporary file is exactly `tmp_base`,
  // for a file with a single writer whose temporary sibling has a fixed name (a smart-recording
  // state); whatever holds that name is removed and the file created afresh (never written
  // through a link), or, where it cannot be removed, a unique name is taken after all.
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

// write_atomic in two steps, for a caller that replaces several files as one change: `stage`
// writes `bytes` to a fresh temporary sibling of `path` (name from `tmp_base` as above, always
// unique), with `mode`, synced to disk, and returns its path; `commit_staged` renames it over
// `path`. A staged file that is not committed is the caller's to remove. std::system_error.
QString stage(const QString& path, std::string_view bytes, mode_t mode, const QString& tmp_base = {});
void commit_staged(const QString& staged, const QString& path);

// The sibling that the owner names "<name without its last suffix>.tmp" (config.json -> config.tmp).
QString tmp_sibling(const QString& path);

// ---- Names of our own in folders others may write to (a recordings disk, an export's target) ---
// What stands in such a name may be anything someone put there: a link to a file elsewhere, a
// FIFO, a folder. Nothing is opened through it: a name is cleared (the link itself removed,
// never its target) and created afresh, or a private temporary is written and renamed into place.

// Removes what stands at `path`: a link (itself), a FIFO, a device node, a file, an empty folder.
// Success when the name is free afterwards; EISDIR for a folder with entries, else the errno of
// the removal. Never throws.
std::error_code clear_name(const QString& path) noexcept;
// A new regular file at `path` for writing, with exactly `mode`: what stands there is cleared
// first, and the open (O_CREAT|O_EXCL|O_NOFOLLOW, non-blocking) makes a new file or fails, so it
// never opens what was put in its place meanwhile. std::system_error (clear_name's failures too).
UniqueFd create_fresh(const QString& path, mode_t mode = 0600);
// A new empty file named "<prefix>XXXXXX<suffix>" (a unique part in place of the Xs), created
// exclusively with `mode`, for a tool that opens its output by name itself (ffmpeg's -y truncates
// and follows a link): it writes into this file only, and `place` puts the file where it belongs.
// Returns its path. std::system_error.
QString fresh_temp(const QString& prefix, const QString& suffix, mode_t mode = 0600);
// The same, open for writing, for a caller that writes the file itself.
struct FreshFile {
  QString path;
  UniqueFd fd;
};
FreshFile fresh_file(const QString& prefix, const QString& suffix, mode_t mode = 0600);
// Renames `from` over `to`: whatever stands at `to` is replaced (a link itself, never its target);
// an empty folder there is removed first, a folder with entries stays (std::system_error, EISDIR).
void place(const QString& from, const QString& to);
// `path` as a real folder (a day or camera folder the program keeps inside a folder the user
// chose): made with `mode` when missing; a link (even to a folder), file or FIFO in its place is
// removed first. Returns the failure: EISDIR never (a folder is what is wanted), else the errno of
// the removal or of mkdir. Never throws.
std::error_code make_own_folder(const QString& path, mode_t mode = 0777) noexcept;

// Reads a whole regular file (link followed; a FIFO or device is EINVAL, never waited on: see
// fileio.cpp) as bytes. Throws std::system_error (EOVERFLOW past `max_bytes`, not read further).
std::string read_all(const QString& path);
std::string read_all(const QString& path, std::size_t max_bytes);

// The newest part of a regular file that only ever grows by whole lines (a day file of events,
// a history): the whole file when it holds at most `max_bytes`, else its last `max_bytes` from the
// first line that begins inside them, so no reader ever holds more than the cap nor half a
// line. Opened and checked as read_all opens (EINVAL for anything but a regular file).
struct Newest {
  std::string bytes;
  bool cut = false;  // older lines were left out
};
Newest read_newest(const QString& path, std::size_t max_bytes);

// Opens a file of the program's own for appending (created with `mode` when missing, and given
// `mode` again): never through a link, non-blocking, and only a regular file (checked with fstat
// after the open). A link, a FIFO, a socket or a device in its place is removed (free_own_name)
// and the file made afresh, so nothing outside ever receives its lines and nothing holds the
// writer; a folder in its place is EISDIR, anything still no regular file EINVAL.
// Throws std::system_error.
UniqueFd open_append(const QString& path, mode_t mode = 0600);
// Writes all of `bytes` to `fd` (a short write or EINTR is carried on). Throws std::system_error
// naming `what`.
void write_all(int fd, std::string_view bytes, const std::string& what);

// What becomes of a folder with entries that stands in the name of a file of the program's own.
enum class FolderInName {
  keep,        // left for the operator: the caller names it (EISDIR)
  move_aside,  // renamed, whole, to a free "<name>.aside-N" beside it: for a file whose name must
               // be free for anything to work (the status file, the single-instance lock)
};

// Frees `path`, a name the program creates its own file under, of whatever stands there that is
// no regular file: a link (the link itself, never what it points to), a FIFO, a socket, a device
// or an empty folder is removed; a folder with entries as `folder` says. A missing name and a
// regular file are left as they are. Returns the failure (EISDIR for a folder kept); `moved_to`
// gets the new name of a folder moved aside. Never throws.
std::error_code free_own_name(const QString& path, FolderInName folder = FolderInName::keep,
                              QString* moved_to = nullptr) noexcept;

// write_atomic for a small file of the program's own (the service's pid file, its clean-stop
// mark, the outage journal, the instance call): whatever the name holds is replaced, a FIFO, a device, a link or an
// oversized file alike, and a folder in its place is first removed when empty, else treated as
// `folder` says. A folder kept is std::system_error EISDIR: it is the caller's to name.
// The temporary name is made from `tmp_base` as write_atomic makes it.
void replace_file(const QString& path, std::string_view bytes, const AtomicOptions& opts = {},
                  FolderInName folder = FolderInName::keep, const QString& tmp_base = {});

// What went wrong with a stored file, in the operator's words ("không phải tệp thường" for
// EINVAL, "là thư mục" for EISDIR, "lớn bất thường" for EOVERFLOW, ...).
QString problem_text(const std::error_code& code);

// fsync of a folder (after creating or renaming entries in it). Throws std::system_error.
void sync_dir(const QString& dir);

}  // namespace korvessa::fileio
