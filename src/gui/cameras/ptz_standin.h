#pragma once

#include <QDialog>
#include <QFrame>
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

#include "core/model/config.h"

class QLabel;

// Least form of the PTZ panel, its floating window and its keyboard control until they are
// built: the panel shows which camera it would steer; no camera answers yet, so there is never a
// client and the keyboard filter lets every key pass.
namespace korvessa::gui {

class PtzPanel : public QFrame {
  Q_OBJECT
 public:
  explicit PtzPanel(QWidget* parent = nullptr);
  void set_camera(std::shared_ptr<config::Camera> cam);
  const std::shared_ptr<config::Camera>& camera() const { return cam_; }
  // The PTZ client of the current camera once connected; never in this form.
  void* client() const { return nullptr; }

 private:
  std::shared_ptr<config::Camera> cam_;
  QLabel* title_ = nullptr;
  QLabel* status_ = nullptr;
};

class PtzWindow : public QDialog {
  Q_OBJECT
 public:
  explicit PtzWindow(QWidget* parent = nullptr);
  PtzPanel* panel() const { return panel_; }

 private:
  PtzPanel* panel_ = nullptr;
};

class PtzKeys : public QObject {
  Q_OBJECT
 public:
  PtzKeys(std::function<PtzPanel*()> panel, std::function<bool()> active,
          std::function<std::vector<QWidget*>()> windows, QObject* parent = nullptr);
  bool eventFilter(QObject* watched, QEvent* event) override;

  std::function<PtzPanel*()> panel;
  std::function<bool()> active;
  std::function<std::vector<QWidget*>()> windows;
};

}  // namespace korvessa::gui
