#include "gui/common/file_picker.h"

#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QScreen>
#include <QSplitter>
#include <QTreeView>
#include <algorithm>

#include "core/base/numfmt.h"

namespace korvessa::gui {

namespace {

// The size, type and date columns of Qt's own dialog in Vietnamese. Qt takes the type names from
// the MIME database's English comments ("Folder", "Zip archive") and writes dates and sizes in
// the system's locale, which on a shop PC is often the C one ("19 Dec 2025", "12 bytes").
class VietnameseColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || !files || !index.isValid()) return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    switch (index.column()) {
      case 1:
        return files->isDir(source) ? QString() : size_text(files->size(source));
      case 2:
        return type_text(files->fileInfo(source));
      case 3:
        return files->lastModified(source).toString(QStringLiteral("dd/MM/yyyy HH:mm"));
      default:
        return QIdentityProxyModel::data(index, role);
    }
  }

  static QString size_text(qint64 bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" byte");
    const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
      value /= 1024;
      ++unit;
    }
    return numfmt::qfixed(value, 1) + QLatin1Char(' ') + QString::fromLatin1(units[unit]);
  }

  static QString type_text(const QFileInfo& info) {
    if (info.isDir()) return QStringLiteral("Thư mục");
    const QString suffix = info.suffix().toLower();
    if (suffix.isEmpty()) return QStringLiteral("File");
    if (suffix == QLatin1String("krvs-cauhinh")) return QStringLiteral("Cấu hình Korvessa");
    if (suffix == QLatin1String("zip")) return QStringLiteral("File nén ZIP");
    if (suffix == QLatin1String("png")) return QStringLiteral("Ảnh PNG");
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) return QStringLiteral("Ảnh JPEG");
    if (suffix == QLatin1String("bmp") || suffix == QLatin1String("svg") || suffix == QLatin1String("gif"))
      return QStringLiteral("Ảnh ") + suffix.toUpper();
    if (suffix == QLatin1String("mkv") || suffix == QLatin1String("mp4")) return QStringLiteral("Video ") + suffix.toUpper();
    if (suffix == QLatin1String("txt") || suffix == QLatin1String("log")) return QStringLiteral("Văn bản");
    return QStringLiteral("File ") + suffix.toUpper();
  }
};

// Window managers cut a long title at its end, which for a path is the part that matters: the
// middle gives way instead, within the room the title bar has beside its buttons.
QString fitted_title(const QString& caption, int window_width) {
  const QFontMetrics metrics(QGuiApplication::font());
  return metrics.elidedText(caption, Qt::ElideMiddle, std::max(200, window_width - 160));
}

// Qt's own dialog in Vietnamese: its labels and buttons, and the columns of its list.
void speak_vietnamese(QFileDialog& d, const QString& accept) {
  d.setLocale(QLocale(QLocale::Vietnamese, QLocale::Vietnam));
  d.setProxyModel(new VietnameseColumns(&d));
  d.setLabelText(QFileDialog::LookIn, QStringLiteral("Thư mục:"));
  d.setLabelText(QFileDialog::FileName, QStringLiteral("Tên file:"));
  d.setLabelText(QFileDialog::FileType, QStringLiteral("Loại file:"));
  d.setLabelText(QFileDialog::Accept, accept);
  d.setLabelText(QFileDialog::Reject, QStringLiteral("Hủy"));
}

// Room for the columns and the title on a shop PC's screen.
void fit_to_screen(QFileDialog& d, QWidget* parent, const QString& caption) {
  const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
  const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 720);
  d.resize(std::min(900, room.width() - 40), std::min(520, room.height() - 60));
  d.setWindowTitle(fitted_title(caption, d.width()));
  // The Vietnamese texts are longer than the English ones Qt sized its columns and side bar
  // for: the details as wide as their texts, the name taking the rest, the places readable.
  if (auto* view = d.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* h = view->header();
    h->setStretchLastSection(false);
    h->setSectionResizeMode(QHeaderView::ResizeToContents);
    h->setSectionResizeMode(0, QHeaderView::Stretch);
  }
  if (auto* split = d.findChild<QSplitter*>(QStringLiteral("splitter")))
    split->setSizes({170, std::max(300, d.width() - 190)});
}

}  // namespace

std::unique_ptr<QFileDialog> make_file_dialog(QWidget* parent, FilePick pick, const QString& caption,
                                              const QString& start, const QString& filter) {
  auto d = std::make_unique<QFileDialog>(parent, caption, QString(), filter);
  const bool save = pick == FilePick::save;
  d->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  d->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  speak_vietnamese(*d, save ? QStringLiteral("Lưu") : QStringLiteral("Mở"));
  const QFileInfo at(start);
  if (!start.isEmpty() && at.isDir()) {
    d->setDirectory(start);
  } else if (!start.isEmpty()) {
    d->setDirectory(at.absolutePath());
    d->selectFile(at.fileName());
  }
  fit_to_screen(*d, parent, caption);
  return d;
}

QString pick_file(QWidget* parent, FilePick pick, const QString& caption, const QString& start,
                  const QString& filter) {
  std::unique_ptr<QFileDialog> d = make_file_dialog(parent, pick, caption, start, filter);
  if (d->exec() != QDialog::Accepted || d->selectedFiles().isEmpty()) return {};
  return d->selectedFiles().first();
}

std::unique_ptr<QFileDialog> make_folder_dialog(QWidget* parent, const QString& caption, const QString& start,
                                                const std::optional<QList<QUrl>>& places) {
  auto d = std::make_unique<QFileDialog>(parent, caption, start);
  if (places) d->setOption(QFileDialog::DontUseNativeDialog);
  d->setFileMode(QFileDialog::Directory);
  d->setOption(QFileDialog::ShowDirsOnly);
  if (places) d->setSidebarUrls(*places);
  speak_vietnamese(*d, QStringLiteral("Chọn"));
  d->setLabelText(QFileDialog::FileName, QStringLiteral("Tên thư mục:"));
  // In folder mode Qt writes its own English type name into the type line; there is nothing else
  // to pick there.
  if (auto* types = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
    for (int i = 0; i < types->count(); ++i) types->setItemText(i, QStringLiteral("Thư mục"));
  fit_to_screen(*d, parent, caption);
  return d;
}

QString pick_folder(QWidget* parent, const QString& caption, const QString& start,
                    const std::optional<QList<QUrl>>& places) {
  std::unique_ptr<QFileDialog> d = make_folder_dialog(parent, caption, start, places);
  if (d->exec() != QDialog::Accepted || d->selectedFiles().isEmpty()) return {};
  return d->selectedFiles().first();
}

}  // namespace korvessa::gui
