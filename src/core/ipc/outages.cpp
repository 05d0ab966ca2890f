#include "core/ipc/outages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/numfmt.h"
#include "core/base/paths.h"
#include "core/media/recordings.h"

namespace korvessa::outages {

namespace {

bool is_missing(const std::system_error& e) { return e.code() == std::errc::no_such_file_or_directory; }

// Minutes between two moments, rounded to one decimal (ties to even on the exact binary value).
double minutes_between(const QDateTime& from, const QDateTime& to) {
  double minutes = static_cast<double>(from.msecsTo(to)) / 60000.0;
  // Read back in the C locale whatever the process locale is (std::stod would follow it).
  return QString::fromStdString(numfmt::fixed(minutes, 1)).toDouble();
}

void log_warning(log::FormatFor<QString, QString> fmt, const QString& a, const QString& b) {
  try {
    log::get_logger("korvessa.recorder").warning(fmt, a, b);
  } catch (...) {
    // A log that cannot be opened must not stop the journal.
  }
}

// The journal for an addition. A journal that cannot be parsed is moved aside (and logged)
// rather than silently overwritten, so an operator or a later tool can still recover it.
Json load_for_update() {
  const QString path = outage_file();
  std::string bytes;
  bool oversized = false;
  try {
    bytes = fileio::read_all(path, jsonio::MAX_FILE_BYTES);
  } catch (const std::system_error& e) {
    if (is_missing(e)) return Json::array();
    // A journal far larger than years of outages is damage too: aside with it, like bad JSON.
    if (e.code().value() != EOVERFLOW) throw;
    oversized = true;
  }
  Json entries;
  try {
    if (oversized) throw jsonio::JsonFileError(path.toStdString() + ": lớn bất thường");
    entries = jsonio::parse(bytes, path);
  } catch (const jsonio::JsonFileError&) {
    const QString aside =
        path + ".hong-" + system_clock().now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const std::string from = fileio::path_bytes(path);
    if (::rename(from.c_str(), fileio::path_bytes(aside).c_str()) != 0)
      errors::throw_errno("đổi tên " + from);
    log_warning("nhật ký gián đoạn %s bị hỏng – đã chuyển sang %s và ghi nhật ký mới", path, aside);
    return Json::array();
  }
  if (!entries.is_array())
    throw jsonio::JsonFileError(path.toStdString() + ": không phải danh sách");
  return entries;
}

Json append(Json entry) {
  Json entries = load_for_update();
  entries.push_back(entry);
  save(entries);
  return entry;
}

// A time and some white space; a marker far larger is none the service wrote.
constexpr std::size_t MAX_MARKER_BYTES = 4096;

// The marker's time. Anything else in its place (a folder, a FIFO, a device, an oversized file)
// is no marker: logged, never waited on nor read whole, and the stop mark replaces it.
std::optional<QDateTime> read_marker() {
  std::string bytes;
  try {
    bytes = fileio::read_all(clean_marker(), MAX_MARKER_BYTES);
  } catch (const std::system_error& e) {
    if (is_missing(e)) return std::nullopt;
    const std::error_code c = e.code();
    if (c != std::errc::invalid_argument && c != std::errc::is_a_directory && c != std::errc::value_too_large)
      throw;
    log_warning("dấu dừng %s không đọc được (%s) – coi như không có", clean_marker(), fileio::problem_text(c));
    return std::nullopt;
  }
  return parse_time(QString::fromUtf8(bytes).trimmed());
}

// A folder in the marker's place goes when it is empty; one with entries stays for the operator
// (marker_blocked).
void remove_marker() {
  const std::string path = fileio::path_bytes(clean_marker());
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  if (errno == EISDIR || errno == EPERM) {
    ::rmdir(path.c_str());
    return;
  }
  errors::throw_errno("xoá " + path);
}

QString startup_reason(bool clean, bool rebooted) {
  if (clean && rebooted) return QStringLiteral("Tắt máy / khởi động lại bình thường");
  if (clean) return QStringLiteral("Tắt ghi hình (người dùng dừng)");
  if (rebooted) return QStringLiteral("Mất điện hoặc mất nguồn đột ngột");
  return QStringLiteral("Dịch vụ ghi hình bị lỗi / bị dừng đột ngột");
}

}  // namespace

QString format_time(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")); }

std::optional<QDateTime> parse_time(const QString& text, bool allow_zone) {
  static const QRegularExpression re(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2})(?::(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?)?)"
      R"((Z|[+-]\d{2}(?::?\d{2})?)?$)"));
  const auto m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  if (!m.captured(8).isEmpty() && !allow_zone) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  const QString frac = (m.captured(7) + QStringLiteral("000")).left(3);
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                   frac.toInt());
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  QDateTime out(date, time, Qt::LocalTime);
  if (!out.isValid()) return std::nullopt;
  return out;
}

