#pragma once

#include <QStringList>

class QTableWidget;
class QWidget;

namespace korvessa::gui {

// A table with no rows, the given column headers and no row numbers.
QTableWidget* make_table(const QStringList& headers, QWidget* parent = nullptr);

// Puts `cells` as plain text items into `row`, from the first column on.
void set_row(QTableWidget* table, int row, const QStringList& cells);

}  // namespace korvessa::gui
