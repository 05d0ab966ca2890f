#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace korvessa::gui {

// Lays out a dialog that only tells what it stands for: a wrapped text and Close, or OK and
// Cancel when `ok_cancel`. Returns the layout, so a caller may add rows above the buttons.
inline QVBoxLayout* lay_out_placeholder(QDialog* dlg, const QString& title, const QString& text,
                                        bool ok_cancel = false) {
  dlg->setWindowTitle(title);
  auto* v = new QVBoxLayout(dlg);
  auto* label = new QLabel(text, dlg);
  label->setWordWrap(true);
  v->addWidget(label);
  auto* buttons = new QDialogButtonBox(
      ok_cancel ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel : QDialogButtonBox::Close, dlg);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
  v->addWidget(buttons);
  return v;
}

}  // namespace korvessa::gui
