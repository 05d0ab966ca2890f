// The real services behind SettingsEnv.
#include <QDialog>

#include "core/host/alarm.h"
#include "core/host/autostart.h"
#include "core/ipc/recorder_ctl.h"
#include "core/storage/disks.h"
#include "gui/schedules/schedule_dialog.h"
#include "gui/settings/settings_dialog.h"
#include "gui/storage/disk_dialog.h"
#include "gui/storage/locations_dialog.h"

namespace korvessa::gui {

namespace {

// Sets `slot` only when it is empty, so a service handed in by the caller wins over the default.
// `Default` may be any callable that converts to the slot's function type.
template <class Fn, class Default>
void fill(std::function<Fn>& slot, Default value) {
  if (!slot) slot = std::move(value);
}

}  // namespace

// Takes `env` by value, fills the gaps and returns it; the caller's own object is not changed. The
// sub-dialog lambdas hold the shared prompter, which therefore lives as long as any copy of them.
SettingsEnv settings_env_defaults(SettingsEnv env, std::shared_ptr<Prompter> prompter) {
  auto& h = env.host;
  fill(h.service_installed, [] { return autostart::service_installed(); });
  fill(h.service_enabled, [] { return autostart::service_enabled(); });
  fill(h.install_service, [] { autostart::install_service(); });
  fill(h.uninstall_service, [] { autostart::uninstall_service(); });
  fill(h.start_service, [] { return autostart::start_service(); });
  fill(h.set_gui_autostart, [](bool on, const QString& name) { autostart::set_gui_autostart(on, name); });
  fill(env.service_active, [] { return autostart::service_active(); });
  fill(env.linger_enabled, [] { return autostart::linger_enabled(); });
  fill(env.gui_autostart_enabled, [] { return autostart::gui_autostart_enabled(); });
  // The window hands in its own alarm player, which outlives the dialog; this one (a dialog opened
  // without the window) ends with the dialog.
  if (!env.play_alarm) {
    // The three lambdas share one player, so playing() and failed() speak of the sound that play()
    // started. The two queries are filled only in this branch: a caller that brings its own
    // play_alarm has to bring them too, or they stay empty.
    auto alarm = std::make_shared<alarm::Alarm>();
    env.play_alarm = [alarm] { return alarm->play(); };
    fill(env.alarm_playing, [alarm] { return alarm->playing(); });
    fill(env.alarm_failed, [alarm] { return alarm->failed(); });
  }
  // The service counts as running when the recorder has a process id, whatever the id is.
  fill(h.service_running, [] { return recorder_ctl::running_pid().has_value(); });
  fill(h.stop_recorder, [] { recorder_ctl::stop(); });
  fill(h.start_recorder, [] { recorder_ctl::start(); });
  fill(env.camera_states, [] { return recorder_ctl::camera_states(); });
  fill(env.list_disks, [] { return disks::list_disks(); });
  // exec() blocks until the dialog closes. The edits are made in the draft, and the answer tells
  // the caller whether to take them over.
  fill(env.edit_locations, [prompter](config::Config& draft, QWidget* parent) {
    LocationsDialog dlg(draft, parent, prompter);
    return dlg.exec() == QDialog::Accepted;
  });
  fill(env.manage_disks, [prompter](config::Config& live, QWidget* parent) {
    DiskDialog dlg(live, parent, prompter);  // its own defaults start the service off the GUI thread
    // The result code is not looked at: this dialog works on the live configuration, so
    // result_dir() alone tells whether the main folder changed.
    dlg.exec();
    return dlg.result_dir();
  });
  fill(env.edit_schedules, [prompter](config::Config& draft, QWidget* parent) {
    ScheduleDialog dlg(draft, parent, prompter);
    return dlg.exec() == QDialog::Accepted;
  });
  // An exception from save() passes through to the caller, which is where a failure gets reported.
  fill(env.save_config, [](const config::Config& c) { c.save(); });
  fill(env.run_dialog, [](QDialog& d) { return d.exec(); });
  return env;
}

}  // namespace korvessa::gui
