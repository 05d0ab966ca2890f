/*
 * Builds a placeholder settings dialog: three tabs with one label each, and OK and Cancel, which
 * close it as accepted or rejected. The configuration argument is not used, so neither button
 * changes a setting. The tab widget is kept only so that the current tab can be asked for.
 */
#include "gui/settings/settings_standin.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

namespace korvessa::gui {

SettingsDialog::SettingsDialog(config::Config&, QWidget* parent, int tab) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Cài đặt hệ thống"));
  auto* v = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  for (const char* name : {"Chung", "Lưu trữ", "Giao diện"}) {
    auto* page = new QLabel(QStringLiteral("Chưa có trong bản này."), tabs_);
    tabs_->addTab(page, QString::fromUtf8(name));
  }
  // Checked against the real tab count, so another name in the list above widens the range by
  // itself; an index outside it opens the first tab.
  tabs_->setCurrentIndex(tab >= 0 && tab < tabs_->count() ? tab : 0);
  v->addWidget(tabs_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  v->addWidget(buttons);
}

int SettingsDialog::current_tab() const { return tabs_->currentIndex(); }

}  // namespace korvessa::gui
