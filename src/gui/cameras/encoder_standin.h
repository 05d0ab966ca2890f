#pragma once

#include <QDialog>

#include "core/model/config.h"

// Least form of the encoder dialog until it is built, with the constructor the main window
// opens it by.
namespace korvessa::gui {

class EncoderDialog : public QDialog {
  Q_OBJECT
 public:
  EncoderDialog(const config::Camera& camera, QWidget* parent);
};

}  // namespace korvessa::gui
