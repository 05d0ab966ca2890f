/*
 * Shows a checkable list of cameras and copies the ticks into the configuration when accepted.
 * Each item carries its camera number, which links the line back to its camera in accept. The
 * search box only hides lines, so their ticks still count and are still written. Tick changes
 * reach the count label through the list's itemChanged signal. The configuration is held by
 * reference and must outlive the dialog.
 */
#include "gui/schedules/record_select_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/common/guarded_slot.h"

namespace korvessa::gui {

namespace record_select {

// The first match decides: a switched-off camera gets only that mark, even if it is set to record.
// A camera not set to record gets its bare name, whatever main_recording says.
QString item_text(const config::Camera& cam, bool main_recording) {
  QString text = cam.display_name();
  if (!cam.enabled) return text + QStringLiteral("  (camera đang tắt)");
  if (!cam.record) return text;
  return text + (main_recording ? QStringLiteral("  ⏺ đang ghi") : QStringLiteral("  – chưa ghi được"));
}

// Searches the whole line, marks included, so the filter " GHI " also finds lines ending in "đang
// ghi". A blank filter matches all lines.
bool matches(const QString& item_text, const QString& filter) {
  const QString t = filter.trimmed().toLower();
  return t.isEmpty() || item_text.toLower().contains(t);
}

QString count_text(int ticked, int total) {
  return QStringLiteral("Ghi hình %1 / %2 camera").arg(ticked).arg(total);
}

}  // namespace record_select

RecordSelectDialog::RecordSelectDialog(config::Config& config, QWidget* parent,
                                       const recorder_status::Status& states)
    : QDialog(parent), config_(config) {
  setWindowTitle(QStringLiteral("Chọn camera ghi hình"));
  resize(460, 560);
  search_ = new QLineEdit;
  search_->setPlaceholderText(QStringLiteral("Lọc theo tên / số camera…"));
  connect(search_, &QLineEdit::textChanged, this,
          [this](const QString& t) { guarded("record filter", [&] { filter(t); }); });
  list_ = new QListWidget;
  for (const auto& cam : config.cameras) {
    auto* item = new QListWidgetItem(record_select::item_text(*cam, states.recording(cam->number)));
    // The number, not the row or the text, identifies the camera when accept writes back.
    item->setData(Qt::UserRole, cam->number);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(cam->record ? Qt::Checked : Qt::Unchecked);
    if (!cam->enabled) item->setForeground(Qt::gray);
    list_->addItem(item);
  }
  // update_count uses count_, which is created further down, so no item may change between this
  // connection and that point.
  connect(list_, &QListWidget::itemChanged, this, [this] { guarded("record count", [&] { update_count(); }); });
  // Lets a double click anywhere on the line flip its tick; the resulting itemChanged refreshes
  // the count.
  connect(list_, &QListWidget::itemDoubleClicked, this, [](QListWidgetItem* item) {
    guarded("record toggle", [&] {
      item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
  });
  auto* row = new QHBoxLayout;
  auto* all = new QPushButton(QStringLiteral("Chọn tất cả"));
  auto* none = new QPushButton(QStringLiteral("Bỏ chọn tất cả"));
  connect(all, &QPushButton::clicked, this, [this] { guarded("record all", [&] { set_all(true); }); });
  connect(none, &QPushButton::clicked, this, [this] { guarded("record none", [&] { set_all(false); }); });
  row->addWidget(all);
  row->addWidget(none);
  row->addStretch(1);
  count_ = new QLabel;
  count_->setObjectName(QStringLiteral("HintLabel"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("Lưu"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Hủy"));
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { guarded("record save", [&] { accept(); }); });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { guarded("record cancel", [&] { reject(); }); });
  auto* intro = new QLabel(QStringLiteral(
      "Tick = camera được ghi hình. Bỏ tick = chỉ xem trực tiếp, không ghi (không tốn dung lượng). Áp dụng "
      "ngay khi bấm Lưu."));
  intro->setWordWrap(true);
  auto* v = new QVBoxLayout(this);
  v->addWidget(intro);
  v->addWidget(search_);
  v->addWidget(list_, 1);
  v->addLayout(row);
  v->addWidget(count_);
  v->addWidget(buttons);
  // Nothing has emitted itemChanged yet, so the first count is set by hand.
  update_count();
}

// Skips lines hidden by the filter, so filtering first and then pressing the button ticks just
// that group. Each line whose state really changes emits itemChanged and so recounts the list.
void RecordSelectDialog::set_all(bool on) {
  for (int i = 0, n = list_->count(); i < n; ++i)
    if (auto* item = list_->item(i); !item->isHidden()) item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

// Sets the hidden flag on each line afresh, so shortening the filter brings lines back. Ticks are
// untouched.
void RecordSelectDialog::filter(const QString& text) {
  for (int i = 0, n = list_->count(); i < n; ++i) {
    auto* item = list_->item(i);
    item->setHidden(!record_select::matches(item->text(), text));
  }
}

void RecordSelectDialog::update_count() {
  int ticked = 0;
  // The comparison adds 1 or 0. Hidden lines are included, so the figure agrees with what accept
  // will write.
  for (int i = 0, n = list_->count(); i < n; ++i) ticked += list_->item(i)->checkState() == Qt::Checked;
  count_->setText(record_select::count_text(ticked, list_->count()));
}

// Writes all ticks first and then closes with the accepted result, so a caller that sees that
// result finds the configuration already updated.
void RecordSelectDialog::accept() {
  for (int i = 0, n = list_->count(); i < n; ++i) {
    const auto* item = list_->item(i);
    // A number the configuration no longer knows yields no camera, and the line is passed over.
    if (auto cam = config_.camera(item->data(Qt::UserRole).toInt())) cam->record = item->checkState() == Qt::Checked;
  }
  QDialog::accept();
}

}  // namespace korvessa::gui
