#pragma once

#include <QDialog>

#include "core/base/jsonio.h"

class QLabel;
class QTableWidget;

namespace korvessa::gui {

// "Danh sách ngày lễ": a table of holidays (date, name, yearly) with buttons to add one, to add
// the national holidays of the solar calendar that are missing, and to remove the selected rows.
// Changes nothing outside itself; the opener takes `holidays()` after an accepted run. A list
// that holds one day twice is named in a line under the table and "Xong" is refused until it is
// mended.
class HolidayDialog : public QDialog {
  Q_OBJECT

 public:
  explicit HolidayDialog(const jsonio::Json& holidays, QWidget* parent = nullptr);

  // The rows as holiday records, sorted by date (stable), names trimmed.
  jsonio::Json holidays() const;
  void add(const QString& iso, const QString& name, bool yearly);
  // Appends every national holiday whose month and day no row has yet, dated this year.
  void add_national();
  void remove_selected();

  QTableWidget* table() const { return table_; }
  QLabel* problem() const { return problem_; }
  void accept() override;

 private:
  // The line under the table, from the rows as they are now.
  void check_days();

  QTableWidget* table_ = nullptr;
  QLabel* problem_ = nullptr;
};

}  // namespace korvessa::gui
