#pragma once

#include <QString>
#include <memory>

class QMessageBox;
class QWidget;

// The About box: product and version, what the program is, the maker's contact and where the
// licence texts of the libraries it uses are installed. GUI thread only.
namespace korvessa::gui {

// Where the package puts the licence texts the box names.
inline constexpr const char* LICENSES_DIR = "/opt/korvessa/LICENSES";

// The box's rich text for program version `version`.
QString about_html(const QString& version);

// The box over `parent`, not shown: title "Giới thiệu", the text selectable with the mouse, one
// OK button. The caller runs it modally.
std::unique_ptr<QMessageBox> make_about_box(QWidget* parent);

}  // namespace korvessa::gui