QString outage_file() { return paths::base_dir() + QStringLiteral("/outages.json"); }
QString clean_marker() { return paths::base_dir() + QStringLiteral("/recorder.clean"); }

QDateTime boot_time(const Clock& clock, const QString& uptime_file) {
  const QString text = QString::fromUtf8(fileio::read_all(uptime_file)).trimmed();
  bool ok = false;
  const double seconds = text.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0).toDouble(&ok);
  if (!ok || !std::isfinite(seconds))
    throw std::runtime_error(uptime_file.toStdString() + ": không đọc được thời gian chạy máy");
  return clock.now().addMSecs(-static_cast<qint64>(std::llround(seconds * 1000.0)));
}

Json load() {
  std::string bytes;
  try {
    bytes = fileio::read_all(outage_file(), jsonio::MAX_FILE_BYTES);
  } catch (const std::system_error& e) {
    if (is_missing(e) || e.code().value() == EOVERFLOW) return Json::array();
    throw;
  }
  try {
    return jsonio::parse(bytes, outage_file());
  } catch (const jsonio::JsonFileError&) {
    return Json::array();
  }
}

void save(const Json& entries) {
  Json kept = Json::array();
  const std::size_t n = entries.size();
  const std::size_t first = n > MAX_ENTRIES ? n - MAX_ENTRIES : 0;
  for (std::size_t i = first; i < n; ++i) kept.push_back(entries[i]);
  // Synced before the rename: after a power cut (the very event this journal records) the file
  // is the old journal or the new one, never an empty one.
  fileio::AtomicOptions opts;
  opts.sync_file = true;
  opts.mode = 0600;  // the data folder's files are the user's own
  const QString path = outage_file();
  // An empty folder in its name goes; one with entries is named in an alert (journal_blocked).
  fileio::replace_file(path, jsonio::dump(kept, 1), opts, fileio::FolderInName::keep, fileio::tmp_sibling(path));
}

Json add_entry(const QDateTime& start, const QDateTime& end, const QString& reason) {
  Json entry = Json::object();
  entry["from"] = format_time(start).toStdString();
  entry["to"] = format_time(end).toStdString();
  entry["minutes"] = minutes_between(start, end);
  entry["reason"] = reason.toStdString();
  return append(std::move(entry));
}

void log_ip_change(const QString& code, const QString& old_host, const QString& new_host,
                   const Clock& clock) {
  const std::string now = format_time(clock.now()).toStdString();
  Json entry = Json::object();
  entry["from"] = now;
  entry["to"] = now;
  entry["boot"] = "";
  entry["minutes"] = 0;
  entry["reason"] = (code + QStringLiteral(" đổi IP ") + old_host + QStringLiteral(" → ") +
                     new_host + QStringLiteral(" (đã tự cập nhật)"))
                        .toStdString();
  append(std::move(entry));
}

void mark_clean_stop(const Clock& clock) {
  // Replaced whole: whatever holds the name (a FIFO that would hold the stop, a device, an old
  // file for everyone to read) gives way to a private file with the time alone.
  fileio::AtomicOptions opts;
  opts.mode = 0600;
  opts.sync_file = true;  // the next start tells a clean stop from a power cut by it
  fileio::replace_file(clean_marker(), format_time(clock.now()).toStdString(), opts);
}

bool journal_blocked() {
  struct stat st {};
  return ::lstat(fileio::path_bytes(outage_file()).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool marker_blocked() {
  struct stat st {};
  return ::lstat(fileio::path_bytes(clean_marker()).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<Json> record_startup(const std::vector<recordings::FileInfo>& files,
                                   const Clock& clock, const QString& uptime_file) {
  const QDateTime now = clock.now();
  std::optional<double> newest;
  for (const auto& f : files)
    if (!newest || f.mtime > *newest) newest = f.mtime;

  const std::optional<QDateTime> marker = read_marker();
  remove_marker();  // serves at most one start, whatever follows

  if (!newest) return std::nullopt;
  const QDateTime last =
      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(*newest * 1000.0)));
  if (static_cast<double>(last.msecsTo(now)) < MIN_GAP_SECONDS * 1000.0) return std::nullopt;

  const QDateTime booted = boot_time(clock, uptime_file);
  const bool rebooted = booted > last;
  const bool clean =
      marker && *marker >= last.addMSecs(-static_cast<qint64>(CLEAN_SLACK_SECONDS * 1000.0));

  Json entry = Json::object();
  entry["from"] = format_time(last).toStdString();
  entry["to"] = format_time(now).toStdString();
  entry["boot"] = rebooted ? format_time(booted).toStdString() : std::string();
  entry["minutes"] = minutes_between(last, now);
  entry["reason"] = startup_reason(clean, rebooted).toStdString();
  return append(std::move(entry));
}

}  // namespace korvessa::outages
