#include "core/ipc/recorder_ctl.h"

#include <signal.h>
#include <sys/stat.h>

#include <QFileInfo>
#include <QStringDecoder>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/base/jsonio.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/host/autostart.h"
#include "core/ipc/status_file.h"

namespace korvessa::recorder_ctl {

namespace {

constexpr double STOP_POLL = 0.2;

// Far beyond any pid the kernel gives, with white space around it.
constexpr std::size_t MAX_PID_FILE_BYTES = 4096;

// What a pid file's place can hold that is no pid file of a service this user runs: a FIFO or
// device (EINVAL), a folder (EISDIR), a file far over the cap (EOVERFLOW), one this user may not
// read (mode 000, or left by a start as root: the service writes its own readable to its user).
bool not_a_pid_file(const std::error_code& code) {
  return code == std::errc::invalid_argument || code == std::errc::is_a_directory ||
         code == std::errc::value_too_large || errors::kind_of(code) == errors::Kind::permission;
}

std::optional<std::string> read_if_exists(const QString& path, std::size_t max_bytes = jsonio::MAX_FILE_BYTES) {
  try {
    return fileio::read_all(path, max_bytes);  // a status file, far smaller
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory) return std::nullopt;
    throw;
  }
}

// Decodes strict UTF-8; bytes that are not valid UTF-8 are an error for the caller.
QString decode_utf8(const std::string& bytes, const QString& what) {
  QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = dec(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (dec.hasError())
    throw std::runtime_error(what.toStdString() + ": không phải văn bản UTF-8");
  return text;
}

bool is_line_break(QChar c) {
  switch (c.unicode()) {
    case '\n': case '\r': case 0x0b: case 0x0c: case 0x1c: case 0x1d: case 0x1e:
    case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

// Lines split at every line boundary that the status file's writer could produce or a text
// editor could leave (CR LF counts once); a boundary at the end adds no empty line.
QStringList split_lines(const QString& text) {
  QStringList lines;
  QString cur;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (!is_line_break(c)) {
      cur += c;
      continue;
    }
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    lines << cur;
    cur.clear();
  }
  if (!cur.isEmpty()) lines << cur;
  return lines;
}

}  // namespace

QString pid_file() { return paths::base_dir() + QStringLiteral("/recorder.pid"); }
QString status_file() { return recorder_status::path(); }

bool is_service_process(pid_t pid) {
  if (pid <= 0) return false;
  const std::vector<std::string> argv = process::command_line(pid);
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (argv[i].find("korvessa.recorder") != std::string::npos) return true;
    if (i > 0 && argv[i] == "--recorder") return true;
  }
  return false;
}

std::optional<pid_t> running_pid() {
  // The service writes a few digits. Anything else in the file's place (a folder, a FIFO, a
  // device, a file far larger, one that cannot be read) is no service's, like a stale number:
  // never waited on, never read whole, and the service replaces it by a rename when it starts.
  std::optional<std::string> bytes;
  try {
    bytes = read_if_exists(pid_file(), MAX_PID_FILE_BYTES);
  } catch (const std::system_error& e) {
    if (!not_a_pid_file(e.code())) throw;
  }
  if (!bytes) return std::nullopt;
  bool ok = false;
  const long long pid = QString::fromUtf8(*bytes).trimmed().toLongLong(&ok, 10);
  // 0 and negative numbers would address a process group or every process in kill().
  if (!ok || pid <= 0 || pid > 0x7fffffff) return std::nullopt;
  if (!is_service_process(static_cast<pid_t>(pid))) return std::nullopt;
  return static_cast<pid_t>(pid);
}

void start(const QStringList& command) {
  if (running_pid()) return;
  if (autostart::service_installed() && autostart::start_service()) return;
  // A folder with entries that holds the pid file's name hides a service that records all the
  // same (its status names the folder): a second one started beside it would record into the
  // same files. systemd never runs its unit twice; a process of our own is not started.
  struct stat st {};
  if (::lstat(fileio::path_bytes(pid_file()).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw std::runtime_error("không bật được dịch vụ ghi hình: " + pid_file().toStdString() + " là thư mục – hãy xóa nó");
  process::Options opts;
  opts.cwd = QFileInfo(paths::package_dir()).absolutePath().toStdString();
  opts.stdout_mode = process::Output::discard;
  opts.stderr_mode = process::Output::discard;
  process::spawn_detached(process::to_argv(command.isEmpty() ? paths::recorder_command() : command),
                          opts);
}

Stopped stop(double timeout, Clock& clock) {
  // Its result is not looked at: what still runs afterwards decides.
  if (autostart::service_installed()) autostart::stop_service();
  const auto pid = running_pid();
  if (!pid) return Stopped::orderly;
  auto signal = [&](int sig) {
    if (::kill(*pid, sig) != 0 && errno != ESRCH) errors::throw_errno("không dừng được dịch vụ ghi hình");
  };
  // The service removes its pid file only after its jobs are stopped; it is gone once that file
  // no longer names a service and the signalled process itself has ended.
  auto gone = [&] { return !running_pid() && !is_service_process(*pid); };
  auto wait = [&](double seconds) {
    const double deadline = clock.monotonic() + seconds;
    while (clock.monotonic() < deadline && !gone()) clock.sleep(STOP_POLL);
    return gone();
  };
  signal(SIGTERM);
  if (wait(timeout)) return Stopped::orderly;
  // Its own stop is bounded well within the grace: a service still there is stuck. Its recorders
  // do not depend on it to finish their files.
  log::get_logger("korvessa.recorder_ctl")
      .warning("dịch vụ ghi hình (pid %d) không dừng sau %d giây – buộc dừng (SIGKILL)", static_cast<int>(*pid),
               static_cast<int>(timeout));
  signal(SIGKILL);
  if (wait(KILL_WAIT)) return Stopped::killed;
  log::get_logger("korvessa.recorder_ctl")
      .error("dịch vụ ghi hình (pid %d) vẫn chạy sau khi buộc dừng", static_cast<int>(*pid));
  return Stopped::still_running;
}

recorder_status::Status parse_status(const QString& text, const QDateTime& now) {
  const QStringList lines = split_lines(text);
  if (lines.isEmpty()) return {};
  const auto updated = recorder_status::read_updated(lines.first());
  if (!updated) return {};
  if (static_cast<double>(updated->msecsTo(now)) > STATUS_MAX_AGE * 1000.0) return {};
  recorder_status::Status out;
  for (qsizetype i = 1; i < lines.size(); ++i) recorder_status::read_line(out, lines[i]);
  return out;
}

recorder_status::Status camera_states(const Clock& clock) {
  if (!running_pid()) return {};
  const QString path = status_file();
  const auto bytes = read_if_exists(path);
  if (!bytes) return {};
  return parse_status(decode_utf8(*bytes, path), clock.now());
}

bool status_stale(const Clock& clock) {
  if (!running_pid()) return false;
  QDateTime newest = QFileInfo(pid_file()).lastModified();
  if (const auto bytes = read_if_exists(status_file())) {
    const QString text = decode_utf8(*bytes, status_file());
    const auto updated = recorder_status::read_updated(text.section(u'\n', 0, 0));
    if (updated && (!newest.isValid() || *updated > newest)) newest = *updated;
  }
  return !newest.isValid() || static_cast<double>(newest.msecsTo(clock.now())) > STATUS_MAX_AGE * 1000.0;
}

}  // namespace korvessa::recorder_ctl
