#include "core/base/log.h"

#include "core/base/mask.h"
#include "core/base/outside_text.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <typeinfo>

#include <QFile>

#include "core/base/clock.h"
#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/base/numfmt.h"
#include "core/base/paths.h"
#include "core/base/process.h"

namespace korvessa::log {

// ---------------------------------------------------------------------------------------------
// printf-style formatting
// ---------------------------------------------------------------------------------------------

namespace {

// Room for a list of every camera's code; a peer's megabyte stops here.
constexpr qsizetype MAX_ARG_CHARS = 2000;

struct Conversion {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = -1;
  int prec = -1;
  char conv = 0;
};

[[noreturn]] void bad_format(const std::string& why) { throw FormatError(why); }

// Number of code points in UTF-8 text (continuation bytes are not counted).
std::size_t utf8_length(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The first `chars` code points of UTF-8 text.
std::string utf8_prefix(const std::string& s, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == chars) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

// Pads `body` to the width of `sp`; with zero filling the zeros go after `prefix_len` bytes
// (the sign and the 0x of a number).
std::string pad(std::string body, const Conversion& sp, bool zero_ok, std::size_t prefix_len = 0) {
  std::size_t len = utf8_length(body);
  if (sp.width < 0 || len >= static_cast<std::size_t>(sp.width)) return body;
  std::size_t fill = static_cast<std::size_t>(sp.width) - len;
  if (sp.left) return body + std::string(fill, ' ');
  if (sp.zero && zero_ok) return body.insert(prefix_len, std::string(fill, '0'));
  return std::string(fill, ' ') + body;
}

std::string as_text(const Arg& a) {
  if (auto* s = std::get_if<std::string>(&a)) return *s;
  if (auto* i = std::get_if<long long>(&a)) return std::to_string(*i);
  if (auto* u = std::get_if<unsigned long long>(&a)) return std::to_string(*u);
  return numfmt::shortest(std::get<double>(a));
}

std::string format_int(const Arg& a, const Conversion& sp) {
  bool neg = false;
  unsigned long long mag = 0;
  if (auto* i = std::get_if<long long>(&a)) {
    neg = *i < 0;
    mag = neg ? 0ULL - static_cast<unsigned long long>(*i) : static_cast<unsigned long long>(*i);
  } else if (auto* u = std::get_if<unsigned long long>(&a)) {
    mag = *u;
  } else if (auto* d = std::get_if<double>(&a); d && (sp.conv == 'd' || sp.conv == 'i' || sp.conv == 'u')) {
    if (!std::isfinite(*d) || std::fabs(*d) >= 1.8e19) bad_format("%d format: number out of range");
    double t = std::trunc(*d);
    neg = t < 0;
    mag = static_cast<unsigned long long>(std::fabs(t));
  } else {
    bad_format(std::string("%") + sp.conv + " format: a number is required");
  }
  int base = (sp.conv == 'x' || sp.conv == 'X') ? 16 : sp.conv == 'o' ? 8 : 10;
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, mag, base);
  std::string digits(buf, res.ptr);
  if (sp.conv == 'X')
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (sp.prec > 0 && digits.size() < static_cast<std::size_t>(sp.prec))
    digits.insert(0, static_cast<std::size_t>(sp.prec) - digits.size(), '0');
  std::string prefix = neg ? "-" : sp.plus ? "+" : sp.space ? " " : "";
  if (sp.alt && base == 16) prefix += sp.conv == 'X' ? "0X" : "0x";
  if (sp.alt && base == 8) prefix += "0o";
  return pad(prefix + digits, sp, true, prefix.size());
}

locale_t c_numeric_locale() {
  static locale_t loc = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

std::string format_float(const Arg& a, const Conversion& sp) {
  double v = 0;
  if (auto* d = std::get_if<double>(&a)) v = *d;
  else if (auto* i = std::get_if<long long>(&a)) v = static_cast<double>(*i);
  else if (auto* u = std::get_if<unsigned long long>(&a)) v = static_cast<double>(*u);
  else bad_format(std::string("%") + sp.conv + " format: a number is required");
  std::string f = "%";
  if (sp.left) f += '-';
  if (sp.plus) f += '+';
  if (sp.space) f += ' ';
  if (sp.alt) f += '#';
  if (sp.zero) f += '0';
  if (sp.width >= 0) f += std::to_string(sp.width);
  if (sp.prec >= 0) f += "." + std::to_string(sp.prec);
  f += sp.conv;
  locale_t old = uselocale(c_numeric_locale());
  int n = std::snprintf(nullptr, 0, f.c_str(), v);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::snprintf(out.data(), out.size() + 1, f.c_str(), v);
  uselocale(old);
  return out;
}

std::string format_one(const Arg& a, const Conversion& sp) {
  switch (sp.conv) {
    case 's': {
      // Text handed to a log line may come from a camera or a peer: masked before it is cut (a
      // cut secret would escape the mask), then one line of visible characters, cut to a size.
      std::string s = outside::text(secret::mask(as_text(a)), MAX_ARG_CHARS).toStdString();
      if (sp.prec >= 0) s = utf8_prefix(s, static_cast<std::size_t>(sp.prec));
      return pad(std::move(s), sp, false);
    }
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
      return format_int(a, sp);
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
      return format_float(a, sp);
    default:
      bad_format(std::string("unsupported format character '") + sp.conv + "'");
  }
}

// Reads a width or precision: digits, or '*' taking the next argument.
int read_count(std::string_view fmt, std::size_t& i, const std::vector<Arg>& args, std::size_t& ai) {
  if (i < fmt.size() && fmt[i] == '*') {
    ++i;
    if (ai >= args.size()) bad_format("not enough arguments for format string");
    const Arg& a = args[ai++];
    if (auto* v = std::get_if<long long>(&a)) return static_cast<int>(*v);
    if (auto* u = std::get_if<unsigned long long>(&a)) return static_cast<int>(*u);
    bad_format("* wants an integer");
  }
  int n = -1;
  while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
    n = (n < 0 ? 0 : n) * 10 + (fmt[i] - '0');
    if (n > 100000) bad_format("width too big");
    ++i;
  }
  return n;
}

}  // namespace

std::string format(std::string_view fmt, const std::vector<Arg>& args) {
  if (args.empty()) return std::string(fmt);
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  std::size_t ai = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    if (++i >= fmt.size()) bad_format("incomplete format");
    if (fmt[i] == '%') {
      out += '%';
      continue;
    }
    Conversion sp;
    for (; i < fmt.size(); ++i) {
      char c = fmt[i];
      if (c == '-') sp.left = true;
      else if (c == '+') sp.plus = true;
      else if (c == ' ') sp.space = true;
      else if (c == '#') sp.alt = true;
      else if (c == '0') sp.zero = true;
      else break;
    }
    sp.width = read_count(fmt, i, args, ai);
    if (sp.width < -1) {  // a negative '*' width means left alignment, as in C
      sp.left = true;
      sp.width = -sp.width;
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      sp.prec = std::max(0, read_count(fmt, i, args, ai));
    }
    while (i < fmt.size() && std::string_view("hlLqjzt").find(fmt[i]) != std::string_view::npos) ++i;
    if (i >= fmt.size()) bad_format("incomplete format");
    sp.conv = fmt[i];
    if (ai >= args.size()) bad_format("not enough arguments for format string");
    out += format_one(args[ai++], sp);
  }
  if (ai < args.size()) bad_format("not all arguments converted during string formatting");
  return out;
}

