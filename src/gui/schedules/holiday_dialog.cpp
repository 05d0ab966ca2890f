/*
 * Edits a list of holidays in a table whose cell widgets are the only store of the data. The
 * constructor turns the JSON records into rows through add, and holidays() reads the widgets back
 * into sorted records. check_days runs on that same result after a row is added, removed or
 * changed in date or yearly flag, and keeps the line under the table current. accept relies on
 * that line to decide whether the dialog may close.
 */
#include "gui/schedules/holiday_dialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

#include "gui/common/guarded_slot.h"
#include "gui/schedules/schedule_rules.h"

namespace korvessa::gui {

using jsonio::Json;

namespace {

QString today_iso() { return QDate::currentDate().toString(Qt::ISODate); }

}  // namespace

HolidayDialog::HolidayDialog(const Json& holidays, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Danh sách ngày lễ"));
  resize(520, 420);
  table_ = new QTableWidget(0, 3, this);
  table_->setHorizontalHeaderLabels({QStringLiteral("Ngày"), QStringLiteral("Tên"), QStringLiteral("Lặp lại hằng năm")});
  // The date editor and the yearly header keep their whole width; the name takes the rest.
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  table_->verticalHeader()->hide();
  // Anything but an array leaves the table empty, and entries that are not objects are dropped, so
  // they are also absent from holidays().
  if (holidays.is_array())
    for (const Json& h : holidays) {
      if (!h.is_object()) continue;
      // A record without a date starts at today; a date that is present but unreadable is caught
      // later, in add.
      add(jsonio::member(h, "date") ? jsonio::text(h, "date") : today_iso(), jsonio::text(h, "name"),
          jsonio::flag(h, "yearly"));
    }
  auto* add_btn = new QPushButton(QStringLiteral("＋ Thêm ngày lễ"), this);
  auto* vn_btn = new QPushButton(QStringLiteral("Thêm các ngày lễ Việt Nam (dương lịch)"), this);
  auto* remove_btn = new QPushButton(QStringLiteral("－ Xóa dòng đã chọn"), this);
  connect(add_btn, &QPushButton::clicked, this,
          [this] { guarded("add holiday", [&] { add(today_iso(), {}, false); }); });
  connect(vn_btn, &QPushButton::clicked, this, [this] { guarded("add national holidays", [&] { add_national(); }); });
  connect(remove_btn, &QPushButton::clicked, this, [this] { guarded("remove holidays", [&] { remove_selected(); }); });
  auto* row = new QHBoxLayout;
  row->addWidget(add_btn);
  row->addWidget(vn_btn);
  row->addWidget(remove_btn);
  auto* hint = new QLabel(
      QStringLiteral("Tết Nguyên đán và Giỗ tổ (âm lịch) đổi ngày mỗi năm – thêm từng ngày, không chọn lặp lại."), this);
  hint->setObjectName(QStringLiteral("HintLabel"));
  hint->setWordWrap(true);
  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("ResultLine"));
  problem_->setProperty("state", QStringLiteral("error"));
  // Plain text shows the line literally, so a character such as < in it is not taken as markup.
  problem_->setTextFormat(Qt::PlainText);
  problem_->setWordWrap(true);
  problem_->hide();
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  box->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Xong"));
  box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Hủy"));
  // accept is the override below, so this button passes through the duplicate check before the
  // dialog closes.
  connect(box, &QDialogButtonBox::accepted, this, [this] { guarded("holidays done", [&] { accept(); }); });
  connect(box, &QDialogButtonBox::rejected, this, [this] { guarded("holidays cancelled", [&] { reject(); }); });
  auto* v = new QVBoxLayout(this);
  v->addWidget(table_);
  v->addWidget(problem_);
  v->addLayout(row);
  v->addWidget(hint);
  v->addWidget(box);
  // The rows from the JSON were added while problem_ was still null and so went unchecked; this
  // one call covers them all.
  check_days();
}

// Rebuilds the whole list from the widgets and asks schedule_rules for a repeated day. An empty
// answer means there is none and hides the line. Needs problem_ to exist and all rows to have
// their three cell widgets.
void HolidayDialog::check_days() {
  const QString line = schedule_rules::repeated_holiday(holidays());
  problem_->setText(line);
  problem_->setVisible(!line.isEmpty());
}

