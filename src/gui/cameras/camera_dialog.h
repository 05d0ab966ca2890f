#pragma once

#include <QDialog>
#include <QSpinBox>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/model/config.h"
#include "gui/common/prompt.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace korvessa::gui {

// The camera number box: "CAM" and the number with at least two digits (CAM07, CAM100).
class NumberSpin : public QSpinBox {
  Q_OBJECT
 public:
  using QSpinBox::QSpinBox;

 protected:
  QString textFromValue(int value) const override;
};

// The modal dialog that adds a camera (or a run of consecutive channels of one recorder) or edits
// one. It never saves: after acceptance the opener reads `cameras()` and stores each record with
// Config::upsert, giving the edited camera's old number. The one change it makes to the live
// configuration is the default segment schedule, inserted at opening when missing.
//
// GUI thread only. The stream test, the ONVIF stream fetch and the Agent DVR list run through
// run_async on values read from the form; their completions reach the dialog only while it is
// open (not after Save, Cancel or its destruction), so nothing fetched late changes a closed form.
// The widgets are public for the opener's and the tests' reading; the handlers below are what
// the widgets' signals run.
class CameraDialog : public QDialog {
  Q_OBJECT

 public:
  // `camera`: the camera to edit (never changed by the dialog), or null to add one; `preset`:
  // Camera fields (as in config.json) written over the starting record of a new camera.
  CameraDialog(config::Config& config, std::shared_ptr<config::Camera> camera = nullptr,
               std::optional<config::Json> preset = std::nullopt, QWidget* parent = nullptr,
               std::shared_ptr<Prompter> prompter = nullptr);

  // The connection kind selected ("rtsp", "onvif", "nvr", "agentdvr", "custom").
  QString conn_key() const;
  // A fresh record from the form. `number` and `channel`, when not zero, replace the form's.
  // Throws what the password cipher throws.
  config::Camera build(int number = 0, int channel = 0) const;
  // The records made by the accepting Save, in number order; empty otherwise.
  const std::vector<config::Camera>& cameras() const { return result_; }

  void brand_changed();
  void conn_changed(bool initial = false);
  void update_preview();
  void test();
  void fetch_onvif();
  void load_agent();
  void agent_selected();
  // The Save button: checks the form, asks before overwriting cameras, fills cameras(), accepts.
  void save();

  const std::shared_ptr<config::Camera>& original() const { return original_; }
  const QString& preset_id() const { return preset_id_; }
  // False once the dialog has been closed (accepted or rejected).
  bool is_open() const { return !closed_; }

  void done(int r) override;

  NumberSpin* number;
  QLineEdit* name;
  QComboBox* brand;
  QComboBox* conn;
  QLineEdit* host;
  QLabel* port_label;
  QSpinBox* port;
  QLabel* onvif_label;
  QSpinBox* onvif_port;
  QLabel* user_label;
  QLineEdit* username;
  QLabel* pw_label;
  QLineEdit* password;
  QCheckBox* show_password;
  QLabel* channel_label;
  QSpinBox* channel;
  QSpinBox* channel_count;
  QComboBox* agent_list;
  QPushButton* agent_load;
  QPushButton* onvif_fetch;
  QLabel* main_label;
  QLineEdit* main_url;
  QLabel* sub_label;
  QLineEdit* sub_url;
  QLabel* preview;
  QLabel* note;
  QComboBox* schedule;
  QComboBox* storage;
  QComboBox* record_mode;
  QCheckBox* enabled;
  QCheckBox* record;
  QCheckBox* motion;
  QComboBox* motion_source;
  QSpinBox* motion_sens;
  QLabel* motion_in_use = nullptr;  // only when the service reports on this camera's motion
  QPushButton* test_btn;
  QLabel* test_result;
  QDialogButtonBox* buttons;

 private:
  void build_form(const config::Camera& start);
  void connect_handlers();
  void set_test_state(const QString& state);

  config::Config& config_;
  std::shared_ptr<Prompter> prompter_;
  std::shared_ptr<config::Camera> original_;
  // The stored token of a password this machine's key cannot decrypt; kept while the field stays empty.
  QString unreadable_password_;
  QString preset_id_;
  int agent_channel_ = 1;
  bool closed_ = false;
  std::vector<config::Camera> result_;
};

}  // namespace korvessa::gui
