#pragma once

#include <QDialog>

#include "core/ipc/recorder_ctl.h"
#include "core/model/config.h"

class QListWidget;

// Least form of the recording-selection dialog until it is built.
namespace korvessa::gui {

// A check list of every camera (ticked: its recording switch on); "Lưu" writes `record` of every
// row into `config` in place and accepts; "Hủy" writes nothing. Never saves.
class RecordSelectDialog : public QDialog {
  Q_OBJECT
 public:
  RecordSelectDialog(config::Config& config, QWidget* parent = nullptr,
                     const recorder_status::Status& states = {});
  QListWidget* list() const { return list_; }
  void accept() override;

 private:
  config::Config& config_;
  QListWidget* list_ = nullptr;
};

}  // namespace korvessa::gui
