/*
 * Builds three dialogs: settings tabs that hold only a notice, an encoder placeholder, and a
 * working check list that chooses which cameras record. Only the last one changes anything: its
 * constructor turns each configured camera into a row carrying the camera's number, and its accept
 * looks the cameras up again by that number and writes the ticks back. It keeps a reference to the
 * configuration, which must outlive it.
 */
#include "gui/dialogs/misc_dialogs_standin.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "gui/dialogs/placeholder.h"

namespace korvessa::gui {

SettingsDialog::SettingsDialog(config::Config&, QWidget* parent, int tab) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Cài đặt hệ thống"));
  auto* v = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  for (const char* name : {"Chung", "Lưu trữ", "Giao diện"}) {
    auto* page = new QLabel(QStringLiteral("Chưa có trong bản này."), tabs_);
    tabs_->addTab(page, QString::fromUtf8(name));
  }
  // An index outside the tabs opens the first one: with three tabs, 2 opens the last, while 3 or
  // -1 opens tab 0.
  tabs_->setCurrentIndex(tab >= 0 && tab < tabs_->count() ? tab : 0);
  v->addWidget(tabs_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  v->addWidget(buttons);
}

int SettingsDialog::current_tab() const { return tabs_->currentIndex(); }

EncoderDialog::EncoderDialog(const config::Camera& camera, QWidget* parent) : QDialog(parent) {
  lay_out_placeholder(this, QStringLiteral("Cấu hình mã hóa – ") + camera.display_name(),
                      QStringLiteral("Cấu hình mã hóa chưa có trong bản này."));
}

RecordSelectDialog::RecordSelectDialog(config::Config& config, QWidget* parent,
                                       const recorder_ctl::CameraStates& states)
    : QDialog(parent), config_(config) {
  setWindowTitle(QStringLiteral("Chọn camera ghi hình"));
  resize(460, 560);
  auto* v = new QVBoxLayout(this);
  list_ = new QListWidget(this);
  for (const auto& cam : config.cameras) {
    QString text = cam->display_name();
    if (!cam->enabled) text += QStringLiteral("  (camera đang tắt)");
    // A camera without a reported state gets no recording note. The states are read only here, so
    // the text does not follow later changes.
    if (const auto* st = states.find(QString::number(cam->number)))
      text += st->state == QLatin1String("recording") ? QStringLiteral("  ⏺ đang ghi")
                                                       : QStringLiteral("  – chưa ghi được");
    // Giving the list as parent both appends the row and hands over its ownership.
    auto* item = new QListWidgetItem(text, list_);
    // The key accept finds the camera by, so a row does not depend on its position in the
    // configuration.
    item->setData(Qt::UserRole, cam->number);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(cam->record ? Qt::Checked : Qt::Unchecked);
  }
  v->addWidget(list_);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("Lưu"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("Hủy"), QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &RecordSelectDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  v->addWidget(buttons);
}

void RecordSelectDialog::accept() {
  for (int i = 0; i < list_->count(); ++i) {
    const auto* item = list_->item(i);
    // A number that no longer finds a camera is skipped. The flags are written before the base
    // accept, so handlers of its signals already see them.
    if (auto cam = config_.camera(item->data(Qt::UserRole).toInt()))
      cam->record = item->checkState() == Qt::Checked;
  }
  QDialog::accept();
}

}  // namespace korvessa::gui
