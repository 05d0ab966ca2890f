/*
 * Turns the outage journal into table rows of plain text. The constructor loads the journal,
 * gathers its usable records in reverse order and hands them to build_table(), which formats each
 * through outage_time_text() and outage_duration_text(). Irregular values are tolerated: an
 * unreadable time is shown as written and an unusable duration counts as 0, so one odd record does
 * not hide the others.
 */
#include "gui/storage/outage_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/base/jsonio.h"
#include "core/base/numfmt.h"
#include "core/ipc/outages.h"
#include "gui/common/tables.h"

namespace korvessa::gui {

namespace {

using Json = outages::Json;

const QString DASH = QStringLiteral("—");

// `minutes` as the journal's writer gives it (a number), or a text holding a number; 0 else.
double minutes_of(const Json& entry) {
  auto it = entry.find("minutes");
  if (it == entry.end()) return 0.0;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    bool ok = false;
    // Parsed with a decimal point whatever the system's locale: " 12.5 " gives 12.5, while "12,5"
    // fails and counts as 0.
    const double v = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
    return ok ? v : 0.0;
  }
  return 0.0;
}

// Shows the records in the order given, so the caller decides the sorting. The cells hold finished
// text, and the table keeps no link to the records.
QTableWidget* build_table(const std::vector<Json>& entries, QWidget* parent) {
  auto* table = make_table({QStringLiteral("Ngừng ghi lúc"), QStringLiteral("Ghi lại lúc"),
                            QStringLiteral("Thời gian"), QStringLiteral("Máy bật lúc"),
                            QStringLiteral("Nguyên nhân")},
                           parent);
  table->setObjectName(QStringLiteral("OutageTable"));
  auto* header = table->horizontalHeader();
  // The four short columns fit their contents; the reason, the longest text, takes the remaining
  // width.
  for (int c = 0; c < 4; ++c) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(4, QHeaderView::Stretch);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setRowCount(static_cast<int>(entries.size()));
  for (int r = 0; r < static_cast<int>(entries.size()); ++r) {
    const Json& e = entries[static_cast<std::size_t>(r)];
    const QString boot = jsonio::text(e, "boot");
    set_row(table, r,
            {outage_time_text(jsonio::text(e, "from")), outage_time_text(jsonio::text(e, "to")),
             outage_duration_text(minutes_of(e)), boot.isEmpty() ? DASH : outage_time_text(boot),
             jsonio::text(e, "reason")});
  }
  return table;
}

}  // namespace

// Keeping the original text when parsing fails lets the operator still read a damaged record.
QString outage_time_text(const QString& iso) {
  if (auto t = outages::parse_time(iso, /*allow_zone=*/true))
    return t->toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
  return iso.isEmpty() ? DASH : iso;
}

// The unit is chosen before rounding: 119.6 is below the limit and shows as "120 phút", while 120
// shows as "2.0 giờ" and 150 as "2.5 giờ".
QString outage_duration_text(double minutes) {
  if (minutes < 120) return numfmt::qfixed(minutes, 0) + QStringLiteral(" phút");
  return numfmt::qfixed(minutes / 60.0, 1) + QStringLiteral(" giờ");
}

OutageDialog::OutageDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Nhật ký mất điện / gián đoạn ghi hình"));
  resize(820, 440);

  const Json journal = outages::load();
  // Filled by walking the journal backwards and skipping elements that are not objects, because
  // the fields are looked up by key: [a, 5, b] becomes b, a.
  std::vector<Json> entries;
  // A journal that is not a list of records (never written so by the service) shows as empty.
  if (journal.is_array())
    for (auto it = journal.rbegin(); it != journal.rend(); ++it)
      if (it->is_object()) entries.push_back(*it);

  auto* table = build_table(entries, this);

  auto* hint = new QLabel(this);
  hint->setObjectName(QStringLiteral("HintLabel"));
  hint->setWordWrap(true);
  // Depends on the records kept, not on the journal's length, so a journal without a usable record
  // also gets the "none yet" text above an empty table.
  hint->setText(entries.empty()
                    ? QStringLiteral("Chưa có lần gián đoạn nào.")
                    : QStringLiteral("Ghi lại mỗi khi việc ghi hình bị ngắt từ 2 phút trở lên. "
                                     "\"Mất điện hoặc mất nguồn đột ngột\" = máy tắt không theo quy "
                                     "trình (cúp điện, rút điện). File đang ghi dở lúc đó đã được "
                                     "tự sửa."));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Đóng"));
  // Close is a button with the reject role, so it is this signal, not accepted, that ends the
  // dialog.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table);
  layout->addWidget(hint);
  layout->addWidget(buttons);
}

}  // namespace korvessa::gui
