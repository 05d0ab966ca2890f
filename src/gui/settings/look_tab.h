#pragma once

#include <QString>

namespace korvessa::gui {

// The miniature of the main window shown for theme `key`: an HTML table of five cells in the
// theme's colours (the default colour of each role the theme does not name).
QString theme_preview_html(const QString& key);

}  // namespace korvessa::gui
