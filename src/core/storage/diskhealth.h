#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/base/jsonio.h"
#include "core/ipc/status_file.h"
#include "core/model/config.h"

// Drive health graded from SMART data read through UDisks2 (`busctl` on the system bus): the
// drive record, the scan, the grading, the check that keeps the report, state and history files,
// and the drive self-test. No privilege is needed for reading.
//
// Files in the data folder: `diskhealth.json` (the report: "updated", "drives" in the record's
// dictionary form, "missing", and "scan_error" when the last scan failed), `diskhealth/state.json`
// (every internal drive ever seen, with the base values of its first readings) and
// `diskhealth/history.jsonl` (one line per drive and day). The report and the state are replaced
// whole by a rename; the service and the application share them without a lock.
//
// Threads: every function may run on any thread; scan, check and start_selftest block on
// `busctl` (up to 15 s per call, 120 s for the self-test request), so never on the GUI thread.
namespace korvessa::diskhealth {

inline constexpr int CHECK_INTERVAL = 1800;   // seconds between two checks of the recording service
inline constexpr long long OLD_HOURS = 43800;  // five years of power-on time
inline constexpr double BUSCTL_TIMEOUT = 15.0;
inline constexpr double SELFTEST_TIMEOUT = 120.0;

inline const QString OK = QStringLiteral("ok");
inline const QString WARN = QStringLiteral("warn");
inline const QString BAD = QStringLiteral("bad");
inline const QString UNKNOWN = QStringLiteral("unknown");
inline const QString USB_BUS = QStringLiteral("usb");
inline const QString SYSTEM_ROLE = QStringLiteral("Hệ thống");

// The four levels in the order ok, warn, bad, unknown, and their labels.
const std::vector<QString>& LEVELS();
const std::map<QString, QString>& LEVEL_LABELS();
// The label of a level value; the unknown level's label for any other text.
QString level_label(const QString& level);

// One drive as the scan saw it and the grading judged it. Plain value.
struct DriveHealth {
  // Identity in the state file and in every reference to a drive: the serial, else the drive's
  // WWN, else its UDisks2 object path, so two drives without a serial are never one drive.
  QString key;
  QString model;  // trimmed; "Ổ không tên" when the drive names none
  QString serial;
  long long size = 0;  // bytes
  bool rotational = false;
  QString bus;          // "usb" for drives on USB, empty for internal ones
  QStringList devices;  // block devices, sorted
  QStringList mounts;   // mount points, sorted, without repeats
  QString role;         // "Hệ thống", the name of the location on it, or empty
  bool smart = false;   // SMART data read (enabled and updated at least once)
  bool failing = false;
  std::optional<double> temp_c;
  std::optional<long long> power_on_hours;
  std::optional<long long> reallocated;
  std::optional<long long> pending;
  std::optional<long long> uncorrectable;
  std::optional<long long> crc_errors;
  long long attrs_failing = 0;
  long long attrs_failed_past = 0;
  QString selftest;
  long long selftest_remaining = 0;
  QString level = UNKNOWN;
  QStringList reasons;
  // Readings the drive gave that cannot be true or tell nothing (set aside as unknown, see
  // set_aside_impossible; a text, a fraction of a count, a number past a double's range), and an
  // attribute its table gives twice, one Vietnamese note each; grading lists them after the
  // reasons, and they grade nothing.
  QStringList notes;

  // "model (serial)", or the model alone without a serial.
  QString label() const;
  // The report's dictionary: the 23 fields in declared order, absent readings as null.
  jsonio::Json to_json() const;
};

// The readings of a drive's first sighting that later damage is compared with.
struct BaseValues {
  std::optional<long long> reallocated;
  std::optional<long long> crc_errors;
};

// Readings no drive can have: a negative count of an attribute row (UDisks2 hands raw values on
// as signed numbers, so a count of 2^64-1 arrives as -1), a sector count above the drive's own
// number of sectors (`size` / 512, when known), more than MAX_ATTRIBUTES failing attributes, a
// temperature outside 0..150 °C or not finite, a power-on time past MAX_HOURS. Each is made
// absent (unknown; an attribute count 0) and noted in `d.notes` once.
inline constexpr long long MAX_HOURS = 100LL * 8760;
inline constexpr long long MAX_ATTRIBUTES = 255;
void set_aside_impossible(DriveHealth& d);
// Notes once that `what` is not known, and why: "Không rõ <what> (<why>)", `why` by default the
// drive having given an invalid value.
void note_unknown(DriveHealth& d, const QString& what, const QString& why = {});

// Grades `d` in place (level and reasons; impossible readings are set aside first, and their
// notes follow the reasons without grading). Without base values no growth is judged.
void assess(DriveHealth& d, const std::optional<BaseValues>& base = std::nullopt);

// The drive list could not be read: busctl missing, the UDisks2 service down or refusing, the
// time-out, or an answer that is no object list. Never the same as "no drives".
struct ScanFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One `busctl --system --json=short <args>` call: its parsed output, or nullopt on any failure
// (not found, non-zero exit, time-out, empty or non-JSON output).
std::optional<jsonio::Json> busctl(const std::vector<std::string>& args,
                                   double timeout_seconds = BUSCTL_TIMEOUT);

// The role of a drive with these mount points: "Hệ thống" when "/" is among them, else the name
// of the first location (main first) whose folder lies on one of them, else empty.
QString role_of(const QStringList& mounts, const config::Settings* settings);

// Every attached drive except loop and optical devices, the system drive first, then drives
// holding a location, then the rest, each group by its device names. Throws ScanFailed.
std::vector<DriveHealth> scan(const config::Settings* settings, bool with_attributes = true);

// Asks the ATA drive with this key to start a self-test of `kind`. Empty on success, else the
// operator's error text. Throws process::SpawnError when busctl cannot start.
QString start_selftest(const QString& drive_key, const QString& kind = QStringLiteral("short"));

// --- the check and its files ---

QString report_file();  // <data folder>/diskhealth.json
QString state_file();   // <data folder>/diskhealth/state.json (the folder is made)
QString history_file();

// The stored report; an empty object when the file is missing or cannot be read or parsed.
jsonio::Json load_report();

// Scans (unless `drives` is given), grades every drive against its base values, updates the
// state, writes the report and appends today's history lines; returns the report. When the scan
// fails, the last report and the state stay as they were except for the report's "scan_error",
// and no drive is judged missing. Other failures reach the caller.
jsonio::Json check(const config::Settings& settings, const std::optional<QDateTime>& now = std::nullopt,
                   const std::vector<DriveHealth>* drives = nullptr);

// The alerts a report raises, in one text whoever shows them (the service in its status file, the
// application while no service runs), so switching the service off and on neither re-rings an
// alarm nor ends a snooze: each internal drive graded warn or bad, each missing drive, and a scan
// that failed after drives had been seen. USB drives raise none.
struct DriveAlert {
  recorder_status::AlertLevel level = recorder_status::AlertLevel::bad;
  QString text;
  bool operator==(const DriveAlert&) const = default;
};
std::vector<DriveAlert> drive_alerts(const jsonio::Json& report);

// Forgets a remembered drive, so it is no longer reported missing.
void forget(const QString& key);

}  // namespace korvessa::diskhealth
