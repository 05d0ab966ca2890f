#pragma once

#include <QString>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/base/jsonio.h"

// The configuration model: one Camera per camera, the Settings, and the Config that holds both
// and is stored in config.json. Field order below is the key order in the file.
namespace korvessa::config {

using Json = jsonio::Json;

inline constexpr int MAX_CAMERAS = 256;
// config.json is read only up to this size: a full configuration is a small fraction of it.
inline constexpr std::size_t MAX_FILE_BYTES = 4u << 20;

// config.json holds something that is not a configuration (see Config::load).
struct ConfigError : std::runtime_error {
  explicit ConfigError(const std::string& what, std::string field_key = {})
      : std::runtime_error(what), field(std::move(field_key)) {}
  // The key at fault ("retention_days", "users", "role" ...); empty when the file's shape is.
  std::string field;
};

// How Config::load takes values that do not fit their fields. `lenient`: a mistyped value keeps
// the field's default (with a warning), so one odd value never costs a window the whole file.
// `strict`, for the recording service, which acts on the values (deletes by age, cuts files,
// chooses the disk): a value of the wrong type or out of range rejects the file with a
// ConfigError naming the field, and the last good configuration stays in force.
// The security settings are read strictly in both: a default stands in for nothing there (no
// accounts would make everyone administrator), so a mistyped `users`, account record,
// `require_login`, `lock_fullscreen` or `block_shortcuts`, or a role other than ADMIN and VIEWER
// reject the file, unless the load tolerates the accounts part (AccountsPart). Account names load
// as stored, even two that are one account under accounts::name_key: the rule for names holds for
// the names given next, so no file written before it locks its operators out.
enum class Strictness { lenient, strict };

// What a refused accounts part does to the load. `required`: it rejects the file (whoever grants
// access from the accounts must not start on them). `tolerated`, for the recording service, which
// does not use the accounts: the cameras and the other settings load as usual, the accounts part
// (`users`, `require_login`, `auto_login_user`, `lock_fullscreen`, `block_shortcuts`) is closed
// (no account, login required, no automatic login) and Config::accounts_refused says why.
enum class AccountsPart { required, tolerated };

inline const QString CONN_RTSP = QStringLiteral("rtsp");
inline const QString CONN_ONVIF = QStringLiteral("onvif");
inline const QString CONN_NVR = QStringLiteral("nvr");
inline const QString CONN_AGENTDVR = QStringLiteral("agentdvr");
inline const QString CONN_CUSTOM = QStringLiteral("custom");

// The meanings of the stored camera texts above and below; decisions go by these, the file keeps
// the texts. A text the program does not know parses to the default (rtsp, continuous, automatic).
enum class ConnKind { rtsp, onvif, nvr, agentdvr, custom };
enum class RecordMode { continuous, smart };
enum class MotionSource { automatic, onvif, software };
ConnKind conn_kind(const QString& stored);
RecordMode record_mode(const QString& stored);
MotionSource motion_source(const QString& stored);

// Connection kind and its Vietnamese label, in the order the camera dialog offers them.
const std::vector<std::pair<QString, QString>>& CONN_LABELS();

// The user's home joined with "DVR_Recordings" / "Pictures/Korvessa", from the home as it is
// now (a test's temporary home is never mixed up with an earlier one's).
QString default_recordings_dir();
QString default_snapshot_dir();

struct Camera {
  int number = 0;
  QString name;
  QString brand = QStringLiteral("imou");
  QString conn = CONN_RTSP;
  QString host;
  int port = 554;
  QString username = QStringLiteral("admin");
  QString password_enc;
  int channel = 1;
  QString main_url;
  QString sub_url;
  int onvif_port = 80;
  bool enabled = true;
  bool record = true;
  QString schedule_id;
  QString storage_id;
  QString device_id;
  QString mac;
  bool motion_events = true;
  QString motion_source = QStringLiteral("auto");
  int motion_sensitivity = 6;
  QString record_mode = QStringLiteral("continuous");

  Camera() = default;
  explicit Camera(int n) : number(n) {}

  ConnKind conn_kind() const { return config::conn_kind(conn); }
  RecordMode mode() const { return config::record_mode(record_mode); }
  MotionSource motion_choice() const { return config::motion_source(motion_source); }

  // "CAM" and the number zero-padded to at least two digits (CAM01, CAM100).
  QString code() const;
  // code, then " - " and the name when the name is not empty.
  QString display_name() const;
  // The clear password, through the cipher; empty when none is stored. A token that does not
  // decrypt under the current key (or with no key at all) throws crypto::CryptoError naming the
  // camera and the key file (logged once per camera and token, without the token): a camera is
  // never called with no password in place of one that cannot be read. Throws what
  // crypto::decrypt throws (key file unreadable or invalid).
  QString password() const;
  // Stores the token of `plain` (empty text for an empty password). Throws as crypto::encrypt.
  void set_password(const QString& plain);

