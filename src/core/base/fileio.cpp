#include "core/base/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <QFileInfo>

namespace korvessa::fileio {

namespace {

[[noreturn]] void throw_errno(const std::string& what, int err) {
  throw std::system_error(err, std::generic_category(), what);
}

// Owns one file descriptor; the destructor closes it.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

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

QString tmp_sibling(const QString& path) {
  QFileInfo fi(path);
  QString name = fi.fileName();
  int dot = name.lastIndexOf('.');
  QString base = dot > 0 ? name.left(dot) : name;
  return fi.path() + "/" + base + ".tmp";
}

void write_atomic(const QString& path, std::string_view bytes, const AtomicOptions& opts,
                  const QString& tmp_base) {
  const std::string target = path.toStdString();
  const std::string base = (tmp_base.isEmpty() ? path + ".tmp" : tmp_base).toStdString();
  std::string tmp = opts.unique_tmp ? base + ".XXXXXX" : base;
  Fd fd(opts.unique_tmp ? ::mkostemp(tmp.data(), O_CLOEXEC)
                        : ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, opts.mode));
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

std::string read_all(const QString& path) {
  const std::string name = path.toStdString();
  Fd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw_errno("đọc " + name, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("đọc " + name, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void sync_dir(const QString& dir) {
  const std::string name = dir.toStdString();
  Fd fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throw_errno("mở thư mục " + name, errno);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) throw_errno("fsync " + name, errno);
}

}  // namespace korvessa::fileio
