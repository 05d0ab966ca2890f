#include "gui/common/prompt.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>

namespace korvessa::gui {

namespace {

class QtPrompter final : public Prompter {
 public:
  bool question(QWidget* parent, const QString& title, const QString& text) override {
    return QMessageBox::question(parent, title, text) == QMessageBox::Yes;
  }
  void information(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::information(parent, title, text);
  }
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::warning(parent, title, text);
  }
  std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                  const QString& text) override {
    bool ok = false;
    QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    if (!ok) return std::nullopt;
    return answer;
  }
  QString existing_directory(QWidget* parent, const QString& caption, const QString& start) override {
    return QFileDialog::getExistingDirectory(parent, caption, start);
  }
  void exec_menu(QMenu* menu, const QPoint& pos) override { menu->exec(pos); }
};

}  // namespace

std::shared_ptr<Prompter> qt_prompter() { return std::make_shared<QtPrompter>(); }

}  // namespace korvessa::gui
