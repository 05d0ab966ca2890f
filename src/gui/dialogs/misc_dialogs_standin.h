#pragma once

#include <QDialog>
#include <vector>

#include "core/ipc/recorder_ctl.h"
#include "core/model/config.h"

class QListWidget;
class QTabWidget;

// Least forms of the settings, encoder and recording-selection dialogs until those are
// built, with the constructors the main window opens them by.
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

class EncoderDialog : public QDialog {
  Q_OBJECT
 public:
  EncoderDialog(const config::Camera& camera, QWidget* parent);
};

// A check list of every camera (ticked: its recording switch on); "Lưu" writes `record` of every
// row into `config` in place and accepts; "Hủy" writes nothing. Never saves.
class RecordSelectDialog : public QDialog {
  Q_OBJECT
 public:
  RecordSelectDialog(config::Config& config, QWidget* parent = nullptr,
                     const recorder_ctl::CameraStates& states = {});
  QListWidget* list() const { return list_; }
  void accept() override;

 private:
  config::Config& config_;
  QListWidget* list_ = nullptr;
};

}  // namespace korvessa::gui
