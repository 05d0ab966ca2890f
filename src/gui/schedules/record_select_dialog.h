#pragma once

#include <QDialog>
#include <QString>

#include "core/ipc/recorder_ctl.h"
#include "core/model/config.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace korvessa::gui {

// The decisions of the recording-selection list, free of widgets.
namespace record_select {

// The camera's line: its display name and the marks that say whether it is switched off, or,
// when it should record, whether the service's main stream records it (`main_recording`: the
// service reports the camera's main stream as recording).
QString item_text(const config::Camera& cam, bool main_recording);
// True when a line stays visible under the filter text (blanks around it ignored, any case).
bool matches(const QString& item_text, const QString& filter);
// "Ghi hình n / m camera".
QString count_text(int ticked, int total);

}  // namespace record_select

// Ticks which cameras record. The marks are a snapshot of `states` taken at construction. "Lưu"
// writes `record` of every listed camera (hidden ones too) into `config` in place and accepts;
// "Hủy" writes nothing. Never saves: the opener saves on an accepted result. GUI thread.
class RecordSelectDialog : public QDialog {
  Q_OBJECT
 public:
  RecordSelectDialog(config::Config& config, QWidget* parent = nullptr,
                     const recorder_status::Status& states = {});
  void accept() override;

  // Ticks (or unticks) every visible line.
  void set_all(bool on);
  void filter(const QString& text);

  QLineEdit* search() const { return search_; }
  QListWidget* list() const { return list_; }
  QLabel* count() const { return count_; }

 private:
  void update_count();

  config::Config& config_;
  QLineEdit* search_ = nullptr;
  QListWidget* list_ = nullptr;
  QLabel* count_ = nullptr;
};

}  // namespace korvessa::gui
