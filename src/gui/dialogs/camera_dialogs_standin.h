#pragma once

#include <QDialog>
#include <memory>
#include <optional>
#include <vector>

#include "core/model/config.h"
#include "gui/common/prompt.h"

class QComboBox;
class QLineEdit;
class QSpinBox;

// Least form of the camera dialogs until they are built: one camera by number, name, connection
// kind, address, port, user, password and channel; the network scan finds nothing. Neither
// touches the configuration; the opener stores what `cameras` returns.
namespace korvessa::gui {

class CameraDialog : public QDialog {
  Q_OBJECT

 public:
  CameraDialog(config::Config& config, std::shared_ptr<config::Camera> camera = nullptr,
               std::optional<config::Json> preset = std::nullopt, QWidget* parent = nullptr,
               std::shared_ptr<Prompter> prompter = nullptr);

  // The cameras made when the dialog closed with OK; empty before.
  std::vector<config::Camera> cameras() const { return result_; }

  void accept() override;

  QSpinBox* number_box;
  QLineEdit* name_edit;
  QComboBox* conn_box;
  QLineEdit* host_edit;
  QSpinBox* port_box;
  QLineEdit* user_edit;
  QLineEdit* password_edit;
  QSpinBox* channel_box;

 private:
  config::Config& config_;
  std::shared_ptr<Prompter> prompter_;
  config::Camera draft_;
  std::optional<int> own_number_;
  std::vector<config::Camera> result_;
};

class ScanDialog : public QDialog {
  Q_OBJECT

 public:
  ScanDialog(config::Config& config, QWidget* parent);
  std::vector<config::Camera> cameras() const { return {}; }
};

}  // namespace korvessa::gui
