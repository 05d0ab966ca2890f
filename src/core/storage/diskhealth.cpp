// The health check and its three files: the report, the state of every internal drive ever seen,
// and the daily history.
#include "core/storage/diskhealth.h"

#include <QFile>
#include <set>

#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/paths.h"

namespace korvessa::diskhealth {

namespace {

using Json = jsonio::Json;

constexpr int HISTORY_LINES_READ = 500;
// The newest part of the history read for them: 500 lines of drive readings, many times over.
constexpr std::size_t HISTORY_BYTES_READ = std::size_t(1) << 20;

std::string stamp(const QDateTime& t) { return t.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toStdString(); }

Json opt(const std::optional<long long>& v) { return v ? Json(*v) : Json(nullptr); }

std::optional<long long> opt_int(const Json& obj, const char* key) {
  const Json* v = jsonio::member(obj, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  return v->get<long long>();
}

// The stored state; empty when missing, unreadable or not an object.
Json load_state() {
  try {
    Json s = jsonio::load_file(state_file());
    if (s.is_object()) return s;
  } catch (...) {
  }
  return Json::object();
}

// Both files are read by the other process at any moment, so each is replaced whole; the state
// is synced because losing it re-bases every drive on its current (possibly damaged) readings.
void write_json(const QString& path, const Json& data) {
  fileio::AtomicOptions opts;
  opts.mode = 0600;
  opts.sync_file = true;
  fileio::write_atomic(path, jsonio::dump(data, 1), opts);
}

// The keys that already have a line for `day` among the history's last lines; reading stops at
// the first damaged line.
std::set<std::string> written_today(const std::string& day) {
  std::set<std::string> keys;
  QByteArray all;
  try {
    all = QByteArray::fromStdString(fileio::read_newest(history_file(), HISTORY_BYTES_READ).bytes);
  } catch (...) {
    return keys;
  }
  QList<QByteArray> lines = all.split('\n');
  while (!lines.isEmpty() && lines.back().trimmed().isEmpty()) lines.removeLast();
  const qsizetype first = std::max<qsizetype>(0, lines.size() - HISTORY_LINES_READ);
  for (qsizetype i = first; i < lines.size(); ++i) {
    Json line;
    try {
      line = jsonio::parse(lines[i].toStdString());
    } catch (...) {
      break;
    }
    if (!line.is_object()) break;
    if (jsonio::text(line, "day").toStdString() == day) keys.insert(jsonio::text(line, "key").toStdString());
  }
  return keys;
}

void append_history(const std::vector<DriveHealth>& drives, const std::string& day) {
  const std::set<std::string> done = written_today(day);
  std::string text;
  for (const DriveHealth& d : drives) {
    if (d.bus == USB_BUS || done.count(d.key.toStdString())) continue;
    Json line = Json::object();
    line["day"] = day;
    line["key"] = d.key.toStdString();
    line["temp"] = d.temp_c ? Json(*d.temp_c) : Json(nullptr);
    line["hours"] = opt(d.power_on_hours);
    line["realloc"] = opt(d.reallocated);
    line["pending"] = opt(d.pending);
    line["crc"] = opt(d.crc_errors);
    line["level"] = d.level.toStdString();
    text += jsonio::dump(line, -1) + "\n";
  }
  if (text.empty()) return;
  // A regular file only, opened without waiting (a FIFO in its place never holds the check).
  const UniqueFd fd = fileio::open_append(history_file(), 0600);
  fileio::write_all(fd.get(), text, history_file().toStdString());
}

// Base values come only from readings that exist while SMART data is read, so a first sighting
// without data never freezes a null base; a base value still null takes the first real reading.
void fill_base(Json& base, const DriveHealth& d) {
  if (!d.smart) return;
  if (base["reallocated"].is_null() && d.reallocated) base["reallocated"] = *d.reallocated;
  if (base["crc_errors"].is_null() && d.crc_errors) base["crc_errors"] = *d.crc_errors;
}

}  // namespace

QString report_file() { return paths::base_dir() + QStringLiteral("/diskhealth.json"); }

QString state_file() {
  const QString dir = paths::base_dir() + QStringLiteral("/diskhealth");
  fileio::make_folders(dir, "thư mục sức khỏe ổ", 0700);
  return dir + QStringLiteral("/state.json");
}

QString history_file() {
  const QString state = state_file();
  return state.left(state.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/history.jsonl");
}

Json load_report() {
  try {
    Json rep = jsonio::load_file(report_file());
    if (rep.is_object()) return rep;
  } catch (...) {
  }
  return Json::object();
}

Json check(const config::Settings& settings, const std::optional<QDateTime>& now,
           const std::vector<DriveHealth>* given) {
  const QDateTime moment = now.value_or(QDateTime::currentDateTime());
  const std::string ts = stamp(moment);
  const std::string day = moment.date().toString(Qt::ISODate).toStdString();
  std::vector<DriveHealth> drives;
  if (given) {
    drives = *given;
  } else {
    try {
      drives = scan(&settings, true);
    } catch (const ScanFailed& e) {
      // Nothing was learned: no drive is judged missing and the base values stay; the last
      // report is kept and says why it is not fresh.
      Json rep = load_report();
      if (!rep.contains("drives")) rep["drives"] = Json::array();
      if (!rep.contains("missing")) rep["missing"] = Json::array();
      rep["scan_error"] = std::string(e.what());
      write_json(report_file(), rep);
      return rep;
    }
  }

  Json state = load_state();
  std::set<std::string> present;
  for (DriveHealth& d : drives) {
    if (d.bus == USB_BUS) {
      assess(d);
      continue;
    }
    set_aside_impossible(d);  // an impossible reading never becomes a base value
    const std::string key = d.key.toStdString();
    present.insert(key);
    if (!state.contains(key) || !state[key].is_object()) {
      Json entry = Json::object();
      entry["first_seen"] = ts;
      Json base = Json::object();
      base["reallocated"] = nullptr;
      base["crc_errors"] = nullptr;
      entry["base"] = base;
      state[key] = entry;
    }
    Json& entry = state[key];
    if (!entry["base"].is_object()) entry["base"] = Json{{"reallocated", nullptr}, {"crc_errors", nullptr}};
    fill_base(entry["base"], d);
    assess(d, BaseValues{opt_int(entry["base"], "reallocated"), opt_int(entry["base"], "crc_errors")});
    entry["last_seen"] = ts;
    entry["model"] = d.model.toStdString();
    entry["serial"] = d.serial.toStdString();
    // A scan that sees no role (the location moved away) keeps the role the drive had.
    if (!d.role.isEmpty()) entry["role"] = d.role.toStdString();
    else if (!entry["role"].is_string()) entry["role"] = "";
    entry["size"] = d.size;
    entry["level"] = d.level.toStdString();
  }

  Json missing = Json::array();
  for (const auto& [key, entry] : state.items()) {
    if (present.count(key) || !entry.is_object()) continue;
    const QString role = jsonio::text(entry, "role");
    if (role.isEmpty()) continue;
    missing.push_back(Json{{"key", key},
                           {"model", jsonio::text(entry, "model").toStdString()},
                           {"serial", jsonio::text(entry, "serial").toStdString()},
                           {"role", role.toStdString()},
                           {"last_seen", jsonio::text(entry, "last_seen").toStdString()}});
  }
  write_json(state_file(), state);

  Json rep = Json::object();
  rep["updated"] = ts;
  Json list = Json::array();
  for (const DriveHealth& d : drives) list.push_back(d.to_json());
  rep["drives"] = std::move(list);
  rep["missing"] = std::move(missing);
  write_json(report_file(), rep);
  // The history only feeds later comparisons: a check whose report is written has worked, even
  // where the history cannot take its lines (anything but a regular file in its place).
  try {
    append_history(drives, day);
  } catch (const std::exception& e) {
    log::get_logger("korvessa.disk").warning("không ghi được lịch sử sức khỏe ổ %s: %s", history_file(), e.what());
  }
  return rep;
}

void forget(const QString& key) {
  Json state;
  try {
    state = jsonio::load_file(state_file());
  } catch (...) {
    return;
  }
  const std::string k = key.toStdString();
  if (!state.is_object() || !state.contains(k)) return;
  state.erase(k);
  write_json(state_file(), state);
  Json rep = load_report();
  if (rep.empty()) return;
  Json kept = Json::array();
  if (const Json* m = jsonio::member(rep, "missing"); m && m->is_array())
    for (const Json& e : *m)
      if (!e.is_object() || jsonio::text(e, "key").toStdString() != k) kept.push_back(e);
  rep["missing"] = std::move(kept);
  write_json(report_file(), rep);
}

}  // namespace korvessa::diskhealth
