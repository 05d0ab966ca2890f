#include "gui/cameras/scan_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>
#include <set>

#include "core/base/errors.h"
#include "core/base/mask.h"
#include "core/devices/onvif.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/workers.h"
#include "gui/cameras/camera_form.h"

namespace korvessa::gui {

using config::Camera;
using discovery::Device;

namespace {

QString failure_text(const std::exception_ptr& error) {
  return camera_form::failure_text(error, QStringLiteral("quét camera"));
}

// What the fetch of the bulk add hands back: the cameras with the addresses found, and one
// line per camera that could not be completed (or per warning about what it reported).
struct Fetched {
  std::vector<Camera> cameras;
  QStringList failures;
};

// Pool thread: asks each ONVIF camera for its stream addresses, one after another. A failure of
// the camera is a line and the next camera is asked; any other failure ends the fetch and
// becomes the only line, the cameras not yet asked keeping empty addresses.
Fetched fetch_all(std::vector<Camera> cams, const QString& password) {
  Fetched out;
  try {
    for (Camera& cam : cams) {
      if (cam.conn_kind() != config::ConnKind::onvif) continue;
      try {
        onvif::Client client(cam.host, cam.onvif_port, cam.username, password);
        const auto uris = client.stream_uris();
        const auto got = camera_form::check_stream_uris(
            uris, cam.host, [&client](const QString& url) { return client.own_address(url); });
        cam.main_url = got.main_url;
        cam.sub_url = got.sub_url;
        for (const QString& w : got.warnings) out.failures << cam.host + QStringLiteral(": ") + w;
      } catch (const onvif::OnvifError&) {
        out.failures << cam.host + QStringLiteral(": ") + failure_text(std::current_exception());
      }
    }
  } catch (const std::exception&) {
    out.failures = {failure_text(std::current_exception())};
  }
  out.cameras = std::move(cams);
  return out;
}

}  // namespace

ScanDialog::ScanDialog(config::Config& config, QWidget* parent, std::shared_ptr<Prompter> prompter,
                       Discover discover)
    : QDialog(parent),
      config_(config),
      prompter_(prompter ? std::move(prompter) : qt_prompter()),
      // The operator chooses what to add: every answer to our Probe is listed.
      discover_(discover ? std::move(discover)
                         : Discover([] { return discovery::discover(3.0, discovery::Accept::listing); })) {
  setWindowTitle(QStringLiteral("Quét camera trong mạng (ONVIF)"));
  resize(760, 480);
  auto* v = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  scan_btn = new QPushButton(QStringLiteral("Quét lại"), this);
  status = new QLabel(this);
  top->addWidget(scan_btn);
  top->addWidget(status, 1);
  v->addLayout(top);

  table = new QTableWidget(0, 4, this);
  table->setHorizontalHeaderLabels(
      {QStringLiteral("IP"), QStringLiteral("Model"), QStringLiteral("Hãng (đoán)"), QStringLiteral("Đã có")});
  for (int c = 0; c < 4; ++c)
    table->horizontalHeader()->setSectionResizeMode(c, c == 1 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->setVisible(false);
  table->setSortingEnabled(false);
  v->addWidget(table, 1);

  auto* form = new QFormLayout;
  mode = new QComboBox(this);
  mode->addItem(QStringLiteral("RTSP theo mẫu hãng (khuyên dùng – có luồng chính & phụ)"), config::CONN_RTSP);
  mode->addItem(QStringLiteral("ONVIF (lấy URL từ camera)"), config::CONN_ONVIF);
  username = new QLineEdit(QStringLiteral("admin"), this);
  password = new QLineEdit(this);
  password->setEchoMode(QLineEdit::Password);
  password->setPlaceholderText(QStringLiteral("Dùng chung cho các camera đã chọn (Imou: Safety Code)"));
  form->addRow(QStringLiteral("Cách kết nối:"), mode);
  form->addRow(QStringLiteral("Tài khoản:"), username);
  form->addRow(QStringLiteral("Mật khẩu:"), password);
  v->addLayout(form);

  auto* hint = new QLabel(QStringLiteral(
      "Camera Imou mỗi chiếc một mã bảo mật khác nhau – có thể thêm chung rồi sửa mật khẩu từng camera "
      "sau (chọn camera trong danh sách rồi bấm ✎)."), this);
  hint->setObjectName(QStringLiteral("HintLabel"));
  hint->setWordWrap(true);
  v->addWidget(hint);

  auto* box = new QDialogButtonBox(this);
  add_btn = box->addButton(QStringLiteral("Thêm camera đã chọn"), QDialogButtonBox::AcceptRole);
  box->addButton(QStringLiteral("Đóng"), QDialogButtonBox::RejectRole);
  v->addWidget(box);

  connect(scan_btn, &QPushButton::clicked, this, [this] { guarded("scan", [this] { scan(); }); });
  connect(box, &QDialogButtonBox::accepted, this, [this] { guarded("bulk add", [this] { add_selected(); }); });
  connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
  scan();
}

void ScanDialog::done(int r) {
  closed_ = true;
  QDialog::done(r);
}

void ScanDialog::scan() {
  scan_btn->setEnabled(false);
  status->setText(QStringLiteral("Đang quét mạng…"));
  table->setRowCount(0);
  run_async(this, discover_, [this](std::optional<std::vector<Device>> found, std::exception_ptr error) {
    if (closed_) return;
    scan_btn->setEnabled(true);
    if (error) {
      status->setText(QStringLiteral("Lỗi khi quét: ") + failure_text(error));
      return;
    }
    show_devices(std::move(*found));
  });
}

void ScanDialog::show_devices(std::vector<Device> found) {
  devices_ = std::move(found);
  // A configured camera marks the device at its host and ONVIF port; a host that answered once
  // is marked whatever port it named (a camera entered for RTSP keeps the default ONVIF port).
  QSet<QString> known_hosts, known_devices;
  for (const auto& cam : config_.cameras) {
    known_hosts.insert(cam->host);
    known_devices.insert(cam->host + QLatin1Char(':') + QString::number(cam->onvif_port));
  }
  QHash<QString, int> answers_of_host;
  for (const Device& d : devices_) ++answers_of_host[d.host];
  const auto known = [&](const Device& d) {
    if (known_devices.contains(d.host + QLatin1Char(':') + QString::number(d.port))) return true;
    return known_hosts.contains(d.host) && answers_of_host.value(d.host) == 1;
  };
  table->setRowCount(int(devices_.size()));
  for (int i = 0; i < int(devices_.size()); ++i) {
    const Device& d = devices_[size_t(i)];
    QString brand;
    // A brand table without the guessed key shows the key rather than failing the whole scan.
    guarded("scan: brand label", [&] { brand = camera_form::guessed_brand_label(d); });
    if (brand.isEmpty()) brand = camera_form::guess_brand(d);
    QString address = camera_form::device_address_text(d);
    // A device that answered from another address than it names (a second interface, a router
    // between): both show, so the operator sees which one reached this PC.
    if (!d.source.isEmpty() && d.source != d.host) address += QStringLiteral(" (trả lời từ %1)").arg(d.source);
    const QStringList cells = {address, camera_form::device_model_text(d), brand,
                               known(d) ? QStringLiteral("✔") : QString()};
    for (int c = 0; c < 4; ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      item->setFlags(item->flags() & ~Qt::ItemIsEditable);
      table->setItem(i, c, item);
    }
  }
  status->setText(QStringLiteral("Tìm thấy %1 thiết bị.").arg(devices_.size()));
}

void ScanDialog::add_selected() {
  std::set<int> rows;
  for (const QModelIndex& idx : table->selectionModel()->selectedIndexes()) rows.insert(idx.row());
  if (rows.empty()) {
    prompter_->information(this, QStringLiteral("Chưa chọn"), QStringLiteral("Hãy chọn một hoặc nhiều camera trong bảng."));
    return;
  }
  const auto free = config_.free_numbers();
  if (free.size() < rows.size()) {
    prompter_->warning(this, QStringLiteral("Hết số camera"), QStringLiteral("Không đủ số camera trống."));
    return;
  }
  const QString kind = mode->currentData().toString();
  const QString user = username->text();
  const QString pw = password->text();
  result_.clear();
  std::vector<Camera> made;
  size_t i = 0;
  for (int r : rows) {
    if (r < 0 || size_t(r) >= devices_.size()) continue;
    made.push_back(camera_form::bulk_camera(devices_[size_t(r)], free[i++], kind, user, pw));
  }
  const bool any_onvif =
      std::any_of(made.begin(), made.end(), [](const Camera& c) { return c.conn_kind() == config::ConnKind::onvif; });
  if (!any_onvif) {
    result_ = std::move(made);
    accept();
    return;
  }
  add_btn->setEnabled(false);
  status->setText(QStringLiteral("Đang lấy luồng ONVIF…"));
  run_async(
      this, [made, pw] { return fetch_all(made, pw); },
      [this, made](std::optional<Fetched> got, std::exception_ptr error) {
        if (closed_) return;
        add_btn->setEnabled(true);
        if (error || !got) {
          finish_add(made, {failure_text(error)});
          return;
        }
        finish_add(std::move(got->cameras), std::move(got->failures));
      });
}

void ScanDialog::finish_add(std::vector<Camera> made, QStringList failures) {
  if (!failures.isEmpty())
    prompter_->warning(this, QStringLiteral("Một số camera lỗi"),
                       QStringLiteral("Vẫn thêm vào danh sách, sửa lại sau:\n") + failures.join('\n'));
  result_ = std::move(made);
  accept();
}

}  // namespace korvessa::gui
