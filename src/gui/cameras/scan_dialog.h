#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

#include "core/devices/discovery.h"
#include "core/model/config.h"
#include "gui/common/prompt.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace korvessa::gui {

// The modal dialog that finds the ONVIF devices of the LAN (WS-Discovery), lists them with a
// guessed brand and a mark for the hosts the configuration already holds, and adds the selected
// ones as new cameras with one connection kind and one account. It never saves: the opener stores
// what `cameras()` returns with Config::upsert.
//
// GUI thread only. The discovery and the ONVIF address fetch of the bulk add run through
// run_async; their completions reach the dialog only while it is open, so a fetch that ends after
// "Đóng" neither warns nor accepts.
class ScanDialog : public QDialog {
  Q_OBJECT

 public:
  // How the LAN is searched; by default discovery::discover(3.0, Accept::listing). The dialog
  // lists a device's address and, where it differs, the one its answer came from. It scans once
  // at the end of its construction.
  using Discover = std::function<std::vector<discovery::Device>()>;
  ScanDialog(config::Config& config, QWidget* parent = nullptr, std::shared_ptr<Prompter> prompter = nullptr,
             Discover discover = nullptr);

  // Starts a scan ("Quét lại").
  void scan();
  // The bulk add ("Thêm camera đã chọn").
  void add_selected();
  // The cameras of the accepting bulk add, in the selected rows' order; empty otherwise.
  const std::vector<config::Camera>& cameras() const { return result_; }
  // The devices of the last successful scan; table row i shows devices()[i].
  const std::vector<discovery::Device>& devices() const { return devices_; }
  bool is_open() const { return !closed_; }

  void done(int r) override;

  QTableWidget* table;
  QPushButton* scan_btn;
  QLabel* status;
  QComboBox* mode;
  QLineEdit* username;
  QLineEdit* password;
  QPushButton* add_btn;

 private:
  void show_devices(std::vector<discovery::Device> found);
  void finish_add(std::vector<config::Camera> made, QStringList failures);

  config::Config& config_;
  std::shared_ptr<Prompter> prompter_;
  Discover discover_;
  std::vector<discovery::Device> devices_;
  std::vector<config::Camera> result_;
  bool closed_ = false;
};

}  // namespace korvessa::gui
