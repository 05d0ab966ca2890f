#include "gui/common/prompt.h"

#include "gui/common/file_picker.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace korvessa::gui {

namespace {

// Boxes show their text as plain text: a mount point or a disk label may hold "<" and must never
// be read as markup.
int box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons) {
  QMessageBox b(icon, title, text, buttons, parent);
  b.setTextFormat(Qt::PlainText);
  return b.exec();
}

class QtPrompter final : public Prompter {
 public:
  bool question(QWidget* parent, const QString& title, const QString& text) override {
    return box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  }
  void information(QWidget* parent, const QString& title, const QString& text) override {
    box(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
  }
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
  }
  void warning_in_front(const QString& title, const QString& text) override {
    QMessageBox b(QMessageBox::Warning, title, text, QMessageBox::Ok);
    b.setTextFormat(Qt::PlainText);
    // Above other windows, full-screen ones included, where the window manager keeps layers;
    // without one, the window mapped last stands in front, and it is this one.
    b.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    b.show();
    b.raise();
    b.activateWindow();
    b.exec();
  }
  int choose(QWidget* parent, const QString& title, const QString& text,
             const std::vector<QString>& buttons, int reject_index) override {
    QMessageBox b(parent);
    b.setWindowTitle(title);
    b.setText(text);
    b.setTextFormat(Qt::PlainText);
    b.setIcon(QMessageBox::NoIcon);
    std::vector<QAbstractButton*> made;
    for (int i = 0; i < int(buttons.size()); ++i) {
      // The first is the acceptance, the rejected one the way out, those between destructive.
      const auto role = i == reject_index ? QMessageBox::RejectRole
                        : i == 0          ? QMessageBox::AcceptRole
                                          : QMessageBox::DestructiveRole;
      made.push_back(b.addButton(buttons[size_t(i)], role));
    }
    b.exec();
    for (int i = 0; i < int(made.size()); ++i)
      if (b.clickedButton() == made[size_t(i)]) return i;
    return reject_index;
  }
  std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                  const QString& text) override {
    bool ok = false;
    QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    if (!ok) return std::nullopt;
    return answer;
  }
  QString existing_directory(QWidget* parent, const QString& caption, const QString& start) override {
    return pick_folder(parent, caption, start);
  }
  QString choose_directory(QWidget* parent, const QString& caption, const QString& start,
                           const QList<QUrl>& places) override {
    return pick_folder(parent, caption, start, places);
  }
  QString open_file(QWidget* parent, const QString& caption, const QString& start,
                    const QString& filter) override {
    return pick_file(parent, FilePick::open, caption, start, filter);
  }
  QString save_file(QWidget* parent, const QString& caption, const QString& start,
                    const QString& filter) override {
    return pick_file(parent, FilePick::save, caption, start, filter);
  }
  void exec_menu(QMenu* menu, const QPoint& pos) override { menu->exec(pos); }
};

}  // namespace

std::shared_ptr<Prompter> qt_prompter() { return std::make_shared<QtPrompter>(); }

}  // namespace korvessa::gui
