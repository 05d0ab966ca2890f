/*
 * Builds a form for one camera and hands it back as a one-element list once OK goes through; the
 * scan dialog only lays out a placeholder text. The constructor fills a private draft, either a
 * copy of the camera to edit or defaults overlaid with a preset, and sets the widgets from it. On
 * OK, accept lays the widget values over that draft and checks the number against the
 * configuration before it fills the result. The configuration is held by reference and must
 * outlive the dialog.
 */
#include "gui/dialogs/camera_dialogs_standin.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include "gui/dialogs/placeholder.h"

namespace korvessa::gui {

CameraDialog::CameraDialog(config::Config& config, std::shared_ptr<config::Camera> camera,
                           std::optional<config::Json> preset, QWidget* parent,
                           std::shared_ptr<Prompter> prompter)
    : QDialog(parent), config_(config), prompter_(prompter ? std::move(prompter) : qt_prompter()) {
  setWindowTitle(camera ? QStringLiteral("Sửa camera") : QStringLiteral("Thêm camera"));
  if (camera) {
    draft_ = *camera;
    // Exempts the camera's own number from the duplicate question. When adding, this stays empty
    // and so compares unequal to every number.
    own_number_ = camera->number;
  } else {
    const auto free = config.free_numbers();
    config::Json obj = config::to_json(config::Camera{});
    // With no number free this falls back to 1, and accept then asks if 1 is held. A preset's own
    // "number" replaces either.
    obj["number"] = free.empty() ? 1 : free.front();
    if (preset && preset->is_object())
      for (const auto& [k, v] : preset->items()) obj[k] = v;
    draft_ = config::camera_from_json(obj);
  }
  auto* v = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  number_box = new QSpinBox(this);
  number_box->setRange(1, config::MAX_CAMERAS);
  number_box->setValue(draft_.number);
  name_edit = new QLineEdit(draft_.name, this);
  conn_box = new QComboBox(this);
  for (const auto& [key, label] : config::CONN_LABELS()) conn_box->addItem(label, key);
  // findData gives -1 for a kind not in the list; the first entry is chosen then.
  conn_box->setCurrentIndex(std::max(0, conn_box->findData(draft_.conn)));
  host_edit = new QLineEdit(draft_.host, this);
  port_box = new QSpinBox(this);
  // The range goes before the value: a spin box starts at 0 to 99, so a port of 554 set first
  // would be cut to 99.
  port_box->setRange(1, 65535);
  port_box->setValue(draft_.port);
  user_edit = new QLineEdit(draft_.username, this);
  password_edit = new QLineEdit(this);
  password_edit->setEchoMode(QLineEdit::Password);
  // The stored password is never put in the field; left empty, accept keeps the draft's.
  password_edit->setPlaceholderText(QStringLiteral("(giữ nguyên)"));
  channel_box = new QSpinBox(this);
  channel_box->setRange(1, 9999);
  channel_box->setValue(draft_.channel);
  form->addRow(QStringLiteral("Số camera:"), number_box);
  form->addRow(QStringLiteral("Tên:"), name_edit);
  form->addRow(QStringLiteral("Kết nối:"), conn_box);
  form->addRow(QStringLiteral("Địa chỉ IP:"), host_edit);
  form->addRow(QStringLiteral("Cổng RTSP:"), port_box);
  form->addRow(QStringLiteral("Tài khoản:"), user_edit);
  form->addRow(QStringLiteral("Mật khẩu:"), password_edit);
  form->addRow(QStringLiteral("Kênh:"), channel_box);
  v->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CameraDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  v->addWidget(buttons);
}

void CameraDialog::accept() {
  // Starting from the draft keeps the settings that have no widget here.
  config::Camera cam = draft_;
  cam.number = number_box->value();
  cam.name = name_edit->text().trimmed();
  cam.conn = conn_box->currentData().toString();
  cam.host = host_edit->text().trimmed();
  cam.port = port_box->value();
  cam.username = user_edit->text();
  cam.channel = channel_box->value();
  if (!password_edit->text().isEmpty()) cam.set_password(password_edit->text());
  const auto holder = config_.camera(cam.number);
  // Changing camera 3 to 5 while 5 is held asks first; a refusal leaves the dialog open and the
  // result empty.
  if (holder && cam.number != own_number_ &&
      !prompter_->question(this, QStringLiteral("Trùng số camera"),
                           QStringLiteral("Số %1 đang là %2. Thay camera đó?")
                               .arg(cam.number)
                               .arg(holder->display_name())))
    return;
  // Set before the base call, whose signals may lead a handler to read it.
  result_ = {cam};
  QDialog::accept();
}

ScanDialog::ScanDialog(config::Config&, QWidget* parent) : QDialog(parent) {
  lay_out_placeholder(this, QStringLiteral("Quét camera trong mạng (ONVIF)"),
                      QStringLiteral("Quét camera ONVIF chưa có trong bản này."));
}

}  // namespace korvessa::gui