void HolidayDialog::accept() {
  check_days();
  // Tests the text rather than isVisible(), which is also false for a child of a window that is
  // not on screen.
  if (!problem_->text().isEmpty()) return;  // the line says which day is listed twice
  QDialog::accept();
}

// Appends one row and hands its three widgets to the table, which owns them from then on. The
// column order, QDateEdit, QLineEdit, QCheckBox, is a contract: add_national and holidays() cast
// the cells to these types without a check.
void HolidayDialog::add(const QString& iso, const QString& name, bool yearly) {
  const int r = table_->rowCount();
  table_->insertRow(r);
  auto* date = new QDateEdit;
  date->setCalendarPopup(true);
  date->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  const QDate d = QDate::fromString(iso, Qt::ISODate);
  // An unreadable date becomes today's, so the row survives and can be corrected by hand.
  date->setDate(d.isValid() ? d : QDate::currentDate());
  table_->setCellWidget(r, 0, date);
  table_->setCellWidget(r, 1, new QLineEdit(name));
  auto* check = new QCheckBox;
  check->setChecked(yearly);
  table_->setCellWidget(r, 2, check);
  // Connected only after the date and the tick are set, so filling the row does not run check_days
  // while it is half built. The name has no connection because editing it does not refresh the
  // line.
  connect(date, &QDateEdit::dateChanged, this, [this] { guarded("holiday date", [&] { check_days(); }); });
  connect(check, &QCheckBox::toggled, this, [this] { guarded("holiday yearly", [&] { check_days(); }); });
  // Null while the constructor is still loading rows, since the label is created after them.
  if (problem_) check_days();
  // A row added while the dialog is up would be measured unstyled (the theme's padding makes the
  // editor wider) until the next showing: take the theme now and measure the columns again.
  for (int c = 0; c < table_->columnCount(); ++c) table_->cellWidget(r, c)->ensurePolished();
  table_->resizeColumnToContents(0);
  table_->resizeColumnToContents(2);
}

// Compares month and day only, ignoring the year and the yearly tick of the existing rows: a row
// for 01/01 of an earlier year already keeps a national holiday on 1 January from being added. The
// days present are collected once, before the first row is added.
void HolidayDialog::add_national() {
  const int year = QDate::currentDate().year();
  std::set<std::pair<int, int>> present;
  for (int r = 0; r < table_->rowCount(); ++r) {
    const QDate d = static_cast<QDateEdit*>(table_->cellWidget(r, 0))->date();
    present.insert({d.month(), d.day()});
  }
  for (const auto& h : schedule_rules::national_holidays())
    if (!present.count({h.month, h.day}))
      add(QDate(year, h.month, h.day).toString(Qt::ISODate), h.name, h.yearly);
}

void HolidayDialog::remove_selected() {
  // Selection is reported per cell, so the set folds several cells of one row into one entry. The
  // descending order matters: removing row 1 before row 3 would shift row 3 to 2, and the wrong
  // row would go.
  std::set<int, std::greater<int>> rows;
  for (const QModelIndex& i : table_->selectionModel()->selectedIndexes()) rows.insert(i.row());
  for (int r : rows) table_->removeRow(r);
  // removeRow does not trigger the editors' change signals, so the line has to be refreshed here.
  check_days();
}

// Reads the current widget state on each call and changes nothing. Dates leave in ISO form,
// whatever format the editor displays: 02/09/2025 on screen becomes 2025-09-02.
Json HolidayDialog::holidays() const {
  Json out = Json::array();
  for (int r = 0; r < table_->rowCount(); ++r) {
    Json h = Json::object();
    h["date"] = static_cast<QDateEdit*>(table_->cellWidget(r, 0))->date().toString(Qt::ISODate).toStdString();
    h["name"] = static_cast<QLineEdit*>(table_->cellWidget(r, 1))->text().trimmed().toStdString();
    h["yearly"] = static_cast<QCheckBox*>(table_->cellWidget(r, 2))->isChecked();
    out.push_back(std::move(h));
  }
  return schedule_rules::sorted_holidays(std::move(out));
}

}  // namespace korvessa::gui
