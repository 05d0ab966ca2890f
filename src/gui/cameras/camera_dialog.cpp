// The camera dialog: the form and its loading, the connection kinds and brand defaults, the
// address preview, the record made from the form and the Save checks. The network actions
// (stream test, ONVIF fetch, Agent DVR list) are in camera_dialog_network.cpp.
#include "gui/cameras/camera_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "core/base/log.h"
#include "core/ipc/recorder_ctl.h"
#include "core/media/schedule.h"
#include "core/model/crypto.h"
#include "core/media/streams.h"
#include "core/storage/locations.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/window_fit.h"
#include "gui/cameras/camera_form.h"

namespace korvessa::gui {

using config::Camera;
using config::Json;

QString NumberSpin::textFromValue(int value) const {
  return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

namespace {

void select_data(QComboBox* box, const QVariant& data) {
  box->setCurrentIndex(std::max(0, box->findData(data)));
}

QLabel* hint_label() {
  auto* l = new QLabel;
  l->setObjectName(QStringLiteral("HintLabel"));
  l->setWordWrap(true);
  return l;
}

QHBoxLayout* row(std::initializer_list<std::pair<QWidget*, int>> widgets) {
  auto* h = new QHBoxLayout;
  for (const auto& [w, stretch] : widgets) h->addWidget(w, stretch);
  return h;
}

// The motion watcher record of camera `number` from the running service, or nothing (no service, stale
// or unreadable status).
std::optional<recorder_status::MotionStatus> motion_state(int number) {
  std::optional<recorder_status::MotionStatus> out;
  guarded("camera dialog: service status", [&] {
    const auto states = recorder_ctl::camera_states();
    if (const auto* s = states.motion_of(number)) out = *s;
  });
  return out;
}

}  // namespace

CameraDialog::CameraDialog(config::Config& config, std::shared_ptr<Camera> camera,
                           std::optional<Json> preset, QWidget* parent,
                           std::shared_ptr<Prompter> prompter)
    : QDialog(parent),
      config_(config),
      prompter_(prompter ? std::move(prompter) : qt_prompter()),
      original_(std::move(camera)) {
  Camera start;
  if (original_) {
    start = *original_;
  } else {
    const auto free = config_.free_numbers();
    start.number = free.empty() ? 1 : free.front();
  }
  if (preset && preset->is_object()) {
    if (const auto* id = jsonio::member(*preset, "device_id"); id && id->is_string())
      preset_id_ = QString::fromStdString(id->get<std::string>());
    if (!preset->empty()) {
      Json fields = config::to_json(start);
      for (const auto& [key, value] : preset->items())
        if (fields.contains(key)) fields[key] = value;
      start = config::camera_from_json(fields);
    }
  }
  setWindowTitle(original_ ? QStringLiteral("Sửa camera") : QStringLiteral("Thêm camera"));
  build_form(start);
  agent_channel_ = start.channel;
  connect_handlers();
  conn_changed(true);
  // No fixed minimum width: the layout's own minimum follows the rows a kind shows (the address
  // labels widen the label column), so the last rows are never squeezed under their texts.
  resize(std::max(640, sizeHint().width()), sizeHint().height());
  grow_to_contents(this);
}

void CameraDialog::build_form(const Camera& start) {
  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight);

  number = new NumberSpin(this);
  number->setRange(1, config::MAX_CAMERAS);
  number->setPrefix(QStringLiteral("CAM"));
  number->setValue(start.number);
  form->addRow(QStringLiteral("Số camera:"), number);

  name = new QLineEdit(start.name, this);
  name->setPlaceholderText(QStringLiteral("Ví dụ: Cổng trước"));
  form->addRow(QStringLiteral("Tên hiển thị:"), name);

  brand = new QComboBox(this);
  const Json& table = streams::brands();
  for (const auto& [key, entry] : table.items())
    brand->addItem(jsonio::text(entry, "label", QString::fromStdString(key)), QString::fromStdString(key));
  select_data(brand, start.brand);
  form->addRow(QStringLiteral("Hãng:"), brand);

  conn = new QComboBox(this);
  for (const auto& [key, label] : config::CONN_LABELS()) conn->addItem(label, key);
  select_data(conn, start.conn);
  form->addRow(QStringLiteral("Kiểu kết nối:"), conn);

  host = new QLineEdit(start.host, this);
  host->setPlaceholderText(QStringLiteral("192.168.1.100"));
  port_label = new QLabel(QStringLiteral("Cổng:"), this);
  port = new QSpinBox(this);
  port->setRange(1, 65535);
  port->setValue(start.port);
  onvif_label = new QLabel(QStringLiteral("Cổng ONVIF:"), this);
  onvif_port = new QSpinBox(this);
  onvif_port->setRange(1, 65535);
  onvif_port->setValue(start.onvif_port);
  form->addRow(QStringLiteral("Địa chỉ IP:"),
               row({{host, 1}, {port_label, 0}, {port, 0}, {onvif_label, 0}, {onvif_port, 0}}));

  user_label = new QLabel(QStringLiteral("Tài khoản:"), this);
  username = new QLineEdit(start.username, this);
  form->addRow(user_label, username);

  pw_label = new QLabel(QStringLiteral("Mật khẩu:"), this);
  password = new QLineEdit(this);
  password->setEchoMode(QLineEdit::Password);
  // A stored password that cannot be decrypted here (another machine's key) shows as empty, to
  // be typed again; the dialog still opens. Left empty, the stored token is kept: a Save for some
  // other field must not turn the camera's password into none.
  try {
    password->setText(start.password());
  } catch (const crypto::CryptoError&) {
    unreadable_password_ = start.password_enc;
    password->setPlaceholderText(QStringLiteral("(không giải mã được – nhập lại mật khẩu)"));
  }
  show_password = new QCheckBox(QStringLiteral("Hiện"), this);
  form->addRow(pw_label, row({{password, 1}, {show_password, 0}}));

  channel_label = new QLabel(QStringLiteral("Kênh:"), this);
  channel = new QSpinBox(this);
  channel->setRange(1, 256);
  channel->setValue(start.channel);
  channel_count = new QSpinBox(this);
  channel_count->setRange(1, config::MAX_CAMERAS);
  channel_count->setPrefix(QStringLiteral("Thêm "));
  channel_count->setSuffix(QStringLiteral(" kênh liên tiếp"));
  channel_count->setValue(1);
  agent_list = new QComboBox(this);
  agent_load = new QPushButton(QStringLiteral("Tải danh sách"), this);
  form->addRow(channel_label, row({{channel, 0}, {channel_count, 0}, {agent_list, 1}, {agent_load, 0}}));

  onvif_fetch = new QPushButton(QStringLiteral("Lấy luồng từ ONVIF"), this);
  form->addRow(QString(), onvif_fetch);

  main_label = new QLabel(QStringLiteral("URL luồng chính:"), this);
  main_url = new QLineEdit(start.main_url, this);
  main_url->setPlaceholderText(QStringLiteral("rtsp://…"));
  form->addRow(main_label, main_url);
  sub_label = new QLabel(QStringLiteral("URL luồng phụ:"), this);
  sub_url = new QLineEdit(start.sub_url, this);
  sub_url->setPlaceholderText(QStringLiteral("(không bắt buộc)"));
  form->addRow(sub_label, sub_url);

  preview = new QLabel(this);
  preview->setObjectName(QStringLiteral("UrlPreview"));
  preview->setWordWrap(true);
  preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Addresses and the texts below come from cameras and ffprobe: never read as markup.
  preview->setTextFormat(Qt::PlainText);
  form->addRow(QStringLiteral("Địa chỉ luồng:"), preview);
  note = hint_label();
  form->addRow(QString(), note);

  schedule = new QComboBox(this);
  schedule::ensure_default(config_.settings);
  for (const Json& s : config_.settings.segment_schedules) {
    const QString id = jsonio::text(s, "id");
    schedule->addItem(jsonio::text(s, "name"), id == schedule::DEFAULT_ID ? QString() : id);
  }
  select_data(schedule, start.schedule_id);
  form->addRow(QStringLiteral("Lịch chia file:"), schedule);

  storage = new QComboBox(this);
  for (const auto& loc : locations::locations(config_.settings))
    storage->addItem(loc.name + QStringLiteral(" – ") + loc.path, loc.is_main() ? QString() : loc.id);
  select_data(storage, start.storage_id);
  form->addRow(QStringLiteral("Lưu vào ổ:"), storage);

  record_mode = new QComboBox(this);
  record_mode->addItem(QStringLiteral("Liên tục (bản nét 24/24)"), QStringLiteral("continuous"));
  record_mode->addItem(QStringLiteral("Thông minh (bản nét chỉ giữ đoạn có chuyển động)"), QStringLiteral("smart"));
  select_data(record_mode, start.record_mode);
  record_mode->setToolTip(QStringLiteral(
      "Thông minh: vẫn ghi liên tục + tự ghi bản nhẹ 24/24; sau vài ngày (Cài đặt → Lưu trữ)\n"
      "phần bản nét không có chuyển động được bỏ đi, chỉ còn bản nhẹ. Cần bật Đánh dấu chuyển động."));
  form->addRow(QStringLiteral("Chế độ ghi:"), record_mode);

  enabled = new QCheckBox(QStringLiteral("Bật camera"), this);
  enabled->setChecked(start.enabled);
  record = new QCheckBox(QStringLiteral("Ghi hình camera này"), this);
  record->setChecked(start.record);
  motion = new QCheckBox(QStringLiteral("Đánh dấu chuyển động"), this);
  motion->setChecked(start.motion_events);
  motion->setToolTip(QStringLiteral(
      "Đánh dấu đoạn có chuyển động trên thanh thời gian khi xem lại (camera báo hoặc phần mềm tự phát hiện)"));
  auto* switches = row({{enabled, 0}, {record, 0}, {motion, 0}});
  switches->addStretch();
  form->addRow(QString(), switches);

  motion_source = new QComboBox(this);
  motion_source->addItem(QStringLiteral("Tự động (camera báo, không có thì phần mềm)"), QStringLiteral("auto"));
  motion_source->addItem(QStringLiteral("Camera báo (ONVIF)"), QStringLiteral("onvif"));
  motion_source->addItem(QStringLiteral("Phần mềm tự phát hiện (luồng phụ, ~3 % CPU)"), QStringLiteral("software"));
  select_data(motion_source, start.motion_source);
  motion_source->setToolTip(QStringLiteral(
      "Phần mềm tự phát hiện: dùng cho camera không gửi sự kiện (Hikvision tắt ONVIF,\n"
      "Imou tắt phát hiện chuyển động…). Tốn ~3 % CPU mỗi camera (giải mã luồng phụ).\n"
      "Tự động: nghe camera ≥ 12 giờ mà không có sự kiện nào thì tự chuyển sang phần mềm."));
  motion_sens = new QSpinBox(this);
  motion_sens->setRange(1, 10);
  motion_sens->setValue(std::max(1, std::min(10, start.motion_sensitivity)));
  motion_sens->setToolTip(QStringLiteral(
      "Độ nhạy khi phần mềm tự phát hiện: 1 = chỉ chuyển động lớn, 10 = rất nhạy\n"
      "(dễ báo nhầm do lá cây, mưa). Mặc định 6."));
  form->addRow(QStringLiteral("Phát hiện:"),
               row({{motion_source, 1}, {new QLabel(QStringLiteral("Độ nhạy:"), this), 0}, {motion_sens, 0}}));
  motion_source->setEnabled(start.motion_events);
  motion_sens->setEnabled(start.motion_events);

  if (const auto state = motion_state(start.number)) {
    motion_in_use = hint_label();
    QString text = QStringLiteral("Đang dùng: ") + state->text;
    if (state->state == recorder_status::MotionState::active) text += QStringLiteral(" · đang có chuyển động");
    motion_in_use->setText(text);
    form->addRow(QString(), motion_in_use);
  }

  test_btn = new QPushButton(QStringLiteral("Kiểm tra kết nối"), this);
  test_result = new QLabel(this);
  test_result->setObjectName(QStringLiteral("ResultLine"));
  test_result->setWordWrap(true);
  test_result->setTextFormat(Qt::PlainText);
  buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("Lưu"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Hủy"));

  auto* v = new QVBoxLayout(this);
  v->addLayout(form);
  v->addLayout(row({{test_btn, 0}, {test_result, 1}}));
  v->addWidget(buttons);
}

void CameraDialog::connect_handlers() {
  connect(show_password, &QCheckBox::toggled, this, [this](bool on) {
    guarded("show password", [&] { password->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
  });
  connect(agent_load, &QPushButton::clicked, this, guarded_slot("Agent DVR list", this, &CameraDialog::load_agent));
  connect(onvif_fetch, &QPushButton::clicked, this, guarded_slot("ONVIF fetch", this, &CameraDialog::fetch_onvif));
  connect(motion, &QCheckBox::toggled, motion_source, &QWidget::setEnabled);
  connect(motion, &QCheckBox::toggled, motion_sens, &QWidget::setEnabled);
  connect(test_btn, &QPushButton::clicked, this, guarded_slot("stream test", this, &CameraDialog::test));
  connect(buttons, &QDialogButtonBox::accepted, this, guarded_slot("camera save", this, &CameraDialog::save));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  for (QLineEdit* e : {host, username, password, main_url, sub_url})
    connect(e, &QLineEdit::textChanged, this, guarded_slot("address preview", this, &CameraDialog::update_preview));
  for (QSpinBox* s : {port, channel})
    connect(s, &QSpinBox::valueChanged, this, guarded_slot("address preview", this, &CameraDialog::update_preview));
  connect(brand, &QComboBox::currentIndexChanged, this, guarded_slot("brand change", this, &CameraDialog::brand_changed));
  connect(conn, &QComboBox::currentIndexChanged, this,
          [this] { guarded("connection kind change", [this] { conn_changed(false); }); });
  connect(agent_list, &QComboBox::currentIndexChanged, this,
          guarded_slot("Agent DVR pick", this, &CameraDialog::agent_selected));
}

void CameraDialog::done(int r) {
  closed_ = true;
  QDialog::done(r);
}

QString CameraDialog::conn_key() const { return conn->currentData().toString(); }

Camera CameraDialog::build(int number_arg, int channel_arg) const {
  Camera cam(number_arg ? number_arg : number->value());
  cam.name = name->text().trimmed();
  cam.brand = brand->currentData().toString();
  cam.conn = conn_key();
  cam.host = host->text().trimmed();
  cam.port = port->value();
  cam.username = username->text().trimmed();
  cam.channel = channel_arg ? channel_arg : channel->value();
  cam.main_url = main_url->text().trimmed();
  cam.sub_url = sub_url->text().trimmed();
  cam.onvif_port = onvif_port->value();
  cam.enabled = enabled->isChecked();
  cam.record = record->isChecked();
  cam.motion_events = motion->isChecked();
  cam.motion_source = motion_source->currentData().toString();
  cam.motion_sensitivity = motion_sens->value();
  cam.record_mode = record_mode->currentData().toString();
  cam.schedule_id = schedule->currentData().toString();
  cam.storage_id = storage->currentData().toString();
  cam.device_id = original_ ? original_->device_id : preset_id_;
  cam.mac = original_ ? original_->mac : QString();
  if (password->text().isEmpty() && !unreadable_password_.isEmpty())
    cam.password_enc = unreadable_password_;
  else
    cam.set_password(password->text());
  return cam;
}

void CameraDialog::brand_changed() {
  const Json& entry = camera_form::brand_entry(brand->currentData().toString());
  if (camera_form::is_template_kind(config::conn_kind(conn_key())))
    port->setValue(camera_form::brand_port(entry));
  if (username->text().isEmpty()) username->setText(camera_form::brand_username(entry));
  update_preview();
}

void CameraDialog::conn_changed(bool initial) {
  const QString key = conn_key();
  const config::ConnKind kind = config::conn_kind(key);
  const camera_form::KindView v = camera_form::kind_view(kind, !original_);
  port->setVisible(v.port);
  port_label->setVisible(v.port);
  onvif_port->setVisible(v.onvif_port);
  onvif_label->setVisible(v.onvif_port);
  host->setEnabled(v.host_enabled);
  // A sample address in a field that is not used reads as a value the camera has.
  host->setPlaceholderText(v.host_enabled ? QStringLiteral("192.168.1.100") : QString());
  channel->setVisible(v.channel);
  channel_count->setVisible(v.channel_count);
  agent_list->setVisible(v.agent);
  agent_load->setVisible(v.agent);
  channel_label->setText(v.channel_label);
  channel_label->setVisible(v.channel || v.agent);
  onvif_fetch->setVisible(v.onvif_fetch);
  for (QWidget* w : std::initializer_list<QWidget*>{username, password, show_password, user_label, pw_label})
    w->setVisible(v.credentials);
  for (QWidget* w : std::initializer_list<QWidget*>{main_url, sub_url, main_label, sub_label})
    w->setVisible(v.addresses);
  main_url->setReadOnly(v.addresses_read_only);
  sub_url->setReadOnly(v.addresses_read_only);
  if (!initial) {
    if (kind == config::ConnKind::agentdvr) {
      if (host->text().isEmpty()) host->setText(QStringLiteral("127.0.0.1"));
      port->setValue(8090);
    } else if (camera_form::is_template_kind(kind)) {
      port->setValue(camera_form::brand_port(camera_form::brand_entry(brand->currentData().toString())));
    }
  }
  if (kind == config::ConnKind::agentdvr && !host->text().isEmpty() && agent_list->count() == 0)
    load_agent();
  update_preview();
  grow_to_contents(this);
}

void CameraDialog::update_preview() {
  Camera cam;
  QString url;
  QString typed = password->text();
  bool unreadable = false;
  try {
    cam = build();
    try {
      url = streams::stream_url(cam, Tier::main);
    } catch (const crypto::CryptoError&) {
      // A stored password this key cannot read still has its place in the address: a stand-in,
      // hidden in the preview as a typed one is, and a hint to type it again.
      unreadable = true;
      typed = QStringLiteral("mat-khau-khong-doc-duoc");
      cam.set_password(typed);
      url = streams::stream_url(cam, Tier::main);
    }
  } catch (const std::exception& e) {
    // A stored address or template the composer refuses keeps the last preview; it must not
    // keep the dialog from opening, which is where the operator mends it.
    log::get_logger("korvessa.gui").warning("xem trước địa chỉ luồng: %s", e.what());
    return;
  }
  const QString shown = camera_form::preview_text(url, typed);
  QStringList notes = camera_form::preview_notes(cam.conn_kind(), camera_form::brand_entry(cam.brand));
  if (unreadable) notes.prepend(camera_form::UNREADABLE_PASSWORD);
  preview->setText(shown);
  note->setText(notes.join('\n'));
  note->setVisible(!notes.isEmpty());
  grow_to_contents(this);
}

void CameraDialog::save() {
  const QString key = conn_key();
  const config::ConnKind kind = config::conn_kind(key);
  const QString missing = QStringLiteral("Thiếu thông tin");
  if (kind != config::ConnKind::custom && host->text().trimmed().isEmpty()) {
    prompter_->warning(this, missing, QStringLiteral("Hãy nhập địa chỉ IP."));
    return;
  }
  if ((kind == config::ConnKind::onvif || kind == config::ConnKind::custom) &&
      main_url->text().trimmed().isEmpty()) {
    prompter_->warning(this, missing,
                       kind == config::ConnKind::onvif ? QStringLiteral("Hãy bấm 'Lấy luồng từ ONVIF'.")
                                                       : QStringLiteral("Hãy nhập URL luồng chính."));
    return;
  }
  if (kind == config::ConnKind::onvif || kind == config::ConnKind::custom) {
    if (const QString problem = camera_form::stream_address_problem(main_url->text(), sub_url->text());
        !problem.isEmpty()) {
      prompter_->warning(this, QStringLiteral("Sai địa chỉ luồng"), problem);
      return;
    }
  }
  const int count = kind == config::ConnKind::nvr && !original_ ? channel_count->value() : 1;
  const int start = number->value();
  const int ch0 = channel->value();
  if (start + count - 1 > config::MAX_CAMERAS) {
    prompter_->warning(this, QStringLiteral("Quá số camera"),
                       QStringLiteral("Tối đa ") + Camera(config::MAX_CAMERAS).code() + '.');
    return;
  }
  const std::optional<int> own = original_ ? std::optional<int>(original_->number) : std::nullopt;
  const auto plan = camera_form::save_plan(config_, start, count, own);
  if (!plan.taken.empty() &&
      !prompter_->question(this, QStringLiteral("Trùng số camera"), camera_form::overwrite_question(plan.taken)))
    return;
  const QString base_name = name->text().trimmed();
  std::vector<Camera> made;
  for (int i = 0; i < count; ++i) {
    Camera cam = build(start + i, ch0 + i);
    if (count > 1) cam.name = camera_form::run_name(base_name, ch0 + i);
    made.push_back(std::move(cam));
  }
  result_ = std::move(made);
  accept();
}

void CameraDialog::set_test_state(const QString& state) {
  test_result->setProperty("state", state);
  test_result->style()->unpolish(test_result);
  test_result->style()->polish(test_result);
  grow_to_contents(this);
}

}  // namespace korvessa::gui
