#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "core/model/config.h"
#include "core/storage/storage.h"
#include "gui/shell/window_logic.h"

class QLabel;
class QStatusBar;
class QWidget;

// The status bar's permanent labels (storage, disk health, user, CPU, RAM, left to right) and
// what each shows; the window decides when, these only how. GUI thread only.
namespace korvessa::gui {

class StatusLabels : public QObject {
  Q_OBJECT

 public:
  // Makes the labels as children of `parent`; add_to puts them on a status bar.
  explicit StatusLabels(QWidget* parent);
  void add_to(QStatusBar* bar);

  QLabel* storage() const { return storage_; }
  QLabel* disk() const { return disk_; }
  QLabel* user() const { return user_; }
  QLabel* cpu() const { return cpu_; }
  QLabel* ram() const { return ram_; }

  void show_meters(int cpu_percent, const window::RamUsage& ram);
  // Nothing without accounts; the account and its role, or a guest.
  void show_user(const config::Json& users, const std::optional<config::Json>& user);
  void show_storage(const storage::StorageReport& report);
  void show_storage_error(const QString& why);
  // The worst level of the disk-health report's drives; nothing without drives. A drive whose
  // level is no text counts as unknown; entries that cannot be read are logged and named in the
  // tooltip.
  void show_disks(const config::Json& report);

 private:
  QLabel* storage_;
  QLabel* disk_;
  QLabel* user_;
  QLabel* cpu_;
  QLabel* ram_;
  int unreadable_ = 0;  // entries of the last health report that could not be read
};

// The "state" property a label is styled by: set and repolished only when it changed.
void set_state(QWidget* w, const QString& state);

}  // namespace korvessa::gui
