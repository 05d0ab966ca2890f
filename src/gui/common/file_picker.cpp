#include "gui/common/file_picker.h"

#include <QFileDialog>
#include <QFileInfo>

namespace korvessa::gui {

std::unique_ptr<QFileDialog> make_file_dialog(QWidget* parent, FilePick pick, const QString& caption,
                                              const QString& start, const QString& filter) {
  auto d = std::make_unique<QFileDialog>(parent, caption, QString(), filter);
  const bool save = pick == FilePick::save;
  d->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  d->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  const QFileInfo at(start);
  if (!start.isEmpty() && at.isDir()) {
    d->setDirectory(start);
  } else if (!start.isEmpty()) {
    d->setDirectory(at.absolutePath());
    d->selectFile(at.fileName());
  }
  d->setLabelText(QFileDialog::LookIn, QStringLiteral("Thư mục:"));
  d->setLabelText(QFileDialog::FileName, QStringLiteral("Tên file:"));
  d->setLabelText(QFileDialog::FileType, QStringLiteral("Loại file:"));
  d->setLabelText(QFileDialog::Accept, save ? QStringLiteral("Lưu") : QStringLiteral("Mở"));
  d->setLabelText(QFileDialog::Reject, QStringLiteral("Hủy"));
  return d;
}

QString pick_file(QWidget* parent, FilePick pick, const QString& caption, const QString& start,
                  const QString& filter) {
  std::unique_ptr<QFileDialog> d = make_file_dialog(parent, pick, caption, start, filter);
  if (d->exec() != QDialog::Accepted || d->selectedFiles().isEmpty()) return {};
  return d->selectedFiles().first();
}

}  // namespace korvessa::gui