// ---------------------------------------------------------------------------------------------
// Exception descriptions
// ---------------------------------------------------------------------------------------------

namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                           std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(name);
}

void describe_into(std::exception_ptr exc, std::string& out, int depth) {
  try {
    std::rethrow_exception(exc);
  } catch (const std::exception& e) {
    std::string type = demangle(typeid(e).name());
    // std::throw_with_nested wraps the thrown type; name the type the code threw.
    const std::string wrap = "std::_Nested_exception<";
    if (type.rfind(wrap, 0) == 0 && type.back() == '>')
      type = type.substr(wrap.size(), type.size() - wrap.size() - 1);
    out += type + ": " + outside::text(secret::mask(std::string(e.what())), MAX_ARG_CHARS).toStdString();
    if (depth < 8) {
      try {
        std::rethrow_if_nested(e);
      } catch (...) {
        out += "\nnguyên nhân: ";
        describe_into(std::current_exception(), out, depth + 1);
      }
    }
  } catch (...) {
    std::type_info* t = abi::__cxa_current_exception_type();
    out += t ? demangle(t->name()) : std::string("ngoại lệ không rõ");
  }
}

}  // namespace

std::string describe(std::exception_ptr exc) {
  if (!exc) return {};
  std::string out;
  describe_into(exc, out, 0);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The file sink
// ---------------------------------------------------------------------------------------------

namespace {


std::atomic<std::int64_t> g_limit{ROTATE_BYTES};
std::atomic<const Clock*> g_clock{nullptr};

using errors::os_error;

// Holds an exclusive flock on a descriptor; released by the destructor.
class FlockGuard {
 public:
  explicit FlockGuard(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0)
      if (errno != EINTR) throw os_error("không khóa được thư mục nhật ký");
  }
  ~FlockGuard() { ::flock(fd_, LOCK_UN); }
  FlockGuard(const FlockGuard&) = delete;
  FlockGuard& operator=(const FlockGuard&) = delete;

 private:
  int fd_;
};

// logs/events.log of one process. `write` is serialised by the sink's own mutex (threads) and by
// the flock on the logs folder (processes). The file is taken only as a regular file: a FIFO, a
// device or a folder in its place would hold every writer or lose its lines, so while it is
// not one the records go to standard error and `problem` names the file; every record tries the
// name again, so the log comes back by itself once the name is free.
class Sink {
 public:
  // Creates the logs folder (without parents) and opens the file. Never throws: a folder or file
  // that cannot be used sends the records to standard error.
  explicit Sink(const std::string& folder) : folder_(folder), path_(folder + "/events.log") {
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST)
      fail(std::error_code(errno, std::generic_category()), "không tạo được thư mục nhật ký " + folder_);
    dir_ = UniqueFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_.valid())
      fail(std::error_code(errno, std::generic_category()), "không mở được thư mục nhật ký " + folder_);
    else
      open_file();
  }

  void write(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    if (!dir_.valid() && !open_folder()) return to_stderr(text);
    FlockGuard lock(dir_.get());
    if (!names_current_file()) open_file();
    if (!file_.valid()) return to_stderr(text);
    struct stat st {};
    if (::fstat(file_.get(), &st) != 0) throw os_error("không đọc được cỡ tệp nhật ký");
    // An empty file is never rotated: a record longer than the limit goes whole into it, and
    // the oldest file is not pushed out for nothing.
    if (st.st_size > 0 && st.st_size + static_cast<std::int64_t>(text.size()) >= g_limit.load())
      rotate();
    if (!file_.valid()) return to_stderr(text);
    write_all(text);
  }

  // The problem after one more try at the name while there is one.
  std::optional<FileProblem> problem() {
    std::lock_guard<std::mutex> g(mu_);
    if (problem_) {
      try {
        if (dir_.valid()) {
          FlockGuard lock(dir_.get());
          open_file();
        } else {
          open_folder();
        }
      } catch (const std::exception&) {
        // told as it stands
      }
    }
    return problem_;
  }

 private:
  // The logs folder made (without parents) and opened again, then the file; false when the
  // folder cannot be.
  bool open_folder() {
    ::mkdir(folder_.c_str(), 0700);
    dir_ = UniqueFd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_.valid()) return false;
    open_file();
    return true;
  }

  void open_file() {
    file_.reset();
    try {
      file_ = fileio::open_append(QFile::decodeName(QByteArray::fromStdString(path_)), 0600);
      problem_.reset();
    } catch (const std::system_error& e) {
      fail(e.code(), e.what());
    }
  }

  // Told on standard error once per kind of failure, kept for `problem`.
  void fail(const std::error_code& code, const std::string& what) {
    if (!problem_ || problem_->code != code) {
      std::fputs(("korvessa: không ghi được nhật ký (" + secret::mask(what) + ") – ghi ra đầu ra lỗi chuẩn\n").c_str(),
                 stderr);
      std::fflush(stderr);
    }
    problem_ = FileProblem{QFile::decodeName(QByteArray::fromStdString(path_)), code};
  }

  static void to_stderr(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }

  // Whether our descriptor is the file that the path names now.
  bool names_current_file() const {
    if (!file_.valid()) return false;
    struct stat by_path {}, by_fd {};
    if (::stat(path_.c_str(), &by_path) != 0) return false;
    if (::fstat(file_.get(), &by_fd) != 0) return false;
    return by_path.st_dev == by_fd.st_dev && by_path.st_ino == by_fd.st_ino;
  }

  std::string numbered(int n) const { return path_ + "." + std::to_string(n); }

  // A folder standing in an older file's name would stop every rotation, and with it the log:
  // it is moved aside whole (anything else there the rename replaces, a link itself).
  void rename_if_present(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0 || errno == ENOENT) return;
    if (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) {
      const QString name = QFile::decodeName(QByteArray::fromStdString(to));
      if (!fileio::free_own_name(name, fileio::FolderInName::move_aside) && ::rename(from.c_str(), to.c_str()) == 0)
        return;
    }
    throw os_error("không đổi tên được " + from);
  }

  void rotate() {
    file_.reset();
    for (int n = BACKUP_COUNT - 1; n >= 1; --n) rename_if_present(numbered(n), numbered(n + 1));
    rename_if_present(path_, numbered(1));  // replaces events.log.1
    open_file();
  }

  void write_all(const std::string& text) { fileio::write_all(file_.get(), text, "tệp nhật ký"); }

  mutable std::mutex mu_;
  std::string folder_, path_;
  UniqueFd dir_, file_;
  std::optional<FileProblem> problem_;  // under mu_
};

