/*
 * Passes a title built from the camera's display name, and a fixed notice, to the shared
 * placeholder layout.
 */
#include "gui/cameras/encoder_standin.h"

#include "gui/common/placeholder.h"

namespace korvessa::gui {

EncoderDialog::EncoderDialog(const config::Camera& camera, QWidget* parent) : QDialog(parent) {
  lay_out_placeholder(this, QStringLiteral("Cấu hình mã hóa – ") + camera.display_name(),
                      QStringLiteral("Cấu hình mã hóa chưa có trong bản này."));
}

}  // namespace korvessa::gui
