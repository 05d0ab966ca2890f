#pragma once

#include <QStringList>

class QTableView;
class QTableWidget;
class QWidget;

namespace korvessa::gui {

// A table with no rows, the given column headers and no row numbers.
QTableWidget* make_table(const QStringList& headers, QWidget* parent = nullptr);

// Puts `cells` as plain text items into `row`, from the first column on.
void set_row(QTableWidget* table, int row, const QStringList& cells);

// Every column of `table` as wide as its texts, and the last one also taking whatever room the
// others leave in the view. Unlike Qt's stretched last section it is never squeezed below its
// own texts when the others fill the view: the table scrolls sideways instead. Follows the
// view's size and the model's changes for the table's life.
void fit_columns_and_fill(QTableView* table);

// The width `table` needs to show every column whole without scrolling sideways: the columns'
// widths by their texts, the frame and a vertical scroll bar.
int full_width(QTableView* table);

}  // namespace korvessa::gui
