#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

// The pickers for a file to open or to save to. Where the desktop offers its own file chooser
// (a native dialog, the desktop portal) Qt uses it and the desktop speaks the operator's
// language; otherwise Qt draws its own dialog, whose labels and buttons are set here in
// Vietnamese (Debian ships no Vietnamese catalogue of Qt). GUI thread only.
namespace korvessa::gui {

enum class FilePick { open, save };

// The dialog, not shown: titled `caption`, in the folder of `start` with the file of `start`
// selected when it names one, filtered by `filter` (QFileDialog's form). `open` accepts an
// existing file only; `save` asks before replacing one.
std::unique_ptr<QFileDialog> make_file_dialog(QWidget* parent, FilePick pick, const QString& caption,
                                              const QString& start, const QString& filter);

// Runs that dialog modally; the chosen path, empty when cancelled.
QString pick_file(QWidget* parent, FilePick pick, const QString& caption, const QString& start,
                  const QString& filter);

// The dialog for an existing folder, not shown: titled `caption`, starting at `start`, folders
// only. With `places` it is always Qt's own dialog (a desktop's chooser takes no side bar of
// ours) with those places in its side bar; without, the desktop's chooser where it offers one.
// Qt's own names folders in its type line in Vietnamese.
std::unique_ptr<QFileDialog> make_folder_dialog(QWidget* parent, const QString& caption, const QString& start,
                                                const std::optional<QList<QUrl>>& places = std::nullopt);

// Runs that dialog modally; the chosen folder, empty when cancelled.
QString pick_folder(QWidget* parent, const QString& caption, const QString& start,
                    const std::optional<QList<QUrl>>& places = std::nullopt);

}  // namespace korvessa::gui
