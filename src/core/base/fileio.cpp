#include "core/base/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>

#include <QFile>
#include <QFileInfo>

#include "core/base/errors.h"
#include "core/base/fd.h"

namespace korvessa::fileio {

namespace {

using errors::throw_errno;
using Fd = UniqueFd;

void write_fully(int fd, std::string_view bytes, const std::string& name) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("ghi " + name, errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

std::string path_bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

std::optional<std::string> read_link(const std::string& bytes) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(bytes.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);  // possibly cut short: read again with more room
  }
}

namespace {

bool is_folder(const std::string& bytes) {
  struct stat st {};
  return ::stat(bytes.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::error_code try_make_folders(const QString& path, mode_t leaf_mode) noexcept {
  std::string target = path_bytes(path);
  if (target.empty()) return std::make_error_code(std::errc::invalid_argument);
  if (is_folder(target)) return {};
  while (target.size() > 1 && target.back() == '/') target.pop_back();  // the leaf gets leaf_mode
  // Each prefix that ends before a separator, then the whole path; "a//b" and a trailing "/"
  // give empty or repeated prefixes, which exist already.
  for (std::size_t end = target.find('/', 1);; end = target.find('/', end + 1)) {
    const std::string part = target.substr(0, end);
    if (::mkdir(part.c_str(), end == std::string::npos ? leaf_mode : 0777) != 0) {
      const int err = errno;
      if (err != EEXIST) return {err, std::generic_category()};
      if (!is_folder(part)) return std::make_error_code(std::errc::not_a_directory);
    }
    if (end == std::string::npos) break;
  }
  return {};
}

void make_folders(const QString& path, const std::string& what, mode_t leaf_mode) {
  if (std::error_code ec = try_make_folders(path, leaf_mode)) throw std::system_error(ec, what);
}

std::error_code restrict_mode(const QString& path, mode_t mode) noexcept {
  const std::string bytes = path_bytes(path);
  struct stat st {};
  if (::stat(bytes.c_str(), &st) != 0) return errno == ENOENT ? std::error_code{} : std::error_code{errno, std::generic_category()};
  const mode_t now = st.st_mode & 07777;
  if ((now & ~mode) == 0) return {};
  if (::chmod(bytes.c_str(), now & mode) != 0) return {errno, std::generic_category()};
  return {};
}

QString tmp_sibling(const QString& path) {
  QFileInfo fi(path);
  QString name = fi.fileName();
  int dot = name.lastIndexOf('.');
  QString base = dot > 0 ? name.left(dot) : name;
  return fi.path() + "/" + base + ".tmp";
}

void write_atomic(const QString& path, std::string_view bytes, const AtomicOptions& opts,
                  const QString& tmp_base) {
  const std::string target = path_bytes(path);
  const std::string base = path_bytes(tmp_base.isEmpty() ? path + ".tmp" : tmp_base);
  std::string tmp = base;
  Fd fd;
  if (!opts.unique_tmp) {
    // A fresh file under the fixed name: an old one, a link or a FIFO there goes first (an
    // empty folder too), so nothing is written through what stands in its place.
    if (::unlink(tmp.c_str()) != 0 && (errno == EISDIR || errno == EPERM)) ::rmdir(tmp.c_str());
    fd = Fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, opts.mode));
    if (fd.get() < 0 && errno != EEXIST && errno != EISDIR) throw_errno("tạo " + tmp, errno);
  }
  if (fd.get() < 0) {  // a name of its own, or the fixed one is held by a folder with entries
    tmp = base + ".XXXXXX";
    fd = Fd(::mkostemp(tmp.data(), O_CLOEXEC));
  }
  if (fd.get() < 0) throw_errno("tạo " + tmp, errno);
  try {
    if (::fchmod(fd.get(), opts.mode) != 0) throw_errno("chmod " + tmp, errno);
    write_fully(fd.get(), bytes, tmp);
    if (opts.sync_file && ::fsync(fd.get()) != 0) throw_errno("fsync " + tmp, errno);
    int raw = fd.release();
    if (::close(raw) != 0) throw_errno("đóng " + tmp, errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0) throw_errno("đổi tên " + tmp, errno);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  if (opts.sync_folder) sync_dir(QFileInfo(path).absolutePath());
}

QString stage(const QString& path, std::string_view bytes, mode_t mode, const QString& tmp_base) {
  std::string tmp = path_bytes(tmp_base.isEmpty() ? path + ".tmp" : tmp_base) + ".XXXXXX";
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) throw_errno("tạo " + tmp, errno);
  try {
    if (::fchmod(fd.get(), mode) != 0) throw_errno("chmod " + tmp, errno);
    write_fully(fd.get(), bytes, tmp);
    if (::fsync(fd.get()) != 0) throw_errno("fsync " + tmp, errno);
    int raw = fd.release();
    if (::close(raw) != 0) throw_errno("đóng " + tmp, errno);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  return QFile::decodeName(QByteArray::fromStdString(tmp));
}

void commit_staged(const QString& staged, const QString& path) {
  const std::string from = path_bytes(staged);
  if (::rename(from.c_str(), path_bytes(path).c_str()) != 0) throw_errno("đổi tên " + from, errno);
}

namespace {

// A free name beside `name` for a folder moved out of its way, taken without replacing anything.
std::error_code move_folder_aside(const std::string& name, std::string* moved_to) {
  for (int n = 1; n <= 100; ++n) {
    const std::string aside = name + ".aside-" + std::to_string(n);
    if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      *moved_to = aside;
      return {};
    }
    if (errno == EEXIST) continue;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return {err, std::generic_category()};
    // A file system without the no-replace rename: a name seen free is taken by a plain one,
    // which never replaces a file and only an empty folder.
    struct stat st {};
    if (::lstat(aside.c_str(), &st) == 0) continue;
    if (::rename(name.c_str(), aside.c_str()) == 0) {
      *moved_to = aside;
      return {};
    }
    return {errno, std::generic_category()};
  }
  return std::make_error_code(std::errc::is_a_directory);
}

enum class RegularFile { keep, remove };

// The one clearing of a name of ours: a link (unlink() takes the link itself, never what it
// points to), a FIFO, a socket, a device or an empty folder is removed; a regular file as
// `regular` says; a folder with entries as `folder` says (EISDIR when kept). Never throws.
std::error_code free_name(const QString& path, RegularFile regular, FolderInName folder,
                          QString* moved_to) noexcept {
  try {
    const std::string name = path_bytes(path);
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0)
      return errno == ENOENT ? std::error_code{} : std::error_code{errno, std::generic_category()};
    if (S_ISREG(st.st_mode) && regular == RegularFile::keep) return {};
    if (!S_ISDIR(st.st_mode)) {
      if (::unlink(name.c_str()) != 0 && errno != ENOENT) return {errno, std::generic_category()};
      return {};
    }
    if (::rmdir(name.c_str()) == 0 || errno == ENOENT) return {};  // rmdir removes only an empty one
    if (errno != ENOTEMPTY && errno != EEXIST) return {errno, std::generic_category()};
    if (folder == FolderInName::keep) return std::make_error_code(std::errc::is_a_directory);
    std::string aside;
    if (const std::error_code e = move_folder_aside(name, &aside)) return e;
    if (moved_to) *moved_to = QFile::decodeName(QByteArray::fromStdString(aside));
    return {};
  } catch (...) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

}  // namespace

std::error_code clear_name(const QString& path) noexcept {
  return free_name(path, RegularFile::remove, FolderInName::keep, nullptr);
}

UniqueFd create_fresh(const QString& path, mode_t mode) {
  const std::string name = path_bytes(path);
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // Something put back between the clearing and the open is cleared again; a name that keeps
  // being taken is given up on.
  for (int tries = 0;; ++tries) {
    Fd fd(::open(name.c_str(), flags, mode));
    if (fd.valid()) {
      ::fcntl(fd.get(), F_SETFL, O_WRONLY);
      if (::fchmod(fd.get(), mode) != 0) throw_errno("chmod " + name, errno);
      return fd;
    }
    if (errno != EEXIST || tries == 3) throw_errno("tạo " + name, errno);
    if (const std::error_code ec = clear_name(path)) throw std::system_error(ec, "thay " + name);
  }
}

FreshFile fresh_file(const QString& prefix, const QString& suffix, mode_t mode) {
  const std::string tail = path_bytes(suffix);
  std::string name = path_bytes(prefix) + "XXXXXX" + tail;
  // mkostemps opens with O_CREAT|O_EXCL: a new file or none, never one that stands there.
  Fd fd(::mkostemps(name.data(), static_cast<int>(tail.size()), O_CLOEXEC));
  if (!fd.valid()) throw_errno("tạo " + name, errno);
  if (::fchmod(fd.get(), mode) != 0) {
    const int err = errno;
    ::unlink(name.c_str());
    throw_errno("chmod " + name, err);
  }
  return {QFile::decodeName(QByteArray::fromStdString(name)), std::move(fd)};
}

QString fresh_temp(const QString& prefix, const QString& suffix, mode_t mode) {
  return fresh_file(prefix, suffix, mode).path;
}

void place(const QString& from, const QString& to) {
  const std::string src = path_bytes(from), dst = path_bytes(to);
  struct stat st {};
  // rename() replaces anything but a folder; an empty one is taken away (rmdir removes nothing
  // else), one with entries is left for the operator.
  if (::lstat(dst.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::rmdir(dst.c_str()) != 0)
    throw_errno("thay " + dst + " (là thư mục)", EISDIR);
  if (::rename(src.c_str(), dst.c_str()) != 0) throw_errno("đổi tên " + src, errno);
}

std::error_code make_own_folder(const QString& path, mode_t mode) noexcept {
  const std::string name = path_bytes(path);
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) return {errno, std::generic_category()};
  } else if (errno != ENOENT) {
    return {errno, std::generic_category()};
  }
  if (::mkdir(name.c_str(), mode) == 0) return {};
  const int err = errno;
  // Made meanwhile by another writer: good when it is a folder now.
  if (err == EEXIST && ::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return {err, std::generic_category()};
}

std::string read_all(const QString& path) { return read_all(path, std::string().max_size()); }

namespace {

// The one open of a stored file for reading. A link is followed, but the file opened must be a
// regular one: the open is non-blocking and checked with fstat, so a FIFO or a device put in a
// stored file's place (by mistake or by someone else) never holds the reader and never feeds it
// without end. EINVAL ("không phải tệp thường") for anything but a regular file.
Fd open_regular(const QString& path) {
  const std::string name = path_bytes(path);
  Fd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) throw_errno("đọc " + name, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_errno("đọc " + name, errno);
  if (!S_ISREG(st.st_mode)) throw_errno("đọc " + name + " (không phải tệp thường)", EINVAL);
  return fd;
}

}  // namespace

std::string read_all(const QString& path, std::size_t max_bytes) {
  const std::string name = path_bytes(path);
  Fd fd = open_regular(path);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("đọc " + name, errno);
    }
    if (n == 0) break;
    // EOVERFLOW rather than EFBIG, which would read as a full disk.
    if (static_cast<std::size_t>(n) > max_bytes - out.size())
      throw_errno("đọc " + name + " (lớn quá " + std::to_string(max_bytes) + " byte)", EOVERFLOW);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Newest read_newest(const QString& path, std::size_t max_bytes) {
  const std::string name = path_bytes(path);
  Fd fd = open_regular(path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_errno("đọc " + name, errno);
  Newest out;
  off_t from = 0;
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    from = st.st_size - static_cast<off_t>(max_bytes);
    out.cut = true;
  }
  // Read to the end as it is now, never past the cap: a writer appending meanwhile adds only
  // lines the next read takes.
  std::string buf(std::min<std::uintmax_t>(max_bytes, static_cast<std::uintmax_t>(st.st_size) - from), '\0');
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::pread(fd.get(), buf.data() + got, buf.size() - got, from + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("đọc " + name, errno);
    }
    if (n == 0) break;  // cut short meanwhile
    got += static_cast<std::size_t>(n);
  }
  buf.resize(got);
  if (out.cut) {
    // The line the window begins in is left out unless the window begins exactly at its start.
    char before = '\n';
    if (::pread(fd.get(), &before, 1, from - 1) != 1) before = 0;
    if (before != '\n') {
      const std::size_t nl = buf.find('\n');
      buf.erase(0, nl == std::string::npos ? buf.size() : nl + 1);
    }
  }
  out.bytes = std::move(buf);
  return out;
}

namespace {

// The one open for appending: no link followed, never waited on. nullopt when the name holds
// no regular file (a link, a FIFO with or without a reader, a socket, a device).
std::optional<Fd> try_append(const std::string& name, mode_t mode) {
  Fd fd(::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode));
  // ELOOP: a link; ENXIO: a FIFO without a reader (or a socket, a device without its driver).
  if (fd.get() < 0 && (errno == ELOOP || errno == ENXIO)) return std::nullopt;
  if (fd.get() < 0) throw_errno("mở " + name, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_errno("mở " + name, errno);
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return fd;
}

}  // namespace

UniqueFd open_append(const QString& path, mode_t mode) {
  const std::string name = path_bytes(path);
  std::optional<Fd> opened = try_append(name, mode);
  if (!opened) {
    // Not ours to write through: it goes, and the file starts afresh in its place.
    if (const std::error_code e = free_own_name(path)) throw std::system_error(e, "mở " + name);
    opened = try_append(name, mode);
  }
  if (!opened) throw_errno("mở " + name + " (không phải tệp thường)", EINVAL);
  Fd fd = std::move(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw_errno("mở " + name, errno);
  // Writes to a regular file never wait on O_NONBLOCK's account; cleared all the same, so the
  // descriptor behaves as any other file's.
  ::fcntl(fd.get(), F_SETFL, O_WRONLY | O_APPEND);
  if ((st.st_mode & 07777) != mode) ::fchmod(fd.get(), mode);  // made for everyone by an older version
  return fd;
}

void write_all(int fd, std::string_view bytes, const std::string& what) { write_fully(fd, bytes, what); }


std::error_code free_own_name(const QString& path, FolderInName folder, QString* moved_to) noexcept {
  return free_name(path, RegularFile::keep, folder, moved_to);
}

void replace_file(const QString& path, std::string_view bytes, const AtomicOptions& opts, FolderInName folder,
                  const QString& tmp_base) {
  const std::string name = path_bytes(path);
  struct stat st {};
  // rename() replaces anything but a folder (a link itself, never its target); a folder goes
  // first as `folder` says.
  if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    if (const std::error_code e = free_own_name(path, folder))
      throw std::system_error(e, "thay " + name + " (là thư mục)");
  write_atomic(path, bytes, opts, tmp_base);
}

QString problem_text(const std::error_code& code) {
  if (code == std::errc::invalid_argument) return QStringLiteral("không phải tệp thường");
  if (code == std::errc::is_a_directory) return QStringLiteral("là thư mục");
  if (code == std::errc::value_too_large) return QStringLiteral("lớn bất thường");
  switch (errors::kind_of(code)) {
    case errors::Kind::permission: return QStringLiteral("không có quyền");
    case errors::Kind::disk_full: return QStringLiteral("ổ đầy");
    case errors::Kind::read_only: return QStringLiteral("ổ chỉ đọc");
    case errors::Kind::not_found: return QStringLiteral("không có thư mục chứa");
    default: return QStringLiteral("lỗi đọc ghi tệp");
  }
}

void sync_dir(const QString& dir) {
  const std::string name = path_bytes(dir);
  Fd fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throw_errno("mở thư mục " + name, errno);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) throw_errno("fsync " + name, errno);
}

}  // namespace korvessa::fileio
