#pragma once

// Header-only: the support library links core only, and just the GUI test program includes this.

#include <QAction>
#include <QMenu>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

#include "gui/common/prompt.h"

namespace korvessa::testing {

// Answers a window's boxes, pickers and menus from scripted answers and records what it was asked.
class FakePrompter : public gui::Prompter {
 public:
  struct Box {
    QString kind, title, text;
  };
  std::vector<Box> boxes;
  std::deque<bool> questions;                   // answers to question(); none left: No
  std::deque<int> choices;                      // answers to choose(); none left: its reject index
  std::deque<std::optional<QString>> texts;     // answers to get_text(); none left: cancel
  std::vector<QString> text_prefills;
  QString directory;                            // answer to existing_directory(), choose_directory()
  QString file;                                 // answer to open_file() and save_file()
  QList<QUrl> places;                           // the side bar of the last choose_directory()
  QStringList menu_entries;                     // the last menu, "(off) " before disabled entries
  QString menu_choice;                          // the entry to trigger (prefix match); empty: dismiss

  bool question(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"question", title, text});
    bool yes = !questions.empty() && questions.front();
    if (!questions.empty()) questions.pop_front();
    return yes;
  }
  void information(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"information", title, text});
  }
  void warning(QWidget*, const QString& title, const QString& text) override {
    boxes.push_back({"warning", title, text});
  }
  int choose(QWidget*, const QString& title, const QString& text, const std::vector<QString>&,
             int reject_index) override {
    boxes.push_back({"choice", title, text});
    if (choices.empty()) return reject_index;
    int answer = choices.front();
    choices.pop_front();
    return answer;
  }
  std::optional<QString> get_text(QWidget*, const QString& title, const QString& label,
                                  const QString& text) override {
    boxes.push_back({"text", title, label});
    text_prefills.push_back(text);
    if (texts.empty()) return std::nullopt;
    auto answer = texts.front();
    texts.pop_front();
    return answer;
  }
  QString existing_directory(QWidget*, const QString& caption, const QString& start) override {
    boxes.push_back({"directory", caption, start});
    return directory;
  }
  QString choose_directory(QWidget*, const QString& caption, const QString& start,
                           const QList<QUrl>& side) override {
    boxes.push_back({"directory", caption, start});
    places = side;
    return directory;
  }
  QString open_file(QWidget*, const QString& caption, const QString& start, const QString& filter) override {
    boxes.push_back({"open", caption, start + "|" + filter});
    return file;
  }
  QString save_file(QWidget*, const QString& caption, const QString& start, const QString& filter) override {
    boxes.push_back({"save", caption, start + "|" + filter});
    return file;
  }
  void exec_menu(QMenu* menu, const QPoint&) override {
    menu_entries.clear();
    QAction* chosen = nullptr;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) {
        menu_entries << "---";
        continue;
      }
      menu_entries << (a->isEnabled() ? "" : "(off) ") + a->text();
      if (!menu_choice.isEmpty() && a->isEnabled() && a->text().startsWith(menu_choice) && !chosen)
        chosen = a;
    }
    if (chosen) chosen->trigger();
  }
};

}  // namespace korvessa::testing
