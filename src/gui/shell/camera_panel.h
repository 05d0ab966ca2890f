#pragma once

#include <QFrame>
#include <memory>
#include <optional>
#include <vector>

#include "core/ipc/status_file.h"
#include "core/model/config.h"
#include "gui/shell/commands.h"

class QTreeWidget;
class QVBoxLayout;

// The side panel: the camera list (rows updated in place while the cameras stay the same, so the
// current row and the scroll position survive a refresh) and the buttons of the camera commands.
// It only tells what the operator picked; the window decides what follows. GUI thread only.
namespace korvessa::gui {

class CameraPanel : public QFrame {
  Q_OBJECT

 public:
  explicit CameraPanel(QWidget* parent = nullptr);

  QTreeWidget* tree() const { return tree_; }
  // Puts `w` below the buttons (the PTZ panel).
  void add_below(QWidget* w);

  // One row per camera, in order, with the service's states.
  void show_cameras(const std::vector<std::shared_ptr<config::Camera>>& cams,
                    const recorder_status::Status& states);
  // The camera of the current row, if any.
  std::optional<int> current_number() const;
  // Makes the camera's row current (nothing when it has none).
  void select(int number);

 signals:
  void camera_clicked(int number);
  void camera_activated(int number);  // double click
  void command_requested(korvessa::gui::Command command);

 private:
  QTreeWidget* tree_;
  QVBoxLayout* box_;
};

}  // namespace korvessa::gui
