#pragma once

#include <QString>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace korvessa {
class Clock;
}

// The system's loggers: one tree under "korvessa", one file sink per process
// (<data folder>/logs/events.log, rotating at 2,000,000 bytes with 5 old files). Every record,
// message and exception description alike, passes the password mask before it is written.
//
// Line layout: "YYYY-MM-DD HH:MM:SS,mmm LEVEL   name: message" (level padded to 7), then, for a
// record that carries an exception, its description on the following lines. Records below INFO
// are dropped before they are formatted. There is no console output.
//
// The application, the watchdog and the service append to the same file. Every record is one
// write() on an O_APPEND descriptor, and the size check, any rotation and that write happen while
// the process holds an exclusive flock on the logs folder. A process whose descriptor no longer
// names the file at logs/events.log (another process rotated it) reopens the path before it
// writes. Hence the invariant: under the folder lock, every writer appends to the current
// events.log, and no rotation can fall between a writer's size check and its write; no line is
// lost or split across processes.
//
// Obtain loggers inside functions (a function-local static or a member), not at namespace scope:
// the first get_logger installs the sink in the data folder, which tests point elsewhere.
namespace korvessa::log {

enum class Level { debug = 10, info = 20, warning = 30, error = 40, critical = 50 };

inline constexpr std::int64_t ROTATE_BYTES = 2'000'000;
inline constexpr int BACKUP_COUNT = 5;

// A message whose placeholders do not match its arguments (wrong count or type).
struct FormatError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// One argument of a printf-style message.
using Arg = std::variant<long long, unsigned long long, double, std::string>;

template <class T>
Arg to_arg(const T& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) return Arg(std::string(v ? "True" : "False"));
  else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) return Arg(static_cast<long long>(v));
  else if constexpr (std::is_integral_v<D>) return Arg(static_cast<unsigned long long>(v));
  else if constexpr (std::is_enum_v<D>) return Arg(static_cast<long long>(v));
  else if constexpr (std::is_floating_point_v<D>) return Arg(static_cast<double>(v));
  else if constexpr (std::is_same_v<D, QString>) return Arg(v.toStdString());
  else if constexpr (std::is_convertible_v<const T&, std::string_view>) return Arg(std::string(std::string_view(v)));
  else return Arg(std::string(v.what()));  // exceptions
}

// printf-style formatting of `fmt` with `args`: %s %d %i %u %x %X %o %f %F %e %E %g %G with the
// flags "-+ #0", width and precision (digits or '*'), and %%; length modifiers (l, ll, z, ...)
// are accepted and ignored. Numbers are written in the C locale; %s writes any argument (a double
// as numfmt::shortest writes it: 2.0 as "2.0", 100000.0 as "100000.0"). A message without arguments is returned unchanged,
// percent signs included. Throws FormatError when placeholders and arguments do not match.
std::string format(std::string_view fmt, const std::vector<Arg>& args);

// Thread-safe. Obtained once through get_logger and held for the life of the process.
class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  template <class... A> void debug(std::string_view fmt, const A&... a) { record(Level::debug, fmt, {to_arg(a)...}); }
  template <class... A> void info(std::string_view fmt, const A&... a) { record(Level::info, fmt, {to_arg(a)...}); }
  template <class... A> void warning(std::string_view fmt, const A&... a) { record(Level::warning, fmt, {to_arg(a)...}); }
  template <class... A> void error(std::string_view fmt, const A&... a) { record(Level::error, fmt, {to_arg(a)...}); }
  template <class... A> void critical(std::string_view fmt, const A&... a) { record(Level::critical, fmt, {to_arg(a)...}); }
  // Call inside a catch block: an ERROR record carrying the description of the exception being
  // handled (std::current_exception()).
  template <class... A> void exception(std::string_view fmt, const A&... a) {
    record(Level::error, fmt, {to_arg(a)...}, std::current_exception());
  }

  // Never throws. A record that cannot be formatted or written is reported on stderr (masked)
  // and dropped. A record logged while the process has no sink (a Logger made by hand before any
  // get_logger) installs the sink first, as get_logger would; if that fails, the record is
  // reported on stderr and dropped.
  void record(Level level, std::string_view fmt, std::vector<Arg> args,
            std::exception_ptr exc = nullptr) const noexcept;

 private:
  std::string name_;
};

// The logger of that name (the same object for the same name). The first call of a process also
// installs the file sink; when that fails the error (std::system_error) reaches the caller and the
// next call tries again. Names outside the "korvessa" tree are not used by the system; their
// records go to the same file rather than being lost.
Logger& get_logger(std::string_view name = "korvessa");

// Describes an exception for a log line or an error text (demangled type and message, then one
// line per nested cause), unmasked.
std::string describe(std::exception_ptr exc);

// Seams for tests only; product code never calls these.
namespace detail {
// The clock whose now() stamps records; nullptr restores the system clock.
void set_clock(const Clock* clock);
// Rotation limit in bytes; 0 or less restores ROTATE_BYTES.
void set_rotation_limit(std::int64_t bytes);
// Closes and forgets the sink, so the next get_logger installs it again in the data folder that
// is current then (KORVESSA_HOME of the test).
void reset_sink();
}  // namespace detail

}  // namespace korvessa::log