  bool operator==(const Camera&) const = default;
};

struct Settings {
  QString app_name = QStringLiteral("Korvessa");
  int layout = 4;
  bool show_time = true;
  bool keep_aspect = true;
  QString recordings_dir = default_recordings_dir();
  int storage_limit_gb = 50;
  int segment_minutes = 30;
  int retention_days = 60;
  int hd_days = 14;
  bool record_sub = true;
  bool hd_cleanup = true;
  bool auto_record = true;
  Json segment_schedules = Json::array();
  std::vector<int> weekend_days{5, 6};
  Json holidays = Json::array();
  bool auto_find_ip = true;
  Json extra_storages = Json::array();
  bool start_fullscreen = false;
  QString snapshot_dir = default_snapshot_dir();
  QString theme = QStringLiteral("modern");
  bool show_brand_bar = true;
  Json users = Json::array();
  bool require_login = false;
  QString auto_login_user;
  bool lock_fullscreen = false;
  bool motion_events = true;
  bool alarm_sound = true;
  int alarm_minutes = 5;
  bool auto_backup = true;
  bool gui_watchdog = true;
  bool bios_power_done = false;
  bool dvr_mode_remind = true;
  bool cam_time_sync = false;
  QString hwdec = QStringLiteral("auto");
  bool block_shortcuts = true;
  int smart_pre = 15;
  int smart_post = 30;
  int smart_keep_hours = 72;
  bool export_burn_time = true;

  bool operator==(const Settings&) const = default;
};

// Cameras are shared pointers: records are compared by identity in places and live tiles keep
// them. clone() deep-copies for dialogs that edit a copy.
class Config {
 public:
  Settings settings;
  std::vector<std::shared_ptr<Camera>> cameras;
  // Set only by a load with AccountsPart::tolerated whose accounts part was refused: the error
  // (its `field` names the key at fault). Never stored.
  std::optional<ConfigError> accounts_refused;
  // With accounts_refused: the members of the accounts part as the file holds them. to_json()
  // and save() write these back in place of the closed values, so a write by the service (a
  // camera's new address) neither loses the operator's accounts nor turns them into none.
  Json stored_accounts = Json::object();

  // Loads `path` (empty = config_file()). A missing file gives the defaults and writes nothing.
  // Cameras come out sorted by number (stable: equal numbers keep file order); unknown members
  // and "version" are ignored. Throws std::system_error when the file cannot be read,
  // jsonio::JsonFileError for a BOM, invalid UTF-8 or invalid JSON, ConfigError when the shape
  // is not a configuration (top level not an object, "settings" not an object, "cameras" not an
  // array or holding a non-object, a camera without an integer "number"). A member whose JSON
  // type does not fit its field keeps the field's default and is logged as a warning.
  // Every camera password that decrypts under the existing key file becomes a known secret of
  // the password mask (secret::remember); loading never creates the key file.
  // With Strictness::strict a mistyped member is a ConfigError too, and so are the values the
  // service cannot act on safely: a camera number outside 1..MAX_CAMERAS, negative days, a file
  // length outside 0..1440 minutes, negative smart margins, an empty recordings folder, and an
  // extra storage location whose id or path is not text.
  // The security settings are checked in both modes (see Strictness).
  static Config load(const QString& path = {}, Strictness strictness = Strictness::lenient,
                     AccountsPart accounts = AccountsPart::required);
  // The same from a parsed document, without the password mask.
  static Config from_json(const Json& doc, Strictness strictness = Strictness::lenient,
                          AccountsPart accounts = AccountsPart::required);
  // Writes the canonical document (version 1, cameras by number, memory order untouched) through
  // a unique temporary sibling named after config.tmp: mode 0600, fsynced, renamed over `path`.
  // Concurrent saves by several processes are safe: the last rename wins, readers see a whole
  // file. Throws std::system_error or jsonio::JsonFileError; `path` is then untouched.
  void save(const QString& path = {}) const;

  // First camera with that number, or nullptr.
  std::shared_ptr<Camera> camera(int number) const;
  // Numbers 1..MAX_CAMERAS that no camera has, ascending.
  std::vector<int> free_numbers() const;
  // Removes every camera numbered `old_number` (or cam->number) or cam->number, appends `cam`,
  // sorts by number.
  void upsert(std::shared_ptr<Camera> cam, std::optional<int> old_number = std::nullopt);
  // Removes every camera with that number.
  void remove(int number);

  // Settings copied, every camera copied into a new record.
  Config clone() const;

  // The document that save() writes.
  Json to_json() const;
};

// Records from/to their JSON objects (field order as declared). Unknown members are ignored,
// missing ones take defaults, mistyped ones take defaults with a warning. camera_from_json throws
// ConfigError for a non-object or a missing or non-integer "number"; settings_from_json for a
// non-object.
Json to_json(const Camera& cam);
Json to_json(const Settings& s);
Camera camera_from_json(const Json& obj, Strictness strictness = Strictness::lenient);
Settings settings_from_json(const Json& obj, Strictness strictness = Strictness::lenient);

namespace detail {
// Tests only: forgets which undecryptable passwords were already warned about, so the warning
// comes again (in the log of the test's own data folder).
void reset_password_warnings();
}  // namespace detail

// What the loader thinks of a parsed config.json, for whoever must judge a file before it takes
// its place (a restore): nullopt when Config::load would take it in `strictness`, else the error
// it would raise, whose `field` names the offending key.
std::optional<ConfigError> validate(const Json& doc, Strictness strictness = Strictness::strict);

}  // namespace korvessa::config
