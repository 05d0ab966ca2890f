// The camera dialog's network actions: the stream test (ffprobe), the ONVIF stream fetch and the
// Agent DVR camera list. Each reads the form on the GUI thread, works on those copied values on
// the thread pool and is answered on the GUI thread, only while the dialog is still open.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/mask.h"
#include "core/devices/agentdvr.h"
#include "core/devices/device_error.h"
#include "core/devices/onvif.h"
#include "core/media/probe.h"
#include "core/model/crypto.h"
#include "core/media/streams.h"
#include "gui/common/workers.h"
#include "gui/cameras/camera_dialog.h"
#include "gui/cameras/camera_form.h"

namespace korvessa::gui {

namespace {

QString failure_text(const std::exception_ptr& error) {
  return camera_form::failure_text(error, QStringLiteral("hộp thoại camera"));
}

}  // namespace

void CameraDialog::test() {
  QString url;
  try {
    url = streams::stream_url(build(), Tier::main);
  } catch (const crypto::CryptoError&) {
    // Never tried with a password other than the camera's: the operator types it again first.
    test_result->setText(QStringLiteral("✘ ") + camera_form::UNREADABLE_PASSWORD);
    set_test_state(QStringLiteral("error"));
    return;
  }
  test_btn->setEnabled(false);
  test_result->setText(QStringLiteral("Đang kiểm tra…"));
  set_test_state(QString());
  run_async(
      this, [url] { return probe::probe(url); },
      [this](std::optional<probe::ProbeResult> result, std::exception_ptr error) {
        if (closed_) return;
        test_btn->setEnabled(true);
        const bool ok = !error && result && result->ok;
        const QString text = error ? failure_text(error) : result->summary();
        test_result->setText((ok ? QStringLiteral("✔ ") : QStringLiteral("✘ ")) + text);
        set_test_state(ok ? QStringLiteral("ok") : QStringLiteral("error"));
      });
}

void CameraDialog::fetch_onvif() {
  const QString h = host->text().trimmed();
  const int p = onvif_port->value();
  const QString user = username->text().trimmed();
  const QString pw = password->text();
  if (h.isEmpty()) {
    prompter_->warning(this, QStringLiteral("ONVIF"), QStringLiteral("Nhập địa chỉ IP trước."));
    return;
  }
  onvif_fetch->setEnabled(false);
  onvif_fetch->setText(QStringLiteral("Đang lấy luồng…"));
  run_async(
      this,
      [h, p, user, pw] {
        onvif::Client client(h, p, user, pw);
        const auto uris = client.stream_uris();
        return camera_form::check_stream_uris(uris, h, [&client](const QString& url) { return client.own_address(url); });
      },
      [this](std::optional<camera_form::FetchedStreams> got, std::exception_ptr error) {
        if (closed_) return;
        onvif_fetch->setEnabled(true);
        onvif_fetch->setText(QStringLiteral("Lấy luồng từ ONVIF"));
        if (error) {
          prompter_->warning(this, QStringLiteral("ONVIF"), failure_text(error));
          return;
        }
        main_url->setText(got->main_url);
        sub_url->setText(got->sub_url);
        test_result->setText(QStringLiteral("Tìm thấy %1 luồng: ").arg(got->names.size()) +
                             got->names.join(QStringLiteral(", ")));
        if (!got->warnings.isEmpty())
          prompter_->warning(this, QStringLiteral("ONVIF"), got->warnings.join('\n'));
      });
}

void CameraDialog::load_agent() {
  QString h = host->text().trimmed();
  if (h.isEmpty()) h = QStringLiteral("127.0.0.1");
  const int p = port->value();
  agent_load->setEnabled(false);
  run_async(
      this, [h, p] { return agentdvr::list_cameras(h, p); },
      [this](std::optional<std::vector<std::pair<long long, QString>>> list, std::exception_ptr error) {
        if (closed_) return;
        agent_load->setEnabled(true);
        if (error) {
          test_result->setText(QStringLiteral("✘ Không đọc được Agent DVR: ") + failure_text(error));
          return;
        }
        {
          const QSignalBlocker block(agent_list);
          agent_list->clear();
          for (const auto& [id, cam_name] : *list)
            agent_list->addItem(QString::number(id) + QStringLiteral(" - ") + cam_name, QVariant::fromValue(id));
          agent_list->setCurrentIndex(std::max(0, agent_list->findData(QVariant::fromValue<long long>(agent_channel_))));
        }
        agent_selected();
      });
}

void CameraDialog::agent_selected() {
  if (agent_list->currentIndex() < 0) return;
  const long long id = agent_list->currentData().toLongLong();
  channel->setValue(int(std::clamp<long long>(id, channel->minimum(), channel->maximum())));
  if (name->text().isEmpty()) {
    const QString text = agent_list->currentText();
    const int dash = text.indexOf(QStringLiteral(" - "));
    name->setText(dash < 0 ? text : text.mid(dash + 3));
  }
}

}  // namespace korvessa::gui
