#include "gui/common/tables.h"

#include <QEvent>
#include <QHeaderView>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>

#include "gui/common/guarded_slot.h"

namespace korvessa::gui {

QTableWidget* make_table(const QStringList& headers, QWidget* parent) {
  auto* table = new QTableWidget(0, int(headers.size()), parent);
  table->setHorizontalHeaderLabels(headers);
  table->verticalHeader()->setVisible(false);
  return table;
}

void set_row(QTableWidget* table, int row, const QStringList& cells) {
  for (int c = 0; c < cells.size(); ++c) table->setItem(row, c, new QTableWidgetItem(cells[c]));
}

namespace {

int column_need(QTableView* table, int column) {
  return std::max(table->horizontalHeader()->sectionSizeHint(column),
                  static_cast<QAbstractItemView*>(table)->sizeHintForColumn(column));
}

// Sets the last column's width from the view's width; lives as a child of the table.
class LastColumnFill : public QObject {
 public:
  explicit LastColumnFill(QTableView* table) : QObject(table), table_(table) {
    table->viewport()->installEventFilter(this);
  }

  void refit() {
    QHeaderView* h = table_->horizontalHeader();
    const int last = h->count() - 1;
    if (last < 0) return;
    int others = 0;
    for (int c = 0; c < last; ++c)
      if (!h->isSectionHidden(c)) others += h->sectionSize(c);
    const int width = std::max(column_need(table_, last), table_->viewport()->width() - others);
    if (h->sectionSize(last) != width) h->resizeSection(last, width);
  }

  // Several changes in one turn of the event loop are measured once, after the header has
  // sized the other columns.
  void later() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
      guarded("table: last column", [this] {
        pending_ = false;
        refit();
      });
    });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) later();
    return QObject::eventFilter(watched, event);
  }

 private:
  QTableView* table_;
  bool pending_ = false;
};

}  // namespace

void fit_columns_and_fill(QTableView* table) {
  QHeaderView* h = table->horizontalHeader();
  h->setStretchLastSection(false);
  h->setSectionResizeMode(QHeaderView::ResizeToContents);
  const int last = h->count() - 1;
  if (last >= 0) h->setSectionResizeMode(last, QHeaderView::Fixed);
  auto* fill = new LastColumnFill(table);
  QObject::connect(h, &QHeaderView::sectionResized, fill, [fill, h](int column, int, int) {
    guarded("table: column resized", [&] {
      if (column != h->count() - 1) fill->later();
    });
  });
  if (QAbstractItemModel* m = table->model()) {
    QObject::connect(m, &QAbstractItemModel::modelReset, fill, [fill] { guarded("table: rows changed", [fill] { fill->later(); }); });
    QObject::connect(m, &QAbstractItemModel::layoutChanged, fill, [fill] { guarded("table: rows changed", [fill] { fill->later(); }); });
    QObject::connect(m, &QAbstractItemModel::rowsInserted, fill, [fill] { guarded("table: rows changed", [fill] { fill->later(); }); });
    QObject::connect(m, &QAbstractItemModel::rowsRemoved, fill, [fill] { guarded("table: rows changed", [fill] { fill->later(); }); });
    QObject::connect(m, &QAbstractItemModel::dataChanged, fill, [fill] { guarded("table: rows changed", [fill] { fill->later(); }); });
  }
  fill->later();
}

int full_width(QTableView* table) {
  QHeaderView* h = table->horizontalHeader();
  int width = 2 * table->frameWidth() + table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table);
  if (table->verticalHeader()->isVisible()) width += table->verticalHeader()->sizeHint().width();
  for (int c = 0; c < h->count(); ++c)
    if (!h->isSectionHidden(c)) width += column_need(table, c);
  return width;
}

}  // namespace korvessa::gui
