/*
 * Carries out the start-up choices made in the settings dialog and words the service's state.
 * apply runs the unit step first and the autostart step second; an exception from either ends the
 * sequence and becomes the outcome's error text. Within the unit step, whether recording ran is
 * asked before anything changes, because that answer decides if the service must be brought back
 * afterwards.
 */
#include "gui/settings/host_apply.h"

#include <exception>

namespace korvessa::gui::host_apply {

namespace {

const QString HANDOVER_FAILED = QStringLiteral(
    "Dịch vụ ghi hình không khởi động được qua systemd – đã bật ghi hình trực tiếp để không ngừng ghi.");

// Starts the service directly when it ran before a step and no longer runs, whatever the step's
// outcome: a failed hand-over must never leave the cameras unrecorded.
void keep_recording(bool was_recording, const Services& host) {
  if (was_recording && !host.service_running()) host.start_recorder();
}

void boot_service(bool on, const Services& host, Outcome& out) {
  if (on) {
    if (host.service_enabled()) return;
    const bool was_recording = host.service_running();
    host.install_service();
    // Installing alone does not start recording here: a service that was idle stays idle.
    if (!was_recording) return;
    try {
      host.stop_recorder();
    } catch (...) {
      // A stop that threw may still have ended the process, so recording is restored before the
      // error goes on to apply.
      keep_recording(true, host);
      throw;
    }
    bool started = false;
    try {
      started = host.start_service();
    } catch (...) {
    }
    // A throw and a false answer both arrive here as false, and both become a notice, not an
    // error, so the autostart step still runs.
    if (!started) {
      host.start_recorder();
      out.notice = HANDOVER_FAILED;
    }
    return;
  }
  if (!host.service_installed()) return;
  const bool was_recording = host.service_running();
  try {
    host.uninstall_service();
  } catch (...) {
    keep_recording(was_recording, host);
    throw;
  }
  keep_recording(was_recording, host);
}

}  // namespace

Outcome apply(const Choice& choice, const Services& host) {
  Outcome out;
  try {
    if (choice.boot_service) boot_service(*choice.boot_service, host, out);
    if (choice.gui_autostart) host.set_gui_autostart(*choice.gui_autostart, choice.app_name);
  } catch (const std::exception& e) {
    out.error = QStringLiteral("Không cài đặt được: ") + QString::fromUtf8(e.what());
  } catch (...) {
    out.error = QStringLiteral("Không cài đặt được: lỗi không xác định");
  }
  return out;
}

QString status_text(bool installed, std::optional<bool> running, std::optional<bool> linger) {
  if (!installed) return QStringLiteral("Dịch vụ ghi hình: chưa cài (chỉ ghi khi mở phần mềm)");
  const QString unknown = QStringLiteral("không kiểm tra được");
  return QStringLiteral("Dịch vụ ghi hình: ") +
         (!running ? unknown : *running ? QStringLiteral("đang chạy") : QStringLiteral("đã cài, chưa chạy")) +
         QStringLiteral(" – chạy khi chưa đăng nhập: ") +
         (!linger ? unknown : *linger ? QStringLiteral("có") : QStringLiteral("chưa"));
}

}  // namespace korvessa::gui::host_apply
