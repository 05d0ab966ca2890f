// The drive scan over UDisks2 and the self-test request, both through `busctl` on the system bus.
// Only the parts of busctl's `--json=short` replies named here are read: a reply is an object
// whose "data" array holds the output arguments, and every property is an object whose "data"
// member is the value.
#include <QDir>
#include <algorithm>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <map>

#include "core/base/process.h"
#include "core/storage/diskhealth.h"
#include "core/storage/locations.h"

namespace korvessa::diskhealth {

namespace {

using Json = jsonio::Json;

const std::string UD = "org.freedesktop.UDisks2";
const std::string IF_BLOCK = UD + ".Block";
const std::string IF_FS = UD + ".Filesystem";
const std::string IF_DRIVE = UD + ".Drive";
const std::string IF_ATA = UD + ".Drive.Ata";
const std::string IF_NVME = UD + ".NVMe.Controller";

// The value of property `prop` of interface `iface`, or nullptr when any level is missing or no map.
const Json* val(const Json& ifaces, const std::string& iface, const char* prop) {
  if (!ifaces.is_object()) return nullptr;
  auto i = ifaces.find(iface);
  if (i == ifaces.end() || !i->is_object()) return nullptr;
  auto p = i->find(prop);
  if (p == i->end() || !p->is_object()) return nullptr;
  auto d = p->find("data");
  return d == p->end() ? nullptr : &*d;
}

bool has_properties(const Json& ifaces, const std::string& iface) {
  if (!ifaces.is_object()) return false;
  auto i = ifaces.find(iface);
  return i != ifaces.end() && i->is_object() && !i->empty();
}

// Missing, false, zero or empty: 0; otherwise the integer value (a real is truncated).
long long integer(const Json* v) {
  if (!v) return 0;
  // Unsigned first: is_number_integer() holds for unsigned numbers too, and 2^64-1 read as a
  // signed one is -1.
  if (v->is_number_unsigned()) {
    const auto u = v->get<unsigned long long>();
    return u > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(u);
  }
  if (v->is_number_integer()) return v->get<long long>();
  if (v->is_number_float()) {
    const double d = v->get<double>();
    return std::isfinite(d) && std::fabs(d) < 9e18 ? static_cast<long long>(d) : 0;
  }
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  return 0;
}

// A count UDisks2 does not know is negative: read as 0 like a missing one.
long long count(const Json* v) { return std::max(0LL, integer(v)); }

// Present but no usable number: a null (busctl writes a NaN or an infinity so), an infinite
// value, or another type than the property's (a text, a truth value, a list).
bool unusable(const Json* v) {
  if (!v) return false;
  if (v->is_number_float()) return !std::isfinite(v->get<double>());
  return !v->is_number();
}

// A count is a whole number: 1.5 sectors is no count a drive keeps, so it tells nothing.
bool not_whole(const Json* v) {
  if (!v || !v->is_number_float()) return false;
  const double d = v->get<double>();
  return std::isfinite(d) && d != std::trunc(d);
}

// A count the drive gave, or 0 with a note when it gave one that tells nothing (a text, a
// fraction, a number past a double's range); a missing count is 0 without a note.
long long count_reading(DriveHealth& d, const Json* v, const QString& what) {
  if (unusable(v) || not_whole(v)) {
    note_unknown(d, what);
    return 0;
  }
  return count(v);
}

double real(const Json* v) {
  if (!v) return 0;
  if (v->is_number()) return v->get<double>();
  return 0;
}

bool truth(const Json* v) {
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) return !v->get<std::string>().empty();
  if (v->is_array() || v->is_object()) return !v->empty();
  return false;
}

QString text(const Json* v) {
  if (!v || v->is_null()) return {};
  if (v->is_string()) return QString::fromStdString(v->get<std::string>());
  if (v->is_boolean()) return v->get<bool>() ? QStringLiteral("True") : QString();
  if (v->is_number_integer() || v->is_number_unsigned())
    return integer(v) == 0 ? QString() : QString::number(integer(v));
  return {};
}

// A D-Bus byte array as text: every zero byte dropped, invalid UTF-8 dropped.
QString bytes_text(const Json* v) {
  if (!v) return {};
  if (v->is_array()) {
    QByteArray raw;
    for (const Json& b : *v) {
      const long long c = b.is_number() ? integer(&b) : 0;
      if (c > 0 && c < 256) raw.append(static_cast<char>(c));
    }
    QString s = QString::fromUtf8(raw);
    s.remove(QChar::ReplacementCharacter);
    return s;
  }
  return text(v);
}

std::optional<double> kelvin_to_celsius(double k) {
  if (!(k > 0)) return std::nullopt;
  return std::round((k - 273.15) * 10.0) / 10.0;
}

// The object map of a GetManagedObjects reply; throws ScanFailed for any other shape.
const Json& object_map(const Json& reply) {
  const Json* data = reply.is_object() ? jsonio::member(reply, "data") : nullptr;
  if (!data || !data->is_array() || data->empty() || !(*data)[0].is_object())
    throw ScanFailed("UDisks2 trả lời không đúng dạng danh sách ổ");
  return (*data)[0];
}

Json managed_objects() {
  auto reply = busctl({"call", UD, "/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager",
                       "GetManagedObjects"});
  if (!reply) throw ScanFailed("không hỏi được UDisks2 qua busctl");
  return std::move(*reply);
}

// The key of a drive: serial, else WWN, else its object path (unique on the bus).
QString drive_key(const Json& ifaces, const QString& serial, const std::string& path) {
  if (!serial.isEmpty()) return serial;
  const QString wwn = text(val(ifaces, IF_DRIVE, "WWN")).trimmed();
  if (!wwn.isEmpty()) return wwn;
  return QString::fromStdString(path);
}

// The drive's attribute rows; nullopt when the table cannot be read.
std::optional<Json> attributes(const std::string& drive_path) {
  auto reply = busctl({"call", UD, drive_path, IF_ATA, "SmartGetAttributes", "a{sv}", "0"});
  if (!reply || !reply->is_object()) return std::nullopt;
  const Json* data = jsonio::member(*reply, "data");
  if (!data || !data->is_array() || data->empty() || !(*data)[0].is_array()) return std::nullopt;
  return (*data)[0];
}

// A reading the drive gave in a form that tells nothing is unknown, and the report says so.
void note_if_unusable(DriveHealth& d, const Json* v, const char* what) {
  if (unusable(v)) note_unknown(d, QString::fromUtf8(what));
}

void read_ata(DriveHealth& d, const Json& ifaces, const std::string& path, bool with_attributes) {
  const auto prop = [&](const char* name) { return val(ifaces, IF_ATA, name); };
  d.smart = truth(prop("SmartEnabled")) && integer(prop("SmartUpdated")) > 0;
  d.failing = truth(prop("SmartFailing"));
  d.temp_c = kelvin_to_celsius(real(prop("SmartTemperature")));
  note_if_unusable(d, prop("SmartTemperature"), "nhiệt độ");
  if (const long long s = integer(prop("SmartPowerOnSeconds")); s != 0 && !unusable(prop("SmartPowerOnSeconds")))
    d.power_on_hours = s / 3600;
  note_if_unusable(d, prop("SmartPowerOnSeconds"), "thời gian đã chạy");
  // Negative counts are UDisks2's "not known", read as 0 like missing ones.
  d.attrs_failing = count_reading(d, prop("SmartNumAttributesFailing"), QStringLiteral("số chỉ số SMART dưới ngưỡng an toàn"));
  d.attrs_failed_past =
      count_reading(d, prop("SmartNumAttributesFailedInThePast"), QStringLiteral("số chỉ số SMART từng dưới ngưỡng"));
  d.selftest = text(prop("SmartSelftestStatus"));
  d.selftest_remaining = count(prop("SmartSelftestPercentRemaining"));
  // Attribute 5 in the table, even one that tells nothing, is the drive's own count of replaced
  // sectors: the bad-sector count stands in only for a drive without it.
  bool reallocated_row = false;
  if (with_attributes && d.smart) {
    const std::optional<Json> rows = attributes(path);
    if (!rows)
      note_unknown(d, QStringLiteral("số sector đang đọc lỗi, số sector hỏng không sửa được và số lỗi truyền dữ liệu"),
                   QStringLiteral("không đọc được bảng chỉ số SMART của ổ"));
    std::map<long long, int> rows_of_id;
    for (const Json& row : rows ? *rows : Json::array()) {
      if (!row.is_array() || row.size() < 7) continue;
      const long long id = integer(&row[0]);
      std::optional<long long>* field = id == 5     ? &d.reallocated
                                        : id == 197 ? &d.pending
                                        : id == 198 ? &d.uncorrectable
                                        : id == 199 ? &d.crc_errors
                                                    : nullptr;
      if (!field) continue;
      const QString what = id == 5     ? QStringLiteral("số sector đã phải thay thế")
                           : id == 197 ? QStringLiteral("số sector đang đọc lỗi")
                           : id == 198 ? QStringLiteral("số sector hỏng không sửa được")
                                       : QStringLiteral("số lỗi truyền dữ liệu");
      if (id == 5) reallocated_row = true;
      // The last row of an id is read, and a table that gives one twice is told: two rows may
      // disagree, and the operator should know which one the grade rests on.
      if (++rows_of_id[id] == 2)
        d.notes << QStringLiteral("Ổ báo chỉ số SMART %1 (%2) nhiều lần; dùng dòng sau cùng").arg(id).arg(what);
      if (unusable(&row[6]) || not_whole(&row[6])) {
        field->reset();
        note_unknown(d, what);
      } else {
        *field = integer(&row[6]);
      }
    }
  }
  if (!d.reallocated && d.smart && !reallocated_row) {
    // -1 is UDisks2's "not known" (a drive without attribute 5): 0, like a missing count.
    const Json* bad_sectors = prop("SmartNumBadSectors");
    if (unusable(bad_sectors) || not_whole(bad_sectors))
      note_unknown(d, QStringLiteral("số sector đã phải thay thế"));
    else
      d.reallocated = count(bad_sectors);
  }
  set_aside_impossible(d);
}

void read_nvme(DriveHealth& d, const Json& ifaces) {
  const auto prop = [&](const char* name) { return val(ifaces, IF_NVME, name); };
  if (integer(prop("SmartUpdated")) <= 0) return;
  d.smart = true;
  d.failing = truth(prop("SmartCriticalWarning"));
  d.temp_c = kelvin_to_celsius(static_cast<double>(integer(prop("SmartTemperature"))));
  note_if_unusable(d, prop("SmartTemperature"), "nhiệt độ");
  if (const long long h = integer(prop("SmartPowerOnHours")); h != 0 && !unusable(prop("SmartPowerOnHours")))
    d.power_on_hours = h;
  note_if_unusable(d, prop("SmartPowerOnHours"), "thời gian đã chạy");
  d.selftest = text(prop("SmartSelftestStatus"));
  set_aside_impossible(d);
}

struct BlockEntry {
  QStringList devices;
  QStringList mounts;
};

// The JSON parser refuses a whole text for one number past a double's range (1e400), so one
// drive's unreadable value would cost every drive's readings: such a number becomes null, which
// the readings take as a value that tells nothing. Linear in the text; strings are left alone.
std::string out_of_range_numbers_as_null(const std::string& text) {
  static const locale_t c_numbers = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char ch = text[i];
    if (in_string) {
      out += ch;
      ++i;
      if (ch == '\\' && i < text.size())
        out += text[i++];
      else if (ch == '"')
        in_string = false;
      continue;
    }
    if (ch == '-' || (ch >= '0' && ch <= '9')) {
      std::size_t j = i + 1;
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.' ||
                                 text[j] == 'e' || text[j] == 'E' || text[j] == '+' || text[j] == '-'))
        ++j;
      const std::string token = text.substr(i, j - i);
      out += std::isinf(strtod_l(token.c_str(), nullptr, c_numbers)) ? std::string("null") : token;
      i = j;
      continue;
    }
    if (ch == '"') in_string = true;
    out += ch;
    ++i;
  }
  return out;
}

}  // namespace