struct Registry {
  std::mutex mu;
  std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
  std::shared_ptr<Sink> sink;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: loggers may log during static teardown
  return *r;
}

// The process's sink, installed when missing. Caller holds registry().mu.
std::shared_ptr<Sink> install_locked(Registry& r) {
  if (!r.sink) {
    std::string folder = fileio::path_bytes(paths::base_dir() + "/logs");
    r.sink = std::make_shared<Sink>(folder);
  }
  return r.sink;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warning: return "WARNING";
    case Level::error: return "ERROR";
    case Level::critical: return "CRITICAL";
  }
  return "INFO";
}

std::string timestamp() {
  const Clock* c = g_clock.load();
  QDateTime t = (c ? *c : system_clock()).now();
  QDate d = t.date();
  QTime h = t.time();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d,%03d", d.year(), d.month(), d.day(),
                h.hour(), h.minute(), h.second(), h.msec());
  return buf;
}

// Masks each line on its own: a "password=" value ends at the line break, so the lines of an
// exception description that follow it (its causes) stay readable.
std::string mask_lines(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    out += secret::mask(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    out += '\n';
    start = nl + 1;
  }
}

void report_failure(const std::string& why, const std::string& text) noexcept {
  try {
    std::string msg = "korvessa: không ghi được nhật ký (" + secret::mask(why) + "): " +
                      secret::mask(text);
    if (msg.empty() || msg.back() != '\n') msg += '\n';
    std::fputs(msg.c_str(), stderr);
    std::fflush(stderr);
  } catch (...) {
    std::fputs("korvessa: không ghi được nhật ký\n", stderr);
  }
}

}  // namespace

