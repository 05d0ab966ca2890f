#pragma once

#include <QDialog>

#include "core/model/config.h"

class QTabWidget;

// Least form of the settings dialog until it is built, with the constructor the main window
// opens it by.
namespace korvessa::gui {

// The three tabs "Chung", "Lưu trữ", "Giao diện" (tab 0..2), not yet filled; OK changes nothing.
class SettingsDialog : public QDialog {
  Q_OBJECT
 public:
  SettingsDialog(config::Config& config, QWidget* parent, int tab = 0);
  int current_tab() const;

 private:
  QTabWidget* tabs_ = nullptr;
};

}  // namespace korvessa::gui
