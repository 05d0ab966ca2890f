#pragma once

#include <QString>
#include <functional>
#include <optional>

// The two host options of the settings dialog's Save (the recording service's unit at boot, the
// application's autostart entry) as one plain function over replaceable services.
namespace korvessa::gui::host_apply {

// The host-integration and service-control calls Save makes. Each may throw; run them off the
// GUI thread (systemctl and loginctl may take their full time-out, a stop up to its own).
struct Services {
  std::function<bool()> service_installed;
  std::function<bool()> service_enabled;
  std::function<void()> install_service;
  std::function<void()> uninstall_service;
  std::function<bool()> start_service;  // through the unit; true when systemctl said so
  std::function<bool()> service_running;
  std::function<void()> stop_recorder;
  // Starts the recording service without the unit (a detached process).
  std::function<void()> start_recorder;
  std::function<void(bool on, const QString& app_name)> set_gui_autostart;
};

struct Choice {
  // nullopt: the state was never read, so the box means nothing and the unit is left alone.
  std::optional<bool> boot_service;
  std::optional<bool> gui_autostart;
  QString app_name;
};

// What Save reports afterwards. `error`: "Không cài đặt được: <text>" (the remaining actions were
// skipped). `notice`: the service could not be handed to its unit and was started directly.
struct Outcome {
  std::optional<QString> error;
  std::optional<QString> notice;
};

// Ticked and not enabled: install (and enable); a service that ran before is stopped and started
// through the unit, and when that start fails, started directly. Unticked with a unit: uninstall,
// which stops the unit's service; a service that ran is started again directly, so unticking the
// boot option never stops recording. Then the autostart entry. Never throws.
Outcome apply(const Choice& choice, const Services& host);

// The status line under the start-up group. `running`: the service runs, through its unit or
// started directly; `linger`: lingering is on. nullopt: that query failed, and the line says so.
QString status_text(bool installed, std::optional<bool> running, std::optional<bool> linger);

}  // namespace korvessa::gui::host_apply
