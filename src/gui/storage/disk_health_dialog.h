#pragma once

#include <QDialog>
#include <memory>
#include <vector>

#include "core/base/jsonio.h"
#include "core/model/config.h"
#include "gui/common/prompt.h"
#include "gui/storage/disk_health_view.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace korvessa::gui {

// "Sức khỏe ổ cứng & cảnh báo": the alerts handed in at opening, the last health report as a
// table (drives found, then remembered drives not found), the selected drive's detail line, and
// three actions: check again, a quick self-test of the selected drive, forget a removed drive.
// The check and the self-test request run off the GUI thread; their results come back to the
// dialog only while it lives. Saves nothing.
class DiskHealthDialog : public QDialog {
  Q_OBJECT

 public:
  DiskHealthDialog(const config::Settings& settings, std::vector<disk_health_view::Alert> alerts,
                   QWidget* parent = nullptr, std::shared_ptr<Prompter> prompter = {});

  QTableWidget* table() const { return table_; }
  QLabel* alert_label() const { return alert_label_; }
  QLabel* detail() const { return detail_; }
  QLabel* updated() const { return updated_; }
  QPushButton* scan_button() const { return scan_btn_; }
  QPushButton* test_button() const { return test_btn_; }
  QPushButton* forget_button() const { return forget_btn_; }
  const std::vector<jsonio::Json>& rows() const { return rows_; }

  void show_report(const jsonio::Json& report);
  void rescan();

 private:
  const jsonio::Json* current() const;
  void selected();
  void selftest();
  void forget();

  config::Settings settings_;
  std::vector<disk_health_view::Alert> alerts_;
  std::shared_ptr<Prompter> prompter_;
  std::vector<jsonio::Json> rows_;
  QLabel* alert_label_ = nullptr;
  QTableWidget* table_ = nullptr;
  QLabel* detail_ = nullptr;
  QLabel* updated_ = nullptr;
  QPushButton* scan_btn_ = nullptr;
  QPushButton* test_btn_ = nullptr;
  QPushButton* forget_btn_ = nullptr;
};

}  // namespace korvessa::gui
