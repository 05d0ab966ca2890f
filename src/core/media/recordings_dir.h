#pragma once

// The catalogue's own folder reading, shared by its listings and its walks (not for other users):
// hand-written name matchers (the listings meet hundreds of thousands of names, so they match
// bytes instead of running the regular expressions, which they equal) and an owned directory
// stream.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/errors.h"
#include "core/media/recordings.h"

namespace korvessa::recordings::detail {

using namespace std::chrono;

// ---- Name matchers: the listings meet hundreds of thousands of names, so they match bytes by
// hand instead of running the regular expressions (which they equal; the tests compare them).

inline bool is_digits(std::string_view s, std::size_t pos, std::size_t n) {
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

inline int number_at(std::string_view s, std::size_t pos, std::size_t n) {
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// DAY_RE: four digits, two, two, joined by hyphens.
inline bool is_day_name(std::string_view s) {
  return s.size() == 10 && s[4] == '-' && s[7] == '-' && is_digits(s, 0, 4) &&
         is_digits(s, 5, 2) && is_digits(s, 8, 2);
}

// DIR_RE: "CAM", two or three digits, optionally "-SUB". Gives the tier.
inline std::optional<Tier> camera_folder_tier(std::string_view s) {
  if (s.size() < 5 || s.substr(0, 3) != "CAM") return std::nullopt;
  std::size_t digits = 0;
  while (3 + digits < s.size() && s[3 + digits] >= '0' && s[3 + digits] <= '9') ++digits;
  if (digits < 2 || digits > 3) return std::nullopt;
  const std::string_view rest = s.substr(3 + digits);
  if (rest.empty()) return Tier::main;
  if (rest == "-SUB") return Tier::sub;
  return std::nullopt;
}

inline std::optional<LocalTime> make_time(int y, int mo, int d, int h, int mi, int s) {
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (y < 1 || !ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return LocalTime{local_days{ymd}.time_since_epoch()} + hours{h} + minutes{mi} + seconds{s};
}

// NAME_RE: YYYY-MM-DD-HH-MM-SS-NN[N].(mkv|mp4), and a real date-time.
inline std::optional<ParsedName> parse_ascii(std::string_view s) {
  if (s.size() != 26 && s.size() != 27) return std::nullopt;
  const std::size_t cam_digits = s.size() - 24;
  for (std::size_t pos : {4u, 7u, 10u, 13u, 16u, 19u}) {
    if (s[pos] != '-') return std::nullopt;
  }
  if (!is_digits(s, 0, 4) || !is_digits(s, 5, 2) || !is_digits(s, 8, 2) || !is_digits(s, 11, 2) ||
      !is_digits(s, 14, 2) || !is_digits(s, 17, 2) || !is_digits(s, 20, cam_digits)) {
    return std::nullopt;
  }
  const std::string_view ext = s.substr(20 + cam_digits);
  if (ext != ".mkv" && ext != ".mp4") return std::nullopt;
  const auto start = make_time(number_at(s, 0, 4), number_at(s, 5, 2), number_at(s, 8, 2),
                               number_at(s, 11, 2), number_at(s, 14, 2), number_at(s, 17, 2));
  if (!start) return std::nullopt;
  return ParsedName{*start, number_at(s, 20, cam_digits)};
}

inline std::string two_digit_number(int number) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", number);
  return buf;
}

// Joins path pieces with single slashes; an empty base gives the piece alone.
inline QString join(const QString& base, const QString& piece) {
  if (base.isEmpty()) return piece;
  if (base.endsWith(u'/')) return base + piece;
  return base + u'/' + piece;
}

[[noreturn]] inline void throw_os(int err, const QString& what) {
  errors::throw_errno(what.toStdString(), err);
}

// The entry is no existing folder: it vanished (deleted by the cleaning since it was found), is
// something else, or is a symbolic link that leads nowhere or in a circle (a disk's mount link
// pointing at itself, say), which is no more a folder than a broken link is.
inline bool vanished(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }

// Owns an open directory stream; the destructor closes it (and its descriptor).
class DirStream {
 public:
  DirStream() = default;
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  DirStream(DirStream&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  DirStream& operator=(DirStream&& other) noexcept {
    if (this != &other) {
      reset();
      dir_ = std::exchange(other.dir_, nullptr);
    }
    return *this;
  }
  ~DirStream() { reset(); }

  // Opens `name` (relative to the folder descriptor `at`, following links) as a folder. On
  // failure the stream is empty and `error` holds errno.
  static DirStream open(int at, const char* name, int& error) {
    DirStream stream;
    error = 0;
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      return stream;
    }
    stream.dir_ = ::fdopendir(fd);
    if (stream.dir_ == nullptr) {
      error = errno;
      ::close(fd);  // fdopendir did not take it over
    }
    return stream;
  }

  explicit operator bool() const { return dir_ != nullptr; }
  int fd() const { return ::dirfd(dir_); }

  // The next entry other than "." and ".."; nullptr at the end. A folder that is removed while it
  // is read simply ends; other read errors throw.
  const dirent* next(const QString& what) {
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(dir_);
      if (e == nullptr) {
        if (errno != 0 && !vanished(errno)) throw_os(errno, QStringLiteral("đọc thư mục ") + what);
        return nullptr;
      }
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      return e;
    }
  }

  // Whether the folder holds any entry besides "." and "..". Reads one small batch of entries
  // through getdents64 instead of readdir's large buffer: a folder of 500 files then costs a
  // fraction of a full listing. Do not mix with next().
  bool has_entry(const QString& what) {
    alignas(8) char buf[512];
    for (;;) {
      const ssize_t n = ::getdents64(fd(), buf, sizeof buf);
      if (n < 0) {
        if (vanished(errno)) return false;
        throw_os(errno, QStringLiteral("đọc thư mục ") + what);
      }
      if (n == 0) return false;
      for (ssize_t off = 0; off < n;) {
        const auto* e = reinterpret_cast<const struct dirent64*>(buf + off);
        const char* name = e->d_name;
        if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) return true;
        off += e->d_reclen;
      }
    }
  }

 private:
  void reset() {
    if (dir_ != nullptr) ::closedir(dir_);
    dir_ = nullptr;
  }
  DIR* dir_ = nullptr;
};

// Opens a folder by path: empty stream when it is missing or no folder, throws otherwise.
inline DirStream open_existing(const QString& path) {
  int err = 0;
  DirStream dir = DirStream::open(AT_FDCWD, QFile::encodeName(path).constData(), err);
  if (!dir && !vanished(err)) throw_os(err, QStringLiteral("mở thư mục ") + path);
  return dir;
}

inline LocalTime mtime_of(const struct stat& st) { return wall::from_epoch(st.st_mtim.tv_sec, st.st_mtim.tv_nsec); }

}  // namespace korvessa::recordings::detail
