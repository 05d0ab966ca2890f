#pragma once

#include <QStringList>

// Fixes to the process environment that Qt reads when the application object is created; both
// run before it exists, on the main thread, and change nothing but environment variables.
namespace korvessa::gui {

// Under a Wayland desktop (XDG_SESSION_TYPE exactly "wayland", or WAYLAND_DISPLAY non-empty) asks
// Qt for its X11 platform: QT_QPA_PLATFORM=xcb, unless QT_QPA_PLATFORM is present (even empty).
// The native child windows the video players draw into need X11.
void prefer_x11_under_wayland();

// Qt's own plug-in folder (the program uses the system's Qt and ships none of its own).
QStringList input_plugin_dirs();

// Vietnamese typing on fcitx5 desktops: when QT_IM_MODULE begins with "fcitx" and no folder of
// `plugin_dirs` holds, in its `platforminputcontexts`, an entry whose name contains "fcitx",
// switches Qt to its ibus context (QT_IM_MODULE=ibus) talking to the IBus portal that fcitx5
// serves itself (IBUS_USE_PORTAL=1 unless present). Unreadable folders are passed over; never
// reports an error.
void fix_input_method(const QStringList& plugin_dirs = input_plugin_dirs());

}  // namespace korvessa::gui
