#pragma once

#include <QString>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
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
// are dropped before they are formatted. There is no console output while the file can be written.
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

// ---- the compile-time check of a message against its arguments ----------------------------------

namespace detail {

// What to_arg makes of an argument type.
enum class ArgKind { integer, floating, text };

template <class T>
constexpr ArgKind kind_of() {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, bool>) return ArgKind::text;
  else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) return ArgKind::integer;
  else if constexpr (std::is_floating_point_v<D>) return ArgKind::floating;
  else return ArgKind::text;
}

enum class FormatFault {
  none,
  fewer_placeholders,  // an argument is left over
  more_placeholders,   // a placeholder has no argument
  needs_number,        // %d and the like given text, %x or %o given a float
  star_needs_integer,  // a '*' width or precision given no integer
  unsupported,         // a conversion log::format does not know
  incomplete,          // the text ends inside a placeholder
  width_too_big,
};

// The rules of log::format applied to the argument kinds: the first fault, or none.
constexpr FormatFault format_fault(std::string_view fmt, const ArgKind* kinds, std::size_t n) {
  std::size_t ai = 0;
  // A width or precision: digits, or '*' taking the next argument.
  auto count = [&](std::size_t& i) {
    if (i < fmt.size() && fmt[i] == '*') {
      ++i;
      if (ai >= n) return FormatFault::more_placeholders;
      return kinds[ai++] == ArgKind::integer ? FormatFault::none : FormatFault::star_needs_integer;
    }
    for (int v = 0; i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9'; ++i)
      if ((v = v * 10 + (fmt[i] - '0')) > 100000) return FormatFault::width_too_big;
    return FormatFault::none;
  };
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    if (++i >= fmt.size()) return FormatFault::incomplete;
    if (fmt[i] == '%') continue;
    while (i < fmt.size() && std::string_view("-+ #0").find(fmt[i]) != std::string_view::npos) ++i;
    if (FormatFault f = count(i); f != FormatFault::none) return f;
    if (i < fmt.size() && fmt[i] == '.')
      if (FormatFault f = count(++i); f != FormatFault::none) return f;
    while (i < fmt.size() && std::string_view("hlLqjzt").find(fmt[i]) != std::string_view::npos) ++i;
    if (i >= fmt.size()) return FormatFault::incomplete;
    const char conv = fmt[i];
    if (std::string_view("sdiuxXofFeEgG").find(conv) == std::string_view::npos)
      return FormatFault::unsupported;
    if (ai >= n) return FormatFault::more_placeholders;
    const ArgKind k = kinds[ai++];
    const bool whole_only = conv == 'x' || conv == 'X' || conv == 'o';
    if (conv != 's' && (k == ArgKind::text || (whole_only && k != ArgKind::integer)))
      return FormatFault::needs_number;
  }
  return ai < n ? FormatFault::fewer_placeholders : FormatFault::none;
}

template <class... A>
constexpr FormatFault format_fault_for(std::string_view fmt) {
  constexpr ArgKind kinds[] = {kind_of<A>()..., ArgKind::text};  // one extra: never empty
  return format_fault(fmt, kinds, sizeof...(A));
}

// Not constexpr on purpose: reaching one of them while a message is checked at compile time stops
// the build, and the compiler's message names the fault.
void format_has_fewer_placeholders_than_arguments();
void format_has_more_placeholders_than_arguments();
void format_placeholder_needs_a_number();
void format_star_needs_an_integer();
void format_uses_an_unsupported_conversion();
void format_ends_inside_a_placeholder();
void format_width_too_big();

consteval void refuse(FormatFault fault) {
  switch (fault) {
    case FormatFault::none: return;
    case FormatFault::fewer_placeholders: format_has_fewer_placeholders_than_arguments(); return;
    case FormatFault::more_placeholders: format_has_more_placeholders_than_arguments(); return;
    case FormatFault::needs_number: format_placeholder_needs_a_number(); return;
    case FormatFault::star_needs_integer: format_star_needs_an_integer(); return;
    case FormatFault::unsupported: format_uses_an_unsupported_conversion(); return;
    case FormatFault::incomplete: format_ends_inside_a_placeholder(); return;
    case FormatFault::width_too_big: format_width_too_big(); return;
  }
}

}  // namespace detail

// A message checked at compile time against the types of its arguments, by the rules of
// log::format: a placeholder per argument, numbers where a conversion needs one. A message with
// arguments must therefore be a constant; a message without arguments is any text and is written
// unchanged (see log::format).
template <class... A>
struct Format {
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  consteval Format(const S& fmt) : text(fmt) {
    detail::refuse(detail::format_fault_for<A...>(text));
  }
  std::string_view text;
};

template <>
struct Format<> {
  template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
  Format(const S& fmt) : text(fmt) {}
  std::string_view text;
};

// The message parameter of the logging calls: the arguments alone decide its type.
template <class... A>
using FormatFor = Format<std::type_identity_t<A>...>;

// Thread-safe. Obtained once through get_logger and held for the life of the process.
class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  // The message is checked against the arguments when the call is compiled (Format).
  template <class... A> void debug(FormatFor<A...> fmt, const A&... a) const { record(Level::debug, fmt.text, {to_arg(a)...}); }
  template <class... A> void info(FormatFor<A...> fmt, const A&... a) const { record(Level::info, fmt.text, {to_arg(a)...}); }
  template <class... A> void warning(FormatFor<A...> fmt, const A&... a) const { record(Level::warning, fmt.text, {to_arg(a)...}); }
  template <class... A> void error(FormatFor<A...> fmt, const A&... a) const { record(Level::error, fmt.text, {to_arg(a)...}); }
  template <class... A> void critical(FormatFor<A...> fmt, const A&... a) const { record(Level::critical, fmt.text, {to_arg(a)...}); }
  // Call inside a catch block: an ERROR record carrying the description of the exception being
  // handled (std::current_exception()).
  template <class... A> void exception(FormatFor<A...> fmt, const A&... a) const {
    record(Level::error, fmt.text, {to_arg(a)...}, std::current_exception());
  }

  // The unchecked form: `fmt` is only checked when it is formatted. Never throws. A record that cannot be formatted or written is reported on stderr (masked)
  // and dropped. A record logged while the process has no sink (a Logger made by hand before any
  // get_logger) installs the sink first, as get_logger would; if that fails, the record is
  // reported on stderr and dropped.
  void record(Level level, std::string_view fmt, std::vector<Arg> args,
            std::exception_ptr exc = nullptr) const noexcept;

 private:
  std::string name_;
};

// The logger of that name (the same object for the same name). The first call of a process also
// installs the file sink, which never fails: a log file that cannot be used sends the records to
// standard error (see file_problem). Names outside the "korvessa" tree are not used by the system; their
// records go to the same file rather than being lost.
Logger& get_logger(std::string_view name = "korvessa");

// Why the process's records do not reach logs/events.log (the sink sends them to standard error
// meanwhile): the file's path and the failure (EINVAL: no regular file; EISDIR: a folder).
struct FileProblem {
  QString path;
  std::error_code code;
};
// The sink's problem now, or none while records reach the file (or no sink is installed yet).
// While there is one the name is tried again first, so the log comes back as soon as its name
// is free, without waiting for the next record.
// Thread-safe.
std::optional<FileProblem> file_problem();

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
