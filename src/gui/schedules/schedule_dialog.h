#pragma once

#include <QDialog>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/jsonio.h"
#include "core/model/config.h"
#include "gui/common/prompt.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QTabWidget;

namespace korvessa::gui {

class RuleTable;

// "Lịch chia file theo khung giờ": named segment schedules with one rule table per day type, the
// cameras that follow each, the weekend days and the holiday list. Works on copies; "Lưu" checks
// every schedule, then writes the schedules, holidays, weekend days and each camera's
// schedule_id into the configuration and accepts. The opener saves the file. Cancel writes
// nothing (only a missing default schedule is added to the live settings when it opens).
class ScheduleDialog : public QDialog {
  Q_OBJECT

 public:
  ScheduleDialog(config::Config& config, QWidget* parent = nullptr, std::shared_ptr<Prompter> prompter = {});

  // How the holiday list is edited: nullopt when cancelled. Runs the holiday dialog modally
  // unless a test replaces it.
  std::function<std::optional<jsonio::Json>(const jsonio::Json& holidays, QWidget* parent)> edit_holidays_with;

  QListWidget* schedule_list() const { return sched_list_; }
  RuleTable* rule_table(const QString& day_type) const { return tables_.at(day_type); }
  QListWidget* camera_list() const { return cam_list_; }
  QLabel* camera_hint() const { return cam_hint_; }
  QLabel* preview() const { return preview_; }
  // Shown when entries of the stored schedule list could not be read and were left out.
  QLabel* skipped_note() const { return skipped_note_; }
  const std::vector<QCheckBox*>& weekend_checks() const { return weekend_checks_; }
  const jsonio::Json& schedules() const { return schedules_; }
  const std::map<int, QString>& camera_schedules() const { return cam_sched_; }

  void new_schedule();
  void rename_schedule();
  void delete_schedule();
  void edit_holidays();
  void save();

 private:
  void fill_list();
  void select(int row);
  void store_current();
  void update_preview();
  std::vector<int> weekend_days() const;

  config::Config& config_;
  std::shared_ptr<Prompter> prompter_;
  jsonio::Json schedules_;
  jsonio::Json holidays_;
  std::map<int, QString> cam_sched_;
  std::optional<int> current_;
  QListWidget* sched_list_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  std::map<QString, RuleTable*> tables_;
  QListWidget* cam_list_ = nullptr;
  QLabel* cam_hint_ = nullptr;
  std::vector<QCheckBox*> weekend_checks_;
  QLabel* preview_ = nullptr;
  QLabel* skipped_note_ = nullptr;
};

}  // namespace korvessa::gui
