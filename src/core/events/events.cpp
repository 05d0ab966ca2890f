// The event store's files: the exact line layout, the appends under one lock, and the readers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>

#include "core/base/errors.h"
#include "core/base/fd.h"
#include "core/base/fileio.h"
#include "core/base/jsonio.h"
#include "core/base/log.h"
#include "core/base/paths.h"
#include "core/events/event_store.h"

namespace korvessa::events {

namespace {

using jsonio::Json;
using namespace std::chrono;

// Serialises every append to a day or coverage file within the process, from opening the file to
// closing it, so lines of different watchers never interleave.
std::mutex& write_lock() {
  static std::mutex m;
  return m;
}

std::string day_name(QDate day) { return day.toString(Qt::ISODate).toStdString() + ".jsonl"; }

// One line: the members in the given order, ", " and ": " as separators, raw UTF-8.
std::string line_of(const Json& obj) { return jsonio::dump(obj, -1) + "\n"; }

void append_line(const QString& dir, QDate day, const std::string& line) {
  const QString path = dir + QLatin1Char('/') + QString::fromStdString(day_name(day));
  std::lock_guard<std::mutex> g(write_lock());
  // Only a regular file, opened without waiting: a FIFO in a day file's place would hold the
  // watcher (and with it the service's stop) in open() until some reader came.
  UniqueFd fd = fileio::open_append(path, 0600);
  // Regular files take an O_APPEND write whole; the loop only covers a signal cutting it short.
  fileio::write_all(fd.get(), line, path.toStdString());
}

// A day file cut to its newest part is told once per file and process: the playback screen
// reads it again every 30 s.
void tell_cut(const QString& path) {
  static std::mutex mu;
  static std::set<QString> told;
  std::lock_guard<std::mutex> g(mu);
  if (!told.insert(path).second) return;
  log::get_logger("korvessa.events")
      .warning("%s lớn quá %d MB – chỉ đọc các sự kiện mới nhất", path, int(MAX_DAY_FILE_BYTES >> 20));
}

// The lines of a day file (its newest MAX_DAY_FILE_BYTES); none when it cannot be read.
std::vector<std::string> read_lines(const QString& path) {
  std::string text;
  try {
    fileio::Newest newest = fileio::read_newest(path, MAX_DAY_FILE_BYTES);
    if (newest.cut) tell_cut(path);
    text = std::move(newest.bytes);
  } catch (const std::system_error&) {
    return {};
  }
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    std::string line = text.substr(from, to - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    from = to + 1;
  }
  return lines;
}

// A JSON object per line; none for a line that is not one (half written, blank, bad bytes).
std::optional<Json> parse_object(const std::string& line) {
  try {
    Json v = jsonio::parse(line);
    if (v.is_object()) return v;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// "cam" as a JSON number (fraction dropped) or a text holding a whole decimal number.
std::optional<int> cam_of(const Json& obj) {
  const Json* v = jsonio::member(obj, "cam");
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<int>();
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (!std::isfinite(d) || std::abs(d) > 1e9) return std::nullopt;
    return int(d);
  }
  if (v->is_string()) {
    static const QRegularExpression whole(QStringLiteral("^\\s*[+-]?\\d{1,9}\\s*$"));
    const QString s = QString::fromStdString(v->get<std::string>());
    if (whole.match(s).hasMatch()) return s.trimmed().toInt();
  }
  return std::nullopt;
}

std::optional<wall::LocalTime> time_of(const Json& obj, const char* key) {
  const auto text = jsonio::string_field(obj, key);
  return text ? parse_iso(*text) : std::nullopt;
}

}  // namespace

const std::map<QString, QString>& type_labels() {
  static const std::map<QString, QString> labels{{MOTION, QStringLiteral("Chuyển động")},
                                                 {PERSON, QStringLiteral("Có người")}};
  return labels;
}

QString events_dir() {
  const QString dir = paths::base_dir() + QStringLiteral("/events");
  fileio::make_folders(dir, "không tạo được thư mục sự kiện", 0700);
  fileio::restrict_mode(dir, 0700);  // made for everyone by an older version
  return dir;
}

QString watch_dir() {
  const QString dir = events_dir() + QStringLiteral("/watch");
  fileio::make_folders(dir, "không tạo được thư mục sự kiện", 0700);
  return dir;
}

std::optional<QString> Event::thumb_path() const {
  if (thumb.isEmpty()) return std::nullopt;
  return events_dir() + QLatin1Char('/') + thumb;
}

int Event::seconds() const {
  const auto whole = duration_cast<std::chrono::seconds>(end - start).count();
  return int(std::max<long long>(whole, 1));
}

QString iso_seconds(wall::LocalTime t) {
  const auto secs = floor<std::chrono::seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd(day);
  const hh_mm_ss hms(secs - day);
  return QString::asprintf("%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                           unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                           int(hms.seconds().count()));
}

std::optional<wall::LocalTime> parse_iso(const QString& text) {
  static const QRegularExpression form(QStringLiteral(
      "^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,6}))?)?)?$"));
  const auto m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  const int h = m.captured(4).toInt(), mi = m.captured(5).toInt(), s = m.captured(6).toInt();
  if (!day.isValid() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  const QString frac = m.captured(7);
  const int micro = frac.isEmpty() ? 0 : (frac + QStringLiteral("00000")).left(6).toInt();
  return wall::local_time(day, h, mi, s, micro);
}

void append(const Event& ev) {
  Json obj = Json::object();
  obj["cam"] = ev.cam;
  obj["type"] = ev.type.toStdString();
  obj["start"] = iso_seconds(ev.start).toStdString();
  obj["end"] = iso_seconds(ev.end).toStdString();
  obj["thumb"] = ev.thumb.toStdString();
  if (ev.src != SRC_ONVIF) obj["src"] = ev.src.toStdString();
  append_line(events_dir(), wall::date_of(ev.start), line_of(obj));
}

std::vector<Event> load(QDate day, const std::optional<std::vector<int>>& cams) {
  std::vector<Event> out;
  for (const std::string& line : read_lines(events_dir() + QLatin1Char('/') + QString::fromStdString(day_name(day)))) {
    const auto obj = parse_object(line);
    if (!obj) continue;
    const auto cam = cam_of(*obj);
    const auto start = time_of(*obj, "start");
    const auto end = time_of(*obj, "end");
    if (!cam || !start || !end) continue;
    if (cams && std::find(cams->begin(), cams->end(), *cam) == cams->end()) continue;
    Event ev;
    ev.cam = *cam;
    ev.type = jsonio::text(*obj, "type", MOTION);
    ev.start = *start;
    ev.end = *end;
    ev.thumb = jsonio::text(*obj, "thumb");
    ev.src = jsonio::text(*obj, "src", SRC_ONVIF);
    out.push_back(std::move(ev));
  }
  std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) { return a.start < b.start; });
  return out;
}

void append_watch(int cam, wall::LocalTime start, wall::LocalTime end, const QString& src) {
  if (!(end > start)) return;
  Json obj = Json::object();
  obj["cam"] = cam;
  obj["start"] = iso_seconds(start).toStdString();
  obj["end"] = iso_seconds(end).toStdString();
  if (src != SRC_ONVIF) obj["src"] = src.toStdString();
  append_line(watch_dir(), wall::date_of(start), line_of(obj));
}

std::vector<Interval> load_watch(QDate day, int cam, const std::optional<QString>& src) {
  std::vector<Interval> out;
  const QString dir = watch_dir();
  for (const QDate d : {day.addDays(-1), day}) {
    for (const std::string& line : read_lines(dir + QLatin1Char('/') + QString::fromStdString(day_name(d)))) {
      const auto obj = parse_object(line);
      if (!obj) continue;
      const auto c = cam_of(*obj);
      const auto start = time_of(*obj, "start");
      const auto end = time_of(*obj, "end");
      if (!c || !start || !end || *c != cam) continue;
      if (src && jsonio::text(*obj, "src", SRC_ONVIF) != *src) continue;
      out.emplace_back(*start, *end);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace korvessa::events
