#pragma once

#include <QDialog>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/model/config.h"
#include "core/storage/locations.h"
#include "gui/common/prompt.h"

class QPushButton;
class QTableWidget;

namespace korvessa::gui {

// The window in which the operator adds, renames and removes extra storage locations and chooses
// the location of every camera, with each location's free space, room, cameras and estimated days.
//
// It edits a working copy (`extras`, `assign`); the configuration it was given changes only on
// "Lưu", and the opener saves the file when exec() reports acceptance. The one effect outside the
// copy is the folder that adding a location creates at once. GUI thread only; the storage report
// of every refresh runs synchronously.
class LocationsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit LocationsDialog(config::Config& config, QWidget* parent = nullptr,
                           std::shared_ptr<Prompter> prompter = nullptr);

  // Text of a number of days for the "Dự kiến lưu" column: "—" for infinity or more than 9999,
  // else the nearest whole number (halves to even) and " ngày".
  static QString days(double n);

  // The working configuration: the live settings with `extras` as extra_storages, and copies of
  // the live cameras carrying the working assignment ("" for the main location). Built afresh on
  // every call.
  config::Config draft() const;
  // locations() of the working configuration, main first.
  std::vector<locations::Location> locs() const;

  const config::Json& extras() const { return extras_; }
  // Camera number -> location id; the main location is always MAIN_ID here.
  const std::map<int, QString>& assign() const { return assign_; }
  QTableWidget* loc_table() const { return loc_table_; }
  QTableWidget* cam_table() const { return cam_table_; }
  QPushButton* add_btn() const { return add_btn_; }

  // Rebuilds both tables from the working copy with a fresh storage report. A file-system error of
  // the report leaves placeholders; any other error reaches the caller.
  void refresh();
  // After a camera's combo box changed: reads the combo boxes, rebuilds on the next loop pass.
  void refresh_later();
  // Reads the camera table's combo boxes back into `assign`.
  void collect_assign();
  // Index in `extras` of the selected extra location; nullopt when none is selected or it has no
  // entry; for the main location after an information box.
  std::optional<size_t> selected_extra();
  void rename();
  // Writes `extras` and the assignment into the live configuration and accepts.
  void save();

  // The add menu under add_btn: mounted partitions of non-system disks as "<mount>/DVR", unless
  // that folder is already a location, then "Chọn thư mục khác…".
  void add_menu();
  // Asks about unsuited file systems, creates the folder, appends the location, refreshes.
  void add(const QString& path, const QString& name, const QString& fstype = {});
  void add_folder();
  void remove();

 private:
  void build();
  void fill_cameras(const std::vector<locations::Location>& locs);

  config::Config& config_;
  std::shared_ptr<Prompter> prompter_;
  config::Json extras_;
  std::map<int, QString> assign_;
  QTableWidget* loc_table_ = nullptr;
  QPushButton* add_btn_ = nullptr;
  QTableWidget* cam_table_ = nullptr;
};

}  // namespace korvessa::gui
