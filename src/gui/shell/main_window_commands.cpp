// The main window's command dispatch: the operator session's guard, then the command's handler.
#include <QAction>

#include "gui/shell/main_window.h"
#include "gui/shell/operator_session.h"

namespace korvessa::gui {

// The one place where a command's access level is checked, for menu entries, shortcuts and tile
// menus that call it. The body runs before this returns, so callers may capture their locals by
// reference. True means the command was allowed, not that it succeeded: a cancelled dialog or
// failed save still gives true.
bool MainWindow::run(Command command, const std::function<void()>& body) {
  if (!session_->allow(command_info(command).access)) return false;
  if (body) body();
  else handle(command);
  return true;
}

// Does no access check of its own, so it must be reached through run(). The switch has no default,
// which lets a compiler warn when a new command is left out.
void MainWindow::handle(Command command) {
  switch (command) {
    case Command::settings: return open_settings(SettingsTab::general);
    case Command::storage_settings: return open_settings(SettingsTab::storage);
    case Command::appearance: return open_settings(SettingsTab::appearance);
    case Command::manage_disks: return manage_disks();
    case Command::disk_health: return open_disk_health();
    case Command::dvr_mode: return open_dvr_mode();
    case Command::schedules: return edit_schedules();
    case Command::locations: return edit_locations();
    case Command::outages: return show_outages();
    case Command::setup_wizard: return run_setup_wizard();
    case Command::backup: return backup_config();
    case Command::restore: return restore_config();
    case Command::accounts: return edit_accounts();
    case Command::about: return show_about();
    case Command::login: session_->login(); return;
    case Command::logout:
      session_->logout();
      return status(QStringLiteral("Đã đăng xuất."), 4000);
    // close() returns a bool, so it cannot be returned from this void function as the void
    // handlers are.
    case Command::quit: close(); return;
    case Command::add_camera: return add_camera();
    case Command::scan_cameras: return scan_cameras();
    case Command::import_agentdvr: return import_agentdvr();
    case Command::edit_camera: return edit_camera();
    case Command::encoder: return encoder_settings();
    case Command::delete_camera: return delete_camera();
    case Command::select_recording: return select_recording();
    case Command::sync_times: return sync_camera_times();
    case Command::show_live: return show_page(Page::live);
    case Command::show_playback: return show_page(Page::playback);
    case Command::export_video: return export_from_menu();
    // The sign gives the direction. The step goes through live_or_later() because the playback
    // page may be the one on show.
    case Command::previous_page: return live_or_later([this] { live->next_page(-1); });
    case Command::next_page: return live_or_later([this] { live->next_page(1); });
    case Command::snapshot: return snapshot();
    case Command::full_screen: return toggle_fullscreen();
    case Command::recording_service: return toggle_recorder();
    // These act on one camera or one stretch: their callers give the body.
    case Command::edit_this_camera:
    // Started through run() without a body, these pass the access check and then do nothing.
    case Command::encoder_of_camera:
    case Command::camera_recording:
    case Command::export_stretch:
      return;
  }
}

}  // namespace korvessa::gui
