#pragma once

#include <QGroupBox>

#include "core/devices/encoder.h"
#include "core/devices/encoder_advice.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;

namespace korvessa::gui {

// One stream's encoder settings: what the camera uses now, the codecs, sizes and ranges it
// allows, and the disk space a day the chosen ceiling implies. Never talks to the camera; the
// dialog sends values() of a changed box.
class StreamBox : public QGroupBox {
  Q_OBJECT
 public:
  StreamBox(const QString& title, onvif::EncoderConfig cfg, onvif::EncoderOptions opts, QWidget* parent);

  const onvif::EncoderConfig& cfg() const { return cfg_; }
  // The space-saving values (H.265 where offered, 15 fps, the recommended ceiling, VBR); sends
  // nothing.
  void apply_saving_preset();
  // The values shown differ from what the camera reported.
  bool changed() const { return onvif::settings_changed(cfg_, values()); }
  onvif::EncoderSettings values() const;

  QComboBox* encoding() const { return encoding_; }
  QComboBox* resolution() const { return resolution_; }
  QSpinBox* fps() const { return fps_; }
  QSpinBox* bitrate() const { return bitrate_; }
  QSpinBox* gov() const { return gov_; }
  QCheckBox* vbr() const { return vbr_; }
  QLabel* estimate() const { return estimate_; }

 private:
  void fill_resolutions();
  void update_estimate();

  onvif::EncoderConfig cfg_;
  onvif::EncoderOptions opts_;
  QComboBox* encoding_ = nullptr;
  QComboBox* resolution_ = nullptr;
  QSpinBox* fps_ = nullptr;
  QSpinBox* bitrate_ = nullptr;
  QSpinBox* gov_ = nullptr;
  QCheckBox* vbr_ = nullptr;
  QLabel* estimate_ = nullptr;
};

}  // namespace korvessa::gui
