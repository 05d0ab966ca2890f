#pragma once

#include <QDialog>

#include "core/base/jsonio.h"

class QTableWidget;

namespace korvessa::gui {

// "Danh sách ngày lễ": a table of holidays (date, name, yearly) with buttons to add one, to add
// the national holidays of the solar calendar that are missing, and to remove the selected rows.
// Changes nothing outside itself; the opener takes `holidays()` after an accepted run.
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

 private:
  QTableWidget* table_ = nullptr;
};

}  // namespace korvessa::gui
