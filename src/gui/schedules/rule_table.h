#pragma once

#include <QString>
#include <QWidget>

#include "core/base/jsonio.h"

class QTableWidget;
class QTimeEdit;

namespace korvessa::gui {

// The time-of-day rules of one day type: rows of "Từ", "Đến" and "Mỗi file dài". The end of the
// day ("24:00") shows as 23:59 and 23:59 in the end column reads back as "24:00". The table
// checks nothing against other rows; the schedule dialog does.
class RuleTable : public QWidget {
  Q_OBJECT

 public:
  explicit RuleTable(QWidget* parent = nullptr);

  // Appends a row. An empty start continues from the last row's end (or 00:00) to the end of
  // the day; a length no choice has becomes an extra choice.
  void add_rule(const QString& start = {}, const QString& end = {}, int minutes = 30);
  void remove_selected();
  void set_rules(const jsonio::Json& rules);
  jsonio::Json rules() const;

  // "HH:MM" of an end editor, 23:59 being "24:00".
  static QString time_text(const QTimeEdit* te);

  QTableWidget* table() const { return table_; }

 private:
  QTableWidget* table_ = nullptr;
};

}  // namespace korvessa::gui