std::optional<Json> busctl(const std::vector<std::string>& args, double timeout_seconds) {
  std::vector<std::string> argv{"busctl", "--system", "--json=short"};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    const auto r = process::run(argv, timeout_seconds);
    if (!r.status.success()) return std::nullopt;
    if (QByteArray::fromStdString(r.out).trimmed().isEmpty()) return std::nullopt;
    return jsonio::parse(out_of_range_numbers_as_null(r.out), QStringLiteral("busctl"));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

QString role_of(const QStringList& mounts, const config::Settings* settings) {
  if (mounts.contains(QStringLiteral("/"))) return SYSTEM_ROLE;
  if (!settings) return {};
  for (const auto& loc : locations::locations(*settings)) {
    const QString p = QDir::cleanPath(loc.path);
    for (QString m : mounts) {
      while (m.endsWith(QLatin1Char('/'))) m.chop(1);
      if (p == m || p.startsWith(m + QLatin1Char('/'))) return loc.name;
    }
  }
  return {};
}

std::vector<DriveHealth> scan(const config::Settings* settings, bool with_attributes) {
  const Json reply = managed_objects();
  const Json& objects = object_map(reply);
  std::map<std::string, BlockEntry> blocks;
  for (const auto& [path, ifaces] : objects.items()) {
    const QString drive = text(val(ifaces, IF_BLOCK, "Drive"));
    if (drive.isEmpty() || drive == QLatin1String("/")) continue;
    BlockEntry& e = blocks[drive.toStdString()];
    e.devices << bytes_text(val(ifaces, IF_BLOCK, "Device"));
    if (const Json* mps = val(ifaces, IF_FS, "MountPoints"); mps && mps->is_array())
      for (const Json& mp : *mps) e.mounts << bytes_text(&mp);
  }
  std::vector<DriveHealth> out;
  for (const auto& [path, ifaces] : objects.items()) {
    if (!ifaces.is_object() || !ifaces.contains(IF_DRIVE)) continue;
    const QString model = text(val(ifaces, IF_DRIVE, "Model")).trimmed();
    const QString serial = text(val(ifaces, IF_DRIVE, "Serial")).trimmed();
    BlockEntry entry;
    if (auto it = blocks.find(path); it != blocks.end()) entry = it->second;
    if (entry.devices.isEmpty()) continue;
    if (std::any_of(entry.devices.begin(), entry.devices.end(), [](const QString& dev) {
          return dev.startsWith(QLatin1String("/dev/loop")) || dev.startsWith(QLatin1String("/dev/sr"));
        }))
      continue;
    DriveHealth d;
    d.key = drive_key(ifaces, serial, path);
    d.model = model.isEmpty() ? QStringLiteral("Ổ không tên") : model;
    d.serial = serial;
    d.size = integer(val(ifaces, IF_DRIVE, "Size"));
    d.rotational = integer(val(ifaces, IF_DRIVE, "RotationRate")) != 0;
    d.bus = text(val(ifaces, IF_DRIVE, "ConnectionBus"));
    d.devices = entry.devices;
    d.devices.sort();
    d.mounts = entry.mounts;
    d.mounts.removeDuplicates();
    d.mounts.sort();
    d.role = role_of(d.mounts, settings);
    if (has_properties(ifaces, IF_ATA) && truth(val(ifaces, IF_ATA, "SmartSupported")))
      read_ata(d, ifaces, path, with_attributes);
    else if (has_properties(ifaces, IF_NVME))
      read_nvme(d, ifaces);
    out.push_back(std::move(d));
  }
  std::stable_sort(out.begin(), out.end(), [](const DriveHealth& a, const DriveHealth& b) {
    auto rank = [](const DriveHealth& d) { return d.role == SYSTEM_ROLE ? 0 : d.role.isEmpty() ? 2 : 1; };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return std::lexicographical_compare(a.devices.begin(), a.devices.end(), b.devices.begin(), b.devices.end(),
                                        [](const QString& x, const QString& y) { return x < y; });
  });
  return out;
}

QString start_selftest(const QString& drive_key_wanted, const QString& kind) {
  const auto reply = busctl({"call", UD, "/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager",
                             "GetManagedObjects"});
  const Json* data = reply && reply->is_object() ? jsonio::member(*reply, "data") : nullptr;
  if (!data || !data->is_array() || data->empty() || !(*data)[0].is_object())
    return QStringLiteral("Không đọc được danh sách ổ");
  std::string found;
  for (const auto& [path, ifaces] : (*data)[0].items()) {
    if (!ifaces.is_object() || !ifaces.contains(IF_ATA)) continue;
    const QString serial = text(val(ifaces, IF_DRIVE, "Serial")).trimmed();
    // The same key the scan gives the drive, so the request reaches the drive the report named.
    if (drive_key(ifaces, serial, path) == drive_key_wanted) {
      found = path;
      break;
    }
  }
  if (found.empty()) return QStringLiteral("Không thấy ổ (hoặc ổ không hỗ trợ tự kiểm tra)");
  const auto r = process::run({"busctl", "--system", "--allow-interactive-authorization=yes", "call", UD, found,
                               IF_ATA, "SmartSelftestStart", "sa{sv}", kind.toStdString(), "0"},
                              SELFTEST_TIMEOUT);
  if (r.status.kind == process::ExitKind::launch_failed)
    throw process::SpawnError("busctl không chạy được", r.launch_error, r.not_found);
  if (r.status.kind == process::ExitKind::timed_out)
    throw std::runtime_error("busctl không trả lời trong 120 giây");
  if (r.status.success()) return {};
  const QString err = QString::fromUtf8(r.err).trimmed();
  return err.isEmpty() ? QStringLiteral("Ổ từ chối tự kiểm tra") : err;
}

}  // namespace korvessa::diskhealth