void Logger::record(Level level, std::string_view fmt, std::vector<Arg> args,
                    std::exception_ptr exc) const noexcept {
  if (level < Level::info) return;
  std::string text;
  try {
    std::string stamp = timestamp();
    char head[16];
    std::snprintf(head, sizeof head, "%-7s", level_name(level));
    std::string message;
    try {
      message = format(fmt, args);
    } catch (const FormatError& e) {
      report_failure(e.what(), std::string(fmt));
      return;
    }
    text = stamp + " " + head + " " + name_ + ": " + secret::mask(message);
    if (exc) text += "\n" + mask_lines(describe(exc));
    text += '\n';

    std::shared_ptr<Sink> sink;
    {
      Registry& r = registry();
      std::lock_guard<std::mutex> g(r.mu);
      sink = install_locked(r);
    }
    sink->write(text);
  } catch (const std::exception& e) {
    report_failure(e.what(), text.empty() ? std::string(fmt) : text);
  } catch (...) {
    report_failure("?", text.empty() ? std::string(fmt) : text);
  }
}

Logger& get_logger(std::string_view name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  install_locked(r);
  auto it = r.loggers.find(name);
  if (it == r.loggers.end())
    it = r.loggers.emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
  return *it->second;
}

std::optional<FileProblem> file_problem() {
  std::shared_ptr<Sink> sink;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.mu);
    sink = r.sink;
  }
  return sink ? sink->problem() : std::nullopt;
}

namespace detail {

void set_clock(const Clock* clock) { g_clock.store(clock); }

void set_rotation_limit(std::int64_t bytes) { g_limit.store(bytes > 0 ? bytes : ROTATE_BYTES); }

void reset_sink() {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.mu);
  r.sink.reset();
}

}  // namespace detail

}  // namespace korvessa::log
