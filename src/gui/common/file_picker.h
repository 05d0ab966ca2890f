#pragma once

#include <QString>
#include <memory>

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

}  // namespace korvessa::gui
