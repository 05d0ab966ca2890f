#pragma once

#include <QDialog>
#include <memory>
#include <optional>
#include <vector>

#include "core/devices/camtime.h"
#include "core/devices/encoder_reading.h"
#include "core/model/config.h"
#include "gui/common/prompt.h"

class QCheckBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace korvessa::gui {

class StreamBox;

// One camera's encoder settings (main and sub stream), its own date-time overlay and its clock.
// Reads the camera when opened and after every write; every camera call runs through run_async
// with the dialog as receiver, so a result arriving after the dialog is gone is dropped. Saves
// nothing to the configuration: changes go to the camera, and a switched-off overlay to its
// backup file.
class EncoderDialog : public QDialog {
  Q_OBJECT
 public:
  EncoderDialog(const config::Camera& camera, QWidget* parent = nullptr, std::shared_ptr<Prompter> prompter = {});

  // What the last reading found (for the window's own use and for tests).
  const std::vector<StreamBox*>& boxes() const { return boxes_; }
  bool has_onvif() const { return client_ != nullptr; }
  bool has_isapi() const { return isapi_osd_.has_value(); }
  QLabel* status() const { return status_; }
  QGroupBox* osd_box() const { return osd_box_; }
  QCheckBox* osd_time() const { return osd_time_; }
  QGroupBox* time_box() const { return time_box_; }
  QLabel* time_label() const { return time_label_; }
  QPushButton* time_button() const { return time_btn_; }
  QPushButton* preset_button() const { return preset_btn_; }
  QPushButton* apply_button() const;

  // Sizes the window to its content within the screen; the rest scrolls.
  void fit_screen();
  // Starts a reading of the camera.
  void load();
  // Sets the camera's clock to the PC's.
  void sync_time();
  // Asks and writes the changed streams and the overlay switch.
  void apply();

 private:
  void loaded_onvif(onvif::OnvifReading reading);
  void loaded_isapi(const onvif::IsapiReading& reading);
  // One changed stream as it was when Apply was pressed: the boxes may be replaced by a re-read
  // while a question is open, so nothing after that reads them.
  struct StreamChange {
    QString title;
    onvif::EncoderConfig cfg;
    onvif::EncoderSettings values;
  };
  // What a write sent, kept for the re-read it starts (`load`: that reading's number).
  struct SentCheck {
    int load = 0;
    std::vector<StreamChange> sent;
  };
  bool osd_changed() const;
  void apply_osd();
  void apply_encoders(const std::vector<StreamChange>& changed);
  // After the re-read that follows a write: says which sent values the camera did not take.
  void check_sent(const onvif::OnvifReading& reading, const SentCheck& check);

  config::Camera camera_;  // a copy: the main window may rewrite its own record meanwhile
  std::shared_ptr<Prompter> prompter_;
  std::shared_ptr<const onvif::EncoderClient> client_;
  std::vector<StreamBox*> boxes_;
  std::vector<onvif::OsdElement> osds_;
  std::optional<camtime::CamTime> ctime_;
  std::optional<bool> isapi_osd_;  // set while the camera is reached over ISAPI
  int loads_ = 0;                  // readings started so far
  std::optional<SentCheck> check_;

  QLabel* status_ = nullptr;
  QVBoxLayout* body_ = nullptr;
  QGroupBox* osd_box_ = nullptr;
  QCheckBox* osd_time_ = nullptr;
  QGroupBox* time_box_ = nullptr;
  QLabel* time_label_ = nullptr;
  QPushButton* time_btn_ = nullptr;
  QPushButton* preset_btn_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
  QWidget* content_ = nullptr;
};

}  // namespace korvessa::gui
