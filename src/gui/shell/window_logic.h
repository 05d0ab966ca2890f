#pragma once

#include <QColor>
#include <QDateTime>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/ipc/recorder_ctl.h"
#include "core/model/config.h"

// The main window's decisions as plain functions: meters, the tick's schedule, the camera tree's
// rows, the page label, the merge of what the recording service writes into config.json, export
// stretches, the Agent DVR import plan and the fit of the window into its screen. No widgets.
namespace korvessa::gui::window {

// Rounds to the nearest integer, ties to the even one (74.5 -> 74, 75.5 -> 76).
int round_even(double v);

struct RamUsage {
  int percent = 0;
  double used_gb = 0;   // GiB
  double total_gb = 0;  // GiB
};
// From the text of /proc/meminfo. A missing MemTotal counts as 1 kB, a missing MemAvailable as 0.
// Throws std::runtime_error for a line whose value is not a number.
RamUsage ram_usage_from(const QString& meminfo);
// Reads /proc/meminfo; throws when it cannot be read.
RamUsage ram_usage();

// (idle, total) clock ticks from the first line of /proc/stat ("cpu  u n s idle iowait ...").
std::pair<long long, long long> cpu_times_from(const QString& stat_text);

// CPU use between two readings of /proc/stat (or of `source`, which tests give).
class CpuMeter {
 public:
  explicit CpuMeter(std::function<QString()> source = {});
  // Percent busy since the previous call (or construction); 0 when no tick passed.
  int percent();
  std::pair<long long, long long> prev;

 private:
  std::pair<long long, long long> read() const;
  std::function<QString()> source_;
};

// "" below 75, "warn" from 75, "error" from 90.
QString load_state(int percent);

// The slower duties of tick number `count` (the first tick is 1).
struct TickDuties {
  bool service_state = false;  // every 3rd tick from the first
  bool addresses = false;      // every 5th tick
  bool storage = false;        // ticks 2, 62, 122, ...
  bool operator==(const TickDuties&) const = default;
};
TickDuties tick_duties(int count);

// One row of the camera tree.
enum class RowColour { normal, recording, disabled };
struct TreeRow {
  int number = 0;
  QString text;
  QString tooltip;
  RowColour colour = RowColour::normal;
  bool operator==(const TreeRow&) const = default;
};
TreeRow tree_row(const config::Camera& cam, const recorder_status::Status& states);
QColor row_colour(RowColour c);  // invalid QColor for normal

// " 2/5 " and "CAM05 – CAM08" for page 2 of 5 with 4 tiles a page.
QString page_text(int page, int total);
QString page_tooltip(int page, int layout_n);

// "CAM" and the number with at least two digits.
QString cam_code(int number);

// What the recording service writes into a camera of config.json.
struct ServiceFields {
  QString host, device_id, mac;
  bool operator==(const ServiceFields&) const = default;
};
using KnownFields = std::map<int, ServiceFields>;

// Takes over into `mine` the host, device id and MAC of each camera that `file` holds with the
// same number, but only the fields that the file changed since `known` (what the window last saw
// of the file; a camera it never saw counts as changed), so that an edit made in the window is
// not overwritten with an older value of the file. `known` becomes what `file` holds. Returns the
// notes "CAM03: old → new" of the cameras whose host changed, in the window's camera order.
QStringList merge_service_fields(config::Config& mine, const config::Config& file,
                                 KnownFields& known);
KnownFields service_fields_of(const config::Config& cfg);

// The cameras an export from the menu bar on the live page names: the selected tile's camera, or
// the first four cameras of the configuration.
std::vector<int> menu_export_numbers(std::optional<int> selected,
                                     const std::vector<std::shared_ptr<config::Camera>>& cams);

// Whole seconds (milliseconds cleared).
QDateTime whole_seconds(const QDateTime& t);

// The stretch of a playback tile's export: the timeline selection (seconds from midnight of
// `day`) when there is one, otherwise five minutes either side of the tile's moment (or the
// playback position, or now), the end no later than now. Both with whole seconds.
std::pair<QDateTime, QDateTime> tile_export_stretch(std::optional<std::pair<double, double>> sel,
                                                    QDate day, std::optional<QDateTime> tile_time,
                                                    std::optional<QDateTime> position,
                                                    const QDateTime& now);

// The cameras an Agent DVR import adds: the server's objects whose id no Agent DVR camera of
// `cfg` has as its channel, numbered from the free numbers in order (as many as there are).
std::vector<config::Camera> agentdvr_new_cameras(const config::Config& cfg,
                                                 const std::vector<std::pair<int, QString>>& objects,
                                                 bool* none_new = nullptr);

// The window's new client size on a work area, keeping `frame_extra` (at least 30) pixels for
// the title bar; never larger than the window was.
QSize fit_size(QSize window, QRect area, int frame_extra);

// Administrator checks on the accounts of the settings.
bool has_admin(const config::Json& users);
bool counts_as_admin(const config::Json& users, const std::optional<config::Json>& user);
bool kiosk_locked(const config::Settings& s);

}  // namespace korvessa::gui::window
