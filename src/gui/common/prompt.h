#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QPoint;
class QWidget;

namespace korvessa::gui {

// Everything modal the application asks the operator through: message boxes, questions, pickers
// and popup menus. Windows take one at construction and fall back to qt_prompter(); tests hand
// in one that answers by itself, so no test waits on a real modal loop. GUI thread only.
class Prompter {
 public:
  virtual ~Prompter() = default;
  // Standard Yes/No question; true only for Yes.
  virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  // A warning without parent that stands in front of every window, a full-screen one of another
  // process included (said before the program has a window of its own).
  virtual void warning_in_front(const QString& title, const QString& text) { warning(nullptr, title, text); }
  // A box without icon offering `buttons` in this order; returns the index of the one pressed.
  // `reject_index` is the button that Escape and the window's close box stand for.
  virtual int choose(QWidget* parent, const QString& title, const QString& text,
                     const std::vector<QString>& buttons, int reject_index) = 0;
  // One line of text; nullopt when cancelled.
  virtual std::optional<QString> get_text(QWidget* parent, const QString& title,
                                          const QString& label, const QString& text) = 0;
  // A folder; empty when cancelled.
  virtual QString existing_directory(QWidget* parent, const QString& caption,
                                     const QString& start) = 0;
  // A folder chosen in Qt's own file dialog titled `caption`, starting at `start`, with `places`
  // in its side bar; empty when cancelled.
  virtual QString choose_directory(QWidget* parent, const QString& caption, const QString& start,
                                   const QList<QUrl>& places) {
    (void)places;
    return existing_directory(parent, caption, start);
  }
  // A file to open or to save to (`filter` in QFileDialog's form); empty when cancelled.
  virtual QString open_file(QWidget* parent, const QString& caption, const QString& start,
                            const QString& filter) = 0;
  virtual QString save_file(QWidget* parent, const QString& caption, const QString& start,
                            const QString& filter) = 0;
  // Shows the menu modally at `pos` (screen coordinates); the chosen entry is triggered before
  // this returns.
  virtual void exec_menu(QMenu* menu, const QPoint& pos) = 0;
};

// QMessageBox, QInputDialog, QFileDialog and QMenu::exec.
std::shared_ptr<Prompter> qt_prompter();

}  // namespace korvessa::gui
