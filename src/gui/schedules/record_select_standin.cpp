/*
 * Offers the plain form of the camera check list: lines built once from the configuration and the
 * recorder states, with the ticks written back on accept. It defines the same
 * korvessa::gui::RecordSelectDialog as record_select_dialog.cpp, so one program can link only one
 * of the two. The configuration is kept by reference and must outlive the dialog.
 */
#include "gui/schedules/record_select_standin.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/common/guarded_slot.h"

namespace korvessa::gui {

RecordSelectDialog::RecordSelectDialog(config::Config& config, QWidget* parent,
                                       const recorder_status::Status& states)
    : QDialog(parent), config_(config) {
  setWindowTitle(QStringLiteral("Chọn camera ghi hình"));
  resize(460, 560);
  auto* v = new QVBoxLayout(this);
  list_ = new QListWidget(this);
  for (const auto& cam : config.cameras) {
    QString text = cam->display_name();
    if (!cam->enabled) text += QStringLiteral("  (camera đang tắt)");
    // The recording mark depends on the states knowing a stream for the camera, not on its record
    // switch. It is appended independently of the switched-off mark, so a line can carry both.
    if (states.stream(cam->number))
      text += states.recording(cam->number) ? QStringLiteral("  ⏺ đang ghi")
                                            : QStringLiteral("  – chưa ghi được");
    // Passing list_ to the constructor inserts the item at once and gives the list ownership.
    auto* item = new QListWidgetItem(text, list_);
    item->setData(Qt::UserRole, cam->number);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(cam->record ? Qt::Checked : Qt::Unchecked);
  }
  v->addWidget(list_);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("Lưu"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Hủy"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this,
          guarded_slot("recording choice", this, &RecordSelectDialog::accept));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  v->addWidget(buttons);
}

void RecordSelectDialog::accept() {
  for (int i = 0; i < list_->count(); ++i) {
    const auto* item = list_->item(i);
    // Looks the camera up by the number stored in the item; a number without a camera is skipped.
    if (auto cam = config_.camera(item->data(Qt::UserRole).toInt()))
      cam->record = item->checkState() == Qt::Checked;
  }
  QDialog::accept();
}

}  // namespace korvessa::gui
