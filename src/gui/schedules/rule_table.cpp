/*
 * Edits recording rules as rows of start time, end time and file length, converting between JSON
 * and cell widgets. set_rules and the add button both build rows through add_rule, and rules()
 * reads them back, so the widgets are the only state. The end of the day needs special care on the
 * way in and out: a time editor cannot hold 24:00, so 23:59 stands for it in the end column.
 */
#include "gui/schedules/rule_table.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <set>

#include "gui/common/guarded_slot.h"
#include "gui/schedules/schedule_rules.h"

namespace korvessa::gui {

namespace {

using Json = jsonio::Json;

// A time editor for "HH:MM"; "24:00" shows as 23:59. A text that does not read as a time of
// day (a hand-edited file) shows as 00:00.
QTimeEdit* time_editor(const QString& text) {
  auto* te = new QTimeEdit;
  te->setDisplayFormat(QStringLiteral("HH:mm"));
  if (text == QLatin1String("24:00")) {
    // QTime ends at 23:59:59.999, so 24:00 needs this substitute; time_text turns it back.
    te->setTime(QTime(23, 59));
    te->setProperty("is24", true);
    return te;
  }
  const QStringList parts = text.split(QLatin1Char(':'));
  bool ok_h = false, ok_m = false;
  // Without exactly two parts the ok flags stay false and the time falls back to 00:00. "7:5"
  // reads as 07:05, while "25:00" parses as numbers but fails QTime::isValid.
  const int h = parts.size() == 2 ? parts[0].toInt(&ok_h) : 0;
  const int m = parts.size() == 2 ? parts[1].toInt(&ok_m) : 0;
  te->setTime(ok_h && ok_m && QTime::isValid(h, m, 0) ? QTime(h, m) : QTime(0, 0));
  return te;
}

}  // namespace

RuleTable::RuleTable(QWidget* parent) : QWidget(parent) {
  table_ = new QTableWidget(0, 3, this);
  table_->setHorizontalHeaderLabels({QStringLiteral("Từ"), QStringLiteral("Đến"), QStringLiteral("Mỗi file dài")});
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table_->verticalHeader()->hide();
  // Whole rows are selected because remove_selected works on rows.
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setMinimumHeight(190);
  auto* add = new QPushButton(QStringLiteral("＋ Thêm khung giờ"), this);
  auto* remove = new QPushButton(QStringLiteral("－ Xóa dòng đã chọn"), this);
  connect(add, &QPushButton::clicked, this, [this] { guarded("add rule", [&] { add_rule(); }); });
  connect(remove, &QPushButton::clicked, this, [this] { guarded("remove rules", [&] { remove_selected(); }); });
  auto* row = new QHBoxLayout;
  row->addWidget(add);
  row->addWidget(remove);
  row->addStretch(1);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->addWidget(table_);
  v->addLayout(row);
}

// An empty start asks for a row that continues the table: it begins where the last row ends and
// runs to 24:00, replacing any end passed in. After a row 08:00 to 17:30 the new one is 17:30 to
// 24:00; in an empty table it starts at 00:00.
void RuleTable::add_rule(const QString& start_in, const QString& end_in, int minutes) {
  const int r = table_->rowCount();
  QString start = start_in, end = end_in;
  if (start.isEmpty()) {
    start = r > 0 ? static_cast<QTimeEdit*>(table_->cellWidget(r - 1, 1))->time().toString(QStringLiteral("HH:mm"))
                  : QStringLiteral("00:00");
    end = QStringLiteral("24:00");
  }
  table_->insertRow(r);
  table_->setCellWidget(r, 0, time_editor(start));
  table_->setCellWidget(r, 1, time_editor(end));
  auto* combo = new QComboBox;
  combo->setEditable(true);
  for (int m : schedule_rules::MINUTE_CHOICES) combo->addItem(schedule_rules::minute_choice_text(m), m);
  int index = combo->findData(minutes);
  // A length outside the standard choices gets its own entry in this row's combo, so a loaded
  // value such as 37 is shown and returned instead of being replaced.
  if (index < 0) {
    combo->addItem(QString::number(minutes) + QStringLiteral(" phút"), minutes);
    index = combo->count() - 1;
  }
  combo->setCurrentIndex(index);
  table_->setCellWidget(r, 2, combo);
}

void RuleTable::remove_selected() {
  // Highest row first, so that a removal does not shift the indexes still to be removed; the set
  // also merges the cells of one row.
  std::set<int, std::greater<int>> rows;
  for (const QModelIndex& i : table_->selectionModel()->selectedIndexes()) rows.insert(i.row());
  for (int r : rows) table_->removeRow(r);
}

// Replaces the whole table. Input that is not an array leaves it empty, and entries that are not
// objects are skipped.
void RuleTable::set_rules(const Json& rules) {
  table_->setRowCount(0);
  if (!rules.is_array()) return;
  for (const Json& r : rules) {
    if (!r.is_object()) continue;
    const Json* m = jsonio::member(r, "minutes");
    int minutes = 30;
    // Limits the number before the cast, because converting a double outside the range of int is
    // undefined behaviour. A missing or non-numeric value keeps the 30.
    if (m && m->is_number()) minutes = int(std::clamp<double>(m->get<double>(), -1e9, 1e9));
    // A missing start is passed as "00:00" rather than empty, which would make add_rule continue
    // from the previous row.
    add_rule(jsonio::member(r, "start") ? jsonio::text(r, "start") : QStringLiteral("00:00"),
             jsonio::member(r, "end") ? jsonio::text(r, "end") : QStringLiteral("24:00"), minutes);
  }
}

// Used for end times only. An end set to 23:59 by hand is also returned as "24:00", since the two
// look the same in the editor.
QString RuleTable::time_text(const QTimeEdit* te) {
  const QTime t = te->time();
  if (t.hour() == 23 && t.minute() == 59) return QStringLiteral("24:00");
  return t.toString(QStringLiteral("HH:mm"));
}

Json RuleTable::rules() const {
  Json out = Json::array();
  for (int r = 0; r < table_->rowCount(); ++r) {
    const auto* start = static_cast<QTimeEdit*>(table_->cellWidget(r, 0));
    const auto* end = static_cast<QTimeEdit*>(table_->cellWidget(r, 1));
    const auto* combo = static_cast<QComboBox*>(table_->cellWidget(r, 2));
    const QVariant data = combo->currentData();
    long long minutes = 0;
    // Typing into an editable combo leaves the current index and its data on the old choice, so
    // the data counts only while the text still equals that item's. Text confirmed with Enter
    // becomes a new item without data, which the first test catches.
    if (!data.isValid() || combo->currentText() != combo->itemText(combo->currentIndex()))
      minutes = schedule_rules::minutes_from_text(combo->currentText());
    else
      minutes = data.toLongLong();
    // Applies to both sources, so a loaded 0 or negative length comes back as 1.
    minutes = std::clamp<long long>(minutes, 1, schedule_rules::MAX_MINUTES);
    Json rule = Json::object();
    // A start is written as shown: 23:59 stays 23:59 here, unlike in the end column.
    rule["start"] = start->time().toString(QStringLiteral("HH:mm")).toStdString();
    rule["end"] = time_text(end).toStdString();
    rule["minutes"] = minutes;
    out.push_back(std::move(rule));
  }
  return out;
}

}  // namespace korvessa::gui
