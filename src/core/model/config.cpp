#include "core/model/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <variant>

#include <QFileInfo>

#include "core/base/errors.h"
#include "core/base/fileio.h"
#include "core/base/log.h"
#include "core/base/mask.h"
#include "core/base/paths.h"
#include "core/model/accounts.h"
#include "core/model/crypto.h"

namespace korvessa::config {

namespace {

// ---- the field tables --------------------------------------------------------------------------
//
// One entry per stored field, in declaration order: the key in config.json and the member it
// fills. Loading, saving and the key order of the file all come from these tables.

template <class R>
using Member = std::variant<int R::*, bool R::*, QString R::*, std::vector<int> R::*, Json R::*>;

template <class R>
struct Field {
  const char* key;
  Member<R> member;
};

const std::vector<Field<Camera>>& camera_fields() {
  static const std::vector<Field<Camera>> f{
      {"number", &Camera::number},
      {"name", &Camera::name},
      {"brand", &Camera::brand},
      {"conn", &Camera::conn},
      {"host", &Camera::host},
      {"port", &Camera::port},
      {"username", &Camera::username},
      {"password_enc", &Camera::password_enc},
      {"channel", &Camera::channel},
      {"main_url", &Camera::main_url},
      {"sub_url", &Camera::sub_url},
      {"onvif_port", &Camera::onvif_port},
      {"enabled", &Camera::enabled},
      {"record", &Camera::record},
      {"schedule_id", &Camera::schedule_id},
      {"storage_id", &Camera::storage_id},
      {"device_id", &Camera::device_id},
      {"mac", &Camera::mac},
      {"motion_events", &Camera::motion_events},
      {"motion_source", &Camera::motion_source},
      {"motion_sensitivity", &Camera::motion_sensitivity},
      {"record_mode", &Camera::record_mode},
  };
  return f;
}

const std::vector<Field<Settings>>& settings_fields() {
  static const std::vector<Field<Settings>> f{
      {"app_name", &Settings::app_name},
      {"layout", &Settings::layout},
      {"show_time", &Settings::show_time},
      {"keep_aspect", &Settings::keep_aspect},
      {"recordings_dir", &Settings::recordings_dir},
      {"storage_limit_gb", &Settings::storage_limit_gb},
      {"segment_minutes", &Settings::segment_minutes},
      {"retention_days", &Settings::retention_days},
      {"hd_days", &Settings::hd_days},
      {"record_sub", &Settings::record_sub},
      {"hd_cleanup", &Settings::hd_cleanup},
      {"auto_record", &Settings::auto_record},
      {"segment_schedules", &Settings::segment_schedules},
      {"weekend_days", &Settings::weekend_days},
      {"holidays", &Settings::holidays},
      {"auto_find_ip", &Settings::auto_find_ip},
      {"extra_storages", &Settings::extra_storages},
      {"start_fullscreen", &Settings::start_fullscreen},
      {"snapshot_dir", &Settings::snapshot_dir},
      {"theme", &Settings::theme},
      {"show_brand_bar", &Settings::show_brand_bar},
      {"users", &Settings::users},
      {"require_login", &Settings::require_login},
      {"auto_login_user", &Settings::auto_login_user},
      {"lock_fullscreen", &Settings::lock_fullscreen},
      {"motion_events", &Settings::motion_events},
      {"alarm_sound", &Settings::alarm_sound},
      {"alarm_minutes", &Settings::alarm_minutes},
      {"auto_backup", &Settings::auto_backup},
      {"gui_watchdog", &Settings::gui_watchdog},
      {"bios_power_done", &Settings::bios_power_done},
      {"dvr_mode_remind", &Settings::dvr_mode_remind},
      {"cam_time_sync", &Settings::cam_time_sync},
      {"hwdec", &Settings::hwdec},
      {"block_shortcuts", &Settings::block_shortcuts},
      {"smart_pre", &Settings::smart_pre},
      {"smart_post", &Settings::smart_post},
      {"smart_keep_hours", &Settings::smart_keep_hours},
      {"export_burn_time", &Settings::export_burn_time},
  };
  return f;
}

log::Logger& logger() { return log::get_logger("korvessa.config"); }

// ---- values from JSON --------------------------------------------------------------------------
//
// The records are typed, so a hand-edited value whose JSON type does not fit its field (a port
// written as "554", a float for an integer, a text for a switch, an object where a list belongs)
// cannot be kept as it stands. Such a field keeps its default and a warning names the key; the
// rest of the file still loads, so one odd value never costs the operator the whole
// configuration. Only the shape of the file itself (see load) is an error.

bool fits_int(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= std::numeric_limits<int>::max();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    return i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max();
  }
  return false;
}

bool read_value(const Json& v, int& out) {
  if (!fits_int(v)) return false;
  out = v.get<int>();
  return true;
}
bool read_value(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}
bool read_value(const Json& v, QString& out) {
  if (!v.is_string()) return false;
  out = QString::fromStdString(v.get_ref<const std::string&>());
  return true;
}
bool read_value(const Json& v, std::vector<int>& out) {
  if (!v.is_array() || !std::all_of(v.begin(), v.end(), fits_int)) return false;
  out.clear();
  for (const auto& e : v) out.push_back(e.get<int>());
  return true;
}
// Schedules, holidays, storage locations and accounts are kept as the JSON records they are;
// only the list itself is required.
bool read_value(const Json& v, Json& out) {
  if (!v.is_array()) return false;
  out = v;
  return true;
}

Json write_value(int v) { return v; }
Json write_value(bool v) { return v; }
Json write_value(const QString& v) { return v.toStdString(); }
Json write_value(const std::vector<int>& v) { return Json(v); }
Json write_value(const Json& v) { return v; }

template <class R>
void fill(R& rec, const Json& obj, const std::vector<Field<R>>& fields, const QString& where,
          Strictness strictness) {
  for (const auto& f : fields) {
    auto it = obj.find(f.key);
    if (it == obj.end()) continue;
    bool ok = std::visit([&](auto m) { return read_value(*it, rec.*m); }, f.member);
    if (ok) continue;
    if (strictness == Strictness::strict)
      throw ConfigError(QStringLiteral("config.json: giá trị của \"%1\" (%2) sai kiểu")
                            .arg(QString::fromUtf8(f.key), where)
                            .toStdString(),
                        f.key);
    logger().warning("config.json: giá trị của \"%s\" (%s) sai kiểu, dùng giá trị mặc định",
                     f.key, where);
  }
}

// ---- ranges the service relies on --------------------------------------------------------------
//
// Values of the right type that would still make the service act wrongly: negative days delete
// the whole archive, a file length beyond a day overflows into a negative one, a camera numbered
// outside the range records under a code no screen lists. Read only with Strictness::strict.

struct IntRange {
  const char* key;
  int Settings::*member;
  int low, high;
};

const IntRange SETTINGS_RANGES[] = {
    {"segment_minutes", &Settings::segment_minutes, 0, 1440},
    {"retention_days", &Settings::retention_days, 0, 36500},
    {"hd_days", &Settings::hd_days, 0, 36500},
    {"smart_pre", &Settings::smart_pre, 0, 3600},
    {"smart_post", &Settings::smart_post, 0, 3600},
};

[[noreturn]] void out_of_range(const char* key, const QString& what, long long value, int low, int high) {
  throw ConfigError(QStringLiteral("config.json: %1 = %2 nằm ngoài khoảng cho phép (%3–%4)")
                        .arg(what)
                        .arg(value)
                        .arg(low)
                        .arg(high)
                        .toStdString(),
                    key);
}

void check_settings(const Settings& s) {
  for (const IntRange& r : SETTINGS_RANGES) {
    const int v = s.*r.member;
    if (v < r.low || v > r.high)
      out_of_range(r.key, QStringLiteral("\"%1\"").arg(QString::fromUtf8(r.key)), v, r.low, r.high);
  }
  if (s.recordings_dir.trimmed().isEmpty())
    throw ConfigError("config.json: \"recordings_dir\" để trống", "recordings_dir");
  for (const Json& entry : s.extra_storages) {
    if (!entry.is_object())
      throw ConfigError("config.json: một phần tử của \"extra_storages\" không phải đối tượng", "extra_storages");
    for (const char* key : {"id", "path"}) {
      auto it = entry.find(key);
      if (it != entry.end() && !it->is_string())
        throw ConfigError(QStringLiteral("config.json: \"%1\" của một ổ phụ (extra_storages) sai kiểu")
                              .arg(QString::fromUtf8(key))
                              .toStdString(),
                          key);
    }
  }
}

// ---- the security settings ---------------------------------------------------------------------
//
// Read strictly whatever the strictness: each default opens something (no accounts, no login, no
// lock), so a value that cannot be read must stop the file rather than fall back. An account
// record is an object with a text name, a known role, and text members only. The names are taken
// as stored: the rule for names (accounts::name_problem) is for the names given next, and a list
// written before it (two names one account under its key, an empty or invisible one) must still
// let its operators in. Nothing is granted by a name: the login takes the record picked, the
// automatic login one exact name only.

[[noreturn]] void security_refused(const char* key, const QString& why) {
  throw ConfigError(QStringLiteral("config.json: \"%1\" %2").arg(QString::fromUtf8(key), why).toStdString(), key);
}

void check_security(const Json& settings) {
  for (const char* key : {"require_login", "lock_fullscreen", "block_shortcuts"}) {
    auto it = settings.find(key);
    if (it != settings.end() && !it->is_boolean()) security_refused(key, QStringLiteral("phải là true hoặc false"));
  }
  auto users = settings.find("users");
  if (users == settings.end()) return;
  if (!users->is_array()) security_refused("users", QStringLiteral("phải là danh sách tài khoản"));
  int index = 0;
  for (const Json& user : *users) {
    ++index;
    const QString which = QStringLiteral("của tài khoản thứ %1 trong \"users\"").arg(index);
    if (!user.is_object())
      security_refused("users", QStringLiteral("có phần tử thứ %1 không phải tài khoản").arg(index));
    // A record without its salt or hash matches no password; one without a name or role would
    // leave the list without the administrator it was meant to hold.
    for (const char* key : {"name", "role", "salt", "hash"}) {
      auto it = user.find(key);
      const bool required = std::string_view(key) == "name" || std::string_view(key) == "role";
      if (it == user.end()) {
        if (required) security_refused(key, QStringLiteral("thiếu (%1)").arg(which));
      } else if (!it->is_string()) {
        security_refused(key, QStringLiteral("sai kiểu (%1)").arg(which));
      }
    }
    const std::string& role = user.at("role").get_ref<const std::string&>();
    if (role != accounts::ADMIN && role != accounts::VIEWER)
      security_refused("role", QStringLiteral("không phải \"%1\" hay \"%2\" (%3)")
                                   .arg(QString::fromStdString(accounts::ADMIN), QString::fromStdString(accounts::VIEWER), which));
  }
}

template <class R>
Json dump_fields(const R& rec, const std::vector<Field<R>>& fields) {
  Json obj = Json::object();
  for (const auto& f : fields)
    obj[f.key] = std::visit([&](auto m) { return write_value(rec.*m); }, f.member);
  return obj;
}

std::vector<std::shared_ptr<Camera>> sorted_by_number(std::vector<std::shared_ptr<Camera>> cams) {
  std::stable_sort(cams.begin(), cams.end(),
                   [](const auto& a, const auto& b) { return a->number < b->number; });
  return cams;
}

bool file_exists(const QString& path) {
  struct stat st {};
  const std::string bytes = fileio::path_bytes(path);
  if (::stat(bytes.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  errors::throw_errno("đọc " + bytes);
}

}  // namespace

// ---- constants and records ---------------------------------------------------------------------

const std::vector<std::pair<QString, QString>>& CONN_LABELS() {
  static const std::vector<std::pair<QString, QString>> labels{
      {CONN_RTSP, QStringLiteral("RTSP trực tiếp")},
      {CONN_ONVIF, QStringLiteral("ONVIF")},
      {CONN_NVR, QStringLiteral("Qua đầu ghi (DVR/NVR)")},
      {CONN_AGENTDVR, QStringLiteral("Qua Agent DVR")},
      {CONN_CUSTOM, QStringLiteral("URL tùy chỉnh")},
  };
  return labels;
}

QString default_recordings_dir() { return paths::home_dir() + "/DVR_Recordings"; }
QString default_snapshot_dir() { return paths::home_dir() + "/Pictures/Korvessa"; }

namespace {

// Which undecryptable password tokens were warned about: (camera number, hash of the token).
struct PasswordWarnings {
  std::mutex mu;
  std::set<std::pair<int, std::size_t>> warned;
};

PasswordWarnings& password_warnings() {
  static PasswordWarnings w;
  return w;
}

}  // namespace

void detail::reset_password_warnings() {
  PasswordWarnings& w = password_warnings();
  std::lock_guard<std::mutex> g(w.mu);
  w.warned.clear();
}

QString Camera::code() const {
  return QStringLiteral("CAM%1").arg(number, 2, 10, QLatin1Char('0'));
}

QString Camera::display_name() const {
  return name.isEmpty() ? code() : code() + QStringLiteral(" - ") + name;
}

QString Camera::password() const {
  auto plain = crypto::try_decrypt(password_enc);
  if (plain) return *plain;
  // A token that does not decrypt (another installation's key, a lost secret.key, an edited
  // file) is not "no password": a camera called without one refuses us, and one that locks
  // accounts after failed logins locks ours. Warn once per camera and token; never log the
  // token itself.
  const QString key = paths::key_file();
  const std::string why = "không giải mã được mật khẩu của camera " + code().toStdString() + " bằng khóa " +
                          key.toStdString() +
                          (QFileInfo::exists(key) ? " (khóa khác hoặc hỏng)" : " (không có tệp khóa)");
  PasswordWarnings& w = password_warnings();
  const auto mark = std::make_pair(number, std::hash<QString>{}(password_enc));
  bool first = false;
  {
    std::lock_guard<std::mutex> g(w.mu);
    if (w.warned.size() >= 4096) w.warned.clear();
    first = w.warned.insert(mark).second;
  }
  if (first) logger().warning("%s; camera không được gọi với mật khẩu rỗng", why);
  throw crypto::CryptoError(why);
}

void Camera::set_password(const QString& plain) { password_enc = crypto::encrypt(plain); }

Json to_json(const Camera& cam) { return dump_fields(cam, camera_fields()); }
Json to_json(const Settings& s) { return dump_fields(s, settings_fields()); }

Camera camera_from_json(const Json& obj, Strictness strictness) {
  if (!obj.is_object()) throw ConfigError("config.json: một phần tử của \"cameras\" không phải đối tượng", "cameras");
  auto it = obj.find("number");
  if (it == obj.end()) throw ConfigError("config.json: có camera thiếu \"number\"", "number");
  // The number is the camera's identity and the sort key: a value that is not an integer
  // cannot be compared or replaced by a default, so it rejects the file.
  if (!fits_int(*it)) throw ConfigError("config.json: \"number\" của camera không phải số nguyên", "number");
  Camera cam(it->get<int>());
  if (strictness == Strictness::strict && (cam.number < 1 || cam.number > MAX_CAMERAS))
    out_of_range("number", QStringLiteral("\"number\" của camera"), cam.number, 1, MAX_CAMERAS);
  fill(cam, obj, camera_fields(), cam.code(), strictness);
  return cam;
}

namespace {

// The members of the accounts part: the accounts and what guards access with them.
const char* const ACCOUNT_KEYS[] = {"users", "require_login", "auto_login_user", "lock_fullscreen",
                                    "block_shortcuts"};

bool account_key(const char* key) {
  for (const char* k : ACCOUNT_KEYS)
    if (std::string_view(k) == key) return true;
  return false;
}

// `refused` null: a refused accounts part throws. Otherwise it is reported there and the record
// gets the accounts part closed: no account, login required, no automatic login. The other
// members are read as usual (so with Strictness::strict they may still throw); the accounts part
// itself is then read leniently, its checks having passed.
Settings read_settings(const Json& obj, Strictness strictness, std::optional<ConfigError>* refused,
                       Json* stored = nullptr) {
  if (!obj.is_object()) throw ConfigError("config.json: \"settings\" không phải đối tượng", "settings");
  if (!refused) {
    check_security(obj);
    Settings s;
    fill(s, obj, settings_fields(), QStringLiteral("settings"), strictness);
    if (strictness == Strictness::strict) check_settings(s);
    return s;
  }
  std::vector<Field<Settings>> others, access;
  for (const auto& f : settings_fields()) (account_key(f.key) ? access : others).push_back(f);
  Settings s;
  fill(s, obj, others, QStringLiteral("settings"), strictness);
  if (strictness == Strictness::strict) check_settings(s);
  try {
    check_security(obj);
    fill(s, obj, access, QStringLiteral("settings"), Strictness::lenient);
  } catch (const ConfigError& e) {
    *refused = e;
    if (stored)
      for (const char* key : ACCOUNT_KEYS)
        if (auto it = obj.find(key); it != obj.end()) (*stored)[key] = *it;
    const Settings defaults;
    s.users = Json::array();
    s.require_login = true;
    s.auto_login_user.clear();
    s.lock_fullscreen = defaults.lock_fullscreen;
    s.block_shortcuts = defaults.block_shortcuts;
  }
  return s;
}

}  // namespace

Settings settings_from_json(const Json& obj, Strictness strictness) {
  return read_settings(obj, strictness, nullptr);
}

// ---- the store ---------------------------------------------------------------------------------

namespace {

// Every camera's password joins the mask's known secrets, so it is hidden wherever it shows up in
// a log or the status file (an address typed around it, a device echoing it), not only inside an
// address's account. Only under an existing key file: loading never creates one, and a token
// that does not decrypt (or a key that cannot be read) only leaves that password out.
void remember_passwords(const std::vector<std::shared_ptr<Camera>>& cameras) {
  try {
    if (!file_exists(paths::key_file())) return;
    for (const auto& cam : cameras) {
      if (cam->password_enc.isEmpty()) continue;
      if (auto plain = crypto::try_decrypt(cam->password_enc)) secret::remember(*plain);
    }
  } catch (const std::exception&) {
    // Camera::password() reports an unusable key or token where the password is needed.
  }
}

}  // namespace

// Loading is strict about the shape of the file (an error leaves the file untouched and reaches
// the caller): unreadable, BOM, not UTF-8, not JSON, top level not an object, "settings" not an
// object, "cameras" not an array (null, number, boolean, text or object alike), an element that
// is not an object, a camera without an integer "number". Values of the wrong type inside a
// record only fall back to their defaults (see above).
Config Config::load(const QString& path, Strictness strictness, AccountsPart accounts) {
  const QString file = path.isEmpty() ? paths::config_file() : path;
  if (!file_exists(file)) return Config();
  Config cfg = from_json(jsonio::load_file(file, MAX_FILE_BYTES), strictness, accounts);
  remember_passwords(cfg.cameras);
  return cfg;
}

Config Config::from_json(const Json& doc, Strictness strictness, AccountsPart accounts) {
  Config cfg;
  if (!doc.is_object()) throw ConfigError("config.json: nội dung không phải đối tượng JSON");
  if (auto it = doc.find("settings"); it != doc.end())
    cfg.settings = read_settings(*it, strictness,
                                 accounts == AccountsPart::tolerated ? &cfg.accounts_refused : nullptr,
                                 &cfg.stored_accounts);
  if (auto it = doc.find("cameras"); it != doc.end()) {
    if (!it->is_array()) throw ConfigError("config.json: \"cameras\" không phải danh sách", "cameras");
    for (const auto& e : *it) cfg.cameras.push_back(std::make_shared<Camera>(camera_from_json(e, strictness)));
  }
  cfg.cameras = sorted_by_number(std::move(cfg.cameras));
  return cfg;
}

std::optional<ConfigError> validate(const Json& doc, Strictness strictness) {
  try {
    Config::from_json(doc, strictness);
  } catch (const ConfigError& e) {
    return e;
  }
  return std::nullopt;
}

Json Config::to_json() const {
  Json cams = Json::array();
  for (const auto& c : sorted_by_number(cameras)) cams.push_back(config::to_json(*c));
  Json doc = Json::object();
  doc["version"] = 1;
  doc["settings"] = config::to_json(settings);
  if (accounts_refused) {
    // The accounts part goes back as the file held it (a member it lacked stays absent).
    Json& s = doc["settings"];
    for (const char* key : ACCOUNT_KEYS) {
      if (auto it = stored_accounts.find(key); it != stored_accounts.end())
        s[key] = *it;
      else
        s.erase(key);
    }
  }
  doc["cameras"] = std::move(cams);
  return doc;
}

// The file is replaced by one rename of a fully written, fsynced temporary sibling with a unique
// name, so a reader (or another process saving at the same moment) only ever sees a whole old or
// a whole new config.json. Mode 0600: the file holds the password tokens.
void Config::save(const QString& path) const {
  const QString file = path.isEmpty() ? paths::config_file() : path;
  const std::string text = jsonio::dump(to_json(), 2);
  fileio::AtomicOptions opts;
  opts.mode = 0600;
  opts.sync_file = true;
  fileio::write_atomic(file, text, opts, fileio::tmp_sibling(file));
}

std::shared_ptr<Camera> Config::camera(int number) const {
  for (const auto& c : cameras)
    if (c->number == number) return c;
  return nullptr;
}

std::vector<int> Config::free_numbers() const {
  std::vector<bool> used(MAX_CAMERAS + 1, false);
  for (const auto& c : cameras)
    if (c->number >= 1 && c->number <= MAX_CAMERAS) used[static_cast<size_t>(c->number)] = true;
  std::vector<int> out;
  for (int n = 1; n <= MAX_CAMERAS; ++n)
    if (!used[static_cast<size_t>(n)]) out.push_back(n);
  return out;
}

void Config::upsert(std::shared_ptr<Camera> cam, std::optional<int> old_number) {
  const int key = old_number.value_or(cam->number);
  const int num = cam->number;
  std::erase_if(cameras, [&](const auto& c) { return c->number == key || c->number == num; });
  cameras.push_back(std::move(cam));
  cameras = sorted_by_number(std::move(cameras));
}

void Config::remove(int number) {
  std::erase_if(cameras, [&](const auto& c) { return c->number == number; });
}

Config Config::clone() const {
  Config copy;
  copy.settings = settings;
  copy.accounts_refused = accounts_refused;
  copy.stored_accounts = stored_accounts;
  copy.cameras.reserve(cameras.size());
  for (const auto& c : cameras) copy.cameras.push_back(std::make_shared<Camera>(*c));
  return copy;
}

ConnKind conn_kind(const QString& stored) {
  if (stored == CONN_ONVIF) return ConnKind::onvif;
  if (stored == CONN_NVR) return ConnKind::nvr;
  if (stored == CONN_AGENTDVR) return ConnKind::agentdvr;
  if (stored == CONN_CUSTOM) return ConnKind::custom;
  return ConnKind::rtsp;
}

RecordMode record_mode(const QString& stored) {
  return stored == QStringLiteral("smart") ? RecordMode::smart : RecordMode::continuous;
}

MotionSource motion_source(const QString& stored) {
  if (stored == QStringLiteral("onvif")) return MotionSource::onvif;
  if (stored == QStringLiteral("software")) return MotionSource::software;
  return MotionSource::automatic;
}

}  // namespace korvessa::config
