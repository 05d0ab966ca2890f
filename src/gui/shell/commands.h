#pragma once

#include <QString>
#include <optional>
#include <vector>

// The window's commands declared once: the text every menu shows, the shortcut, and who may run
// each. Menus, buttons and tile menus all reach a command through MainWindow::run, which applies
// the operator session's one guard before the handler.
namespace korvessa::gui {

// The window's pages, in the order the page stack holds them.
enum class Page { live, playback };
// The tabs of the settings dialog, in its order.
enum class SettingsTab { general, storage, appearance };

enum class Access { anyone, admin };

enum class Command {
  // system
  settings, storage_settings, appearance, manage_disks, disk_health, dvr_mode, schedules,
  locations, outages, setup_wizard, backup, restore, accounts, about, login, logout, quit,
  // cameras
  add_camera, scan_cameras, import_agentdvr, edit_camera, encoder, delete_camera,
  select_recording, sync_times,
  // view
  show_live, show_playback, export_video, previous_page, next_page, snapshot, full_screen,
  // actions on one camera or one stretch, run with their own arguments (run(command, body))
  edit_this_camera, encoder_of_camera, camera_recording, recording_service, export_stretch,
};

struct CommandInfo {
  Command id;
  const char* text;      // as menus show it (UTF-8)
  const char* shortcut;  // QKeySequence text; empty: none
  Access access;
};

// Every command, each once.
const std::vector<CommandInfo>& command_table();
const CommandInfo& command_info(Command id);
// The text as a QAction takes it: an ampersand in the text is shown, not a mnemonic.
QString action_text(const CommandInfo& info);

// The menus built from the table; nullopt stands for a separator.
using MenuLayout = std::vector<std::optional<Command>>;
enum class Menu { system, cameras, view, tile_system };
const MenuLayout& menu_layout(Menu menu);

}  // namespace korvessa::gui
