// The encoder dialog's writing side: the changed streams and the camera's date-time overlay.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "core/base/log.h"
#include "core/devices/device_error.h"
#include "core/devices/osd.h"
#include "gui/cameras/encoder_dialog.h"
#include "gui/cameras/encoder_stream_box.h"
#include "gui/common/guarded_slot.h"
#include "gui/common/workers.h"

namespace korvessa::gui {

namespace {

log::Logger& elog() {
  static log::Logger& l = log::get_logger("korvessa.encoder");
  return l;
}

}  // namespace

void EncoderDialog::apply() {
  std::vector<StreamBox*> changed;
  for (StreamBox* b : boxes_)
    if (b->changed()) changed.push_back(b);
  if (osd_changed()) {
    apply_osd();
    if (changed.empty()) return;
  }
  if (changed.empty()) {
    prompter_->information(this, QStringLiteral("Không có thay đổi"), QStringLiteral("Cấu hình chưa thay đổi."));
    return;
  }
  apply_encoders(changed);
}

void EncoderDialog::apply_encoders(const std::vector<StreamBox*>& changed) {
  // Taken now: while the question is open a re-read may replace the boxes.
  std::vector<std::pair<onvif::EncoderConfig, onvif::EncoderSettings>> job;
  QStringList lines;
  for (StreamBox* b : changed) {
    job.emplace_back(b->cfg(), b->values());
    lines << QStringLiteral("• ") + b->title() + QStringLiteral(": ") + b->cfg().label() + QStringLiteral(" → ") +
                 onvif::settings_label(job.back().second);
  }
  if (!prompter_->question(this, QStringLiteral("Áp dụng vào camera"),
                           QStringLiteral("Ghi cấu hình mới vào camera?\n\n") + lines.join(QLatin1Char('\n')) +
                               QStringLiteral("\n\nCamera sẽ khởi động lại luồng video vài giây.")))
    return;
  const std::shared_ptr<const onvif::EncoderClient> client = client_;
  if (!client) return;
  apply_button()->setEnabled(false);
  status_->setText(QStringLiteral("Đang ghi cấu hình…"));
  run_async(
      this,
      [client, job] {
        // The first refusal ends the work: the streams before it stay written.
        for (const auto& [cfg, values] : job) client->apply(cfg, values);
      },
      [this, job](std::exception_ptr error) {
        guarded("encoder: written", [&] {
          if (error) {
            status_->setText(QStringLiteral("✘ Camera không nhận cấu hình: ") + devices::error_text(error));
            apply_button()->setEnabled(true);
            return;
          }
          QStringList records;
          for (const auto& entry : job) records << onvif::settings_record(entry.second);
          elog().info("%s: đã đổi cấu hình mã hóa: %s", camera_.code(), records.join(QStringLiteral("; ")));
          status_->setText(QStringLiteral("✔ Đã áp dụng. Đang đọc lại để kiểm tra…"));
          load();
        });
      });
}

bool EncoderDialog::osd_changed() const {
  if (isapi_osd_) return osd_time_->isChecked() != *isapi_osd_;
  if (!osd_box_->isVisibleTo(this)) return false;
  const bool on = std::any_of(osds_.begin(), osds_.end(), [](const onvif::OsdElement& o) { return onvif::is_datetime_osd(*o); });
  return osd_time_->isChecked() != on;
}

void EncoderDialog::apply_osd() {
  const bool on = osd_time_->isChecked();
  const QString word = on ? QStringLiteral("bật") : QStringLiteral("tắt");
  if (!prompter_->question(this, QStringLiteral("Chữ ngày giờ của camera"),
                           (on ? QStringLiteral("Bật lại") : QStringLiteral("Tắt")) +
                               QStringLiteral(" dòng ngày giờ do camera vẽ lên hình?")))
    return;
  const bool over_isapi = isapi_osd_.has_value();
  run_async(
      this,
      [client = client_, osds = osds_, path = onvif::osd_backup_path(camera_.code()),
       device = onvif::osd_device_key(camera_), cam = camera_, over_isapi, on] {
        if (over_isapi) {
          isapi::Isapi(cam.host, cam.username, cam.password(), cam.onvif_port).set_datetime_overlay(on, 1);
          return;
        }
        if (!client) throw onvif::OnvifError(QStringLiteral("Chưa đọc được camera qua ONVIF."));
        if (on) onvif::datetime_osd_on(*client, osds, path, device);
        else onvif::datetime_osd_off(*client, osds, path, device);
      },
      [this, word](std::exception_ptr error) {
        guarded("encoder: overlay written", [&] {
          if (error) {
            status_->setText(QStringLiteral("✘ Camera không nhận thay đổi OSD: ") + devices::error_text(error));
          } else {
            elog().info("%s: %s ngày giờ OSD của camera", camera_.code(), word);
            status_->setText(QStringLiteral("✔ Đã ") + word + QStringLiteral(" ngày giờ của camera. Đang đọc lại…"));
          }
          load();
        });
      });
}

}  // namespace korvessa::gui
