/*
 * Serves the command catalogue and the menu arrangements from constant data. A layout holds only
 * command ids and gaps; an id taken from it leads through command_info to the text, shortcut and
 * access, and action_text prepares that text for a QAction. Access is only recorded here, and none
 * of these functions checks it.
 */
#include "gui/shell/commands.h"

#include <stdexcept>

namespace korvessa::gui {

namespace {

using enum Command;
constexpr Access ADMIN = Access::admin;
constexpr Access ANYONE = Access::anyone;

// Lookup is by id, so the order of rows is free, but a new Command compiles without a row and
// fails only when command_info is asked for it. The table is filled during dynamic initialisation,
// so it is for use once main() runs, not from another file's static initialiser.
const std::vector<CommandInfo> TABLE = {
    {settings, "Cài đặt…", "", ADMIN},
    {storage_settings, "Lưu trữ…", "", ADMIN},
    {appearance, "Giao diện & logo…", "", ADMIN},
    {manage_disks, "Quản lý ổ cứng…", "", ADMIN},
    {disk_health, "Sức khỏe ổ cứng & cảnh báo…", "", ANYONE},
    {dvr_mode, "Kiểm tra chế độ đầu ghi (chạy 24/7)…", "", ADMIN},
    {schedules, "Lịch chia file…", "", ADMIN},
    {locations, "Ổ lưu trữ & phân camera…", "", ADMIN},
    {outages, "Nhật ký mất điện / gián đoạn…", "", ANYONE},
    {setup_wizard, "Trình cài đặt ban đầu…", "", ADMIN},
    {backup, "Sao lưu cấu hình ra file…", "", ADMIN},
    {restore, "Khôi phục cấu hình từ file…", "", ADMIN},
    {accounts, "Tài khoản & bảo mật…", "", ADMIN},
    {about, "Giới thiệu…", "", ANYONE},
    {login, "Đăng nhập / đổi người dùng…", "Ctrl+L", ANYONE},
    {logout, "Đăng xuất", "", ANYONE},
    {quit, "Thoát", "Ctrl+Q", ANYONE},
    {add_camera, "Thêm camera…", "Ctrl+N", ADMIN},
    {scan_cameras, "Quét camera trong mạng (ONVIF)…", "", ADMIN},
    {import_agentdvr, "Nhập camera từ Agent DVR…", "", ADMIN},
    {edit_camera, "Sửa camera đang chọn…", "", ADMIN},
    {encoder, "Cấu hình mã hóa (bitrate, fps, H.265)…", "", ADMIN},
    {delete_camera, "Xóa camera đang chọn", "", ADMIN},
    {select_recording, "Chọn camera ghi hình…", "", ADMIN},
    {sync_times, "Đồng bộ giờ camera…", "", ADMIN},
    {show_live, "Xem trực tiếp", "F2", ANYONE},
    {show_playback, "Xem lại", "F3", ANYONE},
    {export_video, "⇩ Xuất video ra USB…", "Ctrl+E", ANYONE},
    {previous_page, "Trang trước", "PgUp", ANYONE},
    {next_page, "Trang sau", "PgDown", ANYONE},
    {snapshot, "Chụp ảnh", "Ctrl+S", ANYONE},
    {full_screen, "Toàn màn hình", "F11", ANYONE},
    {edit_this_camera, "Sửa camera…", "", ADMIN},
    {encoder_of_camera, "Cấu hình mã hóa / ngày giờ…", "", ADMIN},
    {camera_recording, "Ghi hình / dừng ghi một camera", "", ADMIN},
    {recording_service, "Bật / tắt dịch vụ ghi hình", "", ADMIN},
    {export_stretch, "Xuất đoạn video", "", ADMIN},
};

// Converts to an empty optional, so it can stand between commands in a layout's initialiser list.
const std::nullopt_t SEPARATOR = std::nullopt;

}  // namespace

const std::vector<CommandInfo>& command_table() { return TABLE; }

// Scans from the top and returns the first match; the reference points into the constant table and
// stays valid until the program ends.
const CommandInfo& command_info(Command id) {
  for (const CommandInfo& c : TABLE)
    if (c.id == id) return c;
  throw std::logic_error("command missing from the table");
}

// For example, "Giao diện & logo…" becomes "Giao diện && logo…", which Qt draws with one
// ampersand.
QString action_text(const CommandInfo& info) {
  return QString::fromUtf8(info.text).replace(u'&', QStringLiteral("&&"));
}

// The layouts are built on the first call and kept, so a caller may hold on to the reference.
const MenuLayout& menu_layout(Menu menu) {
  static const MenuLayout system = {settings,     storage_settings, appearance, manage_disks,
                                    disk_health,  dvr_mode,         schedules,  locations,
                                    outages,      SEPARATOR,        setup_wizard, backup,
                                    restore,      SEPARATOR,        accounts,   about,
                                    login,        logout,           SEPARATOR,  quit};
  static const MenuLayout cameras = {add_camera, scan_cameras, import_agentdvr, SEPARATOR,
                                     edit_camera, encoder, delete_camera, SEPARATOR,
                                     select_recording, sync_times};
  // The layout entries follow these in the view menu.
  static const MenuLayout view = {show_live, show_playback, export_video};
  static const MenuLayout tile_system = {settings, storage_settings, manage_disks, schedules,
                                         locations, outages, SEPARATOR, accounts, login};
  switch (menu) {
    case Menu::system: return system;
    case Menu::cameras: return cameras;
    case Menu::view: return view;
    case Menu::tile_system: break;
  }
  // Reached for tile_system; a Menu value added without a case of its own would get this layout
  // too.
  return tile_system;
}

}  // namespace korvessa::gui
