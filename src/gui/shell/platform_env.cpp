/*
 * Adjusts Qt's platform and input-method choice by reading the session's environment variables
 * and, for typing, the names found in the plug-in folders. Each function writes only when its
 * condition holds.
 */
#include "gui/shell/platform_env.h"

#include <QDir>
#include <QLibraryInfo>

namespace korvessa::gui {

void prefer_x11_under_wayland() {
  bool wayland = qgetenv("XDG_SESSION_TYPE") == "wayland" || !qgetenv("WAYLAND_DISPLAY").isEmpty();
  if (wayland && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
}

QStringList input_plugin_dirs() {
  QString qt = QLibraryInfo::path(QLibraryInfo::PluginsPath);
  return qt.isEmpty() ? QStringList() : QStringList{qt};
}

void fix_input_method(const QStringList& plugin_dirs) {
  if (!qgetenv("QT_IM_MODULE").startsWith("fcitx")) return;
  for (const QString& dir : plugin_dirs) {
    // A missing folder lists nothing, so the loop goes on. System also lists broken links; the
    // name alone decides.
    const QStringList names =
        QDir(dir + QStringLiteral("/platforminputcontexts"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names)
      if (name.contains(QStringLiteral("fcitx"), Qt::CaseSensitive)) return;
  }
  qputenv("QT_IM_MODULE", "ibus");
  // A value already set, even an empty one, is kept.
  if (!qEnvironmentVariableIsSet("IBUS_USE_PORTAL")) qputenv("IBUS_USE_PORTAL", "1");
}

}  // namespace korvessa::gui
